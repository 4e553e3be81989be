// Display changes and settings: displays unplugged and plugged back, replaced, reordered and
// forgotten, and a reload with changed settings, with the invariants checked after each step.
#include "core/model.hpp"
#include "tests/support/model_check.hpp"

#include <gtest/gtest.h>

namespace pallwick {
namespace {

using testing::model_invariants;
using testing::stack_windows;
using testing::Stacks;

// Name and serial derive from the key, so "B" gets the serial "B-serial", which the monitor
// entries below refer to. The rect serves as both the full and the work area.
MonitorSpec display(std::string key, Rect rect, bool primary = false) {
    return MonitorSpec{key, key + " name", {key + "-serial"}, rect, rect, primary};
}

const MonitorSpec A = display("A", {0, 0, 1440, 900}, true);
const MonitorSpec B = display("B", {1440, 0, 1920, 1080});

config::WorkspaceSpec spec(std::string name, std::optional<Layout> layout = std::nullopt) {
    config::WorkspaceSpec ws;
    ws.name = std::move(name);
    ws.layout = layout;
    return ws;
}

config::Config base_config() {
    config::Config c;
    c.layout.outer_gap = 0;
    c.layout.inner_gap = 0;
    return c;
}

TEST(SetMonitors, FreshDisplaysFollowTheirSettings) {
    auto config = base_config();
    config::MonitorEntry entry;
    // Differs in case from the display's "B-serial", so the match has to ignore case.
    entry.match = "B-SERIAL";
    entry.workspace = {spec("web", Layout::tall), spec("chat")};
    entry.single_window_padding = {1, 2, 3, 4};
    // An explicit 0 isn't the same as unset: B keeps 0 while A, which has no entry, takes the
    // general 6.
    entry.outer_gap = 0;
    entry.inner_gap = 12;
    config.monitors.push_back(entry);
    config.layout.outer_gap = 6;
    config.layout.main_ratio = 0.6f;

    Model model{config};
    // An index from before there was a display; set_monitors has to replace it.
    model.focused = 3;
    model.set_monitors({A, B}, config);
    ASSERT_EQ(model.monitors.size(), 2u);
    EXPECT_EQ(model.focused, 0u); // the primary display
    EXPECT_FALSE(model.no_monitors);
    const auto& a = model.monitors[0];
    EXPECT_EQ(a.workspaces.size(), 5u);
    EXPECT_EQ(a.workspaces[4].name, "5");
    EXPECT_EQ(a.outer_gap, 6);
    EXPECT_EQ(a.inner_gap, 0);
    const auto& b = model.monitors[1];
    ASSERT_EQ(b.workspaces.size(), 2u);
    EXPECT_EQ(b.workspaces[0].name, "web");
    EXPECT_EQ(b.workspaces[0].layout, Layout::tall);
    EXPECT_EQ(b.workspaces[0].main_ratio, 0.6f);
    EXPECT_EQ(b.workspaces[1].layout, Layout::bsp);
    EXPECT_EQ(b.single_window_padding, (config::Padding{1, 2, 3, 4}));
    EXPECT_EQ(b.outer_gap, 0);
    EXPECT_EQ(b.inner_gap, 12);
    EXPECT_EQ(b.active, 0u);
    EXPECT_TRUE(model_invariants(model));
}

TEST(SetMonitors, EmptyListsAndReorderingKeepEverything) {
    const auto config = base_config();
    Model model{config};
    model.set_monitors({A, B}, config);
    model.add_at(1, 1, std::nullopt, false, {});
    model.add_at(2, 1, std::size_t{3}, true, {});
    model.focus_window(2);
    const auto monitors = model.monitors;

    // An empty list isn't treated as unplugging: the displays and their workspaces stay, the flag
    // goes up and plan() turns inactive. No snapshot is made, and the next full list finds
    // everything unchanged.
    model.set_monitors({}, config);
    EXPECT_TRUE(model.no_monitors);
    EXPECT_EQ(model.monitors, monitors);
    EXPECT_FALSE(model.plan().active);
    model.set_monitors({A, B}, config);
    EXPECT_FALSE(model.no_monitors);
    EXPECT_EQ(model.monitors, monitors);
    EXPECT_TRUE(model.saved.empty());

    auto moved_b = B;
    moved_b.rect = moved_b.work = {-1920, 0, 1920, 1080};
    // Displays are recognised by key, not by position or rect. B goes from index 1 to 0 and takes
    // its workspaces and active index 3 along, so the focus index has to change from 1 to 0 to
    // stay on it.
    model.set_monitors({moved_b, A}, config);
    ASSERT_EQ(model.monitors.size(), 2u);
    EXPECT_EQ(model.monitors[0].spec, moved_b);
    EXPECT_EQ(model.monitors[0].workspaces, monitors[1].workspaces);
    EXPECT_EQ(model.monitors[0].active, 3u);
    EXPECT_EQ(model.focused, 0u); // follows B's key
    EXPECT_TRUE(model_invariants(model, {1, 2}));
}

// Two displays with windows on B; B unplugged and plugged back.
class Unplug : public ::testing::Test {
  protected:
    // Declared before `model`, as members are initialised in order and the model is built from it.
    config::Config config = base_config();
    Model model{config};

    void SetUp() override {
        model.set_monitors({A, B}, config);
        model.put_back(1, 0, std::nullopt, false, {});
        model.put_back(2, 0, std::size_t{2}, false, {});
        for (WindowId id : {5, 6, 7})
            model.put_back(id, 1, std::nullopt, false, {});
        // In bsp 5 has the left half and 6 sits above 7 on the right, so stacking 6 to the left
        // puts it on 5.
        model.focus_window(6);
        ASSERT_TRUE(model.execute(Command::from_str("stack left").value()));
        model.put_back(8, 1, std::size_t{2}, true, {});
        model.put_back(9, 1, std::size_t{2}, false, {});
        model.put_back(10, 1, std::size_t{4}, false, {});
        model.focus_window(7);
        ASSERT_EQ(stack_windows(ws(1, 0)), (Stacks{{5, 6}, {7}}));
    }

    Workspace& ws(std::size_t m, std::size_t w) { return model.monitors.at(m).workspaces.at(w); }
};

TEST_F(Unplug, WindowsWaitOnThePrimaryDisplayAndGoBackHome) {
    // B's windows go to the same workspace index on A, behind the tiles already there: index 0
    // becomes 1, then the stack 5 6, then 7. They remember B and their index as home, and B's
    // workspaces are saved under its key.
    model.set_monitors({A}, config);
    ASSERT_TRUE(model_invariants(model, {1, 2, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(model.focused, 0u); // B had the focus
    EXPECT_EQ(stack_windows(ws(0, 0)), (Stacks{{1}, {5, 6}, {7}}));
    EXPECT_EQ(stack_windows(ws(0, 2)), (Stacks{{2}, {9}}));
    EXPECT_EQ(ws(0, 2).floating, std::vector<WindowId>{8});
    EXPECT_EQ(ws(0, 4).ids(), std::vector<WindowId>{10});
    EXPECT_EQ(testing::homes(model).at(6), (Home{"B", 0}));
    EXPECT_EQ(testing::homes(model).at(8), (Home{"B", 2}));
    ASSERT_TRUE(model.saved.contains("B"));
    EXPECT_EQ(model.saved.at("B").stamp, 1u);
    EXPECT_EQ(model.save_counter, 1u);
    // Window 5 is on A by now, yet its assignment names its home B.
    EXPECT_EQ(model.assignments()[1], (WindowAssignment{"B", 5, 0, false}));

    model.focus_window(9); // the user moves 9 and closes 7 meanwhile
    ASSERT_TRUE(model.execute(Command::from_str("move-to-workspace 2").value()));
    model.remove(7);
    ASSERT_TRUE(model_invariants(model, {1, 2, 5, 6, 8, 9, 10}));

    // The snapshot restores the stack 5 6 with its active index, but only windows that still have
    // B as home return. 7 is closed and 9 lost its home when the user moved it. Homes and snapshot
    // are used up afterwards, and the focus stays on A.
    model.set_monitors({A, B}, config);
    ASSERT_TRUE(model_invariants(model, {1, 2, 5, 6, 8, 9, 10}));
    EXPECT_EQ(stack_windows(ws(1, 0)), (Stacks{{5, 6}}));
    EXPECT_EQ(ws(1, 0).stacks[0].active, 1u);
    EXPECT_EQ(ws(1, 2).floating, std::vector<WindowId>{8});
    EXPECT_TRUE(ws(1, 2).stacks.empty());
    EXPECT_EQ(ws(1, 4).ids(), std::vector<WindowId>{10});
    EXPECT_EQ(model.locate(9), (Place{0, 1})); // stays where the user put it
    EXPECT_EQ(stack_windows(ws(0, 0)), (Stacks{{1}}));
    EXPECT_TRUE(testing::homes(model).empty());
    EXPECT_TRUE(model.saved.empty());
    EXPECT_EQ(model.focused, 0u);
}

TEST_F(Unplug, AReturningDisplayWithFewerWorkspacesKeepsTheSurplusOnItsLast) {
    model.set_monitors({A}, config);
    config.workspaces = {spec("one"), spec("two"), spec("three")};
    model.set_monitors({A, B}, config);
    ASSERT_TRUE(model_invariants(model, {1, 2, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(model.monitors[1].workspaces.size(), 3u);
    EXPECT_EQ(ws(1, 0).name, "one");
    // 9 comes from index 2 and 10 from index 4, which is cut to the last index, 2. ids() lists
    // tiles before floating windows, so 8 is last.
    EXPECT_EQ(ws(1, 2).ids(), (std::vector<WindowId>{9, 10, 8}));
    EXPECT_EQ(model.monitors[0].workspaces.size(), 3u); // a staying display follows it too
}

TEST_F(Unplug, TheOnlyDisplayReplacedTakesItsWorkspacesOver) {
    model.set_monitors({A}, config);
    config::MonitorEntry entry;
    entry.match = "c-serial";
    entry.workspace = {spec("main"), spec("side")};
    entry.single_window_padding = {0, 0, 100, 0};
    config.monitors = {entry};
    const auto C = display("C", {0, 0, 2560, 1440});

    // No display of the old list is left, so C inherits A's workspaces instead of starting empty.
    model.set_monitors({C}, config);
    // Each window exactly once: the replaced display pours nothing on top.
    ASSERT_TRUE(model_invariants(model, {1, 2, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(model.monitors.size(), 1u);
    const auto& c = model.monitors[0];
    EXPECT_EQ(c.spec.key, "C");
    EXPECT_EQ(c.workspaces.size(), 2u);
    EXPECT_EQ(c.workspaces[0].name, "main");
    EXPECT_EQ(stack_windows(c.workspaces[0]), (Stacks{{1}, {5, 6}, {7}}));
    // Windows of the surplus workspaces each go right after the focused tile of the last one.
    EXPECT_EQ(c.workspaces[1].ids(), (std::vector<WindowId>{2, 10, 9, 8}));
    EXPECT_EQ(c.single_window_padding.right, 100);
    EXPECT_TRUE(model.saved.contains("A"));
    EXPECT_TRUE(model.saved.contains("B"));
    EXPECT_EQ(model.saved.at("A").stamp, 2u);

    // Sorted and compared as a whole list, so a window placed twice shows up as well as one left
    // out. The plan also covers windows on the workspace that isn't shown.
    const auto plan = model.plan();
    std::vector<WindowId> placed;
    for (const auto& [id, target] : plan.placements)
        placed.push_back(id);
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<WindowId>{1, 2, 5, 6, 7, 8, 9, 10}));

    // The windows from B still name it as home: replacing A by C didn't overwrite that with A,
    // where they were only waiting.
    model.set_monitors({A, B}, config); // both come back: every window goes home
    ASSERT_TRUE(model_invariants(model, {1, 2, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(model.locate(1), (Place{0, 0}));
    EXPECT_EQ(model.locate(2), (Place{0, 2}));
    EXPECT_EQ(stack_windows(ws(1, 0)), (Stacks{{5, 6}, {7}}));
    EXPECT_EQ(model.locate(10), (Place{1, 4}));
}

TEST(SetMonitors, RememberedHomesOfDisplaysNeverSeenBefore) {
    const auto config = base_config();
    Model model{config};
    model.set_monitors({A}, config);
    model.put_back(1, 0, std::nullopt, false, {});
    model.put_back(2, 0, std::nullopt, true, {});
    // There is no snapshot of B here, only homes. Index 9 is past B's five workspaces and ends at
    // index 4.
    model.remember_home(1, "B", 9);
    model.remember_home(2, "B", 1);
    model.set_monitors({A, B}, config);
    EXPECT_TRUE(model_invariants(model, {1, 2}));
    EXPECT_EQ(model.locate(1), (Place{1, 4})); // clamped to the last workspace
    EXPECT_EQ(model.locate(2), (Place{1, 1}));
    EXPECT_TRUE(model.is_floating(2));
    EXPECT_TRUE(testing::homes(model).empty());
}

TEST(SetMonitors, AtMostSixteenSnapshotsUnlessHomesNameThem) {
    const auto config = base_config();
    // Without windows the seventeenth save pushes out the oldest snapshot, D0. With a window from
    // each display, homes still name all seventeen, so none is dropped. The counter counts saves
    // and reaches 17 both times.
    for (const bool with_windows : {false, true}) {
        Model model{config};
        std::vector<WindowId> ids;
        for (int i = 0; i < 17; ++i) {
            const auto key = "D" + std::to_string(i);
            model.set_monitors({A, display(key, {1440, 0, 800, 600})}, config);
            if (with_windows) {
                model.put_back(100 + i, 1, std::nullopt, false, {});
                ids.push_back(100 + i);
            }
            model.set_monitors({A}, config);
        }
        EXPECT_EQ(model.saved.size(), with_windows ? 17u : 16u);
        EXPECT_EQ(model.saved.contains("D0"), with_windows);
        EXPECT_TRUE(model.saved.contains("D16"));
        EXPECT_EQ(model.save_counter, 17u);
        EXPECT_TRUE(model_invariants(model));
        EXPECT_EQ(model.window_ids().size(), ids.size());
    }
}

TEST(ApplyConfig, AReloadResetsArrangementAndRenamesButKeepsWindows) {
    auto config = base_config();
    config.workspaces = {spec("1"), spec("2"), spec("3"), spec("4"), spec("5")};
    Model model{config};
    model.set_monitors({A}, config);
    for (WindowId id : {1, 2})
        model.put_back(id, 0, std::size_t{1}, false, {});
    model.put_back(3, 0, std::size_t{4}, false, {});
    model.put_back(4, 0, std::size_t{4}, true, {});
    model.put_back(5, 0, std::size_t{3}, false, {});
    // Also makes index 1 the active workspace, which is the one the commands below change.
    model.focus_window(2);
    for (const char* text :
         {"resize +10", "columns 4", "layout tall", "toggle-monocle", "flip horizontal"})
        ASSERT_TRUE(model.execute(Command::from_str(text).value()).has_value()) << text;

    // Workspaces are matched by position, so the second is renamed to mail and keeps its windows.
    // Layout and ratio are reset to the settings, and the override of 4 columns gives way to the
    // default 3. Monocle and flip stay as the user left them.
    config.workspaces = {spec("1"), spec("mail", Layout::columns), spec("3"), spec("4")};
    config.layout.main_ratio = 0.55f;
    config.layout.columns = 3;
    config.layout.outer_gap = 10;
    model.apply_config(config);

    EXPECT_TRUE(model_invariants(model, {1, 2, 3, 4, 5}));
    auto& mon = model.monitors[0];
    ASSERT_EQ(mon.workspaces.size(), 4u);
    const auto& mail = mon.workspaces[1];
    EXPECT_EQ(mail.name, "mail");
    EXPECT_EQ(mail.ids(), (std::vector<WindowId>{1, 2}));
    EXPECT_EQ(mail.layout, Layout::columns);
    EXPECT_EQ(mail.own.columns, std::nullopt);
    EXPECT_EQ(mail.main_ratio, 0.55f);
    EXPECT_TRUE(mail.monocle);
    EXPECT_TRUE(mail.flip_horizontal);
    EXPECT_EQ(mail.focused, 2);
    // The fifth workspace is gone and its windows move to the new last one. 3 goes behind the
    // focused tile 5, the floating 4 is listed last, and the focus stays on 5.
    EXPECT_EQ(mon.workspaces[3].ids(), (std::vector<WindowId>{5, 3, 4}));
    EXPECT_EQ(mon.workspaces[3].focused, 5);
    EXPECT_EQ(mon.active, 1u);
    EXPECT_EQ(mon.outer_gap, 10);
    EXPECT_EQ(model.layout_defaults.columns, 3u);
    EXPECT_EQ(model.main_ratio, 0.55f);
}

} // namespace
} // namespace pallwick
