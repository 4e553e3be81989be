// The command router: one row per command kind, saying who answers it and whether it still
// runs while the session is ending. Commands change the model and the records; placing the
// windows is left to the end of the batch.
#include "app/client/logging.hpp"
#include "app/client/process.hpp"
#include "app/client/system.hpp"
#include "app/client/threads.hpp"
#include "app/daemon/daemon.hpp"
#include "core/maximize.hpp"
#include "core/park.hpp"
#include "core/rules.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <variant>

namespace pallwick::mac::daemon {

namespace {

constexpr std::string_view session_ending =
    "macOS is ending the session, so every window was put back; tiling resumes within a minute "
    "if the session carries on";

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

Outcome fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Success with no value to send back; `data` is success with one.
Outcome done() {
    return std::optional<json::Value>{};
}

Outcome data(json::Value value) {
    return std::optional<json::Value>{std::move(value)};
}

// Turns a result without a value into a reply, keeping the error text as it is.
Outcome from(std::expected<void, std::string> result) {
    if (!result) return fail(std::move(result.error()));
    return done();
}

// Every placement except a parked window's is sent again by the next placement.
void forget_shown(Windows& windows) {
    // A parked window keeps its entry because that holds the frame to restore, which would be lost
    // with it.
    windows.edit_all([](WindowId, WindowRecord& r) {
        if (!r.placement.is(Applied::Kind::Parked)) r.placement.applied.reset();
    });
}

// The focused window and its description, or the reply that says why there is none.
std::expected<std::pair<WindowId, const Known*>, std::string>
focused_known(const Model& model, const Windows& windows) {
    // The two failures are told apart: the model has no focused window, or it still names one for
    // which no description is held.
    const auto id = model.focused_window();
    if (!id) return std::unexpected(std::string("no managed window is focused"));
    const Known* known = windows.known(*id);
    if (!known) return std::unexpected(std::string("the focused window no longer exists"));
    return std::pair{*id, known};
}

// ---- the handlers ----------------------------------------------------------------------

Outcome to_model(Daemon& d, const Command& command) {
    // An error becomes the reply, and true also asks for the focus to follow. With false the
    // command succeeded but no focus is requested.
    const auto moved = d.model.execute(command);
    if (!moved) return fail(moved.error());
    if (*moved) d.focus.want();
    return done();
}

Outcome workspace(Daemon& d, const Command::Workspace& c) {
    // Read before the model is touched, so a failure here leaves the workspaces as they were.
    const auto pointer = d.platform.pointer();
    if (!pointer) return fail("couldn't read the cursor position");
    if (auto switched = d.model.switch_workspace_at(c.target, pointer->x, pointer->y); !switched)
        return fail(std::move(switched.error()));
    d.focus.want();
    return done();
}

Outcome toggle_maximize(Daemon& d, const Command::ToggleMaximize&) {
    const auto focused = focused_known(d.model, d.windows);
    if (!focused) return fail(focused.error());
    const auto [id, known] = *focused;
    Placement& placement = d.windows.record(id).placement;
    const auto restore = maximize::toggle(placement.maximized, false, known->facts.resizable);
    if (!restore) return fail(restore.error());
    // `toggle` answers whether to restore, the opposite of the flag: true ends with `maximized`
    // false.
    placement.maximized = !*restore;
    // A pending retry belongs to the frame before the toggle. With `applied` gone too, the next
    // placement sends the window its new frame.
    placement.retry.reset();
    placement.applied.reset();
    d.focus.want();
    return done();
}

// Changes the config's rule for the application, where `toggle_maximize` changes a single window's
// flag. The new value is the opposite of what the rules say now, whatever state the window itself
// is in.
Outcome toggle_maximize_app(Daemon& d, const Command::ToggleMaximizeApp&) {
    const auto focused = focused_known(d.model, d.windows);
    if (!focused) return fail(focused.error());
    const auto [id, known] = *focused;
    const bool opens_maximized = rules::opens_maximized(known->facts, d.config.rules);
    // Only switching the rule on needs a resizable window; a rule that is already on can be
    // switched off for any.
    if (!opens_maximized && !known->facts.resizable)
        return fail(fmt::format("{} windows do not support maximizing", known->facts.exe));
    if (auto started = d.writer.start({ConfigEdit::Maximize{known->facts, !opens_maximized}});
        !started)
        return fail(std::move(started.error()));
    // Reached only once the write has started, so a refused edit leaves no follow-up behind for
    // this window.
    d.writer.maximize_after(id, !opens_maximized);
    return done();
}

Outcome toggle_pause(Daemon& d, const Command& command) {
    if (const auto flipped = d.model.execute(command); !flipped) return fail(flipped.error());
    log()->info("tiling {}", d.model.paused ? "paused" : "resumed");
    // Pausing leaves the entries alone, as nothing is placed meanwhile. Resuming drops them, so
    // that windows moved by hand during the pause are sent their frames again.
    if (d.model.paused) return done();
    forget_shown(d.windows);
    // What the model focused while paused was never asked for.
    d.focus.want();
    return done();
}

Outcome retile(Daemon& d, const Command::Retile&) {
    // Goes further than `forget_shown`: retries, resting frames and minimum-size attempts go for
    // every window, parked ones included. Together with the model's forgotten minimum sizes, this
    // lets each tile be tried afresh.
    d.windows.edit_all([](WindowId, WindowRecord& r) {
        Placement& p = r.placement;
        if (!p.is(Applied::Kind::Parked)) p.applied.reset();
        p.retry.reset();
        p.settled.reset();
        p.min_size_tries.reset();
    });
    d.model.forget_min_sizes();
    return done();
}

// `close` and `minimize`: on the full-screen window you are in, else nothing to do without a
// focused window.
template <class Request> Outcome send_to_focused(Daemon& d) {
    std::optional<WindowId> id = d.model.focused_window();
    // Asked only when the model has no focused window, so a focused managed window comes before
    // one in full screen. With neither, the command still succeeds.
    if (!id) id = d.windows.full_screen_focus();
    if (id) d.ax->send({Request{*id}});
    return done();
}

Outcome close(Daemon& d, const Command::Close&) {
    return send_to_focused<ax::Request::Close>(d);
}

Outcome minimize(Daemon& d, const Command::Minimize&) {
    return send_to_focused<ax::Request::Minimize>(d);
}

// Succeeds whatever becomes of the command line: `exec` returns nothing and only logs a shell that
// couldn't be started.
Outcome run_shell(Daemon&, const Command::Exec& c) {
    exec(c.command_line);
    return done();
}

Outcome shortcuts(Daemon& d, const Command::Shortcuts&) {
    return from(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
}

Outcome open_switcher(Daemon& d, const Command::Switcher&) {
    return from(d.open_switcher(false));
}

Outcome switcher_settings(Daemon& d, const Command::SwitcherSettings&) {
    return from(d.open_switcher(true));
}

Outcome apps(Daemon& d, const Command::Apps&) {
    const std::vector<switcher::Window> windows = d.windows.switcher_windows();
    auto& panels = d.platform.panels();
    const auto entries =
        switcher::mac_entries(panels.app_catalog(), d.config.apps, panels.running_apps(), windows,
                              d.config.bindings, panels.app_usage());
    auto list = json::Value::array();
    // `windows` is the number of open windows, not a list of them. The `hotkey` key is present in
    // each entry, with an empty value for an application without a shortcut.
    for (const auto& entry : entries)
        list.push_back({
            {"bundle", entry.app.bundle},
            {"hotkey", entry.shortcut ? json::Value(entry.shortcut->to_string()) : json::Value()},
            {"id", entry.id},
            {"launch", entry.app.launch},
            {"name", entry.app.name},
            {"windows", entry.windows.size()},
        });
    return data(std::move(list));
}

Outcome app(Daemon& d, const Command::App& c) {
    return from(d.activate_app(c.id, std::nullopt, true, d.focus.asked()));
}

Outcome bind_app(Daemon& d, const Command::BindApp& c) {
    std::optional<Hotkey> key;
    // `none` leaves the key empty, which is handed on as no hotkey. Any other text must parse, or
    // the parser's message is the reply and `bind_app` isn't called.
    if (c.key != "none") {
        auto parsed = Hotkey::from_str(c.key);
        if (!parsed) return fail(std::move(parsed.error()));
        key = *parsed;
    }
    return from(d.bind_app(c.id, key));
}

Outcome switcher_option(Daemon& d, const Command::SwitcherOption& c) {
    return from(d.switcher_option(c.field, c.value));
}

Outcome reload(Daemon& d, const Command::Reload&) {
    return from(d.reload());
}

// Managed windows to be seen that sit where no display shows them. The placement after the
// command sends them back, their entries being forgotten; while tiling is paused nothing
// places them, so they are sent here.
int64_t bring_back_managed(Model& model, Windows& windows, const Placer& placer, AxLink& ax) {
    const Plan plan = model.plan();
    int64_t moved = 0;
    // Counted here but not sent: `rescue` forgets the entries right after, and a request from here
    // as well would ask for the same move twice.
    if (plan.active) {
        for (const auto& [id, target] : plan.placements)
            if (target.kind != Target::Kind::Park && placer.stranded(id)) ++moved;
        return moved;
    }
    for (const WindowId id : model.window_ids()) {
        const WindowRecord* record = windows.find(id);
        // A parked window is out of sight on purpose. Without this test, a rescue during a pause
        // would pull the windows of hidden workspaces into view.
        if (!record || record->placement.is(Applied::Kind::Parked)) continue;
        if (!placer.stranded(id)) continue;
        const Rect frame = placer.restore_frame(record->known->frame, id);
        // Noted before the request goes out, as `Daemon::restore` does, so the record already
        // shows the window on its way back when it reports.
        windows.record(id).unparking = frame;
        ax.send({ax::Request::SetFrame{id, frame}});
        ++moved;
    }
    return moved;
}

// Windows left where no display shows them come back: unmanaged ones to the middle of the
// primary display, managed ones to their tile or their display.
Outcome rescue(Daemon& d, const Command::Rescue&) {
    const auto& monitors = d.model.monitors;
    int64_t moved = 0;
    // Without a display there is nowhere to bring a window, so the reply is 0 moved; the entries
    // are still forgotten below.
    if (!monitors.empty()) {
        const auto primary =
            std::ranges::find_if(monitors, [](const Monitor& m) { return m.spec.primary; });
        // The first display stands in when none is marked primary; `front` is valid because the
        // list isn't empty here.
        const Rect work = (primary == monitors.end() ? monitors.front() : *primary).spec.work;
        // Whole display frames decide whether a window can be seen, while the primary's work area
        // decides where it is centred.
        std::vector<Rect> frames;
        for (const Monitor& m : monitors)
            frames.push_back(m.spec.rect);
        for (const auto& [id, window] : d.windows) {
            if (!window.known) continue;
            const Known& known = *window.known;
            const WindowFacts& facts = known.facts;
            // Managed windows are left to `bring_back_managed`, and hidden or minimised ones are
            // not meant to be seen.
            if (d.model.manages(id) || !facts.visible || facts.minimized) continue;
            // Classified with no rules, so a window that only the user's config ignores is still
            // rescued.
            if (rules::classify(facts, {}).kind == Verdict::Kind::ignore) continue;
            if (!park::is_parked(known.frame, frames)) continue;
            d.ax->send({ax::Request::SetFrame{id, park::centred(known.frame, work)}});
            ++moved;
        }
        moved += bring_back_managed(d.model, d.windows, d.placer, *d.ax);
    }
    // Has to follow the count. While tiling is active, this is what makes the next placement send
    // the managed windows counted above.
    forget_shown(d.windows);
    // Counts windows that were sent a frame or are about to be, not those that have arrived.
    return data({{"moved", moved}});
}

Outcome quit(Daemon& d, const Command::Quit&) {
    // Only raises a flag, so the command gets its reply like any other.
    d.session.quit = true;
    return done();
}

Outcome state(Daemon& d, const Command::State&) {
    return data(state_view_to_value(d.state_view()));
}

// Drops fractions of a microsecond and turns a negative duration into 0, as the unsigned cast
// would make -1 an enormous number.
uint64_t micros(Clock::duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return us < 0 ? 0 : static_cast<uint64_t>(us);
}

Outcome ping(Daemon& d, const Command::Ping&) {
    // The average is 0 before the first batch, which avoids dividing by zero. It is a whole
    // number: 3 batches that took 1000 microseconds together give 333.
    const BatchStats& stats = d.session.batch_stats;
    return data({
        {"batch_average_us", stats.batches == 0 ? 0 : micros(stats.total) / stats.batches},
        {"batch_slowest_us", micros(stats.slowest)},
        {"batches", stats.batches},
        {"batches_over_50ms", stats.slow},
        {"pid", ::getpid()},
        {"version", version},
        {"windows", d.model.window_ids().size()},
    });
}

// The row has to exist because the table needs one for each kind; sent as an ordinary command, it
// gets this reply.
Outcome subscribe(Daemon&, const Command::Subscribe&) {
    return fail("subscribe needs its own connection");
}

// ---- the table -------------------------------------------------------------------------

using Handler = Outcome (*)(Daemon&, const Command&);

// `handle` takes the whole command, so handlers with different payloads fit in one table. Unless a
// row says otherwise, its command is refused while the session ends.
struct Route {
    CommandKind kind;
    Handler handle;
    bool while_ending = false; // still answered while the session ends
};

// Uses the kind's number as the variant index, so the alternatives of `Command::Value` must stay
// in `CommandKind` order.
template <CommandKind K>
using Payload = std::variant_alternative_t<static_cast<std::size_t>(K), Command::Value>;

// Wraps a handler that takes its own payload in the common signature. The handler is a template
// argument, so the lambda captures nothing and converts to a plain function pointer. A handler
// with the wrong payload type for its kind doesn't compile.
template <CommandKind K, Outcome (*F)(Daemon&, const Payload<K>&)>
constexpr Route route(bool while_ending = false) {
    return {K,
            [](Daemon& d, const Command& c) {
                // `std::get` throws when another alternative is held. That doesn't arise as long
                // as the row was chosen by the command's own kind, as `Daemon::run` does.
                return F(d, std::get<static_cast<std::size_t>(K)>(c.value));
            },
            while_ending};
}

// The model gets the command whole and sorts out the kind itself, so no payload is unpacked. These
// rows are all refused while the session ends.
template <CommandKind K> constexpr Route by_model() {
    return {K, to_model};
}

using K = CommandKind;

// A row's position is its key, so a new kind needs its row at the same position as in the enum.
// `toggle_pause` is written as a bare `Route` because it passes the whole command on to the model.
// The rows marked true are `quit`, `subscribe` and those that only report.
constexpr std::array<Route, command::kind_count> routes{
    by_model<K::focus>(),
    by_model<K::move>(),
    by_model<K::promote>(),
    route<K::workspace, workspace>(),
    by_model<K::workspace_all>(),
    by_model<K::move_to_workspace>(),
    by_model<K::focus_monitor>(),
    by_model<K::move_to_monitor>(),
    by_model<K::layout>(),
    by_model<K::flip>(),
    by_model<K::columns>(),
    by_model<K::stack>(),
    by_model<K::unstack>(),
    by_model<K::cycle_stack>(),
    by_model<K::toggle_float>(),
    route<K::toggle_maximize, toggle_maximize>(),
    route<K::toggle_maximize_app, toggle_maximize_app>(),
    by_model<K::toggle_monocle>(),
    Route{K::toggle_pause, toggle_pause},
    by_model<K::resize>(),
    route<K::retile, retile>(),
    route<K::close, close>(),
    route<K::minimize, minimize>(),
    route<K::exec, run_shell>(),
    route<K::shortcuts, shortcuts>(),
    route<K::switcher, open_switcher>(),
    route<K::switcher_settings, switcher_settings>(),
    route<K::apps, apps>(true),
    route<K::app, app>(),
    route<K::bind_app, bind_app>(),
    route<K::switcher_option, switcher_option>(),
    route<K::reload, reload>(),
    route<K::rescue, rescue>(),
    route<K::quit, quit>(true),
    route<K::state, state>(true),
    route<K::ping, ping>(true),
    route<K::subscribe, subscribe>(true),
};

// Runs at compile time. Swapped rows fail at the first one out of place. A missing last row leaves
// a zeroed entry of kind 0, which fails too, where a call would have met a null handler.
constexpr bool routes_in_kind_order() {
    for (std::size_t i = 0; i < routes.size(); ++i)
        if (routes[i].kind != static_cast<CommandKind>(i)) return false;
    return true;
}
static_assert(routes_in_kind_order(), "one route per kind, in CommandKind order");

} // namespace

// Starts the line in a shell and returns without waiting for it. All three standard streams are
// null, so the command can't read the daemon's input or write into its output.
void exec(const std::string& command_line) {
    process::Options quiet;
    quiet.in = quiet.out = quiet.err = process::Stream::null();
    const char* path = std::getenv("PATH");
    // `getenv` returns null when PATH isn't set, and a string view must not be built from null, so
    // that case is passed on as an empty optional.
    quiet.set.emplace_back(
        "PATH", system::tools_first(system::programs(),
                                    path ? std::optional<std::string_view>(path) : std::nullopt));
    auto child = process::spawn("/bin/sh", {"-c", command_line}, quiet);
    if (!child) {
        log()->warn("exec `{}`: {}", command_line, child.error());
        return;
    }
    // The thread only reaps the child. Should it fail to start, the child runs on unreaped
    // rather than being killed.
    const pid_t pid = child->release();
    // The thread makes its own `Child` from the pid, so the wait doesn't hold up the caller. An
    // exited child that nobody waits for would remain as a zombie.
    auto reaper = threads::spawn("exec", [pid] { (void)process::Child(pid).wait(); });
    // Nothing joins the thread, so it must be detached before the handle goes. It holds only a
    // copy of the pid and can outlive this call.
    if (reaper) reaper->detach();
}

// The kind's number picks the row directly, which the check on the table's order makes valid; `at`
// throws for a number beyond it.
Outcome Daemon::run(const Command& command) {
    const Route& r = routes.at(static_cast<std::size_t>(command.kind()));
    // Tested before the handler is called, so a refused command changes neither the model nor the
    // records.
    if (session.power_off_at && !r.while_ending) return fail(std::string(session_ending));
    return r.handle(*this, command);
}

} // namespace pallwick::mac::daemon
