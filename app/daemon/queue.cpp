#include "app/daemon/queue.hpp"

#include "app/client/logging.hpp"
#include "app/services/main_queue.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// Set by start-up (tests set it more than once) and read from any thread.
main_queue::Published<main_queue::Target> wake_target;

std::atomic<bool> signal_flag{false};

// Main-thread state.
thread_local main_queue::Cell<Daemon> cell;
thread_local std::shared_ptr<Steps> steps; // installed with the Daemon

// Posted from any thread, taken by the main thread's batch.
class Queue {
  public:
    void push(Event event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<Event> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Never destroyed: a thread may post while the process exits.
Queue& queue() {
    static Queue& the_queue = *std::make_unique<Queue>().release();
    return the_queue;
}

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

// One batch on the lent Daemon, with recovery from a panic; the quit flag.
bool run_batch(Daemon& daemon, std::vector<Reply>& replies) {
    std::vector<Event> events = queue().take();
    events.push_back(Event{Event::EndOfBatch{}});

    const Instant started = daemon.platform.now();
    const bool handled = run_catching([&] { steps->batch(daemon, events, replies); });
    count(daemon.session.batch_stats, daemon.platform.now() - started);

    if (!handled) {
        log()->error("recovered from a panic; repairing state and placing every window again");
        run_catching([&] { steps->repair(daemon); });
        run_catching([&] { daemon.apply(); });
        wake();
    }
    return daemon.session.quit;
}

} // namespace

void post(Event event) {
    queue().push(std::move(event));
    wake();
}

void wake() {
    if (const auto* target = wake_target.get()) main_queue::signal(target->loop, target->source);
}

void post_hotkey(uint32_t id, bool released) {
    post(Event{Event::Hotkey{id, released}});
}

void note_signal() {
    signal_flag.store(true, std::memory_order_release);
    wake();
}

void set_wake_target(runloop::RunLoop loop, runloop::Source source) {
    wake_target.set({std::move(loop), std::move(source)});
}

void install(std::unique_ptr<Daemon> daemon, std::shared_ptr<Steps> with) {
    cell.install(std::move(daemon));
    steps = std::move(with);
}

std::unique_ptr<Daemon> take_daemon() {
    return cell.take();
}

bool drain_batch(std::vector<Reply>& replies) {
    return cell.lend([&](Daemon& daemon) { return run_batch(daemon, replies); }).value_or(false);
}

void send_replies(std::vector<Reply>& replies) {
    for (Reply& reply : replies) {
        Response response = reply.result ? reply_ok(std::move(*reply.result))
                                         : reply_error(std::move(reply.result.error()));
        reply.answer.send(std::move(response));
    }
    replies.clear();
}

void perform() {
    if (cell.lent()) {
        // A nested run of the loop: the outer batch owns the Daemon. Signal again so that
        // what waits runs as soon as that batch returns, rather than at some later wake.
        wake();
        return;
    }
    if (signal_flag.exchange(false, std::memory_order_acq_rel)) queue().push(Event{Event::Quit{}});
    std::vector<Reply> replies;
    const bool quit = drain_batch(replies);
    send_replies(replies);
    if (!quit) return;
    if (std::unique_ptr<Daemon> daemon = take_daemon()) {
        steps->shutdown(*daemon);
        daemon.reset();
    }
    std::exit(0);
}

} // namespace pallwick::mac::daemon
