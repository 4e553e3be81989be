// Putting windows back and stopping, on fakes with real store files: the wait for parked
// windows, what is left on file, power-off and the repair after a panic.
#include "app/daemon/daemon.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using testing::LogCapture;
using Lines = std::vector<std::string>;

// The second rectangle is the work area. It starts 30 points down, so a tile alone on its
// workspace is 0,30 1920x1050 and centred frames are worked out from there, not from the top of
// the display.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};

bool starts(const std::string& line, std::string_view prefix) {
    return line.starts_with(prefix);
}

// Windows 2 and 3 parked on workspace 2 and placed; the socket file the stop removes is the
// scratch folder's.
void park_two(DaemonRig& rig, testing::EnvGuard& env) {
    // Set before the daemon does any work, so that the files it writes land in the rig's own
    // folder, where parked_file looks for them.
    env.set("PALLWICK_DATA", rig.dir.path().string());
    rig.set_displays({display_a});
    rig.describe(2, {100, 100, 800, 600});
    rig.describe(3, {300, 200, 640, 480});
    Daemon& d = *rig.daemon;
    // Workspaces count from zero here: index 1 is workspace 2, which is not shown, and that is why
    // apply parks the windows. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(d.model.put_back(2, 0, std::size_t{1}, false, {}));
    ASSERT_TRUE(d.model.put_back(3, 0, std::size_t{1}, false, {}));
    d.apply();
    // Drains the requests that parked the windows, so that they are not counted with what the stop
    // sends.
    rig.ax->take();
}

// A missing file reads as no parked windows, so a case that expects an empty list holds whether
// the stop removes the file or leaves an empty list in it.
std::vector<Parked> parked_file(const DaemonRig& rig) {
    const auto path = rig.dir.path() / "parked.json";
    if (!std::filesystem::exists(path)) return {};
    return store::read_parked(testing::read_file(path)).value();
}

// The text has no singular: a single window left behind still reads "1 windows".
std::string warning(std::size_t count) {
    return fmt::format("warning {} windows didn't come back in time; `pallwick rescue` or the "
                       "next start retrieves them",
                       count);
}

// Those two windows, and window 1 tiled.
class Stopping : public ::testing::Test {
  protected:
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    testing::EnvGuard env;

    void SetUp() override {
        park_two(rig, env);
        rig.manage(1, 0);
        d.apply();
        rig.ax->take();
    }
};

// The answers are queued before the stop, because shutdown waits on this same thread and nothing
// could send them later. The wait ends once both windows have answered or closed, or at the
// barrier that carries the stop's own token, 2.
TEST(Stop, ParkedWindowsAreWaitedForAndWhatStaysAwayIsKept) {
    using Event = ax::Event;
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::vector<Parked> left;
    };
    const Rect two{100, 100, 800, 600};
    const Rect three{300, 200, 640, 480};
    // What stays on file for window 3 is the frame it had before it was parked, which a later
    // rescue needs, not the corner it sits in.
    const Parked kept{3, 100, three, false};
    const auto placed = [](WindowId id, Rect at) { return Event{Event::Placed{id, at, at}}; };
    // A closed window is not waited for, and a barrier with token 1 does not end the wait. In the
    // last case window 3 reports x -639 at width 640: its right edge is at 1, so it still sits in
    // its corner and the report is no answer to the new frame.
    const std::vector<Case> cases{
        {"both answer", {placed(2, two), placed(3, three)}, {}},
        {"one closes", {{Event::Gone{3}}, {Event::Frame{2, {}}}, placed(2, two)}, {}},
        {"the barrier comes first", {placed(2, two), {Event::Synced{2}}}, {kept}},
        {"another barrier", {{Event::Synced{1}}, placed(3, three), placed(2, two)}, {}},
        // An answer to the move that parked it, still in the queue.
        {"a report from the corner",
         {placed(3, {-639, 1079, 640, 480}), placed(2, two), {Event::Synced{2}}},
         {kept}},
    };
    for (const Case& c : cases) {
        // A rig per case, since a stopped daemon, leftover events or an old parked.json would
        // spoil the next one.
        DaemonRig rig;
        testing::EnvGuard env;
        park_two(rig, env);
        const LogCapture log("pallwick_app::mac::daemon");
        for (const Event& e : c.events)
            rig.ax_events.send(e);

        rig.daemon->shutdown();
        const Lines sent = rig.ax->take();
        EXPECT_EQ(std::ranges::count(sent, "SetFrame 2 100,100 800x600"), 1) << c.name;
        EXPECT_EQ(std::ranges::count(sent, "SetFrame 3 300,200 640x480"), 1) << c.name;
        // The barrier has to follow both moves: when it comes back, whatever the windows answered
        // before it has been read.
        EXPECT_EQ(sent.back(), "Sync 2") << c.name;
        EXPECT_EQ(parked_file(rig), c.left) << c.name;
        Lines expected;
        if (!c.left.empty()) expected.push_back(warning(c.left.size()));
        expected.emplace_back("info pallwick stopped");
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

TEST_F(Stopping, ShownWindowsInACornerComeBackToo) {
    // Window 4 floats on the shown workspace; it and the tiled window 1 went to the corner.
    rig.manage(4, 0, true, {100, 100, 400, 300});
    d.apply();
    rig.ax->take();
    // 1919,1079 is the last point of the 1920x1080 display, so one point of each window shows. The
    // frame is written by hand to make the daemon believe the windows went there.
    for (const WindowId id : {1, 4})
        d.windows.find(id)->known->frame = {1919, 1079, 400, 300};
    const Rect tile{0, 30, 1920, 1050};
    // Centred in the work area at its known size: x is (1920 - 400) / 2 = 760, y is 30 + (1050 -
    // 300) / 2 = 405.
    const Rect centred{760, 405, 400, 300};
    // Windows 1 and 2 answer while 3 and 4 stay silent; barrier 2 then ends the wait without
    // running into the time limit.
    for (const auto& [id, at] : {std::pair<WindowId, Rect>{1, tile}, {2, {100, 100, 800, 600}}})
        rig.ax_events.send(ax::Event{ax::Event::Placed{id, at, at}});
    rig.ax_events.send(ax::Event{ax::Event::Synced{2}});

    d.shutdown();
    const Lines sent = rig.ax->take();
    EXPECT_EQ(std::ranges::count(sent, "SetFrame 1 0,30 1920x1050"), 1);
    EXPECT_EQ(std::ranges::count(sent, "SetFrame 4 760,405 400x300"), 1);
    EXPECT_EQ(parked_file(rig), (std::vector<Parked>{{3, 100, {300, 200, 640, 480}, false},
                                                     {4, 100, centred, false}}))
        << "kept for the next start while it has not answered";
}

TEST_F(Stopping, AWindowThatNeverAnswersCostsTheWholeWaitAndStaysOnFile) {
    const LogCapture log("pallwick_app::mac::daemon");
    const Rect two{100, 100, 800, 600};
    // Window 3 gets no answer and no barrier is queued, so the time limit alone can end the wait.
    // It runs on the real clock, which makes this test take about that long.
    rig.ax_events.send(ax::Event{ax::Event::Placed{2, two, two}});
    const auto started = std::chrono::steady_clock::now();
    d.shutdown();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(parked_file(rig), (std::vector<Parked>{{3, 100, {300, 200, 640, 480}, false}}));
    EXPECT_EQ(log.lines(), (Lines{warning(1), "info pallwick stopped"}));
}

TEST_F(Stopping, EverythingIsLetGo) {
    d.config.bindings.push_back(
        {Hotkey::from_str("alt+q").value(), Command::from_str("close").value()});
    d.register_hotkeys();
    // Without this the check for an empty list after the stop would pass even if nothing had been
    // registered.
    ASSERT_FALSE(rig.platform.registered.empty());
    ASSERT_TRUE(d.shortcut_panel.open({}, 0, ShortcutAsk{ShortcutAsk::Command{}}, d.config, {}));
    ASSERT_TRUE(d.open_switcher(false));
    rig.platform.recording = true;
    testing::write_file(rig.dir.path() / "pallwick.sock", "");
    // Nothing answers for the parked windows here; the barrier spares the test the three-second
    // wait.
    rig.ax_events.send(ax::Event{ax::Event::Synced{2}});

    d.shutdown();
    EXPECT_TRUE(rig.ax->stopped);
    EXPECT_TRUE(rig.platform.registered.empty());
    EXPECT_TRUE(d.bound.refs.empty());
    EXPECT_EQ(rig.platform.panel_closes, 1);
    EXPECT_FALSE(d.switcher.shown());
    EXPECT_FALSE(rig.platform.recording);
    EXPECT_EQ(rig.platform.panel_calls,
              (Lines{"close shortcuts", "close switcher", "stop catalog"}))
        << "the catalogue's last usage is written before the process ends";
    EXPECT_FALSE(std::filesystem::exists(ipc::socket_path()));
    // Three entries: the tiled window 1 and the parked windows 2 and 3.
    const auto layout =
        store::read_assignments(testing::read_file(rig.dir.path() / "layout.json")).value();
    EXPECT_EQ(layout.size(), 3u) << "saved before the windows were put back";
}

TEST_F(Stopping, PowerOffUnparksEveryWindowAndHidesTheBorder) {
    d.placer.border = FocusBorder::create(rig.platform);
    d.placer.border->show(*border_look({0, 0, 10, 10}, {0, 0, 1920, 1080}, {}, 4, 1080, 1));
    // Out of sight while parked, its saved frame itself a parking spot.
    d.windows.record(9).away = Away{Home{"A", 1}, false, Rect{1919, 1079, 500, 400}, std::nullopt};
    // Forgets the calls that created and showed the border, so that the one left to see is the one
    // hiding it.
    rig.platform.border_calls.clear();

    d.placer.unpark_all();
    Lines sent = rig.ax->take();
    // The order in which windows are unparked is not part of the promise, so the requests are
    // sorted before comparing.
    std::ranges::sort(sent);
    EXPECT_EQ(sent, (Lines{"SetFrame 2 100,100 800x600", "SetFrame 3 300,200 640x480",
                           "SetFrame 9 710,355 500x400"}));
    EXPECT_TRUE(
        rig.with([](const WindowRecord& r) { return r.placement.applied.has_value(); }).empty());
    // Windows 2, 3 and 9 are on their way back. Window 1 was tiled in sight and has nothing to
    // return from. Window 9 lands at (1920 - 500) / 2 = 710 and 30 + (1050 - 400) / 2 = 355.
    EXPECT_EQ(rig.with([](const WindowRecord& r) { return r.unparking.has_value(); }).size(), 3u);
    EXPECT_EQ(rig.record(9).unparking.value(), (Rect{710, 355, 500, 400}))
        << "centred in the work area";
    EXPECT_EQ(rig.platform.border_calls, Lines{"order out"});
}

TEST_F(Stopping, RepairResendsTilesButLeavesParkedWindows) {
    // A panic left window 4 in two places.
    rig.describe(4, {0, 0, 400, 300});
    // Pushed straight into the stacks to forge a state in which one window sits on two workspaces.
    d.model.monitors[0].workspaces[0].stacks.push_back(Stack{{4}, 0});
    d.model.monitors[0].workspaces[1].stacks.push_back(Stack{{4}, 0});
    d.windows.record(1).placement.settled = {0, 0, 1, 1};
    d.focus.want();

    d.repair();
    // The doubled window is dropped from both places, not kept in the first.
    EXPECT_FALSE(d.model.manages(4));
    EXPECT_TRUE(
        rig.with([](const WindowRecord& r) { return r.placement.settled.has_value(); }).empty());
    EXPECT_FALSE(d.focus.wanted());
    d.apply();
    const Lines sent = rig.ax->take();
    // Window 1 is sent its frame again though its tile did not change, because the repair forgot
    // what had been applied. The space after the number keeps the prefix from matching window 10.
    EXPECT_EQ(std::ranges::count_if(sent, [](auto& l) { return starts(l, "SetFrame 1 "); }), 1);
    EXPECT_EQ(std::ranges::count_if(sent, [](auto& l) { return starts(l, "Move"); }), 0);
}

} // namespace
} // namespace pallwick::mac::daemon
