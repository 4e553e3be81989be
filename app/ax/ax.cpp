// The owner's handle on the accessibility thread: start with a handshake, send, stop.
#include "app/ax/ax.hpp"

#include "app/client/threads.hpp"

#include <fmt/format.h>
#include <utility>

namespace pallwick::mac::ax {

// The factory is passed on uncalled: `run` calls it on the new thread, so the X11 connection
// belongs to the thread that uses it.
std::expected<Ax, std::string> Ax::spawn(Sender<Event> events, Wake wake) {
    return spawn(std::move(events), std::move(wake), x11_backend);
}

// Blocks the caller until `run` has answered the handshake, at most `handshake_wait` (5 s).
std::expected<Ax, std::string> Ax::spawn(Sender<Event> events, Wake wake,
                                         BackendFactory make_backend) {
    auto [requests, taken] = make_channel<Request>();
    auto [handshake, answer] = make_channel<Handshake>();
    // Owned by both the handle and the thread, so either may outlive the other.
    auto finished = std::make_shared<std::atomic<bool>>(false);

    auto spawned = threads::spawn("accessibility",
                                  [taken = std::move(taken), events = std::move(events),
                                   wake = std::move(wake), handshake = std::move(handshake),
                                   make_backend = std::move(make_backend), finished]() mutable {
                                      // Set on the way out, a panic included.
                                      struct MarkFinished {
                                          std::shared_ptr<std::atomic<bool>> flag;
                                          ~MarkFinished() { flag->store(true); }
                                      } const mark{finished};
                                      run(std::move(taken), std::move(events), std::move(wake),
                                          std::move(handshake), make_backend);
                                  });
    if (!spawned)
        return std::unexpected(
            fmt::format("couldn't start the accessibility thread: {}", spawned.error()));
    auto thread = std::move(*spawned);

    auto started = answer.recv_timeout(handshake_wait);
    // The outer failure means no answer came; the inner one carries the reason `run` gave.
    if (!started || !*started) {
        // Destroying a joinable `std::thread` ends the process, and a join could wait on a thread
        // that hangs.
        thread.detach();
        const std::string_view failed = "the accessibility thread didn't start";
        if (!started) return std::unexpected(std::string(failed));
        return std::unexpected(fmt::format("{}: {}", failed, started->error()));
    }
    auto [run_loop, source] = std::move(**started);
    return Ax(std::move(requests), std::move(run_loop), std::move(source), std::move(thread),
              std::move(finished));
}

Ax::~Ax() {
    // Nothing is left to do after `stop`, or for a handle that was moved from.
    if (!thread_.joinable()) return;
    // Without senders the thread ends at its next pass; make that pass come now.
    requests_.close();
    source_.signal();
    run_loop_.wake();
    thread_.detach();
}

void Ax::send(Request request) const {
    if (!requests_.send(std::move(request))) return;
    if (held_) {
        // However many requests are sent while held, one owed wake covers them all.
        wake_owed_ = true;
        return;
    }
    source_.signal();
    run_loop_.wake();
}

void Ax::release() {
    held_ = false;
    // Clears the debt as it reads it, so a release with nothing sent wakes nobody.
    if (!std::exchange(wake_owed_, false)) return;
    source_.signal();
    run_loop_.wake();
}

// Requests queued before the `Stop` are still carried out first. `std::thread` has no timed join,
// hence the polling of `finished_` every 10 ms.
void Ax::stop(std::chrono::milliseconds timeout) {
    send(Request{Request::Stop{}});
    if (!thread_.joinable()) return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished_->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read once more, so a thread that finished right at the deadline is joined.
    if (finished_->load())
        thread_.join();
    else
        thread_.detach();
}

} // namespace pallwick::mac::ax
