// Accessibility events on the window manager: which windows it manages and where, windows
// that leave sight and come back, placement and re-check reports, focus reports, busy
// applications and closed windows.
#include "app/daemon/daemon.hpp"
#include "app/daemon/tick.hpp"
#include "app/daemon/timers.hpp"
#include "core/park.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"
#include "tests/support/model_check.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unordered_set>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonRig;
using testing::LogCapture;

// The displays stand side by side: A covers x 0 to 1919 and B x 1920 to 3839. Their work areas
// equal their full rects, so no bar shifts the expected frames. In the model A is monitor 0 and B
// is monitor 1.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

// These differ only in x: 2100 lies 180 points inside B, so the horizontal position alone decides
// the display.
constexpr Rect on_a{100, 100, 600, 400};
constexpr Rect on_b{2100, 100, 600, 400};

WindowFacts facts(std::string exe, std::string title = "Inbox") {
    WindowFacts f;
    f.exe = std::move(exe);
    f.title = std::move(title);
    // Built from f.exe because exe has already been moved from.
    f.path = "/Applications/" + f.exe + ".app";
    return f;
}

// Matches on the executable name and tiles. Tests that need another action or a workspace change
// the returned rule.
rules::Rule rule_for(std::string exe) {
    rules::Rule r;
    r.exe = std::move(exe);
    r.action = rules::RuleAction::tile;
    return r;
}

// A substring match, since captured lines begin with their level, as in "warning Mail (pid 321)".
bool logged(const LogCapture& log, std::string_view text) {
    return std::ranges::any_of(log.lines(),
                               [&](const std::string& line) { return line.contains(text); });
}

std::size_t count_logged(const LogCapture& log, std::string_view text) {
    return std::ranges::count_if(log.lines(),
                                 [&](const std::string& line) { return line.contains(text); });
}

// Feeds accessibility events straight to the window manager, with no run loop, so a test sees the
// effect of one event at a time. Layout is sent out only where a test calls apply() itself. The
// configuration has to be passed in at construction or changed through d.config before the event
// it should affect.
class Windows : public ::testing::Test {
  protected:
    explicit Windows(config::Config config = {}) : rig(std::move(config)) {
        rig.set_displays({display_a, display_b});
    }

    // Sends a description as the accessibility side would. The windows share pid 100, which is
    // also the pid the focus reports carry. The result is on_event's own: true when there is
    // something new to publish, such as a changed title.
    bool describe(WindowId id, Rect frame, WindowFacts f = facts("mail")) {
        return d.windows.on_event(ax::Event{ax::Event::Described{std::move(f), id, frame, 100}});
    }
    bool event(auto value) { return d.windows.on_event(ax::Event{std::move(value)}); }
    // Both numbers in a Place count from zero: monitor, then workspace. Place{1, 0} is the first
    // workspace of display B. The window must be managed, or value() throws.
    Place place_of(WindowId id) const { return d.model.locate(id).value(); }

    // Declared before d, which refers to the daemon the rig owns.
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    LogCapture log{"pallwick_app::mac::daemon", spdlog::level::debug};
};

TEST_F(Windows, ANewWindowIsManagedOnTheDisplayHoldingItAndSettlesOnTimer3) {
    EXPECT_TRUE(describe(1, on_b));
    EXPECT_EQ(place_of(1), (Place{1, 0}));
    EXPECT_TRUE(logged(log, "managing \"Inbox\" (mail)"));
    EXPECT_EQ(rig.with([](const WindowRecord& r) { return r.placement.settling; }),
              std::vector<WindowId>{1});
    // Interval in milliseconds and whether it repeats: a 150 ms one-shot.
    EXPECT_EQ(rig.platform.timers.at(timer_id::new_windows), (std::pair{150u, false}));
    EXPECT_FALSE(rig.record(1).placement.hidden_new);

    EXPECT_FALSE(describe(1, on_b)) << "a second description of the same window changes nothing";
    EXPECT_TRUE(describe(1, on_b, facts("mail", "Drafts"))) << "a new title is published";
    EXPECT_TRUE(testing::model_invariants(d.model, {1}));
}

// Minimised on workspace 2 of display B while that workspace was hidden (so parked), then
// restored from the Dock still at its parking spot.
TEST_F(Windows, AMinimisedWindowComesBackToItsWorkspaceStillParked) {
    // The window goes into the model directly, on workspace index 1 of B while index 0 is active,
    // and rig.describe then supplies what is known of it. That makes apply() park it instead of
    // tiling it.
    d.model.put_back(1, 1, config::WorkspaceRef{std::size_t{1}}, false, {"Inbox", "mail", ""});
    rig.describe(1, on_b);
    d.apply();
    ASSERT_EQ(rig.record(1).placement.applied.value().kind, Applied::Kind::Parked);
    const Point spot = d.placer.park_spot(1, on_b.w).value();
    const Rect parked_at{spot.x, spot.y, on_b.w, on_b.h};
    // Written by hand so that the record agrees with the corner the window was moved to, as the
    // next descriptions report it.
    d.windows.find(1)->known->frame = parked_at;

    WindowFacts minimized = facts("mail");
    minimized.minimized = true;
    EXPECT_TRUE(describe(1, parked_at, minimized));
    EXPECT_TRUE(logged(log, "window 1 went out of sight; keeping its place on workspace 2"));
    EXPECT_FALSE(d.model.manages(1));
    EXPECT_TRUE(rig.record(1).known.has_value());
    // The home keeps the display by its id and the workspace by index, together with on_b, the
    // frame from before parking. Storing the corner frame instead would lose the place the window
    // has to return to.
    EXPECT_EQ(rig.record(1).away.value(), (Away{Home{"B", 1}, false, on_b, std::nullopt}));
    EXPECT_FALSE(rig.record(1).placement.applied.has_value());

    EXPECT_TRUE(describe(1, parked_at));
    EXPECT_EQ(place_of(1), (Place{1, 1}));
    EXPECT_FALSE(rig.record(1).away.has_value());
    EXPECT_FALSE(rig.record(1).placement.hidden_new) << "a window back from away is no new window";
    // The description says the window is in the corner, yet the record is parked with on_b.
    // Showing the workspace later can then start from the real frame.
    EXPECT_EQ(rig.record(1).placement.applied.value(), Applied::parked(on_b))
        << "brought back properly when shown";
    EXPECT_TRUE(testing::model_invariants(d.model, {1}));
}

// One run with display B present and one without it. The remembered home is what the model still
// holds for a display that is away, and is empty once the window is back on its own display.
struct HomeCase {
    const char* name;
    bool home_display_present;
    Place expected;
    std::optional<Home> remembered;
};

class Homes : public Windows, public ::testing::WithParamInterface<HomeCase> {
  protected:
    // Static because it runs before the base class is built. The rule names workspace index 2 and
    // the remembered home index 1, so the resulting place shows which of the two won.
    static config::Config with_rule() {
        config::Config c;
        rules::Rule r = rule_for("mail");
        r.workspace = std::size_t{2};
        r.maximize = true;
        c.rules.push_back(r);
        return c;
    }
    Homes() : Windows(with_rule()) {}
};

TEST_P(Homes, AHomeFromTheLastRunBeatsTheRule) {
    const HomeCase& c = GetParam();
    if (!c.home_display_present) rig.set_displays({display_a});
    // Set before the first description, since that description is what uses the home up.
    d.windows.record(1).layout_home = LayoutHome{"B", 1, false};

    EXPECT_TRUE(describe(1, on_a));
    EXPECT_EQ(place_of(1), c.expected);
    const auto remembered = d.model.windows.find(1);
    // A window without an entry in the model and an entry without a home both count as nothing
    // remembered.
    EXPECT_EQ(remembered == d.model.windows.end() ? std::nullopt : remembered->second.home,
              c.remembered);
    EXPECT_FALSE(rig.record(1).layout_home) << "a home is taken once";
    EXPECT_FALSE(rig.record(1).placement.open_maximized)
        << "a window with a home keeps its own size";

    // Window 2 has no record from before, so it takes the other path: workspace index 2 of the
    // display its frame is on, opened maximized as the rule asks.
    describe(2, on_a);
    EXPECT_EQ(place_of(2), (Place{0, 2})) << "without a home the rule places it";
    EXPECT_TRUE(rig.record(2).placement.open_maximized);
}

INSTANTIATE_TEST_SUITE_P(Windows, Homes,
                         // Absent, its display is kept for its return and its workspace
                         // number holds on the display its frame is on.
                         ::testing::Values(HomeCase{"present", true, {1, 1}, std::nullopt},
                                           HomeCase{"absent", false, {0, 1}, Home{"B", 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Windows, IgnoredWindowsAreLoggedOnceForALastingReason) {
    d.config.rules.push_back(rule_for("palette"));
    d.config.rules.back().action = rules::RuleAction::ignore;
    WindowFacts minimized = facts("mail");
    minimized.minimized = true;
    // Copied from the minimized facts, so this window has a reason that is logged for window 2.
    // Being invisible as well keeps it out of the log.
    WindowFacts hidden = minimized;
    hidden.visible = false;

    // The second round separates lasting reasons from passing ones. The rule is logged once and
    // flagged in the record, while being minimized can change at any moment and is logged both
    // times.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(describe(1, on_a, facts("palette", "Colours")));
        EXPECT_FALSE(describe(2, on_a, minimized));
        EXPECT_FALSE(describe(3, on_a, hidden));
    }
    EXPECT_EQ(count_logged(log, "not managing 1 \"Colours\" (palette): ignored by a rule"), 1u);
    EXPECT_EQ(count_logged(log, "not managing 2 \"Inbox\" (mail): minimized"), 2u);
    EXPECT_FALSE(logged(log, "not managing 3"));
    EXPECT_EQ(rig.with([](const WindowRecord& r) { return r.unmanaged_logged; }),
              std::vector<WindowId>{1});
}

TEST_F(Windows, ANewWindowUnderThePressedPointerStartsADrag) {
    // The window's right edge is at x 700, so the pointer is at 720 and then at 725. A press 20
    // points outside still counts as holding the window, and 25 does not.
    for (const auto& [outside, drags] : {std::pair{20, true}, std::pair{25, false}}) {
        // A new rig for each case, so that the drag and timer of the first cannot pass for those
        // of the second.
        DaemonRig fresh;
        fresh.set_displays({display_a});
        fresh.platform.button = true;
        fresh.platform.pointer_at = Point{on_a.x + on_a.w + outside, on_a.y + 10};
        fresh.daemon->windows.on_event(
            ax::Event{ax::Event::Described{facts("mail"), 1, on_a, 100}});
        EXPECT_EQ(fresh.daemon->drag.window().has_value(), drags) << outside;
        EXPECT_FALSE(fresh.daemon->drag.start()) << outside;
        EXPECT_EQ(fresh.platform.timers.contains(timer_id::drag), drags) << outside;
    }
}

// A floating window that asked for no place, where it opened (X's corner) says nothing: it
// opens centred in its display's work area, clear of the bar, also when it opens on a hidden
// workspace. A window that asked for its place keeps it.
TEST(WindowsWithoutAPlace, OpenCentredInTheirDisplaysWorkArea) {
    // The work area starts 30 points down and is 1050 high. A 300x200 window centred in it has x
    // (1920 - 300) / 2 = 810 and y 30 + (1050 - 200) / 2 = 455. One of 2500x1200 is cut down to
    // the whole area, 1920x1050 at 0,30.
    const MonitorSpec banded{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
    struct Case {
        const char* name;
        bool unplaced;
        Rect opened;
        bool hidden;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"no place asked", true, {0, 0, 300, 200}, false, {"SetFrame 1 810,455 300x200"}},
        {"larger than the work area",
         true,
         {0, 0, 2500, 1200},
         false,
         {"SetFrame 1 0,30 1920x1050"}},
        {"a place asked", false, {0, 0, 300, 200}, false, {}},
        {"on a hidden workspace", true, {0, 0, 300, 200}, true, {"SetFrame 1 810,455 300x200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::Config config;
        // The rule floats the window on workspace index 1 while index 0 is the active one, so it
        // opens out of view.
        if (c.hidden) {
            config.rules.push_back(rule_for("prefs"));
            config.rules.back().action = rules::RuleAction::float_;
            config.rules.back().workspace = std::size_t{1};
        }
        DaemonRig rig(std::move(config));
        Daemon& d = *rig.daemon;
        rig.set_displays({banded});
        WindowFacts alert = facts("prefs", "can't open");
        alert.kind = WindowKind::dialog;
        alert.unplaced = c.unplaced;
        const auto describe = [&](Rect frame, WindowFacts f) {
            return d.windows.on_event(ax::Event{ax::Event::Described{std::move(f), 1, frame, 100}});
        };
        ASSERT_TRUE(describe(c.opened, alert));
        ASSERT_TRUE(d.model.is_floating(1));
        d.apply();
        if (c.hidden) {
            // The centred frame is worked out while the window is still parked. The parking
            // commands are then dropped, so that the later take() holds just what showing the
            // workspace sends.
            EXPECT_EQ(rig.record(1).placement.applied, Applied::parked({810, 455, 300, 200}));
            rig.ax->take();
            d.model.monitors[0].active = 1;
            d.apply();
        }
        EXPECT_EQ(rig.ax->take(), c.sent);
        EXPECT_EQ(rig.record(1).unparking.has_value(), c.hidden)
            << "back from a corner only if parked";

        // Moved, minimised and shown again: it stays where it is now.
        const Rect moved{700, 500, c.opened.w, c.opened.h};
        // The facts still say unplaced, so an empty list of commands shows that centring happens
        // on the first description and not on each return.
        describe(moved, alert);
        WindowFacts minimized = alert;
        minimized.minimized = true;
        describe(moved, minimized);
        describe(moved, alert);
        d.apply();
        EXPECT_EQ(rig.ax->take(), std::vector<std::string>{});
    }
}

// Starts with window 1 recorded as tiled at a known frame, set by hand without apply(). Reports
// are then judged against that tile and not against on_a, where the window was described.
class Placed : public Windows {
  protected:
    static constexpr Rect tile{0, 0, 600, 400};
    void SetUp() override {
        describe(1, on_a);
        d.windows.record(1).placement.applied = Applied::tiled(tile);
    }
    // Gives the frame the window really has and the frame that was asked for, which is the tile
    // unless a test says otherwise.
    bool placed(Rect actual, std::optional<Rect> requested = tile) {
        return event(ax::Event::Placed{1, actual, requested});
    }
    bool verified(Rect actual) { return event(ax::Event::Verified{1, tile, actual}); }
};

TEST_F(Placed, ATileWithinTwoPointsSettlesAndThreeIsLoggedAsOff) {
    const struct {
        int32_t dx;
        bool settles;
    } cases[] = {{2, true}, {-2, true}, {3, false}};
    for (const auto& c : cases) {
        // Set again for each case, so an empty value after the 3 point report means that report
        // cleared it.
        d.windows.record(1).placement.settled = tile;
        const Rect actual{tile.x + c.dx, tile.y, tile.w, tile.h};
        EXPECT_FALSE(placed(actual)) << c.dx;
        EXPECT_EQ(rig.record(1).placement.settled.has_value(), c.settles) << c.dx;
        // The known frame follows the report whether or not it settles, so later decisions use
        // where the window really is.
        EXPECT_EQ(rig.record(1).known.value().frame, actual) << c.dx;
    }
    EXPECT_EQ(count_logged(log, "where it was put"), 1u);
    EXPECT_TRUE(logged(log, "window 1 is at Rect { x: 3, y: 0, w: 600, h: 400 }, not at Rect { "
                            "x: 0, y: 0, w: 600, h: 400 } where it was put"));

    // The report agrees with its own request, but that request is not the tile now applied. It
    // must neither settle the window nor log it as misplaced.
    EXPECT_FALSE(placed({50, 50, 600, 400}, Rect{50, 50, 600, 400})) << "an older request's";
    EXPECT_FALSE(rig.record(1).placement.settled.has_value());
    EXPECT_FALSE(logged(log, "x: 50"));
}

TEST_F(Placed, ASettledFrameMovesTheBorderOfTheFocusedWindow) {
    // The results below depend on the border: a settled frame is worth publishing when a border is
    // drawn around the focused window and the frame has changed.
    d.config.border.width = 4;
    d.focus.reported(1, rig.platform.now());
    EXPECT_TRUE(placed({1, 0, 600, 400}));
    EXPECT_FALSE(placed({1, 0, 600, 400})) << "the same frame again";
    d.config.border.enabled = false;
    // This frame is new as well, so only the disabled border explains the result.
    EXPECT_FALSE(placed({0, 1, 600, 400}));
}

TEST_F(Placed, ATileThatComesOutLargerIsReadAgainAndNotedAtMostFourTimes) {
    // Two points wider is within the tolerance, so no second reading is asked for.
    EXPECT_FALSE(placed({0, 0, 602, 400}));
    EXPECT_FALSE(rig.record(1).placement.verify);
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::verify));

    // 40 points too wide. The window may still be on its way, so this sets the verify flag and a
    // 200 ms one-shot, and the minimum size is noted only from the later reading.
    EXPECT_FALSE(placed({0, 0, 640, 400}));
    EXPECT_TRUE(logged(log, "window 1 took Rect { x: 0, y: 0, w: 640, h: 400 } instead of"));
    EXPECT_TRUE(rig.record(1).placement.verify);
    EXPECT_EQ(rig.platform.timers.at(timer_id::verify), (std::pair{200u, false}));

    EXPECT_FALSE(verified({0, 0, 602, 402})) << "within 2 points is no minimum";
    EXPECT_TRUE(verified({0, 0, 640, 400}));
    EXPECT_TRUE(logged(log, "window 1 goes no smaller than (640, 0); making room for it"));
    // Only the width came out larger. The height fitted, so its minimum stays 0.
    EXPECT_EQ(d.model.windows.at(1).min_size, (MinSize{640, 0}));
    // 650, 660 and 670 are notes two to four after the 640 above. The limit stops a window that
    // keeps growing from changing the layout without end: 700 is refused and the minimum stays at
    // 670.
    for (int32_t w = 650; w <= 670; w += 10)
        EXPECT_TRUE(verified({0, 0, w, 400})) << w;
    EXPECT_FALSE(verified({0, 0, 700, 400})) << "a fifth note";
    EXPECT_EQ(d.model.windows.at(1).min_size, (MinSize{670, 0}));
    EXPECT_EQ(rig.record(1).placement.min_size_tries.value(), 4u);

    d.windows.record(1).placement.maximized = true;
    // Cleared by hand because the earlier report left it set, so the check below sees just what
    // this report does.
    d.windows.record(1).placement.verify = false;
    placed({0, 0, 640, 400});
    EXPECT_FALSE(rig.record(1).placement.verify) << "a maximised window is larger on purpose";
}

TEST_F(Windows, APlacementReportEndsAReturnFromParking) {
    describe(1, on_a);
    // Puts the record in the state between being sent back from the corner and the report that it
    // arrived.
    d.windows.record(1).unparking = on_a;
    d.windows.record(1).placement.applied = Applied::shown();
    // The answer to the move that parked it, still in the queue, is no return.
    const Point corner = d.placer.park_spot(1, on_a.w).value();
    // The frame is the parking spot itself and carries no requested frame. Taking it for the
    // arrival would end the return while the window is still in the corner.
    EXPECT_FALSE(event(ax::Event::Placed{1, {corner.x, corner.y, on_a.w, on_a.h}, std::nullopt}));
    EXPECT_TRUE(rig.record(1).unparking.has_value());
    EXPECT_TRUE(event(ax::Event::Placed{1, on_a, on_a})) << "the parked store is saved again";
    EXPECT_FALSE(rig.record(1).unparking);
}

TEST_F(Windows, AParkedWindowThatStaysInViewIsOnlyLogged) {
    describe(1, on_a);
    d.windows.record(1).placement.applied = Applied::parked(on_a);
    const Point spot = d.placer.park_spot(1, on_a.w).value();
    EXPECT_FALSE(event(ax::Event::Placed{1, {spot.x, spot.y, on_a.w, on_a.h}, std::nullopt}));
    EXPECT_FALSE(logged(log, "stayed in view"));
    // The same kind of report, but at 900,500 in the middle of the display. The record stays
    // parked afterwards, so the log line is the whole reaction.
    EXPECT_FALSE(event(ax::Event::Placed{1, {900, 500, on_a.w, on_a.h}, std::nullopt}));
    EXPECT_TRUE(logged(log, "window 1 stayed in view at Rect { x: 900, y: 500, w: 600, h: 400 } "
                            "when parked"));
    EXPECT_EQ(rig.record(1).placement.applied.value(), Applied::parked(on_a));
}

TEST_F(Windows, AFocusReportJustAfterAskingForAnotherWindowIsStale) {
    describe(1, on_a);
    describe(2, on_a);
    d.model.focus_window(1);
    // Records both the window asked for and the time. The age of that request decides how a report
    // about another window is taken, and the rig's clock is moved by hand.
    d.focus.ask(1, rig.platform.now());

    rig.platform.advance(100ms);
    // 100 ms after the request the report may describe the state before it. It is noted as seen,
    // while the asked window stays 1 and the request stays open.
    EXPECT_FALSE(event(ax::Event::Focused{100, 2}));
    EXPECT_EQ(d.focus.seen(), 2);
    EXPECT_EQ(d.focus.asked(), 1);
    EXPECT_TRUE(d.focus.request());

    rig.platform.advance(400ms);
    // 500 ms after the request the same report is believed: window 2 becomes the asked window and
    // the model's focus follows.
    EXPECT_TRUE(event(ax::Event::Focused{100, 2}));
    EXPECT_EQ(d.focus.asked(), 2);
    EXPECT_FALSE(d.focus.request());
    EXPECT_EQ(d.model.monitors[0].workspaces[0].focused, 2);

    // Needs a border width, since hiding the border is what makes losing the focus worth
    // publishing.
    d.config.border.width = 2;
    EXPECT_TRUE(event(ax::Event::Focused{100, std::nullopt})) << "the border hides";
    EXPECT_FALSE(d.focus.asked());
    EXPECT_FALSE(d.focus.seen());
}

TEST_F(Windows, FocusOnAParkedOrHiddenNewWindowIsHandedToTheTimers) {
    describe(1, on_a);
    d.model.put_back(2, 0, config::WorkspaceRef{std::size_t{1}}, false, {});
    rig.describe(2, on_a);
    d.model.focus_window(1);
    // Marks window 2 as parked without an apply(), on workspace index 1 while index 0 is active.
    d.windows.record(2).placement.applied = Applied::parked(on_a);

    event(ax::Event::Focused{100, 2});
    // The report is set aside with the window it named and the model's focus at that moment, 1,
    // and a 150 ms one-shot is started. Until then the active workspace must not change.
    EXPECT_EQ(d.focus.parked()->window, 2);
    EXPECT_EQ(d.focus.parked()->model_focus, 1);
    EXPECT_EQ(rig.platform.timers.at(timer_id::parked_focus), (std::pair{150u, false}));
    EXPECT_EQ(place_of(2), (Place{0, 1}));
    EXPECT_EQ(d.model.monitors[0].active, 0u) << "the model's focus waits for the timer";

    // Opened on a hidden workspace and focused by the system: the focus goes back.
    d.config.rules.push_back(rule_for("mail"));
    // Index 2 is not the active workspace, so window 3 opens hidden and is flagged hidden_new.
    d.config.rules.back().workspace = std::size_t{2};
    EXPECT_TRUE(describe(3, on_a));
    ASSERT_TRUE(rig.record(3).placement.hidden_new);
    EXPECT_TRUE(event(ax::Event::Focused{100, 3}));
    // The focus is wanted back and the flag is used up, so the first report alone is treated as
    // the system focusing a new window.
    EXPECT_TRUE(d.focus.wanted());
    EXPECT_FALSE(rig.record(3).placement.hidden_new);
    EXPECT_EQ(d.model.monitors[0].active, 0u);
}

// Minimised on a workspace that was then hidden, and activated by another program: that
// workspace is shown with the window focused, as the switcher brings it back.
TEST_F(Windows, FocusOnAWindowBackFromAwayShowsItsWorkspace) {
    describe(1, on_a);
    // Written before the window is described, so its first description counts as a return and not
    // as a new window.
    d.windows.record(2).away = Away{Home{"A", 1}, false, std::nullopt, std::nullopt};

    EXPECT_TRUE(describe(2, on_a));
    EXPECT_EQ(place_of(2), (Place{0, 1}));
    // This flag makes the difference from a window newly opened out of view: unset, the focus
    // report below switches to workspace index 1 and does not send the focus back.
    EXPECT_FALSE(rig.record(2).placement.hidden_new);
    EXPECT_TRUE(event(ax::Event::Focused{100, 2}));
    EXPECT_EQ(d.model.monitors[0].active, 1u);
    EXPECT_EQ(d.model.focused_window(), 2);
    EXPECT_FALSE(d.focus.wanted()) << "the focus stays where the activation put it";
    // The switch changes the model at once, but the windows trade places here: 2 is tiled and 1 is
    // parked.
    d.apply();
    EXPECT_EQ(rig.record(2).placement.applied.value().kind, Applied::Kind::Tiled);
    EXPECT_EQ(rig.record(1).placement.applied.value().kind, Applied::Kind::Parked);
}

// Full screen takes a window out of the tiling while it keeps the keyboard; back, it is the
// focused window again, unless another window had the keyboard meanwhile.
TEST_F(Windows, AWindowBackFromAwayWithTheKeyboardIsFocused) {
    for (const bool kept : {true, false}) {
        DaemonRig fresh;
        fresh.set_displays({display_a});
        Daemon& f = *fresh.daemon;
        // The fixture's event() would reach the other daemon, so events for the fresh one go
        // through this.
        const auto on = [&](auto value) { return f.windows.on_event(ax::Event{std::move(value)}); };
        on(ax::Event::Described{facts("mail"), 1, on_a, 100});
        on(ax::Event::Described{facts("mail"), 2, on_a, 100});
        on(ax::Event::Focused{100, 2});
        WindowFacts full_screen = facts("mail");
        // Cloaked with the display's full rect is how full screen is described here. It takes the
        // window out of the tiling, and the model's focus falls to window 1.
        full_screen.cloaked = true;
        on(ax::Event::Described{full_screen, 2, display_a.rect, 100});
        ASSERT_EQ(f.model.focused_window(), 1);
        // This report is the one difference between the two passes. With it window 1 really has
        // the keyboard, so the return of window 2 must not take the focus away.
        if (!kept) on(ax::Event::Focused{100, 1});

        on(ax::Event::Described{facts("mail"), 2, on_a, 100});
        EXPECT_EQ(f.model.focused_window(), kept ? 2 : 1) << kept;
        f.apply();
        EXPECT_EQ(fresh.platform.chosen, f.model.focused_window()) << kept;
    }
}

// Standing in for the window server, the full-screen window with the keyboard is the window you
// are in: its workspace focuses none of its own, so `close` closes it and nothing behind it, and
// once it is closed or minimised the window it covered has the focus again. It keeps covering
// its display, leaves with its workspace, parked, and comes back with it.
TEST_F(Windows, TheFullScreenWindowWithTheKeyboardIsTheWindowYouAreIn) {
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "minimised");
        DaemonRig fresh;
        // Changes what full screen does to the focus: the model is left with no focused window,
        // where otherwise it falls to a tiled one.
        fresh.platform.window_server = true;
        fresh.set_displays({display_a});
        Daemon& f = *fresh.daemon;
        const auto on = [&](auto value) { return f.windows.on_event(ax::Event{std::move(value)}); };
        // Tiled 1, 3, 2: each new window comes after the focused one.
        for (const WindowId id : {1, 2, 3})
            on(ax::Event::Described{facts("mail"), id, on_a, 100});
        on(ax::Event::Focused{100, 2});
        WindowFacts full_screen = facts("mail");
        full_screen.cloaked = true;
        EXPECT_TRUE(on(ax::Event::Described{full_screen, 2, display_a.rect, 100}));
        EXPECT_EQ(f.model.focused_window(), std::nullopt);
        // Runs the periodic work directly. It must not fill in the empty focus, or a later close
        // would hit a window behind the full-screen one.
        on_timer_event(f, timer_id::tick);
        EXPECT_EQ(f.model.focused_window(), std::nullopt) << "the tick gave the workspace a focus";
        f.apply();
        EXPECT_EQ(fresh.platform.chosen, 2);
        // Empties the list of sent commands, so that the next take() shows only the answer to the
        // late report.
        fresh.ax->take();
        // A tile sent before the manager heard of the full screen lands after it.
        on(ax::Event::Placed{2, on_a, on_a});
        EXPECT_EQ(fresh.ax->take(), std::vector<std::string>{"SetFrame 2 0,0 1920x1080"});
        // Once the window covers the display nothing more is sent, which keeps report and
        // correction from chasing each other.
        on(ax::Event::Placed{2, display_a.rect, display_a.rect});
        EXPECT_TRUE(fresh.ax->take().empty());

        // The model has no focused window at this point, so the command has to find window 2 by
        // way of the keyboard.
        ASSERT_TRUE(f.run(*Command::from_str("close")));
        EXPECT_EQ(fresh.ax->take(), std::vector<std::string>{"Close 2"});

        // Looks for exactly one such line among the commands and ignores those for other windows.
        // take() empties the list, so each apply() can be asked about once.
        const auto sent = [&](const std::string& line) {
            return std::ranges::count(fresh.ax->take(), line) == 1;
        };
        ASSERT_TRUE(f.model.switch_workspace(0, command::Number{1}));
        f.apply();
        const Point spot = f.placer.park_spot_on(display_a.rect, display_a.rect.w);
        EXPECT_TRUE(sent(fmt::format("Move 2 {},{}", spot.x, spot.y)));
        // The full-screen window is not in the tiling, so the frame to bring it back to is kept in
        // its away record. The SetFrame after switching back is that frame.
        EXPECT_EQ(fresh.record(2).away.value().parked, display_a.rect);
        ASSERT_TRUE(f.model.switch_workspace(0, command::Number{0}));
        f.apply();
        EXPECT_TRUE(sent("SetFrame 2 0,0 1920x1080"));
        EXPECT_EQ(f.model.focused_window(), std::nullopt);

        if (closed) {
            EXPECT_TRUE(on(ax::Event::Gone{2}));
        } else {
            full_screen.minimized = true;
            EXPECT_TRUE(on(ax::Event::Described{full_screen, 2, display_a.rect, 100}));
        }
        // In the tile order 1, 3, 2, window 3 stood just before window 2. Both ways of ending the
        // full screen must give it the focus.
        EXPECT_EQ(f.model.focused_window(), 3) << "the window it covered";
    }
}

// X leaves the keyboard on nothing when the focused window closes: the platform is told where
// the model's focus went.
TEST_F(Windows, ThePlatformIsToldTheFocusAfterAClose) {
    describe(1, on_a);
    describe(2, on_a);
    event(ax::Event::Focused{100, 2});
    d.apply();
    EXPECT_EQ(rig.platform.chosen, 2);

    EXPECT_TRUE(event(ax::Event::Gone{2}));
    // The platform's chosen window is read after apply(), which passes the model's focus on. With
    // the last window gone it becomes empty and does not keep the old id.
    d.apply();
    EXPECT_EQ(rig.platform.chosen, 1);
    EXPECT_TRUE(event(ax::Event::Gone{1}));
    d.apply();
    EXPECT_EQ(rig.platform.chosen, std::nullopt);
}

TEST_F(Windows, AFocusedWindowNotYetManagedIsTriedAgain) {
    // Leaves a record with known facts but no place in the model. The focus report carries just a
    // pid and an id, so managing the window has to rely on those stored facts.
    rig.describe(1, on_a);
    d.windows.find(1)->known->facts = facts("mail");
    EXPECT_TRUE(event(ax::Event::Focused{100, 1}));
    EXPECT_TRUE(d.model.manages(1));
}

TEST_F(Windows, ABusyApplicationIsWarnedAboutAndListedAsAProblem) {
    EXPECT_TRUE(event(ax::Event::Busy{"Mail", 321}));
    EXPECT_TRUE(logged(log, "warning Mail (pid 321) isn't answering; leaving its windows alone"));
    // The problem list is worded for the user and leaves out the pid, which is in the log line
    // alone.
    const auto problems = d.state_view().problems;
    EXPECT_NE(std::ranges::find(problems, "Mail isn't responding, so its windows are left where "
                                          "they are for now"),
              problems.end());
}

TEST_F(Windows, AClosedWindowIsForgottenEverywhere) {
    describe(1, on_a);
    // From here the test gives window 1 state in several places: drag, timer, focus and its
    // record. A leftover in one of them would show up after the close.
    d.drag.begin(1, std::nullopt);
    // Started by hand because begin() is called directly here. The close has to stop this
    // repeating timer along with the drag.
    rig.platform.start_timer(timer_id::drag, 40, true);
    d.windows.record(1).placement.applied = Applied::tiled(on_a);
    d.windows.record(1).unparking = on_a;
    d.focus.reported(1, rig.platform.now());
    d.windows.record(1).placement.maximized = true;
    d.windows.record(1).placement.min_size_tries = 2;

    EXPECT_TRUE(event(ax::Event::Gone{1}));
    EXPECT_TRUE(logged(log, "window 1 closed"));
    EXPECT_EQ(d.focus.closed_at(), rig.platform.now());
    EXPECT_FALSE(d.model.manages(1));
    EXPECT_EQ(d.windows.size(), 0u) << "nothing is kept of it";
    EXPECT_FALSE(d.focus.asked() || d.drag.window());
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::drag));

    // Known but never managed: its closing publishes and logs nothing, yet its record must still
    // go.
    rig.describe(2, on_a);
    EXPECT_FALSE(event(ax::Event::Gone{2})) << "never managed";
    EXPECT_FALSE(logged(log, "window 2 closed"));
    EXPECT_FALSE(d.windows.find(2));
}

TEST_F(Windows, EventsAboutUnknownWindowsChangeNothing) {
    EXPECT_FALSE(event(ax::Event::Placed{9, on_a, on_a}));
    EXPECT_FALSE(event(ax::Event::Verified{9, on_a, on_b}));
    EXPECT_FALSE(event(ax::Event::Frame{9, on_a}));
    EXPECT_FALSE(event(ax::Event::Apps{}));
    EXPECT_FALSE(event(ax::Event::Synced{3}));
    // Looking up window 9 must not create a record for it as a side effect.
    EXPECT_EQ(d.windows.size(), 0u);
    EXPECT_TRUE(testing::model_invariants(d.model));
}

} // namespace
} // namespace pallwick::mac::daemon
