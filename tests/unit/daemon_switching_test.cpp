// The switcher and application shortcuts on a scripted panel: which windows the switcher is
// given, where it opens, and activation: cycling through an application's windows, windows
// that do not answer, launching, showing and placing a window before it is focused, and what
// focus reports teach the switcher.
#include "app/daemon/daemon.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using Lines = std::vector<std::string>;

// The work areas differ in origin and height, 0,30 1920x1050 on A and 1920,0 1920x1080 on B, so
// the text of an "open" call tells which display was chosen.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

constexpr std::string_view not_found = "Application not found; `pallwick apps` lists the ids";

// The bundle is what ties this entry to the windows: the fixture gives the same one to windows 30,
// 10 and 20.
config::Config with_terminal() {
    config::Config config;
    config.apps["app-term"] = switcher::App{.name = "Term", .bundle = "com.term"};
    return config;
}

// Terminal windows 30, 10 and 20 and another application's window 5 (focused), all on display
// A's shown workspace; display B is empty.
class Switching : public ::testing::Test {
  protected:
    DaemonRig rig{with_terminal()};
    Daemon& d = *rig.daemon;

    void SetUp() override {
        rig.set_displays({display_a, display_b});
        // The windows arrive as 5, 30, 10, 20, out of numeric order, so cycling by id can be told
        // apart from cycling by arrival.
        window(5, "com.other", 200);
        for (WindowId id : {30, 10, 20})
            window(id, "com.term", 300);
        // Both the focus tracker and the model have to name window 5, since shortcuts read the one
        // and placing reads the other.
        d.focus.reported(5, rig.platform.now());
        d.model.focus_window(5);
        d.apply();
        rig.ax->requests.clear();
    }

    // Manages a window through the rig and then overwrites what is known of it. The bundle decides
    // which application it belongs to, and the pid decides whether an entry in not_answering
    // covers it.
    void window(WindowId id, std::string bundle, uint32_t pid, std::size_t monitor = 0) {
        rig.manage(id, monitor);
        Known& known = d.windows.find(id)->known.value();
        known.facts.bundle = std::move(bundle);
        known.facts.title = fmt::format("window {}", id);
        known.pid = pid;
    }

    // The windows focused by the requests since the last look.
    Lines focused() {
        Lines out;
        // take() empties the list, so requests of other kinds are dropped here and a later look
        // will not find them.
        for (const auto& line : rig.ax->take())
            if (line.starts_with("Focus")) out.push_back(line);
        return out;
    }

    // Runs the command that a shortcut is bound to, without going through a hotkey.
    Outcome press(std::string_view id = "app-term") { return d.run(Command::App{std::string(id)}); }

    // Handed straight to the window records without a batch around it, so nothing is placed
    // afterwards unless the test calls apply.
    void focus_report(WindowId id) { d.windows.on_event(ax::Event{ax::Event::Focused{0, id}}); }
};

TEST_F(Switching, ShortcutsCycleByIdAndWrap) {
    // Window 5 belongs to another application and no terminal window has been focused yet, so the
    // first press takes the lowest id, 10. After 20 and 30 the fourth press wraps round to 10.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(press());
    EXPECT_EQ(focused(), (Lines{"Focus 10", "Focus 20", "Focus 30", "Focus 10"}));
    EXPECT_EQ(d.focus.asked(), WindowId{10});
    // The model follows each press along with the focus request, so the two name the same window.
    EXPECT_EQ(d.model.monitors[0].workspaces[0].focused, WindowId{10});
}

TEST_F(Switching, WindowsThatDoNotAnswerAreSkippedOrRefused) {
    // The entry is kept by pid: 300 takes out windows 30, 10 and 20 at once, and window 40 with
    // pid 301 is the one left to cycle through.
    d.windows.not_answering[300] = {"Term", rig.platform.now()};
    window(40, "com.term", 301);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(press());
    EXPECT_EQ(focused(), (Lines{"Focus 40", "Focus 40"}));

    // Now no terminal window answers. The press is refused, sends no request and leaves window 40
    // as the one last asked for.
    d.windows.not_answering[301] = {"Term", rig.platform.now()};
    EXPECT_EQ(press().error(),
              "This window's application is not responding; try again in a moment");
    EXPECT_TRUE(focused().empty());
    EXPECT_EQ(d.focus.asked(), WindowId{40});
}

TEST_F(Switching, FocusReportsStampWindowsAndCountApplicationChanges) {
    // Five reports take the stamps 1 to 5. Window 5 is reported twice, so its stamp 2 is replaced
    // by 5 and no window is left with 2.
    for (WindowId id : {10, 5, 20, 30, 5})
        focus_report(id);
    // Copied into a map because the order in which the records are walked does not matter here.
    std::unordered_map<WindowId, uint64_t> order;
    for (const auto& [id, record] : d.windows)
        if (record.focus_order) order.emplace(id, *record.focus_order);
    EXPECT_EQ(order, (std::unordered_map<WindowId, uint64_t>{{10, 1}, {20, 3}, {30, 4}, {5, 5}}));
    // Term, other, Term (20 then 30 is one use), other.
    EXPECT_EQ(rig.platform.usage.count(d.config.apps.at("app-term")), 2u);
    EXPECT_EQ(rig.platform.usage.count(switcher::App{.bundle = "com.other"}), 2u);
    EXPECT_EQ(rig.platform.uses.back().focus_stamp, 5u);

    // A report that lags behind a focus request names no use; an unlisted window has no stamp.
    ASSERT_TRUE(d.activate_app("app-term", 10, false, d.focus.asked()));
    focus_report(20);
    rig.describe(47, {100, 100, 400, 300});
    d.windows.find(47)->known->facts.kind = WindowKind::dialog;
    // Time passes so that the request for window 10 is no longer fresh; the missing stamp of
    // window 47 then rests on its being a dialog.
    rig.platform.advance(std::chrono::milliseconds(500));
    focus_report(47);
    EXPECT_EQ(rig.platform.uses.size(), 5u);
    EXPECT_FALSE(rig.record(47).focus_order.has_value());

    d.windows.on_event(ax::Event{ax::Event::Gone{30}});
    EXPECT_FALSE(rig.record(30).focus_order.has_value()) << "a closed window keeps no stamp";

    // When the usage can't be stored, the reason is shown as the switcher's message and not lost.
    rig.platform.usage_refusal = "Couldn't encode application usage: no";
    focus_report(20);
    EXPECT_EQ(d.switcher.last_message(), rig.platform.usage_refusal);
}

TEST_F(Switching, AShortcutFromAnotherApplicationGoesToItsLastFocusedWindow) {
    // The stamps become 10: 1, 30: 2, 20: 3 and 5: 4. The terminal window with the highest stamp
    // is 20, so the first press goes there. By id, 30 follows, then the wrap to 10.
    for (WindowId id : {10, 30, 20, 5})
        focus_report(id);
    rig.ax->take();
    // Later presses cycle on by id from there.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(press());
    EXPECT_EQ(focused(), (Lines{"Focus 20", "Focus 30", "Focus 10"}));
}

TEST_F(Switching, AParkedWindowIsPlacedBeforeItIsFocused) {
    // Window 20 on A's second workspace, which is not shown.
    d.model.remove(20);
    // Index 1 is the second workspace. The window has to leave the first one before it is put
    // back, or it would stand on both.
    d.model.put_back(20, 0, config::WorkspaceRef{std::size_t{1}}, false, {});
    d.apply();
    rig.ax->take();
    d.windows.record(20).placement.hidden_new = true;
    // Leaves a decision about an earlier focus report open, with its timer entered into the fake
    // by hand. The activation has to settle both.
    d.focus.park(20, 5);
    rig.platform.timers[timer_id::parked_focus] = {150, false};
    ASSERT_TRUE(d.open_switcher(false));
    rig.platform.switcher_calls.clear();
    d.focus.want();

    ASSERT_TRUE(d.activate_app("app-term", 20, false, d.focus.asked()));
    const Lines sent = rig.ax->take();
    ASSERT_FALSE(sent.empty());
    // The focus request comes last because the workspace has to be shown and the window placed
    // first. Alone on that workspace, window 20 gets the whole work area as its tile.
    EXPECT_EQ(sent.back(), "Focus 20");
    EXPECT_TRUE(std::ranges::any_of(sent, [](auto& l) {
        return l == "SetFrame 20 0,30 1920x1050";
    })) << "placed before the focus request";
    EXPECT_EQ(d.model.monitors[0].active, 1u);
    EXPECT_FALSE(d.focus.wanted());
    EXPECT_EQ(d.focus.asked(), WindowId{20});
    EXPECT_EQ(d.focus.request()->id, WindowId{20});
    // The request carries the time it was made, from which later reports are judged to be lagging
    // or not.
    EXPECT_EQ(d.focus.request()->at, rig.platform.now());
    EXPECT_FALSE(rig.record(20).placement.hidden_new);
    // The user's choice overrides the open decision. Were the timer left running, it would come
    // back to a question already answered.
    EXPECT_FALSE(d.focus.parked());
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::parked_focus));
    EXPECT_FALSE(d.switcher.shown());
    EXPECT_EQ(rig.platform.switcher_calls, Lines{"close"});
}

TEST_F(Switching, AMinimisedWindowFromAnotherWorkspaceComesBackShownAndFocused) {
    d.model.remove(20);
    d.model.put_back(20, 0, config::WorkspaceRef{std::size_t{1}}, false, {});
    d.apply();
    WindowFacts facts = rig.record(20).known.value().facts;
    facts.minimized = true;
    // The description with the minimised flag takes window 20 out of the model, but its place on
    // the second workspace is remembered; the activation below relies on that.
    d.windows.on_event(ax::Event{ax::Event::Described{facts, 20, {1919, 1079, 400, 300}, 300}});
    ASSERT_FALSE(d.model.manages(20));
    rig.ax->take();

    ASSERT_TRUE(d.activate_app("app-term", 20, false, d.focus.asked()));
    const Lines sent = rig.ax->take();
    // Bringing it out of the Dock comes first, focusing it last.
    EXPECT_EQ(sent.front(), "Show 20");
    EXPECT_EQ(sent.back(), "Focus 20");
    EXPECT_EQ(d.model.monitors[0].active, 1u) << "its workspace is shown";

    // The application answers: the window is in sight again, then focused.
    facts.minimized = false;
    // The frame in the answer is still the corner where the window was parked, so it has to be
    // placed again before it is in sight.
    d.windows.on_event(ax::Event{ax::Event::Described{facts, 20, {1919, 1079, 400, 300}, 300}});
    d.windows.on_event(ax::Event{ax::Event::Focused{300, 20}});
    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{"SetFrame 20 0,30 1920x1050"}) << "shown, and nothing else "
                                                                      "takes the focus";
    EXPECT_EQ(d.model.focused_window(), WindowId{20});
    EXPECT_EQ(d.focus.asked(), WindowId{20});
}

TEST_F(Switching, PanelActivationOfAClosedWindow) {
    ASSERT_TRUE(d.open_switcher(false));
    rig.platform.switcher_calls.clear();
    // No window has id 99. The activation fails before anything is changed: no request goes out
    // and the panel is not closed.
    EXPECT_EQ(d.activate_app("app-term", 99, false, std::nullopt).error(),
              "That window closed; choose another window");
    EXPECT_TRUE(d.switcher.shown()) << "a failure leaves the panel as it was";
    EXPECT_TRUE(rig.ax->requests.empty());
}

TEST_F(Switching, ApplicationsWithoutWindowsAreLaunched) {
    d.config.apps["app-notes"] = switcher::App{.name = "Notes", .bundle = "com.notes"};
    rig.platform.switcher_entries = {{.id = "app-listed", .app = {.name = "Listed"}}};
    // The configured application is launched directly. The other id is not in the configuration,
    // so the entries are refreshed first, with the fixture's four windows, and then searched.
    EXPECT_TRUE(press("app-notes"));
    EXPECT_TRUE(press("app-listed")) << "found among the entries after a refresh";
    EXPECT_EQ(rig.platform.switcher_calls,
              (Lines{"launch app-notes", "refresh 4", "launch app-listed"}));

    // A refusal by the launcher reaches the caller word for word. An unknown id gets its own
    // message even now, since it is looked up before anything is launched.
    rig.platform.launch_refusal = "The application launcher is unavailable; restart pallwick";
    EXPECT_EQ(press("app-notes").error(), *rig.platform.launch_refusal);
    EXPECT_EQ(press("app-none").error(), not_found);
    EXPECT_TRUE(focused().empty());
}

TEST_F(Switching, AppsListsEachApplicationWithItsShortcut) {
    d.config.bindings.push_back({*Hotkey::from_str("cmd+alt+t"), Command::App{"app-term"}});
    const Outcome listed = d.run(Command::Apps{});
    ASSERT_TRUE(listed && *listed);
    // Windows 30, 10 and 20 make the count of 3, and window 5's application has no entry in the
    // configuration, so it is not listed. The hotkey is written by to_string, whose spelling may
    // differ from the one parsed. Doubled braces are single ones after formatting.
    EXPECT_EQ(listed->value().dump(),
              fmt::format(R"([{{"bundle":"com.term","hotkey":"{}","id":"app-term","launch":"",)"
                          R"("name":"Term","windows":3}}])",
                          Hotkey::from_str("cmd+alt+t")->to_string()));
}

TEST_F(Switching, TurnedOff) {
    d.config.switcher.enabled = false;
    EXPECT_EQ(press().error(), "The quick switcher is turned off");
    EXPECT_EQ(d.run(Command::Switcher{}).error(),
              "The quick switcher is turned off; `pallwick switcher-settings` turns it on");
    // The settings must open even while the switcher is off, since they are the way to turn it on
    // again.
    EXPECT_TRUE(d.run(Command::SwitcherSettings{}));
    EXPECT_TRUE(d.switcher.shown() && d.switcher.for_settings());
    EXPECT_TRUE(focused().empty());
}

TEST_F(Switching, SwitcherTogglesOnTheChosenDisplay) {
    struct Case {
        config::SwitcherMonitor monitor;
        std::optional<Point> pointer;
        std::optional<WindowId> focus;
        std::string_view opened; // the work area
    };
    // The point 2000,10 lies on B, which spans x 1920 to 3839. With "cursor" the pointer decides,
    // and A is taken when it is unknown. With "focused" the focused window decides, then the
    // pointer, then A.
    const Case cases[] = {
        {config::SwitcherMonitor::cursor, Point{2000, 10}, 5, "1920,0 1920x1080"},
        {config::SwitcherMonitor::cursor, std::nullopt, 5, "0,30 1920x1050"},
        {config::SwitcherMonitor::focused, Point{2000, 10}, 5, "0,30 1920x1050"},
        {config::SwitcherMonitor::focused, Point{2000, 10}, std::nullopt, "1920,0 1920x1080"},
        {config::SwitcherMonitor::focused, std::nullopt, std::nullopt, "0,30 1920x1050"},
    };
    for (const auto& c : cases) {
        d.config.switcher.monitor = c.monitor;
        rig.platform.pointer_at = c.pointer;
        if (c.focus)
            d.focus.ask(*c.focus, rig.platform.now());
        else
            d.focus.lost();
        rig.platform.switcher_calls.clear();
        // The first run opens the panel and gives it the four windows; the second finds it open
        // and closes it.
        ASSERT_TRUE(d.run(Command::Switcher{}));
        ASSERT_TRUE(d.run(Command::Switcher{}));
        EXPECT_EQ(rig.platform.switcher_calls,
                  (Lines{fmt::format("open {} main 1080 normal current {}", c.opened,
                                     c.focus.value_or(0)),
                         "refresh 4", "close"}));
        EXPECT_FALSE(d.switcher.shown());
    }

    // A rig that was never given a display has nowhere to open the panel and says so.
    DaemonRig bare;
    EXPECT_EQ(bare.daemon->run(Command::Switcher{}).error(),
              "No display is connected for the switcher");
}

TEST_F(Switching, WhatTheSwitcherIsToldOfEachWindow) {
    window(41, "com.term", 300, 1);          // managed on B
    rig.describe(42, {2000, 100, 400, 300}); // not managed, on B
    rig.describe(43, {100, 100, 400, 300});  // not managed, on A
    rig.describe(44, {100, 100, 400, 300});  // hidden and not managed
    d.windows.find(44)->known->facts.visible = false;
    rig.describe(45, {100, 100, 400, 300}); // out of sight, belongs on A
    d.windows.record(45).away = Away{Home{"A", 0}, false, std::nullopt, std::nullopt};
    rig.describe(46, {100, 100, 400, 300}); // out of sight, on A's other workspace
    d.windows.record(46).away = Away{Home{"A", 1}, false, std::nullopt, std::nullopt};
    rig.describe(47, {100, 100, 400, 300});
    d.windows.find(47)->known->facts.kind = WindowKind::dialog; // not listed
    for (WindowId id : {30, 10})
        focus_report(id);
    d.windows.not_answering[300] = {"Term", rig.platform.now()};

    // Window 5 has the focus, so the context is A's first workspace, and on_workspace is judged
    // against that.
    const auto context = d.windows.switcher_context();
    EXPECT_EQ(context.monitor, 0u);
    EXPECT_EQ(context.workspace, std::size_t{0});
    const auto on_workspace = [&](WindowId id) {
        return d.windows.switcher_window(id, context).value().on_workspace;
    };
    // A managed window counts by its workspace, an unmanaged one by the display its frame lies on:
    // x 2000 puts 42 on B. A window out of sight counts by its remembered home, so 45 is in and 46
    // is not. The hidden window 44 is on no workspace.
    EXPECT_TRUE(on_workspace(10));
    EXPECT_FALSE(on_workspace(41));
    EXPECT_FALSE(on_workspace(42));
    EXPECT_TRUE(on_workspace(43));
    EXPECT_FALSE(on_workspace(44));
    EXPECT_TRUE(on_workspace(45));
    EXPECT_FALSE(on_workspace(46));
    // No entry comes back for a dialog or for an id that was never described.
    EXPECT_FALSE(d.windows.switcher_window(47, context));
    EXPECT_FALSE(d.windows.switcher_window(99, context));

    const switcher::Window ten = *d.windows.switcher_window(10, context);
    // Window 30 was reported first, so window 10 has stamp 2. It is marked as not responding
    // through its pid, 300.
    EXPECT_EQ(ten, (switcher::Window{.title = "window 10",
                                     .bundle = "com.term",
                                     .id = 10,
                                     .focus_stamp = 2,
                                     .pid = 300,
                                     .not_responding = true,
                                     .on_workspace = true}));
    EXPECT_TRUE(d.windows.switcher_window(44, context)->hidden);

    d.focus.reported(
        41, rig.platform.now()); // the switcher follows the window last asked to be focused
    EXPECT_EQ(d.windows.switcher_context().monitor, 1u);
}

} // namespace
} // namespace pallwick::mac::daemon
