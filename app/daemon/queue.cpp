#include "app/daemon/queue.hpp"

#include "app/client/logging.hpp"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

struct WakeTarget {
    runloop::RunLoop loop;
    runloop::Source source;
};

// Set once by start-up and read from any thread. Earlier targets stay alive (tests set it
// more than once), so a reader never sees one freed.
std::atomic<const WakeTarget*> wake_target{nullptr};
std::mutex wake_targets_mutex;
std::deque<WakeTarget>& wake_targets() {
    static std::deque<WakeTarget> targets;
    return targets;
}

std::atomic<bool> signal_flag{false};

// Main-thread state.
struct Cell {
    std::unique_ptr<Daemon> daemon;
    bool in_use = false;
};
thread_local Cell cell;
thread_local std::vector<Event> queue;

// Marks the cell in use for one batch, whatever way the batch ends.
class CellUse {
  public:
    CellUse() { cell.in_use = true; }
    ~CellUse() { cell.in_use = false; }
    CellUse(const CellUse&) = delete;
    CellUse& operator=(const CellUse&) = delete;
};

template <class F> bool run_catching(F&& body) {
    try {
        body();
        return true;
    } catch (...) {
        logging::report_panic(std::current_exception());
        return false;
    }
}

void count(BatchStats& stats, Clock::duration elapsed) {
    ++stats.batches;
    stats.total += elapsed;
    if (elapsed > stats.slowest) stats.slowest = elapsed;
    if (elapsed <= slow_batch) return;
    ++stats.slow;
    log()->warn("a batch took {} ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace

void post_message(Event event) {
    queue.push_back(std::move(event));
}

void wake() {
    const WakeTarget* target = wake_target.load(std::memory_order_acquire);
    if (!target) return;
    target->source.signal();
    target->loop.wake();
}

void post_hotkey(uint32_t id, bool released) {
    post_message(Event{Event::Hotkey{id, released}});
    wake();
}

void note_signal() {
    signal_flag.store(true, std::memory_order_release);
    wake();
}

void set_wake_target(runloop::RunLoop loop, runloop::Source source) {
    const std::lock_guard lock(wake_targets_mutex);
    auto& targets = wake_targets();
    targets.push_back(WakeTarget{std::move(loop), std::move(source)});
    wake_target.store(&targets.back(), std::memory_order_release);
}

void install(std::unique_ptr<Daemon> daemon) {
    cell.daemon = std::move(daemon);
}

std::unique_ptr<Daemon> take_daemon() {
    if (cell.in_use) return nullptr;
    return std::move(cell.daemon);
}

bool drain_batch(std::vector<Reply>& replies) {
    if (cell.in_use || !cell.daemon) return false;
    const CellUse use;
    Daemon& daemon = *cell.daemon;

    std::vector<Event> events;
    events.swap(queue);
    events.push_back(Event{Event::EndOfBatch{}});

    const Instant started = daemon.platform.now();
    const bool handled = run_catching([&] { daemon.handle_batch(events, replies); });
    count(daemon.batch_stats, daemon.platform.now() - started);

    if (!handled) {
        log()->error("recovered from a panic; repairing state and placing every window again");
        run_catching([&] { daemon.repair(); });
        run_catching([&] { daemon.apply(); });
        wake();
    }
    return daemon.quit;
}

void send_replies(std::vector<Reply>& replies) {
    for (Reply& reply : replies) {
        Response response = reply.result ? reply_ok(std::move(*reply.result))
                                         : reply_error(std::move(reply.result.error()));
        reply.channel.send(std::move(response));
    }
    replies.clear();
}

void perform() {
    if (signal_flag.exchange(false, std::memory_order_acq_rel)) post_message(Event{Event::Quit{}});
    std::vector<Reply> replies;
    const bool quit = drain_batch(replies);
    send_replies(replies);
    if (!quit) return;
    if (std::unique_ptr<Daemon> daemon = take_daemon()) {
        daemon->shutdown();
        daemon.reset();
    }
    std::exit(0);
}

} // namespace pallwick::mac::daemon
