/*
 * Replaces the installed bundle with a downloaded release and restarts the window manager.
 * install_as sets the order: find the bundle, take the locks and a fresh work folder, download and
 * verify, stage the new bundle beside the old one, swap them by renaming, drop the work folder and
 * locks, then restart. The old bundle isn't moved before swap, so an earlier failure leaves it in
 * place. An error after the swap means that the new version is already installed and only the
 * restart or the cleanup failed.
 */
#include "app/client/ipc.hpp"
#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/update/updater.hpp"
#include "core/unicode.hpp"
#include "core/updates.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace pallwick::mac::updater {
namespace {

namespace fs = std::filesystem;
using paths::UniqueFd;
using Result = std::expected<void, std::string>;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::updater");
    return logger;
}

// The name expected inside the release archive. The installed bundle may be called something else,
// and install_as keeps that name.
constexpr std::string_view bundle_name = "Pallwick.app";
constexpr std::string_view busy_text = "another update is being installed right now";

std::string shown(const fs::path& path) {
    return unicode::replace_invalid(path.string());
}

std::string error_text(int code) {
    return paths::system_error_text(code);
}

// Only for failures after the swap, since the text tells the user that the update is installed.
std::string restart_failure(std::string_view reason) {
    return fmt::format("the update is installed, but pallwick couldn't be restarted ({}); run "
                       "`pallwick stop`, then start it",
                       reason);
}

// Compares whole path components: "target" is found in /src/target/app but not in
// /src/targets/app.
bool has_component(const fs::path& path, std::string_view name) {
    return std::ranges::any_of(path, [&](const fs::path& part) { return part == name; });
}

// The bundle three levels above a program in bundle/Contents/MacOS; none elsewhere.
std::optional<fs::path> bundle_of(const fs::path& program) {
    const auto macos = program.parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    // Only the extension of the bundle is tested, so a renamed copy is still found:
    // /Applications/Other.app/Contents/MacOS/pallwick gives /Applications/Other.app.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes) {
    // The buffer has room for the largest digest OpenSSL makes; size tells how much is used.
    // SHA-256 fills 32 bytes, which become 64 characters because each byte is padded to two
    // digits, 10 becoming "0a".
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// O_EXCL makes an existing file or link at the path an error, so nothing is overwritten. The file
// is readable and writable by its owner only.
Result write_new_file(const fs::path& path, std::string_view bytes) {
    const auto failed = [&](int code) {
        return std::unexpected(fmt::format("couldn't write {}: {}", shown(path), error_text(code)));
    };
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return failed(errno);
    // write may take fewer bytes than it was given, so the rest is offered again until nothing is
    // left.
    while (!bytes.empty()) {
        const auto n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because close can report a late write error, which would be lost in the
    // destructor. release gives up ownership first, so the descriptor isn't closed twice.
    if (::close(fd.release()) != 0) return failed(errno);
    return {};
}

// An exclusive flock on the folder holding the bundle, so that installs working from two
// data folders never swap the same bundle at once. None when another install holds it.
std::expected<std::optional<UniqueFd>, std::string> lock_folder(const fs::path& folder) {
    // An flock lasts as long as its open descriptor, so the returned UniqueFd is the lock: whoever
    // holds it holds the folder, and closing it lets go.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(
            fmt::format("couldn't open {}: {}", shown(folder), error_text(errno)));
    // Doesn't wait for another holder; EWOULDBLOCK becomes an empty result, which prepare reports
    // as busy.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        return std::unexpected(
            fmt::format("couldn't lock {}: {}", shown(folder), error_text(errno)));
    }
    return std::optional<UniqueFd>(std::move(fd));
}

// The work folder and the locks that keep the install alone, from the preparation until
// the swap is done. Dropping it removes the folder, then releases the locks.
class Workdir {
  public:
    Workdir(fs::path path, paths::FileLock update_lock, UniqueFd folder_lock)
        : update_lock_(std::move(update_lock)), folder_lock_(std::move(folder_lock)),
          path_(std::move(path)) {}
    // A copy's destructor would remove the folder while the original still uses it. The class
    // can't be moved either, which is why prepare returns it in a unique_ptr.
    Workdir(const Workdir&) = delete;
    Workdir& operator=(const Workdir&) = delete;
    // The destructor's body runs before the members are destroyed, so the folder goes while both
    // locks are still held. In the other order, a second install could make its own folder at the
    // same path and lose it here. A failure is only logged; prepare clears leftovers the next
    // time.
    ~Workdir() {
        if (auto removed = remove_path(path_); !removed) log()->warn("{}", removed.error());
    }
    const fs::path& path() const { return path_; }

  private:
    // Members are destroyed in reverse order, so the folder lock is released before the update
    // lock, the reverse of how prepare takes them.
    paths::FileLock update_lock_;
    UniqueFd folder_lock_;
    fs::path path_;
};

// Where the running program lives: the bundle to replace, or why there is none.
std::expected<fs::path, std::string> installed_bundle(const Host& host) {
    const auto running = host.running_program();
    if (!running)
        return std::unexpected(
            fmt::format("couldn't find the running program: {}", running.error()));
    std::error_code error;
    // Resolves links, so a program started through a link elsewhere still leads to the bundle that
    // holds it.
    const auto program = fs::canonical(*running, error);
    if (error)
        return std::unexpected(
            fmt::format("couldn't resolve {}: {}", shown(*running), error.message()));
    if (has_component(program, "target"))
        return std::unexpected(fmt::format(
            "{} is a development build in a build tool's \"target\" output folder, which is never "
            "updated; install Pallwick.app in Applications to get updates",
            shown(program)));
    if (has_component(program, "AppTranslocation"))
        return std::unexpected("macOS is running Pallwick from a temporary read-only copy, which "
                               "can't be updated; move Pallwick to Applications and open it from "
                               "there");
    const auto bundle = bundle_of(program);
    if (!bundle)
        return std::unexpected(
            fmt::format("{} isn't inside Pallwick.app, so there's nothing to update in place; "
                        "install Pallwick.app in Applications to get updates",
                        shown(program)));
    if (!bundle->has_parent_path() || bundle->parent_path() == *bundle)
        return std::unexpected(fmt::format("{} has no folder", shown(*bundle)));
    const auto folder = bundle->parent_path();
    // Renaming the bundle needs write and search permission on its folder. Asking now spares a
    // long download that could not be installed.
    if (host.access(folder, W_OK | X_OK) != 0)
        return std::unexpected(fmt::format(
            "{} can't be replaced because {} can't be written to; move Pallwick to Applications "
            "(or to Applications in your home folder) and open it from there",
            shown(*bundle), shown(folder)));
    return *bundle;
}

// A failed request and a reply that isn't ok both count as no answer.
bool daemon_answers() {
    const auto reply = ipc::request("ping");
    return reply && reply->ok;
}

// The data folder, the locks and a fresh work folder.
std::expected<std::unique_ptr<Workdir>, std::string> prepare(const fs::path& bundle_folder) {
    const auto data = paths::data_dir();
    std::error_code error;
    fs::create_directories(data, error);
    if (error)
        return std::unexpected(fmt::format("couldn't create {}: {}", shown(data), error.message()));
    // An empty result without an error means that the lock is taken, which is reported as busy.
    auto lock = paths::FileLock::acquire(data / "update.lock", false);
    if (!lock) return std::unexpected(lock.error());
    if (!*lock) return std::unexpected(std::string(busy_text));
    auto folder_lock = lock_folder(bundle_folder);
    if (!folder_lock) return std::unexpected(folder_lock.error());
    if (!*folder_lock) return std::unexpected(std::string(busy_text));

    const auto work = data / "update";
    // Must come after both locks are taken: only then is a folder found here a leftover and not
    // the work of an install under way.
    if (auto removed = remove_path(work); !removed) return std::unexpected(removed.error());
    // The umask can take bits away from mkdir's mode, so chmod sets exactly 0700. mkdir also fails
    // if something already exists at the path, so the folder is always a new one.
    if (::mkdir(work.c_str(), 0700) != 0 || ::chmod(work.c_str(), 0700) != 0)
        return std::unexpected(
            fmt::format("couldn't create {}: {}", shown(work), error_text(errno)));
    return std::make_unique<Workdir>(work, std::move(**lock), std::move(**folder_lock));
}

// The release downloaded, checked against its digest, unpacked and its bundle checked.
std::expected<fs::path, std::string> fetch_release(const Manifest& manifest, const fs::path& work,
                                                   const Host& host) {
    const auto& programs = host.programs;
    const auto bytes = fetch(programs, manifest.url, release_limit, release_seconds);
    if (!bytes) return std::unexpected(bytes.error());
    const auto digest = sha256_hex(*bytes);
    // The digest is checked and normalized again because this function relies only on the manifest
    // it is given. sha256_hex writes lowercase, hence the lowering. Nothing is written to disk
    // before the digests match.
    if (!updates::is_sha256(manifest.sha256) ||
        unicode::ascii_lower(unicode::trim(manifest.sha256)) != digest)
        return std::unexpected(fmt::format("the download's SHA-256 is {}, the manifest says {}",
                                           digest, manifest.sha256));
    const auto zip = work / "update.zip";
    if (auto written = write_new_file(zip, *bytes); !written)
        return std::unexpected(written.error());

    const auto unpacked = work / "unpacked";
    // With -x -k, ditto unpacks a zip archive into the given folder.
    const auto output = run_tool({.program = std::string(programs.ditto),
                                  .args = {"-x", "-k", zip.string(), unpacked.string()}});
    if (!output) return std::unexpected(output.error());
    if (!output->status.success())
        return std::unexpected(
            fmt::format("couldn't unpack the update: {}", tool_failure_text(*output)));

    const auto downloaded = unpacked / bundle_name;
    std::error_code error;
    // symlink_status doesn't follow links, so a link named Pallwick.app is turned down. The error
    // needs no look of its own, since a missing path isn't a directory either.
    if (!fs::is_directory(fs::symlink_status(downloaded, error)))
        return std::unexpected(fmt::format("the update doesn't contain {}", bundle_name));
    if (auto verified = verify_bundle(programs, downloaded); !verified)
        return std::unexpected(verified.error());
    const auto version = bundle_version(programs, downloaded);
    if (!version) return std::unexpected(version.error());
    // An exact comparison of the texts. A correctly signed bundle of some other version, such as
    // an older one, is refused here although verify_bundle accepted it.
    if (*version != manifest.version)
        return std::unexpected(fmt::format("the update says it is {}, but the manifest offers {}",
                                           *version, manifest.version));
    return downloaded;
}

// The downloaded bundle moved, or across file systems copied and checked again, to incoming.
Result stage(const fs::path& downloaded, const fs::path& incoming, const Host& host) {
    const int moved = host.rename(downloaded, incoming);
    if (moved == 0) return {};
    // EXDEV means that the work folder and the bundle's folder are on different file systems,
    // where rename can't work; only then is copying tried.
    if (moved != EXDEV)
        return std::unexpected(
            fmt::format("couldn't move the update to {}: {}", shown(incoming), error_text(moved)));
    const auto output = run_tool({.program = std::string(host.programs.ditto),
                                  .args = {downloaded.string(), incoming.string()}});
    if (!output) return std::unexpected(output.error());
    if (!output->status.success()) {
        // A copy that broke off may have left part of a bundle behind. The result is dropped
        // because the failed copy is the error to report.
        static_cast<void>(remove_path(incoming));
        return std::unexpected(fmt::format("couldn't copy the update to {}: {}", shown(incoming),
                                           tool_failure_text(*output)));
    }
    // The check made after unpacking covered the original files, so the copy is checked in its own
    // right before it can take the bundle's place.
    if (auto verified = verify_bundle(host.programs, incoming); !verified) {
        static_cast<void>(remove_path(incoming));
        return verified;
    }
    return {};
}

// Incoming takes the bundle's place; the old bundle goes to replaced, or back on failure.
Result swap(const fs::path& bundle, const fs::path& incoming, const fs::path& replaced,
            const Host& host) {
    // Both renames stay inside one folder, so neither copies any data. Between the two there is no
    // bundle at the usual path, and so a failure of the second must be undone at once.
    if (const int moved = host.rename(bundle, replaced); moved != 0) {
        static_cast<void>(remove_path(incoming));
        return std::unexpected(
            fmt::format("couldn't move {} out of the way: {}", shown(bundle), error_text(moved)));
    }
    const int placed = host.rename(incoming, bundle);
    if (placed == 0) return {};
    // Puts the old bundle back before cleaning up. If this fails too, the old version stays at
    // replaced, and the error names that path so that the user can find it.
    const int restored = host.rename(replaced, bundle);
    static_cast<void>(remove_path(incoming));
    if (restored != 0)
        return std::unexpected(fmt::format(
            "couldn't put the update in place ({}) or put the old version back ({}); it is at {}",
            error_text(placed), error_text(restored), shown(replaced)));
    return std::unexpected(fmt::format(
        "couldn't put the update in place ({}); the version you had is back", error_text(placed)));
}

// The window manager's own install: a detached shell opens the new bundle once this
// process has ended, and the window manager is asked to quit.
Result relaunch_self(const fs::path& bundle, const fs::path& replaced, const Host& host) {
    process::Options options;
    options.in = process::Stream::null();
    options.out = process::Stream::null();
    options.err = process::Stream::null();
    // In a group of its own, the shell isn't hit by signals sent to the window manager's group.
    options.new_process_group = true;
    // After -c and the script, the next argument becomes $0. The process id is therefore $1, the
    // bundle $2, the replaced copy $3 and the number of polls $4, and this order must match
    // relaunch_script.
    auto shell = process::spawn("/bin/sh",
                                {"-c", relaunch_script(host.programs.open), "pallwick-relaunch",
                                 std::to_string(host.pid), bundle.string(), replaced.string(),
                                 std::to_string(host.relaunch_polls)},
                                options);
    if (!shell)
        return std::unexpected(
            restart_failure(fmt::format("couldn't start the relaunch helper: {}", shell.error())));
    // Gives up the handle, because the shell has to go on after this process has ended.
    shell->release();
    // Comes last because quitting ends this process, and the shell must already be waiting by
    // then. If the request is refused, the shell gives up after its polls without opening
    // anything.
    if (auto quit = ask_daemon_to_quit(); !quit)
        return std::unexpected(restart_failure(quit.error()));
    return {};
}

// An outside caller's restart: the window manager quits, is waited for, and the new bundle
// is opened and must answer before the install counts as done.
Result restart_outside(const fs::path& bundle, const fs::path& replaced, const Host& host) {
    if (auto quit = ask_daemon_to_quit(); !quit)
        return std::unexpected(restart_failure(quit.error()));
    bool ended = false;
    for (int i = 0; i < host.lock_tries && !ended; ++i) {
        // Getting the window manager's lock shows that it has ended, since it no longer holds it.
        // The lock is let go at the end of each pass, so the new window manager can take it once
        // opened.
        const auto lock = paths::FileLock::acquire(paths::lock_file(), true);
        if (!lock) return std::unexpected(lock.error());
        ended = lock->has_value();
    }
    if (!ended) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            paths::FileLock::wait_limit * host.lock_tries);
        return std::unexpected(
            restart_failure(fmt::format("it was still running after {} s", waited.count())));
    }

    // -n starts a new instance even if macOS thinks that one is already running, and -g keeps it
    // in the background.
    const auto opened = run_tool(
        {.program = std::string(host.programs.open), .args = {"-n", "-g", bundle.string()}});
    if (!opened) return std::unexpected(opened.error());
    if (!opened->status.success())
        return std::unexpected(restart_failure(tool_failure_text(*opened)));

    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + host.answer_limit;
    // Asks at least once and looks at the deadline only after a failed ping. With 8 s and pauses
    // of 100 ms, that is about 80 pings at most.
    while (!daemon_answers()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            const auto limit = std::chrono::duration_cast<std::chrono::seconds>(host.answer_limit);
            return std::unexpected(restart_failure(
                fmt::format("the new version didn't answer within {} s", limit.count())));
        }
        host.sleep(host.answer_interval);
    }
    // The old copy is removed only now, so it is still there if the new version doesn't open or
    // answer.
    return remove_path(replaced);
}

// Characters a shell reads as themselves; any other path is quoted.
bool shell_plain(std::string_view text) {
    // An empty text isn't plain, so shell_quoted turns it into a pair of quotes and it remains a
    // word of its own.
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    });
}

std::string shell_quoted(std::string_view text) {
    if (shell_plain(text)) return std::string(text);
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so each quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

// Being in the same folder keeps the swap's renames on one file system. /Applications,
// Pallwick.app and .incoming give /Applications/.Pallwick.app.incoming.
fs::path sibling_path(const fs::path& folder, const fs::path& name, std::string_view suffix) {
    return folder / ("." + name.string() + std::string(suffix));
}

Result remove_path(const fs::path& path) {
    const auto failed = [&](const std::error_code& error) {
        return std::unexpected(fmt::format("couldn't remove {}: {}", shown(path), error.message()));
    };
    std::error_code error;
    // Looks at the path itself and not at what a link points to, so a link to a folder is removed
    // as a link and the folder stays.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) {
        if (error && error != std::errc::no_such_file_or_directory) return failed(error);
        return {};
    }
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    // Something that vanished between the look and the removal counts as removed.
    if (error && error != std::errc::no_such_file_or_directory) return failed(error);
    return {};
}

Result ask_daemon_to_quit() {
    const auto reply = ipc::request("quit");
    // No usable reply gives the client's error; a reply that isn't ok gives its own reason, or a
    // stock text if it has none.
    if (!reply) return std::unexpected(reply.error().to_string());
    if (reply->ok) return {};
    return std::unexpected(reply->error.value_or("it refused to quit"));
}

std::string relaunch_script(std::string_view open) {
    // The script ignores hang-ups so that it survives the end of the session that started it. kill
    // -0 sends no signal and only tests whether the process exists. With $4 at 300, it sleeps 300
    // times for 0.1 s, about 30 s in all, and exits with 1 when n reaches 301, leaving the
    // replaced copy alone. The program's path is quoted because it becomes part of the script
    // text, while the other values arrive as arguments.
    return fmt::format("trap '' HUP\n"
                       "n=0\n"
                       "while kill -0 \"$1\" 2>/dev/null; do\n"
                       "    n=$((n + 1))\n"
                       "    [ \"$n\" -gt \"$4\" ] && exit 1\n"
                       "    /bin/sleep 0.1\n"
                       "done\n"
                       "{} -n -g \"$2\"\n"
                       "/bin/rm -rf \"$3\"\n",
                       shell_quoted(open));
}

Result install_as(const Manifest& manifest, bool from_outside, const Host& host) {
    const auto bundle = installed_bundle(host);
    if (!bundle) return std::unexpected(bundle.error());
    const auto folder = bundle->parent_path();
    // Asked before anything changes, so that after the swap only a window manager that was running
    // is restarted. An install from inside needs no ping, since the caller is the window manager.
    const bool daemon_running = from_outside && daemon_answers();

    auto workdir = prepare(folder);
    if (!workdir) return std::unexpected(workdir.error());
    const auto& work = (*workdir)->path();

    // Repeated here although check compares versions too, because a caller may pass any manifest;
    // the same or an older version is refused before the download.
    if (!updates::is_release_version(manifest.version) ||
        !updates::newer(manifest.version, version))
        return std::unexpected(
            fmt::format("{} isn't newer than the running {}", manifest.version, version));

    const auto downloaded = fetch_release(manifest, work, host);
    if (!downloaded) return std::unexpected(downloaded.error());

    if (!bundle->has_parent_path() || !bundle->has_filename())
        return std::unexpected(fmt::format("{} can't be replaced", shown(*bundle)));
    std::error_code error;
    // Looked at again because the download can take minutes, in which the bundle may have been
    // moved or deleted. A link in its place is refused as well.
    if (!fs::is_directory(fs::symlink_status(*bundle, error)) || error)
        return std::unexpected(fmt::format("{} is no longer there to replace", shown(*bundle)));
    const auto incoming = sibling_path(folder, bundle->filename(), ".incoming");
    const auto replaced = sibling_path(folder, bundle->filename(), ".replaced");
    // An install that was cut short can leave either sibling behind, and a rename onto a folder
    // that isn't empty fails.
    if (auto removed = remove_path(incoming); !removed) return removed;
    if (auto removed = remove_path(replaced); !removed) return removed;
    if (auto staged = stage(*downloaded, incoming, host); !staged) return staged;
    if (auto swapped = swap(*bundle, incoming, replaced, host); !swapped) return swapped;

    // Removes the work folder and frees the locks now, because relaunch_self asks this very
    // process to quit and the cleanup might not be reached later. From here on, work refers to a
    // destroyed object and must not be used.
    workdir->reset();
    log()->info("pallwick {} is installed in {}", manifest.version, shown(*bundle));

    if (!from_outside) return relaunch_self(*bundle, replaced, host);
    if (daemon_running) return restart_outside(*bundle, replaced, host);
    // The install is done only when the replaced copy is gone; one left behind is reported,
    // and the next install removes it before it starts.
    return remove_path(replaced);
}

} // namespace pallwick::mac::updater
