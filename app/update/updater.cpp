/*
 * Runs programs as child processes, captures what they write, and builds the update check on top
 * of that. A Tool goes through start, which connects the child to two pipes, then drain, which
 * empties both; only then is the child waited for, since a child blocked on a full pipe would
 * never end. run_tool hands back the output whatever the exit status, while fetch caps curl's
 * output and turns a failing status into an error. check passes the fetched body to read_manifest,
 * validates the fields and returns the manifest only when it is newer than the running version.
 */
#include "app/update/updater.hpp"

#include "app/client/paths.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"
#include "core/updates.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace pallwick::json {
// The five members marked defaulted are exactly the std::optional fields of Manifest; check looks
// at none of them.
template <> struct Schema<mac::updater::Manifest> {
    using M = mac::updater::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr std::array members{
        member<&M::version>("version"),
        member<&M::url>("url"),
        member<&M::sha256>("sha256"),
        member<&M::pub_date>("pub_date", Presence::defaulted),
        member<&M::dmg>("dmg", Presence::defaulted),
        member<&M::dmg_sha256>("dmg_sha256", Presence::defaulted),
        member<&M::commit>("commit", Presence::defaulted),
        member<&M::notes>("notes", Presence::defaulted),
    };
};
} // namespace pallwick::json

namespace pallwick::mac::updater {
namespace {

using paths::UniqueFd;

struct Pipe {
    UniqueFd read, write;
};

// Both ends get close-on-exec in the same call that creates them, so a child started by another
// thread can't inherit a stray copy. A stray copy of the write end would keep the reader from ever
// seeing the end of the output.
std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(paths::system_error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// For a reader that keeps everything; one below the maximum, so that limit + 1 still fits.
constexpr uint64_t no_limit = std::numeric_limits<uint64_t>::max() - 1;

// What a child wrote on its two outputs.
struct Captured {
    std::string out, err;
    bool over_limit = false; // standard output passed the limit; reading stopped there
};

// Reads both outputs as they come, so a child filling one pipe never stalls on the other,
// until both end or standard output passes `out_limit` bytes.
std::expected<Captured, std::string> drain(int out_fd, int err_fd, uint64_t out_limit) {
    constexpr std::size_t chunk = 64 * 1024;
    Captured captured;
    // Room for the whole allowance at once: the body is never copied while it grows, and
    // untouched pages of a large allowance cost no memory.
    if (out_limit < no_limit) captured.out.reserve(out_limit + 1);
    // poll ignores entries with a negative descriptor, so setting fd to -1 marks an output as
    // ended while the other is still read. The descriptors stay owned by the caller.
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    // Same order as fds: index 0 is standard output, the only one held to out_limit, and index 1
    // is standard error.
    std::array<std::string*, 2> into{&captured.out, &captured.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Waits without a timeout, so any time limit has to come from the child itself, as with
        // curl's --max-time.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(paths::system_error_text(errno));
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN: a hang-up may arrive alone, and the read below
            // then returns 0 and ends that output.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            auto& text = *into[i];
            auto want = chunk;
            // Asks for at most one byte more than allowed, which tells a full body from one that
            // is too long. With a limit of 65536 and 65000 bytes held, want is 537; if all arrive,
            // the size is 65537 and the limit is passed. The size never exceeds out_limit here, so
            // want is at least 1 and a read of 0 can only mean the end.
            if (i == 0) want = std::min<uint64_t>(chunk, out_limit + 1 - text.size());
            const auto size = text.size();
            text.resize(size + want);
            const auto n = ::read(fds[i].fd, text.data() + size, want);
            // Saved at once, before later calls can change errno.
            const int error = errno;
            // Cuts off the part that read didn't fill. A failed read returns -1, which counts as 0
            // and leaves the text as it was.
            text.resize(size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            // Goes on to the other output; the next poll reports this one again if it still has
            // data.
            if (n < 0 && error == EINTR) continue;
            if (n < 0) return std::unexpected(paths::system_error_text(error));
            if (n == 0) fds[i].fd = -1;
            if (i == 0 && text.size() > out_limit) {
                // The child may still be running and writing at this point, so the caller has to
                // kill it and wait for it.
                captured.over_limit = true;
                return captured;
            }
        }
    }
    return captured;
}

// A started child with its two outputs as pipes and nothing on its input.
struct Running {
    process::Child child;
    UniqueFd out, err;
};

// The parent's write ends close when the local pipes go out of scope on return. The child then
// holds the only copies, so drain sees the end of the output once the child has closed them. An
// early return closes whatever was opened so far.
std::expected<Running, std::string> start(const Tool& tool, std::vector<std::string> unset = {}) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    process::Options options;
    options.unset = std::move(unset);
    options.in = process::Stream::null();
    options.out = process::Stream::from(out->write.get());
    options.err = process::Stream::from(err->write.get());
    auto child = process::spawn(tool.program, tool.args, options);
    if (!child) return std::unexpected(child.error());
    return Running{std::move(*child), std::move(out->read), std::move(err->read)};
}

// Trimmed, then every leading "curl: " removed.
std::string curl_message(std::string_view err) {
    const auto text = unicode::replace_invalid(err);
    // message is only a view into text, so the result has to be copied out before returning. For
    // example, "curl: curl: (6) no host" becomes "(6) no host".
    auto message = unicode::trim(text);
    while (message.starts_with("curl: "))
        message.remove_prefix(6);
    return std::string(message);
}

} // namespace

// Covers the reading of the record only; check tests whether the version, URL and digest are
// usable.
std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    return json::read_text<Manifest>(text, &json::read_record<Manifest>);
}

std::expected<ToolOutput, std::string> run_tool(const Tool& tool) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("couldn't run {}: {}", unicode::replace_invalid(tool.program), why));
    };
    auto running = start(tool);
    if (!running) return failed(running.error());
    auto captured = drain(running->out.get(), running->err.get(), no_limit);
    if (!captured) {
        // A killed child still has to be waited for, or it stays behind as a zombie. Both results
        // are dropped because the read error is the one to report.
        static_cast<void>(running->child.kill());
        static_cast<void>(running->child.wait());
        return failed(captured.error());
    }
    // A failing exit status isn't an error here; it goes into ToolOutput, and the caller must look
    // at it.
    const auto status = running->child.wait();
    if (!status) return failed(status.error());
    return ToolOutput{*status, std::move(captured->out), std::move(captured->err)};
}

std::vector<std::string> output_lines(const ToolOutput& output) {
    // The added line break keeps an unfinished last line of standard error from running into the
    // first line of output. With err "a" and out " b\r\n", the text is "a\n b\r\n" and the lines
    // are "a" and "b".
    const auto text = unicode::replace_invalid(output.err + "\n" + output.out);
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (true) {
        // Without a further line break, end is npos and substr takes all that is left, so a last
        // line without one is kept too. The loop stops only after that piece is handled.
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = unicode::trim(line);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// A program that wrote nothing gives an empty text, so messages built from this can end right
// after their colon.
std::string tool_failure_text(const ToolOutput& output) {
    return fmt::format("{}", fmt::join(output_lines(output), "; "));
}

std::expected<std::string, std::string>
fetch(const system::Programs& programs, std::string_view url, uint64_t limit, uint64_t seconds) {
    // Refused before curl is started. The two --proto options then hold curl to https as well, for
    // the first request and for redirects.
    if (!updates::is_https_url(url))
        return std::unexpected(fmt::format("{} isn't an https URL", url));
    // curl skips its default configuration file only when -q is the first argument, so it must
    // stay there. --fail makes HTTP errors such as 404 end in a failing status instead of passing
    // the error page off as the body. --max-filesize may not stop a body whose length isn't
    // announced, so drain counts against the same limit.
    const Tool curl{
        .program = std::string(programs.curl),
        .args = {"-q",
                 "--proto",
                 "=https",
                 "--proto-redir",
                 "=https",
                 "--tlsv1.2",
                 "--fail",
                 "--location",
                 "--max-redirs",
                 "5",
                 "--silent",
                 "--show-error",
                 "--connect-timeout",
                 "20",
                 "--max-time",
                 std::to_string(seconds),
                 "--max-filesize",
                 std::to_string(limit),
                 "--user-agent",
                 fmt::format("pallwick/{}", version),
                 "--output",
                 "-",
                 "--url",
                 std::string(url)},
    };
    // Settings that could point curl at other certificate authorities.
    auto running = start(curl, {"CURL_HOME", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"});
    if (!running) return std::unexpected(fmt::format("couldn't run curl: {}", running.error()));
    auto& child = running->child;

    auto captured = drain(running->out.get(), running->err.get(), limit);
    // Closes the read end before waiting, so a curl that is still writing gets a broken pipe
    // instead of blocking for good on a full one.
    running->out.reset();
    if (!captured || captured->over_limit) {
        static_cast<void>(child.kill());
        static_cast<void>(child.wait());
        if (!captured)
            return std::unexpected(fmt::format("reading {} failed: {}", url, captured.error()));
        return std::unexpected(fmt::format("{} is larger than the {} bytes allowed", url, limit));
    }
    const auto status = child.wait();
    if (!status) return std::unexpected(fmt::format("waiting for curl: {}", status.error()));
    // The body counts only with a successful status: a transfer that broke off may have written
    // its first part, and the bytes alone don't show that.
    if (status->success()) return std::move(captured->out);
    return std::unexpected(fmt::format("couldn't fetch {}: {}", url, curl_message(captured->err)));
}

std::string manifest_url() {
    return fmt::format("https://{}/update/macos.json", system::update_host);
}

std::expected<std::optional<Manifest>, std::string> check(const system::Programs& programs,
                                                          bool release_keys) {
    if (!release_keys) return std::unexpected(std::string(no_release_keys));
    const auto body = fetch(programs, manifest_url(), manifest_limit, manifest_seconds);
    if (!body) return std::unexpected(body.error());
    auto manifest = read_manifest(*body);
    if (!manifest)
        return std::unexpected(
            fmt::format("the release manifest is malformed: {}", manifest.error()));
    // Done before the digest is checked, so one in capitals or with white space around it is
    // accepted.
    manifest->sha256 = unicode::ascii_lower(unicode::trim(manifest->sha256));
    if (!updates::is_release_version(manifest->version))
        return std::unexpected(
            fmt::format("the release manifest's version {} isn't a version number",
                        unicode::quoted(manifest->version)));
    if (!updates::is_https_url(manifest->url))
        return std::unexpected(fmt::format("the release manifest's download {} isn't an https URL",
                                           unicode::quoted(manifest->url)));
    if (!updates::is_sha256(manifest->sha256))
        return std::unexpected("the release manifest's sha256 isn't a SHA-256 digest");
    // Comes after the field checks, so a manifest with a bad field is reported as an error even
    // when it offers nothing newer.
    if (!updates::newer(manifest->version, version)) return std::nullopt;
    return std::move(*manifest);
}

} // namespace pallwick::mac::updater
