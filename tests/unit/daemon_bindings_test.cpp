// Hotkey registration on fakes: ids are positions, refusals and system-shortcut clashes become
// problems, and the switcher's bindings wait while it is off.
#include "app/daemon/daemon.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <gtest/gtest.h>
#include <utility>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using testing::LogCapture;
using Lines = std::vector<std::string>;

Hotkey key(std::string_view text) {
    // value() throws on text that doesn't parse, so a misspelt key fails the test at once.
    return Hotkey::from_str(text).value();
}

// List order is kept, and the tests rely on it: the first pair gets id 1, the second id 2, and so
// on.
config::Config with_bindings(std::vector<std::pair<std::string, std::string>> bindings) {
    config::Config config;
    for (const auto& [hotkey, command] : bindings)
        config.bindings.push_back({key(hotkey), Command::from_str(command).value()});
    return config;
}

// The ids registered now, ascending.
std::vector<uint64_t> registered_ids(const testing::FakePlatform& platform) {
    std::vector<uint64_t> ids;
    for (const auto& entry : platform.registered)
        ids.push_back(entry.second.first);
    // Sorted because the ids are gathered in the order `registered` is walked, which need not be
    // the order of the bindings.
    std::ranges::sort(ids);
    return ids;
}

// In binding order: the refusal belongs to id 1 and the clash to id 3, so these also line up with
// `problem_keys`.
const Lines refused_and_clash{
    "that key is taken, so `focus left` has no key",
    "ctrl+space is a macOS shortcut (System Settings > Keyboard > Keyboard Shortcuts), so "
    "`switcher` may not get it",
};

TEST(Hotkeys, ProblemsLeaveEveryIdOnItsBindingAndComeBackAfterAReload) {
    DaemonRig rig(with_bindings(
        {{"alt+h", "focus left"}, {"alt+l", "focus right"}, {"ctrl+space", "switcher"}}));
    Daemon& d = *rig.daemon;
    // Two different outcomes are set up: alt+h is refused outright and gets no registration, while
    // ctrl+space only matches a system shortcut and is registered with a warning.
    rig.platform.refused.emplace(key("alt+h"), "that key is taken");
    rig.platform.shortcuts = {key("ctrl+space").mac_key().value()};
    const LogCapture log("pallwick_app::mac::daemon");

    // The second round stands for a reload. Registrations, references and problems must be
    // rebuilt, not appended to: two references stay two, and two problems stay two.
    for (int round = 0; round < 2; ++round) {
        d.register_hotkeys();
        EXPECT_EQ(registered_ids(rig.platform), (std::vector<uint64_t>{2, 3}))
            << "the clashing key stays registered; the old ones were dropped";
        EXPECT_EQ(d.bound.refs.size(), 2u);
        // The refused binding still takes up id 1 in `commands`, which is why id 2 runs `focus
        // right` and the map holds three entries against two references.
        EXPECT_EQ(d.bound.commands.at(2), Command::from_str("focus right").value());
        EXPECT_EQ(d.bound.commands.size(), 3u);
        EXPECT_EQ(d.bound.problems, refused_and_clash);
        EXPECT_EQ(d.bound.problem_keys, (std::vector{key("alt+h"), key("ctrl+space")}));
    }
    // The log, unlike `problems`, accumulates, so both warnings appear once per round.
    EXPECT_EQ(log.lines(),
              (Lines{"warning " + refused_and_clash[0], "warning " + refused_and_clash[1],
                     "warning " + refused_and_clash[0], "warning " + refused_and_clash[1]}));
}

TEST(Hotkeys, TheSwitcherOffSkipsItsBindingsAndItsNote) {
    struct Case {
        bool enabled;
        std::vector<uint64_t> ids;
        Lines problems;
    };
    const Lines note{"`win_tap = \"left\"` under [switcher] is Windows-only; here the "
                     "switcher opens with its key"};
    // Off, only `close` with id 2 is left: `app mail` is skipped along with `switcher`, and the
    // `win_tap` note goes too. The ids don't close up, so alt+q keeps 2.
    for (const Case& c : {Case{true, {1, 2, 3}, note}, Case{false, {2}, {}}}) {
        auto config =
            with_bindings({{"ctrl+space", "switcher"}, {"alt+q", "close"}, {"alt+m", "app mail"}});
        config.switcher.enabled = c.enabled;
        config.switcher.win_tap = config::WinTap::left;
        DaemonRig rig(std::move(config));
        rig.daemon->register_hotkeys();
        EXPECT_EQ(registered_ids(rig.platform), c.ids) << c.enabled;
        EXPECT_EQ(rig.daemon->bound.problems, c.problems) << c.enabled;
        EXPECT_EQ(rig.daemon->bound.commands.size(), 3u) << "ids stay positions";
    }
}

TEST(Hotkeys, TheDragModifierFollowsTheBindings) {
    DaemonRig rig(with_bindings({{"cmd+h", "focus left"}, {"cmd+l", "focus right"}}));
    rig.daemon->register_hotkeys();
    EXPECT_EQ(rig.platform.drag_modifier, keys::cmd);
    // The configuration is swapped directly, without a reload, so the change from cmd to alt can
    // only come from registering again.
    rig.daemon->config = with_bindings({{"alt+h", "focus left"}});
    rig.daemon->register_hotkeys();
    EXPECT_EQ(rig.platform.drag_modifier, keys::alt);
}

TEST(Hotkeys, RegisteringClosesTheOpenReference) {
    DaemonRig rig;
    // Asserted because a panel that never opened would satisfy the last check without testing
    // anything.
    ASSERT_TRUE(rig.daemon->shortcut_panel.open({}, 0, ShortcutAsk{ShortcutAsk::Command{}},
                                                rig.daemon->config, {}));
    rig.daemon->register_hotkeys();
    EXPECT_EQ(rig.platform.panel_closes, 1);
    EXPECT_FALSE(rig.daemon->shortcut_panel.shown());
}

} // namespace
} // namespace pallwick::mac::daemon
