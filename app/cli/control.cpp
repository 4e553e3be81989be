/*
 * Launches the window manager and polls it with "ping" until it answers, and times requests over
 * the same socket. start_daemon goes through three stages: nothing may be running yet, the
 * configuration must load, and the spawned program must answer before a deadline. bench runs its
 * series one after the other, each collecting samples, sorting them and printing one line; the
 * first failed exchange ends the whole run.
 */
#include "app/cli/control.hpp"

#include "app/cli/print.hpp"
#include "app/client/ipc.hpp"
#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "app/client/system.hpp"
#include "core/config.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <new>
#include <spawn.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; spawn passes it on so that the child inherits the
// environment.
extern char** environ;

namespace pallwick::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The message in start_daemon spells out these 8 seconds, so the two change together.
constexpr auto answer_deadline = std::chrono::seconds(8);
constexpr auto poll_interval = std::chrono::milliseconds(100);

// The spawn's error number, or 0 once the child runs.
int spawn(const std::string& program, std::vector<std::string> args, bool detached) {
    // By convention the first argument is the program itself; callers pass only what follows it.
    args.insert(args.begin(), program);
    auto argv = process::pointers(args);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (detached) {
        // Off the terminal's job control, with nothing to read or write there.
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group named after the child's own pid, so a Ctrl-C typed at the
        // terminal doesn't reach it.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    // posix_spawn returns its error number and doesn't promise to set errno, hence the result is
    // kept past the two destroy calls.
    const int error =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Whether a list of `count` samples may be reserved: never more than the machine's memory.
bool fits_in_memory(uint64_t count) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // When the system can't tell its memory, the count passes and the reservation itself decides;
    // bench catches its exceptions.
    if (pages <= 0 || page_size <= 0) return true;
    const auto memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    // Dividing the memory avoids multiplying the count, which could overflow. With 16 GiB and
    // 8-byte samples the limit is 2147483648.
    return count <= memory / sizeof(std::chrono::nanoseconds);
}

double milliseconds(std::chrono::nanoseconds span) {
    // Whole seconds and the remainder are converted apart: 1.234567 s becomes 1000 plus 234.567
    // ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return static_cast<double>(seconds.count()) * 1000.0 +
           static_cast<double>((span - seconds).count()) / 1'000'000.0;
}

// One timed series; false after a failed exchange, whose text is then printed.
bool series(std::string_view text, uint64_t count) {
    std::vector<std::chrono::nanoseconds> samples;
    // Reserved up front so that the list never has to grow between two timed requests.
    samples.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto reply = mac::ipc::request(text);
        // Only a failed exchange stops the series; a reply that refuses the command is still a
        // round trip and counts as a sample.
        if (!reply) {
            err(reply.error().to_string());
            return false;
        }
        samples.push_back(Clock::now() - start);
    }
    // bench_line picks percentiles by position, so the samples must be in order.
    std::sort(samples.begin(), samples.end());
    out(bench_line(text, samples));
    return true;
}

} // namespace

bool running() {
    const auto reply = mac::ipc::request("ping");
    return reply && reply->ok;
}

std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& program) {
    for (auto path = program; !path.empty(); path = path.parent_path()) {
        if (path.extension() == ".app") return path;
        // The root is its own parent, so without this an absolute path outside a bundle would loop
        // forever; a relative path ends when it becomes empty. From /A.app/Contents/MacOS/x the
        // walk takes three steps up.
        if (path == path.parent_path()) break;
    }
    return std::nullopt;
}

int start_daemon() {
    if (running()) {
        out("pallwick is already running");
        return 0;
    }
    // Tested here because a detached daemon has its output on /dev/null and couldn't show the
    // error in this terminal.
    if (const auto config = mac::paths::load_config(); !config) {
        err(fmt::format("not starting: {}", config.error()));
        return 1;
    }

    const auto program = mac::paths::program_path();
    const auto bundle = program ? enclosing_bundle(*program) : std::nullopt;
    int error = 0;
    if (bundle) {
        error = spawn(std::string(mac::system::programs().open), {"-g", bundle->string()}, false);
    } else {
        const auto daemon = mac::paths::beside_program("pallwickd");
        if (!daemon) {
            err(daemon.error());
            return 1;
        }
        error = spawn(daemon->string(), {}, true);
    }
    if (error != 0) {
        err(fmt::format("couldn't start pallwick: {}", mac::paths::system_error_text(error)));
        return 1;
    }

    // A successful spawn says only that a process began. The loop asks at once, then again 100 ms
    // after each failed ping, and a child that exits early is waited for until the deadline as
    // well.
    const auto deadline = Clock::now() + answer_deadline;
    while (true) {
        if (Clock::now() >= deadline) {
            err(fmt::format("pallwick didn't answer within 8 s; see the log in {}",
                            mac::paths::log_dir().string()));
            return 1;
        }
        if (running()) {
            out("pallwick started");
            return 0;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

std::optional<uint64_t> parse_bench_count(std::string_view text) {
    // from_chars doesn't take a leading "+", so it is removed by hand: "+200" gives 200, while
    // "++5", "-5" and 18446744073709551616 give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count == 0) return std::nullopt;
    return count;
}

int bench(uint64_t count) {
    if (!fits_in_memory(count)) {
        err(fmt::format("bench: {} samples don't fit in this machine's memory", count));
        return 1;
    }
    try {
        for (const std::string_view text : {"ping", "focus next"})
            if (!series(text, count)) return 1;
    } catch (const std::bad_alloc&) {
        err(fmt::format("bench: couldn't reserve room for {} samples", count));
        return 1;
    } catch (const std::length_error&) {
        err(fmt::format("bench: couldn't reserve room for {} samples", count));
        return 1;
    }
    return 0;
}

std::size_t percentile_index(std::size_t length, double f) {
    // `length` must be at least 1, since length - 1 is unsigned and would wrap. For 200 samples,
    // 0.5 gives 99.5 and so index 100, and 0.9 gives 179.1 and so 179.
    return static_cast<std::size_t>(std::round(static_cast<double>(length - 1) * f));
}

std::string bench_line(std::string_view text, std::span<const std::chrono::nanoseconds> sorted) {
    const auto at = [&](double f) {
        return milliseconds(sorted[percentile_index(sorted.size(), f)]);
    };
    // Fraction 1.0 lands on the last sample, the maximum. The width 11 lines up the columns of
    // "ping" and "focus next".
    return fmt::format("{} n={}  p50 {:.3f} ms  p90 {:.3f} ms  p99 {:.3f} ms  max {:.3f} ms",
                       pad_right(text, 11), sorted.size(), at(0.5), at(0.9), at(0.99), at(1.0));
}

} // namespace pallwick::cli
