// The main thread's event queue and the frame around each batch: any thread posts events
// (or leaves results in channels and wakes), which signals one run-loop source whose perform
// runs a batch, sends the replies, and ends the process after a quit.
#pragma once

#include "app/daemon/daemon.hpp"
#include "app/daemon/event.hpp"
#include "app/services/runloop.hpp"

#include <chrono>
#include <memory>
#include <vector>

namespace pallwick::mac::daemon {

inline constexpr auto slow_batch = std::chrono::milliseconds(50);

// What a batch runs on the Daemon: its own steps, or a test's in their place.
class Steps {
  public:
    virtual ~Steps() = default;
    virtual void batch(Daemon& d, std::vector<Event>& events, std::vector<Reply>& replies) {
        d.handle_batch(events, replies);
    }
    virtual void repair(Daemon& d) { d.repair(); }
    virtual void shutdown(Daemon& d) { d.shutdown(); }
};

// Any thread: queues the event and wakes the main thread, whose next batch takes it.
void post(Event event);
// Any thread; does nothing until start-up set the wake target.
void wake();
// The hotkey handler's sink: queues the press or release and wakes the loop.
void post_hotkey(uint32_t id, bool released);
// The signal watcher's callback: asks the next perform to quit.
void note_signal();

// Start-up: the main run loop and the source whose perform is `perform`.
void set_wake_target(runloop::RunLoop loop, runloop::Source source);

// The source's perform: one batch, its replies, and the exit after a quit.
void perform();
// One batch; returns the quit flag. Returns false at once when no Daemon is in place or a
// batch is already running.
bool drain_batch(std::vector<Reply>& replies);
// Each reply as a response on its channel; a gone receiver is skipped.
void send_replies(std::vector<Reply>& replies);

// The Daemon's cell: filled at the end of start-up, emptied at quit. Its batches run `steps`.
void install(std::unique_ptr<Daemon> daemon,
             std::shared_ptr<Steps> steps = std::make_shared<Steps>());
std::unique_ptr<Daemon> take_daemon();

} // namespace pallwick::mac::daemon
