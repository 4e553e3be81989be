/*
 * Lists displays and windows, and brings lost windows back, by talking to the window system
 * directly instead of through a running window manager. with_windows is the core: it starts the ax
 * thread, asks for a refresh and a sync, gathers the described windows until the sync is answered,
 * runs the caller's handler and stops the thread. For a rescue, the handler turns those rows into
 * a plan, sends it and notes which windows confirm, and the parked store is rewritten from that.
 * The functions that build text or plans work on plain values, with no display needed.
 */
#include "app/cli_x11/cli_x11.hpp"

#include "app/cli/print.hpp"
#include "app/client/paths.hpp"
#include "app/daemon/run.hpp"
#include "app/services/monitors.hpp"
#include "app/services/runloop.hpp"
#include "core/config.hpp"
#include "core/enum_names.hpp"
#include "core/park.hpp"
#include "io/read.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace pallwick::mac::cli {
namespace {

namespace c = pallwick::cli;
using Clock = std::chrono::steady_clock;

// The two tokens differ so that the answer to the listing's sync can't be taken for the answer to
// the rescue's.
constexpr uint64_t listed_token = 1;
constexpr uint64_t put_back_token = 2;
constexpr auto stop_limit = std::chrono::seconds(5);

// Why windows and displays are out of reach; none when they can be seen. X asks no one for
// permission: a display that opens is the permission.
std::optional<std::string> untrusted() {
    return platform::ax::untrusted_reason();
}

// Waits for `Synced` with `token`, giving every other event to `seen`; false at the deadline
// or when the thread has gone.
template <class F>
bool wait_for_sync(Receiver<ax::Event>& events, uint64_t token, Clock::time_point deadline,
                   F&& seen) {
    // Each turn waits for the same point in time, so arriving events don't restart the limit. A
    // Synced with another token goes to `seen` like any other event.
    while (true) {
        auto event = events.recv_until(deadline);
        if (!event) return false;
        if (const auto* synced = std::get_if<ax::Event::Synced>(&event->value);
            synced && synced->token == token)
            return true;
        seen(*event);
    }
}

// A store that is missing or can't be read counts as empty. The rescue then judges windows by
// position alone and leaves the file as it is.
std::vector<Parked> read_parked_store() {
    const auto text = io::read_text(paths::parked_file(), io::limit::store);
    if (!text) return {};
    return store::read_parked(*text).value_or(std::vector<Parked>{});
}

// The rescue's handler: sends the plan, then waits for the windows to report their frames.
std::set<ax::WindowId> put_back(Session& session, const RescuePlan& plan) {
    for (const auto& request : plan.requests)
        session.ax.send(request);
    // Queued after the frames, so that its answer marks the end of the reports to collect.
    session.ax.send(ax::Request{ax::Request::Sync{put_back_token}});
    std::set<ax::WindowId> placed;
    // The result isn't needed: at the deadline the set holds the windows that reported so far, and
    // the records of the others stay in the store.
    wait_for_sync(session.events, put_back_token, Clock::now() + listing_limit,
                  [&](const ax::Event& event) {
                      if (const auto* p = std::get_if<ax::Event::Placed>(&event.value))
                          placed.insert(p->id);
                  });
    return placed;
}

} // namespace

std::expected<void, std::string>
with_windows(const std::function<void(Session&, std::vector<Listed>)>& handler,
             const ax::BackendFactory& backend) {
    // The ax thread gets the sending end and this function keeps the receiving one, so events are
    // handled on the caller's thread.
    auto [sender, events] = make_channel<ax::Event>();
    auto ax = ax::Ax::spawn(
        std::move(sender), [] {}, backend);
    if (!ax) return std::unexpected(ax.error());
    // The refresh must come before the sync, whose answer is taken to mean that the windows have
    // all been described.
    ax->send(ax::Request{ax::Request::Refresh{true}});
    ax->send(ax::Request{ax::Request::Sync{listed_token}});

    std::vector<Listed> rows;
    const bool listed =
        wait_for_sync(events, listed_token, Clock::now() + listing_limit, [&](ax::Event& event) {
            // The facts are moved out of the event, which is dropped afterwards; events of other
            // kinds are passed over.
            if (auto* d = std::get_if<ax::Event::Described>(&event.value))
                rows.push_back(Listed{std::move(d->facts), d->id, d->frame, d->pid});
        });
    if (!listed) return std::unexpected(std::string("listing the windows took over 10 s"));

    // The session is usable only while the handler runs, as the thread is stopped right after. A
    // handler that sends requests must therefore wait for their answers itself, as put_back does.
    Session session{*ax, events};
    handler(session, std::move(rows));
    ax->stop(stop_limit);
    return {};
}

int check_permissions() {
    const auto reason = untrusted();
    if (!reason) {
        c::out("Accessibility: allowed");
        return 0;
    }
    c::err(fmt::format("Accessibility: not allowed yet: {}", *reason));
    return 1;
}

std::string monitors_text(std::span<const MonitorSpec> displays, bool terminal) {
    std::string text;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        // Names and ids are whatever the X clients that set up the monitors chose.
        std::vector<std::string> ids;
        for (const auto& id : d.identity)
            ids.push_back(c::shown(id, terminal));
        text += fmt::format("{} {} {}x{} at {},{}{}\n", i + 1, c::shown(d.name, terminal), d.rect.w,
                            d.rect.h, d.rect.x, d.rect.y, d.primary ? ", primary" : "");
        text += fmt::format("  key: {}\n", c::shown(d.key, terminal));
        text += fmt::format("  ids: {}\n", fmt::join(ids, " | "));
    }
    return text;
}

int list_monitors() {
    // monitors::enumerate is called only past this test, here as in rescue_offline.
    if (!runloop::is_main_thread()) {
        c::err("not on the main thread");
        return 1;
    }
    if (const auto reason = untrusted()) {
        c::err(fmt::format("pallwick can't see the displays: {}", *reason));
        return 1;
    }
    c::write_out(monitors_text(monitors::enumerate(), c::output_is_terminal()));
    return 0;
}

// Only a tiled window is asked whether it opens maximized, and only an ignored one shows its
// reason. The `ignore` case leaves the switch to reach the last return.
std::string verdict_text(const WindowFacts& facts, std::span<const rules::Rule> rules) {
    const auto verdict = rules::classify(facts, rules);
    switch (verdict.kind) {
    case Verdict::Kind::tile:
        return rules::opens_maximized(facts, rules) ? "tile, opens maximized" : "tile";
    case Verdict::Kind::float_:
        return "float";
    case Verdict::Kind::ignore:
        break;
    }
    return fmt::format("ignore ({})", verdict.reason);
}

std::string window_line(const Listed& row, std::span<const rules::Rule> rules, bool terminal) {
    // The widths are minimums, so a longer text pushes the rest of its line to the right. The
    // geometry 800x600@10,20 has 13 characters and gets 9 spaces before it. The title comes last
    // because its length is open.
    const auto geometry =
        fmt::format("{}x{}@{},{}", row.frame.w, row.frame.h, row.frame.x, row.frame.y);
    return fmt::format("{} {} {} {} {} {}", c::pad_right(verdict_text(row.facts, rules), 34),
                       c::pad_right(c::shown(row.facts.exe, terminal), 20),
                       c::pad_right(c::shown(row.facts.bundle, terminal), 30),
                       c::pad_right(c::shown(row.facts.window_class, terminal), 18),
                       c::pad_left(geometry, 22), c::shown(row.facts.title, terminal));
}

int list_windows() {
    // The rules are needed for every verdict, so a configuration that doesn't load ends the
    // command before any window is looked at.
    const auto config = paths::load_config();
    if (!config) {
        c::err(config.error());
        return 1;
    }
    if (const auto reason = untrusted()) {
        c::err(fmt::format("pallwick can't see windows yet: {}", *reason));
        return 1;
    }
    // The rows are moved out of the handler and printed once the ax thread has been told to stop.
    std::vector<Listed> rows;
    const auto listed =
        with_windows([&](Session&, std::vector<Listed> all) { rows = std::move(all); });
    if (!listed) {
        c::err(listed.error());
        return 1;
    }
    const bool terminal = c::output_is_terminal();
    for (const auto& row : rows)
        c::out(window_line(row, config->rules, terminal));
    return 0;
}

// Picks windows for two reasons: a parked record names them, or they lie off every display without
// one. The first is tried first, and a window gets at most one request.
RescuePlan plan_rescue(std::span<const Listed> rows, std::span<const Parked> parked,
                       std::span<const Rect> displays, Rect target) {
    RescuePlan plan;
    for (const auto& row : rows) {
        // A negative pid matches no record; cast to 32 bits, -1 would become 4294967295. Id and
        // pid must both agree because X can give a closed window's id to a new one.
        if (!parked.empty() && row.pid >= 0) {
            const auto record = std::find_if(parked.begin(), parked.end(), [&](const Parked& p) {
                return p.id == row.id && p.pid == static_cast<uint32_t>(row.pid);
            });
            if (record != parked.end()) {
                // A saved frame that no display shows is no place to come back to.
                const Rect frame = park::is_parked(record->restore, displays)
                                       ? park::centred(record->restore, target)
                                       : record->restore;
                plan.requests.push_back(ax::Request{ax::Request::SetFrame{row.id, frame}});
                // The position in `parked` is kept with the window id, so that still_parked can
                // drop exactly this record once the window confirms.
                plan.restored.emplace_back(record - parked.begin(), row.id);
                ++plan.parked;
                // A recorded window is done here, so it isn't counted again as off-screen.
                continue;
            }
        }
        // Minimized and hidden windows are left alone. The empty rule list keeps the user's rules
        // out of it: a window that only such a rule ignores is still brought back.
        const bool stranded = park::is_parked(row.frame, displays) && !row.facts.minimized &&
                              row.facts.visible &&
                              rules::classify(row.facts, {}).kind != Verdict::Kind::ignore;
        if (!stranded) continue;
        plan.requests.push_back(
            ax::Request{ax::Request::SetFrame{row.id, park::centred(row.frame, target)}});
        ++plan.off_screen;
    }
    return plan;
}

// `plan` must come from the same `parked` list, since its positions index into it. With three
// records, positions 0 and 2 restored and only the window of 0 placed, records 1 and 2 are kept.
std::vector<Parked> still_parked(std::span<const Parked> parked, const RescuePlan& plan,
                                 const std::set<ax::WindowId>& placed) {
    std::vector<bool> dropped(parked.size(), false);
    for (const auto& [index, id] : plan.restored)
        if (placed.contains(id)) dropped.at(index) = true;
    std::vector<Parked> kept;
    for (std::size_t i = 0; i < parked.size(); ++i)
        if (!dropped[i]) kept.push_back(parked[i]);
    return kept;
}

int rescue_offline() {
    if (!runloop::is_main_thread()) {
        c::err("not on the main thread");
        return 1;
    }
    // Without a display there are no displays either: the reason beats "no display".
    if (const auto reason = untrusted()) {
        c::err(fmt::format("pallwick can't see windows yet: {}", *reason));
        return 1;
    }
    return rescue_offline_on(monitors::enumerate(), ax::x11_backend);
}

// Takes displays and backend as arguments, so the whole rescue can run against ones other than the
// real X display's.
int rescue_offline_on(std::span<const MonitorSpec> displays, const ax::BackendFactory& backend) {
    if (displays.empty()) {
        c::err("no display is connected");
        return 1;
    }
    const auto primary = std::find_if(displays.begin(), displays.end(),
                                      [](const MonitorSpec& d) { return d.primary; });
    // Without a primary display the first one serves. Windows are placed by its work area, while
    // whether a window is off screen is judged by the displays' full rectangles.
    const Rect target = (primary != displays.end() ? *primary : displays.front()).work;
    std::vector<Rect> frames;
    for (const auto& d : displays)
        frames.push_back(d.rect);
    const auto parked = read_parked_store();
    // Asked here too, because this function can be called without going through rescue_offline.
    if (const auto reason = untrusted()) {
        c::err(fmt::format("pallwick can't see windows yet: {}", *reason));
        return 1;
    }

    // Both outlive the handler, which fills them, because the store is rewritten after the session
    // has ended.
    RescuePlan plan;
    std::set<ax::WindowId> placed;
    const auto done = with_windows(
        [&](Session& session, std::vector<Listed> rows) {
            plan = plan_rescue(rows, parked, frames, target);
            placed = put_back(session, plan);
        },
        backend);
    // A listing that failed returns before the store is touched, so no record is lost.
    if (!done) {
        c::err(done.error());
        return 1;
    }
    // Only the records whose windows are back leave the store; the rest wait for the next try.
    if (!parked.empty())
        store::write(paths::parked_file(), store::encode(still_parked(parked, plan, placed)));
    c::out(
        fmt::format("put back {} parked and {} off-screen windows", plan.parked, plan.off_screen));
    return 0;
}

int run_window_manager(bool terminal) {
    return mac::daemon::run(terminal);
}

} // namespace pallwick::mac::cli
