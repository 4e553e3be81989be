/*
 * Carries signals out of the handler through a pipe. watch opens the pipe, starts a detached
 * thread that blocks in read_loop, and then installs on_signal, which tries to write one byte per
 * signal; the thread runs the callback for each byte it reads.
 */
#include "app/services/signals.hpp"

#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "platform/x11.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

namespace pallwick::mac::signals {
namespace {

std::atomic<int> write_end{-1};

// errno is put back because the handler may interrupt code between a failed call and its look at
// errno.
void on_signal(int) {
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: when the pipe is full the byte is dropped, the reader is awake anyway.
    [[maybe_unused]] const auto ignored = ::write(write_end.load(), &byte, 1);
    errno = saved;
}

void read_loop(const paths::UniqueFd& read_end, const std::function<void()>& callback) {
    for (;;) {
        char byte = 0;
        const auto got = ::read(read_end.get(), &byte, 1);
        if (got == 1) {
            callback();
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

} // namespace

std::expected<void, std::string> watch(std::function<void()> callback) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return std::unexpected(
            fmt::format("couldn't make a pipe: {}", paths::system_error_text(errno)));
    paths::UniqueFd read_end(ends[0]);
    // The write end stays open for the life of the process: the handler may fire at any time.
    const int writer = ends[1];
    ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) | O_NONBLOCK);
    // Stored before the handlers are installed, so on_signal does not meet the initial -1.
    write_end.store(writer);

    // Must come before the callback is moved into the thread's lambda, which leaves it in an
    // unspecified state.
    platform::x11::on_server_lost(callback);
    auto thread =
        threads::spawn("signals", [read_end = std::move(read_end), callback = std::move(callback)] {
            read_loop(read_end, callback);
        });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, calls that can be restarted resume after the handler instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return std::unexpected(fmt::format("couldn't handle signal {}: {}", signal,
                                               paths::system_error_text(errno)));
    }
    return {};
}

} // namespace pallwick::mac::signals
