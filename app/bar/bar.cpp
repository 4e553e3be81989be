/*
 * Runs the status bar as a main-thread loop fed by messages. `run` takes the lock, sets the
 * poster, starts the threads and observers, installs the state and enters the loop. From then on
 * `post` puts a message in the channel and signals the source, the loop calls `perform`, and that
 * lends the state to `pump`, which applies what waits and updates the view once. The state sits in
 * a thread-local cell, so other threads change it only by posting. On `Stop`, `perform` takes the
 * state out of the cell and ends the process.
 */
#include "app/bar/bar.hpp"

#include "app/bar/metrics.hpp"
#include "app/bar/panels.hpp"
#include "app/bar/render.hpp"
#include "app/bar/subscribe.hpp"
#include "app/bar/view.hpp"
#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "app/services/main_queue.hpp"
#include "app/services/monitors.hpp"
#include "app/services/signals.hpp"
#include "core/overloaded.hpp"

#include <cstdio>
#include <fmt/core.h>
#include <unistd.h>

namespace pallwick::mac::bar {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar");
    return logger;
}

main_queue::Published<Poster> the_poster;

// The main thread's state, lent to one pump at a time.
thread_local main_queue::Cell<BarState> cell;

void signal_again() {
    // Sends no message: it only makes the loop call `perform` again for what is already in the
    // inbox.
    if (const auto* poster = the_poster.get()) main_queue::signal(poster->loop, poster->source);
}

[[noreturn]] void stop_and_exit() {
    // `perform` gets here only after its loan has ended, so `pump` no longer holds the state. The
    // state's scope is the `if` statement, so it is gone, log guard included, before `_exit`,
    // which runs no destructors.
    if (const auto state = cell.take(); state && state->view) state->view->stop(*state);
    // _exit, not exit: detached threads must never meet destroyed statics.
    ::_exit(0);
}

} // namespace

bool set_poster(Poster poster) {
    return the_poster.set_once(std::move(poster));
}

void post(BarMessage message) {
    const auto* poster = the_poster.get();
    // The message goes in before the signal. The other way round, the main thread could wake, find
    // the inbox empty and leave the message waiting for some later signal.
    if (!poster || !poster->sender.send(std::move(message))) return;
    main_queue::signal(poster->loop, poster->source);
}

BarState initial_state(Receiver<BarMessage> inbox, config::Bar settings,
                       std::unique_ptr<view::View> view) {
    return BarState{.clock_timer = std::nullopt,
                    .icon_timer = std::nullopt,
                    .inbox = std::move(inbox),
                    .log_guard = std::nullopt,
                    .sample = {},
                    .settings = std::move(settings),
                    .state = std::nullopt,
                    .notice = std::nullopt,
                    .view = std::move(view)};
}

// Messages only change the state and set flags; the view is brought up to date once at the end. A
// batch of `State`, `Sample` and `Screens` sets `refresh` twice and `rebuild` once, and costs a
// single `rebuild_panels`.
bool pump(BarState& state) {
    std::vector<BarMessage> batch;
    // The inbox is drained before anything is applied, so a message posted while the batch is
    // being handled waits for the next pump and can't keep this one going.
    while (auto message = state.inbox.try_recv())
        batch.push_back(std::move(*message));

    bool rebuild = false;
    bool refresh = false;
    bool repaint = false;
    for (auto& message : batch) {
        const bool stop = std::visit(
            Overloaded{
                [&](BarMessage::State& m) {
                    // A null `m.state` must leave the state empty, as that is how a lost
                    // connection is shown; keeping the old value would go on showing stale
                    // workspaces.
                    state.state.reset();
                    if (m.state) state.state = std::move(*m.state);
                    refresh = true;
                    return false;
                },
                [&](BarMessage::Config& m) {
                    log()->info("the bar's config changed");
                    if (m.settings) state.settings = *m.settings;
                    // The theme is made from the new settings here, before the rebuild below draws
                    // with it.
                    if (state.view) state.view->make_theme(state.settings);
                    rebuild = true;
                    return false;
                },
                [&](BarMessage::Sample& m) {
                    state.sample = std::move(m.sample);
                    refresh = true;
                    return false;
                },
                [&](BarMessage::Screens&) {
                    rebuild = true;
                    return false;
                },
                [&](BarMessage::Clock&) {
                    refresh = true;
                    if (state.view) state.view->arm_clock(state);
                    return false;
                },
                [&](BarMessage::IconCheck&) {
                    // The timer is let go once it has fired, whether or not there is a view to
                    // ask.
                    state.icon_timer.reset();
                    if (state.view && !state.view->icon_shown(state))
                        log()->warn("macOS hasn't shown pallwick's menu bar icon; allow it in "
                                    "System Settings > Menu Bar, or start pallwick from its "
                                    "application");
                    return false;
                },
                [&](BarMessage::IconsLanded&) {
                    repaint = true;
                    return false;
                },
                [&](BarMessage::StatusMoved&) {
                    refresh = true;
                    return false;
                },
                [&](BarMessage::Notice& m) {
                    state.notice = std::move(m.text);
                    refresh = true;
                    return false;
                },
                [&](BarMessage::Stop&) { return true; },
            },
            message.value);
        // Earlier messages of the batch have changed the state by now, but the rebuild or refresh
        // they asked for is skipped.
        if (stop) return true;
    }
    // Without a view the messages still update the state; there is just nothing to draw.
    if (!state.view) return false;
    if (rebuild)
        state.view->rebuild_panels(state);
    else if (refresh)
        state.view->refresh(state);
    // A rebuild makes a separate repaint needless, but a refresh doesn't: `IconsLanded` with
    // `Sample` gives a refresh and then a repaint.
    if (repaint && !rebuild) state.view->repaint();
    return false;
}

void install(BarState state) {
    cell.install(std::make_unique<BarState>(std::move(state)));
}

void perform() {
    if (cell.lent()) {
        // A nested run of the loop: the outer pump owns the state. Signal again so that what
        // waits is applied as soon as it returns, rather than at some later post.
        signal_again();
        return;
    }
    // The loan gives no value when there was no state to lend, and that counts as no `Stop`.
    // Ending the process waits until `pump` has returned.
    if (cell.lend([](BarState& state) { return pump(state); }).value_or(false)) stop_and_exit();
}

void system_did_wake() {
    // Both messages are usually applied in one pump, where the rebuild also covers the refresh
    // that `Clock` asks for.
    post({BarMessage::Clock{}});
    post({BarMessage::Screens{}});
}

namespace {

// The display observer lives as long as the process.
std::optional<monitors::ScreenObserver>& screen_observer() {
    // Returned by reference so that `run` can fill it in; before that it is empty.
    static std::optional<monitors::ScreenObserver> observer;
    return observer;
}

void post_icon_check(std::uintptr_t) {
    post({BarMessage::IconCheck{}});
}

} // namespace

// The order of the steps matters: the lock comes before anything is shown, the poster before
// whatever may post, and the state is installed last, just before the loop starts.
int run(int argc, char** argv) {
    // A preview is handled before logging and the lock, so it works beside a running bar. The
    // arguments passed on include the preview word itself.
    if (argc > 1 && render::is_preview(argv[1])) {
        const auto outcome = render::run(std::vector<std::string>(argv + 1, argv + argc));
        if (!outcome.message.empty()) fmt::print(stderr, "{}\n", outcome.message);
        return outcome.code;
    }
    // Read first: a window manager killed before this read leaves a bar that believes init
    // started it and so never stops; the slow start-up below widened that gap.
    const pid_t parent = ::getppid();
    auto guard = logging::init(false, "pallwick-bar");
    if (!runloop::is_main_thread()) {
        log()->error("the bar must run on the main thread");
        return 1;
    }

    // Held in a local of `run`, so the lock lasts while the loop runs.
    auto lock = paths::FileLock::acquire(paths::data_dir() / "pallwick-bar.lock", true);
    if (!lock) {
        log()->error("not starting: {}", lock.error());
        return 1;
    }
    // The lock file could be used but another process holds it. That is a normal outcome, hence 0,
    // while failing to use the file at all returns 1 above.
    if (!*lock) {
        log()->warn("another pallwick-bar is already running; not starting a second one");
        return 0;
    }

    config::Bar settings;
    if (auto loaded = paths::load_config(); !loaded)
        log()->warn("using the default bar: {}", loaded.error());
    else
        settings = loaded->bar;

    const auto loop = runloop::RunLoop::current();
    auto source = runloop::Source::add(loop, perform);
    if (!source) {
        log()->error("couldn't set up the run loop");
        return 1;
    }
    auto [sender, inbox] = make_channel<BarMessage>();
    // Must come before the signal watch, the threads and the screen observer below: `post` drops
    // messages while there is no poster. What they post before the state is installed waits in the
    // inbox.
    set_poster(Poster{std::move(sender), loop, *source});

    if (auto watching = signals::watch([] { post({BarMessage::Stop{}}); }); !watching)
        log()->error("the bar won't tidy up when it's stopped: {}", watching.error());

    // A bar without its subscription has nothing to follow, so this failure ends start-up; a
    // failed signal watch or metrics thread is only logged.
    auto subscription = threads::spawn("bar-subscribe", [parent] { subscribe_forever(parent); });
    if (!subscription) {
        log()->error("couldn't start the subscription thread: {}", subscription.error());
        return 1;
    }
    subscription->detach();

    if (auto started = metrics::start(settings); !started)
        log()->error("{}; the battery and readouts stay empty, and config edits need a restart",
                     started.error());

    screen_observer() = monitors::ScreenObserver::start([] { post({BarMessage::Screens{}}); });

    auto state = initial_state(std::move(inbox), settings, view::panels(view::x11_screen()));
    state.icon_timer = runloop::Timer::start(3000, false, 0, post_icon_check);
    // Moved into the state so that logging ends with it; until here, an early return lets the
    // local guard go.
    state.log_guard = std::move(guard);
    // The view is set up on the local state directly, since `install` gives the state away and
    // later changes go through `perform`.
    state.view->make_theme(state.settings);
    state.view->create_status(state);
    state.view->rebuild_panels(state);
    state.view->arm_clock(state);
    install(std::move(state));

    log()->info("bar started");
    loop.run();
}

} // namespace pallwick::mac::bar
