// The periodic tick and the one-shot timers on the fake clock: refreshes, drift and re-parking
// corrections, resuming after a power-off that did not happen, displays, reported focus, the
// configuration file, and the duplicates walk.
#include "app/daemon/daemon.hpp"
#include "app/daemon/tick.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"
#include "tests/support/model_check.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonRig;
using Lines = std::vector<std::string>;

// Here the work area is the whole display, so tiles begin at 0,0.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

Rect moved(Rect r, int32_t dx) {
    return {r.x + dx, r.y, r.w, r.h};
}

// Display A tiles windows 1 and 2; window 3 waits parked on workspace 2.
class Tick : public ::testing::Test {
  protected:
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    testing::LogCapture log{"pallwick_app::mac::daemon", spdlog::level::debug};
    Rect tile1;

    // Ends in a settled state in which a tick finds nothing to do: the known frames match the
    // placements and the request list is empty. Tests then disturb one thing at a time.
    void SetUp() override {
        rig.set_displays({display_a});
        rig.manage(1, 0);
        rig.manage(2, 0);
        rig.describe(3, {500, 500, 400, 300});
        d.model.put_back(3, 0, config::WorkspaceRef{std::size_t{1}}, false, {});
        // Records the configuration file as it is now; otherwise the first tick could take it for
        // a changed one and reload it.
        d.session.config_stamp = paths::config_stamp();
        d.apply();
        rig.ax->take();
        tile1 = rig.record(1).placement.applied.value().rect;
        // The windows took their places.
        d.windows.edit_all([](WindowId, WindowRecord& r) {
            if (r.placement.is(Applied::Kind::Tiled)) r.known->frame = r.placement.applied->rect;
        });
        // The spot depends on the window's width, hence the 400. With its frame there, window 3
        // does not pass for a stray.
        const Point spot = *d.placer.park_spot(3, 400);
        d.windows.find(3)->known->frame = {spot.x, spot.y, 400, 300};
    }

    // One timer firing in a batch of its own; true when it placed the windows.
    bool fire(std::uintptr_t id = timer_id::tick) {
        // Whether windows were placed is read from the log: a batch that places them writes a line
        // starting with "applied" at trace level, which the fixture's own capture at debug level
        // does not ask for.
        const testing::LogCapture placed{"pallwick_app::mac::daemon", spdlog::level::trace};
        std::vector<Event> events{Event{Event::Timer{id}}, Event{Event::EndOfBatch{}}};
        std::vector<Reply> replies;
        d.handle_batch(events, replies);
        return std::ranges::any_of(
            placed.lines(), [](const std::string& l) { return l.starts_with("trace applied"); });
    }

    // The focus requests sent since the last call.
    Lines focus_requests() {
        // This empties the whole list. Other requests, such as the refreshes of a tick, are
        // dropped with it.
        Lines sent = rig.ax->take();
        std::erase_if(sent, [](const std::string& line) { return !line.starts_with("Focus"); });
        return sent;
    }

    // Window 1 moved off its tile by `dx` by its application.
    void nudge(int32_t dx) { d.windows.find(1)->known->frame = moved(tile1, dx); }
};

TEST_F(Tick, RescanEveryFifthTickAndQuickRefreshesAfterAnApplicationEvent) {
    Lines seen;
    for (int tick = 1; tick <= 10; ++tick) {
        // The event is handled before the third tick fires, which is why the list shows two
        // refreshes under 3: the one sent at once and the tick's own.
        if (tick == 3) {
            std::vector<Event> events{Event{Event::AppsChanged{}}, Event{Event::EndOfBatch{}}};
            std::vector<Reply> replies;
            d.handle_batch(events, replies);
        }
        fire();
        // The tick number in front shows when a request was sent, not just that it was.
        for (const auto& line : rig.ax->take())
            seen.push_back(std::to_string(tick) + " " + line);
    }
    // At once, then ticks 3, 4 and 6 send the three quick refreshes; 5 and 10 rescan.
    EXPECT_EQ(seen, (Lines{"3 Refresh", "3 Refresh", "4 Refresh", "5 Refresh rescan", "6 Refresh",
                           "10 Refresh rescan"}));
}

TEST_F(Tick, ADriftedTileIsPutBackOnTheSecondTickAtMostThreeTimes) {
    // The first tick merely notes the drift; from the second on the tile is put back. The offset
    // is counted from the tile, so repeated nudges do not add up.
    nudge(3);
    EXPECT_FALSE(fire());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fire()) << i;
        EXPECT_EQ(rig.ax->take(),
                  Lines{fmt::format("SetFrame 1 {},{} {}x{}", tile1.x, tile1.y, tile1.w, tile1.h)});
        // The application moves it away again at once.
        nudge(3);
    }
    EXPECT_FALSE(fire());
    // This is the fifth tick, so the regular rescan goes out, but no further SetFrame.
    EXPECT_EQ(rig.ax->take(), Lines{"Refresh rescan"}) << "the fourth drift stays";
}

// Three ticks would be enough to correct a drift, so silence means that the case's condition held
// it back. Two points are tolerated, while the three points of the test above are not.
TEST_F(Tick, DriftThatIsNotCorrected) {
    const struct {
        const char* name;
        int32_t dx;
        void (*set)(Daemon&, testing::FakePlatform&);
    } cases[] = {
        {"2 points off", 2, [](Daemon&, testing::FakePlatform&) {}},
        {"button down", 40, [](Daemon&, testing::FakePlatform& p) { p.button = true; }},
        {"paused", 40, [](Daemon& d, testing::FakePlatform&) { d.model.paused = true; }},
        {"powering off", 40,
         [](Daemon& d, testing::FakePlatform& p) { d.session.power_off_at = p.clock; }},
        {"settled there", 40,
         [](Daemon& d, testing::FakePlatform&) {
             WindowRecord& one = *d.windows.find(1);
             one.placement.settled = one.known->frame;
         }},
        {"dragged", 40, [](Daemon& d, testing::FakePlatform&) { d.drag.begin(1, std::nullopt); }},
    };
    for (const auto& c : cases) {
        // A fresh rig starts its tick count at zero. Three ticks stay short of the fifth, whose
        // rescan would put a line into a list that has to be empty.
        DaemonRig fresh;
        Daemon& f = *fresh.daemon;
        fresh.set_displays({display_a});
        fresh.manage(1, 0);
        f.apply();
        WindowRecord& one = *f.windows.find(1);
        one.known->frame = moved(one.placement.applied.value().rect, c.dx);
        c.set(f, fresh.platform);
        fresh.ax->take();
        for (int i = 0; i < 3; ++i) {
            std::vector<Event> events{Event{Event::Timer{timer_id::tick}}};
            std::vector<Reply> replies;
            f.handle_batch(events, replies);
        }
        // The placement is still on record, so the tile was not marked to be placed again.
        EXPECT_TRUE(fresh.record(1).placement.applied) << c.name;
        EXPECT_TRUE(fresh.ax->take().empty()) << c.name;
    }
}

TEST_F(Tick, AStrayParkedWindowIsSentBackAtMostThreeTimes) {
    ASSERT_EQ(rig.record(3).placement.applied.value().kind, Applied::Kind::Parked);
    d.windows.find(3)->known->frame = {500, 500, 400,
                                       300}; // the application brought it back on screen
    const Point spot = *d.placer.park_spot(3, 400);
    // Four ticks for three corrections: the count stops at 3 and the window is then left where it
    // is. The rescan of a fifth tick would add a line to the list.
    for (int i = 0; i < 4; ++i)
        fire();
    EXPECT_EQ(rig.ax->take(), Lines(3, fmt::format("Move 3 {},{}", spot.x, spot.y)));
    EXPECT_EQ(rig.record(3).placement.retry.value().count, 3);
}

TEST_F(Tick, AnApplicationAnsweringAgainHasItsWindowsPlacedAgain) {
    d.windows.not_answering.emplace(100, std::pair{std::string("Busy"), rig.platform.clock});
    // A window that has used up its three corrections. The count must go once its application is
    // taken to answer again, or it would not be corrected any more.
    d.windows.record(1).placement.retry = Retry{3, rig.platform.clock};
    // The entry lasts 8 s: at 7.9 s it still stands, and the next 100 ms reach the limit.
    rig.platform.advance(7900ms);
    EXPECT_FALSE(fire());
    rig.platform.advance(100ms);
    EXPECT_TRUE(fire());
    EXPECT_TRUE(d.windows.not_answering.empty());
    EXPECT_FALSE(rig.record(1).placement.retry.has_value());
    EXPECT_EQ(rig.record(3).placement.applied.value().kind, Applied::Kind::Parked);
    const Point spot = *d.placer.park_spot(3, 400);
    // Tiles 1 and 2 were forgotten and placed again, the parked window sent to its spot.
    auto sent = rig.ax->take();
    // "Move" sorts before "SetFrame", so the parked window's request comes first and the two tiles
    // follow.
    std::ranges::sort(sent);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.front(), fmt::format("Move 3 {},{}", spot.x, spot.y));
}

TEST_F(Tick, TilingResumes45SecondsAfterAPowerOffThatDidNotHappen) {
    std::vector<Event> events{Event{Event::PowerOff{}}, Event{Event::EndOfBatch{}}};
    std::vector<Reply> replies;
    d.handle_batch(events, replies);
    // A frame that was accepted in place of the tile. Resuming has to forget it so that the tile
    // is asked for afresh.
    d.windows.record(1).placement.settled = tile1;
    rig.platform.advance(44s);
    fire();
    EXPECT_TRUE(d.session.power_off_at);
    // 44 s and 1 s make exactly 45 s, so the limit itself already counts as passed.
    rig.platform.advance(1s);
    EXPECT_TRUE(fire());
    EXPECT_FALSE(d.session.power_off_at);
    EXPECT_TRUE(
        rig.with([](const WindowRecord& r) { return r.placement.settled.has_value(); }).empty());
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, "info the session didn't end; tiling again"), lines.end());
}

TEST_F(Tick, DisplaysAreReadAgainOnlyWhenTheyChanged) {
    EXPECT_FALSE(fire());
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::screens)) << "nothing changed";

    // No displays at all is not taken as news, so no re-read is scheduled.
    rig.platform.displays.clear();
    fire();
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::screens)) << "an empty reading";

    rig.platform.displays = {display_a, display_b};
    // A difference is not acted on at once: the tick sets a one-shot timer of 500 ms and counts
    // one retry. The displays are read when that timer fires, which also resets the count.
    fire();
    EXPECT_EQ(rig.platform.timers.at(timer_id::screens), std::pair(500u, false));
    EXPECT_EQ(d.session.counters.screen_retries, 1u);
    fire();
    EXPECT_EQ(d.session.counters.screen_retries, 1u) << "no comparison while a re-read waits";
    EXPECT_TRUE(fire(timer_id::screens));
    EXPECT_EQ(d.session.counters.screen_retries, 0u);
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::screens));
}

TEST_F(Tick, DisplaysComingBackAfterAnEmptyReadingCountAsAChange) {
    // The displays went away (the model lost them) and came back as they were.
    d.model.monitors.clear();
    fire();
    EXPECT_TRUE(rig.platform.timers.contains(timer_id::screens));
}

TEST_F(Tick, FocusReportedByMacOSIsFollowedAfter400ms) {
    const struct {
        std::optional<WindowId> seen;
        std::optional<WindowId> asked_after;
        WindowId model_focus;
        Lines sent;
    } cases[] = {
        {2, 2, 2, {}},
        {std::nullopt, std::nullopt, 1, {}}, // nothing focused: the manager no longer holds focus
        // A parked window does not move the model, which asks for its own focus again.
        {3, 1, 1, {"Focus 1"}},
    };
    for (const auto& c : cases) {
        // Puts focus back for each case: the model on window 1, and a request for it made at the
        // current time. The report, if there is one, arrives at that same moment.
        d.model.focus_window(1);
        d.focus.lost();
        d.focus.ask(1, rig.platform.clock);
        if (c.seen) d.focus.reported(*c.seen, rig.platform.clock);
        // At 399 ms the request still stands and nothing is placed; one millisecond later the tick
        // goes by what was reported.
        rig.platform.advance(399ms);
        EXPECT_FALSE(fire());
        EXPECT_TRUE(d.focus.request());
        rig.platform.advance(1ms);
        EXPECT_TRUE(fire());
        // A request is left over just in the case where the model asked for its own focus again.
        EXPECT_EQ(d.focus.request().has_value(), !c.sent.empty());
        EXPECT_EQ(d.focus.asked(), c.asked_after);
        EXPECT_EQ(d.model.monitors.at(0).workspaces.at(0).focused, c.model_focus);
        EXPECT_EQ(focus_requests(), c.sent);
    }
}

// A window that does not take the keyboard back is asked once per report, not every second.
TEST_F(Tick, TheKeyboardLeftOnAParkedWindowIsAskedBackOncePerReport) {
    // The manager wants window 1, but the keyboard is on the parked window 3.
    d.focus.ask(1, rig.platform.clock);
    d.focus.reported(3, rig.platform.clock);
    for (const auto& sent : {Lines{"Focus 1"}, Lines{}, Lines{}}) {
        rig.platform.advance(1s);
        fire();
        EXPECT_EQ(focus_requests(), sent);
    }
    // After the one attempt the tracker accepts that window 3 has the keyboard, while the model
    // keeps its own focus on window 1.
    EXPECT_EQ(d.focus.asked(), 3);
    EXPECT_EQ(d.model.monitors.at(0).workspaces.at(0).focused, 1);
    d.focus.ask(1, rig.platform.clock);
    d.focus.reported(3, rig.platform.clock);
    rig.platform.advance(1s);
    fire();
    EXPECT_EQ(focus_requests(), Lines{"Focus 1"}) << "after a new report";
}

TEST_F(Tick, AChangedOrDeletedConfigurationFileIsReloaded) {
    const testing::TempDir dir{"pallwick-tick"};
    const auto file = dir.path() / "pallwick.toml";
    testing::EnvGuard env;
    env.set("PALLWICK_CONFIG", file.string());
    // An empty stamp stands for "no file", which agrees with the path just set, so the first tick
    // sees no change.
    d.session.config_stamp.reset();
    EXPECT_FALSE(fire()) << "still no file";
    testing::write_file(file, "outer_gap = 4\n");
    EXPECT_TRUE(fire()) << "a file that appeared";
    EXPECT_EQ(d.session.config_stamp, std::filesystem::last_write_time(file));
    EXPECT_FALSE(fire()) << "unchanged";
    // The time is moved by hand, because a second write straight away might get the same time
    // stamp on a coarse file system.
    std::filesystem::last_write_time(file, *d.session.config_stamp + 1s);
    EXPECT_TRUE(fire()) << "changed";
    std::filesystem::remove(file);
    EXPECT_TRUE(fire()) << "deleted";
    EXPECT_FALSE(d.session.config_stamp);
}

TEST_F(Tick, WindowsOnTwoWorkspacesKeepTheirFirstPlace) {
    auto& workspaces = d.model.monitors.at(0).workspaces;
    // Adds extra places by hand: window 1 is now on workspaces 0, 1 and 2, and window 2 on 0 and
    // 2.
    workspaces.at(1).add_window(1, false);
    workspaces.at(2).add_window(2, true);
    workspaces.at(2).add_window(1, false);
    // One entry for each place taken away: window 1 loses two, window 2 one.
    EXPECT_EQ(drop_duplicates(d.model), (std::vector<WindowId>{1, 1, 2}));
    EXPECT_EQ(workspaces.at(0).ids(), (std::vector<WindowId>{1, 2}));
    EXPECT_EQ(workspaces.at(1).ids(), (std::vector<WindowId>{3}));
    EXPECT_TRUE(workspaces.at(2).ids().empty());
    // Window 2 was focused there; an emptied workspace may not go on naming it.
    EXPECT_EQ(workspaces.at(2).focused, std::nullopt);
    EXPECT_TRUE(testing::model_invariants(d.model, {1, 2, 3}));
    // A second walk finds nothing, so it can be repeated without harm.
    EXPECT_TRUE(drop_duplicates(d.model).empty());
}

TEST_F(Tick, OneShotTimers) {
    // New windows: tiles sent again.
    for (const WindowId id : {1, 3})
        d.windows.record(id).placement.settling = true;
    // Both flags are cleared, but a frame is sent to the tiled window alone; window 3 stays
    // parked.
    EXPECT_TRUE(fire(timer_id::new_windows));
    EXPECT_EQ(rig.ax->take(),
              Lines{fmt::format("SetFrame 1 {},{} {}x{}", tile1.x, tile1.y, tile1.w, tile1.h)});
    EXPECT_TRUE(rig.with([](const WindowRecord& r) { return r.placement.settling; }).empty());

    // Verification: tiles only.
    for (const WindowId id : {2, 3})
        d.windows.record(id).placement.verify = true;
    // Verifying asks about the tile's present rectangle and places nothing, hence the false.
    EXPECT_FALSE(fire(timer_id::verify));
    const Rect t2 = rig.record(2).placement.applied.value().rect;
    EXPECT_EQ(rig.ax->take(), Lines{fmt::format("Verify 2 {},{} {}x{}", t2.x, t2.y, t2.w, t2.h)});

    // Restore leftovers.
    d.windows.record(9).layout_home = LayoutHome{"A", 0, false};
    // Window 9 was saved in a layout but never turned up; its remembered place is given up when
    // the timer fires.
    EXPECT_FALSE(fire(timer_id::restore));
    EXPECT_TRUE(rig.with([](const WindowRecord& r) { return r.layout_home.has_value(); }).empty());
}

TEST_F(Tick, AFocusReportOnAParkedWindowIsDecidedAfterwards) {
    const struct {
        std::optional<WindowId> model_focus;
        std::optional<std::chrono::milliseconds> closed_ago;
        bool keeps_own_focus;
    } cases[] = {
        {1, std::nullopt, false},
        {1, 599ms, true},
        {1, 600ms, false},
        {42, std::nullopt, true}, // the model's focus has gone since
    };
    for (const auto& c : cases) {
        d.model.focus_window(1);
        // A new tracker for each case, or the closing time of one case would carry over into the
        // next.
        d.focus = Focus{};
        d.focus.reported(3, rig.platform.clock);
        d.focus.park(3, c.model_focus);
        // A window that closed less than 600 ms ago explains why the focus jumped, so the model
        // keeps its own. At exactly 600 ms the report is followed again.
        if (c.closed_ago) d.focus.closed(rig.platform.clock - *c.closed_ago);
        fire(timer_id::parked_focus);
        EXPECT_FALSE(d.focus.parked());
        // Following the report means showing window 3's workspace, the one with index 1.
        const bool moved_to_3 = d.model.monitors.at(0).active == 1;
        EXPECT_EQ(moved_to_3, !c.keeps_own_focus);
        d.model.monitors.at(0).active = 0;
    }
    // The open decision is about window 3 but the latest report names window 2, so it is dropped
    // and the workspace stays.
    d.focus.reported(2, rig.platform.clock); // a newer report came meanwhile
    d.focus.park(3, 1);
    EXPECT_FALSE(fire(timer_id::parked_focus));
    EXPECT_EQ(d.model.monitors.at(0).active, 0u);
}

TEST_F(Tick, TheReferencePanelPollClosesAReleasedOrEscapedPanel) {
    const uint64_t cmd_alt = keys::cmd | keys::alt;
    ASSERT_TRUE(
        d.shortcut_panel.open({}, 0, ShortcutAsk{ShortcutAsk::Held{2, cmd_alt}}, d.config, {}));
    // The panel was opened for Command and Option held together. A further modifier does not close
    // it; losing one of the two does.
    rig.platform.modifiers = 0x100000 | 0x80000 | 0x20000;
    fire(timer_id::shortcuts);
    EXPECT_TRUE(d.shortcut_panel.shown());
    rig.platform.modifiers = 0x100000;
    fire(timer_id::shortcuts);
    EXPECT_FALSE(d.shortcut_panel.shown()) << "its Option key was let go";

    // Esc is down, but the panel has its own hotkey for that key, so the poll leaves the closing
    // to it.
    rig.platform.keys_down = {53};
    ASSERT_TRUE(d.shortcut_panel.open({}, 0, ShortcutAsk{ShortcutAsk::Command{}}, d.config, {}));
    fire(timer_id::shortcuts);
    EXPECT_TRUE(d.shortcut_panel.shown()) << "its Esc hotkey does the closing";
    // With the hotkey refused, nothing else would notice Esc, and the poll closes the panel
    // itself.
    rig.platform.refused.emplace(escape_hotkey, "taken");
    ASSERT_TRUE(d.shortcut_panel.open({}, 0, ShortcutAsk{ShortcutAsk::Command{}}, d.config, {}));
    fire(timer_id::shortcuts);
    EXPECT_FALSE(d.shortcut_panel.shown());

    // A poll timer left without a panel stops itself the first time it fires.
    rig.platform.timers.emplace(timer_id::shortcuts, std::pair{30u, true});
    fire(timer_id::shortcuts);
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::shortcuts));
}

} // namespace
} // namespace pallwick::mac::daemon
