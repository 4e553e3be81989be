// The model's commands as scenarios on two displays side by side, with the invariants checked
// after every step and every refusal checked to leave the model as it was.
#include "core/model.hpp"
#include "tests/support/model_check.hpp"

#include <gtest/gtest.h>

namespace pallwick {
namespace {

using testing::make_monitor;
using testing::model_invariants;
using testing::stack_windows;
using testing::Stacks;

// A (1440x900) on the left, B (1920x1080) on the right, three workspaces each, no gaps.
// A's first workspace is a 2x2 grid of windows 1 2 / 3 4; B's is bsp with 5 | 6.
class Commands : public ::testing::Test {
  protected:
    Model model{config::Config{}};
    // Ids that run() expects the model to manage after each command. A test that takes windows out
    // by hand has to erase them here before the next run(), or they count as lost.
    std::vector<WindowId> windows{1, 2, 3, 4, 5, 6};

    void SetUp() override {
        model.monitors.push_back(make_monitor("A", {0, 0, 1440, 900}, {0, 0, 1440, 900}, 3));
        model.monitors.push_back(
            make_monitor("B", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 3));
        model.monitors[0].workspaces[0].layout = Layout::grid;
        for (WindowId id : {1, 2, 3, 4})
            model.put_back(id, 0, std::nullopt, false, {});
        for (WindowId id : {5, 6})
            model.put_back(id, 1, std::nullopt, false, {});
    }

    Workspace& ws(std::size_t m, std::size_t w = 0) { return model.monitors[m].workspaces[w]; }

    std::optional<WindowId> focused_window() const {
        const auto& mon = model.monitors.at(model.focused);
        return mon.workspaces.at(mon.active).focused;
    }

    // The assertion reads the active workspace of the focused display, so it also shows that
    // focusing a window brings its display and workspace up. A failed ASSERT leaves only this
    // helper, and the calling test runs on.
    void focus(WindowId id) {
        model.focus_window(id);
        ASSERT_EQ(focused_window(), id);
    }

    void add(WindowId id, std::size_t m, bool floating = false) {
        ASSERT_TRUE(model.put_back(id, m, std::nullopt, floating, {}));
        windows.push_back(id);
    }

    // Checks the invariants and the expected windows whatever the command returned. The bool isn't
    // a success flag: promote returns false after reordering the tiles, and only an error counts
    // as a refusal.
    std::expected<bool, std::string> run(std::string_view text) {
        const auto command = Command::from_str(text);
        EXPECT_TRUE(command.has_value()) << text;
        const auto result = execute(*command);
        EXPECT_TRUE(model_invariants(model, {})) << text;
        for (const auto id : windows)
            EXPECT_TRUE(model.manages(id)) << text << ": lost " << id;
        return result;
    }

    // A workspace switch goes to the model's own call, on the focused display here (the
    // router picks the display under the pointer).
    std::expected<bool, std::string> execute(const Command& command) {
        const auto* switch_to = std::get_if<Command::Workspace>(&command.value);
        if (!switch_to) return model.execute(command);
        const auto switched = model.switch_workspace(model.focused, switch_to->target);
        if (!switched) return std::unexpected(switched.error());
        return true;
    }

    // A refusal with exactly this text that changes nothing.
    void refused(std::string_view text, std::string_view message) {
        // Copies, so the command can't change them as well. Homes are compared separately because
        // they are kept with the windows, not in `monitors`.
        const auto monitors = model.monitors;
        const auto focused = model.focused;
        const auto homes = testing::homes(model);
        const auto result = run(text);
        // ASSERT and not EXPECT, since error() may only be read when the result holds no value.
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), message) << text;
        EXPECT_EQ(model.monitors, monitors) << text;
        EXPECT_EQ(model.focused, focused) << text;
        EXPECT_EQ(testing::homes(model), homes) << text;
    }
};

// The grid tiles are 720x450, B's tiles 960x1080. Going left from 5, both 2 and 4 touch it and
// overlap it in height. 5's centre is at y 540, which is 135 from 4's centre at 675 and 315 from
// 2's at 225, so 4 is the nearer. A false result leaves the focus where it was.
TEST_F(Commands, FocusInEveryDirectionWithinAndAcrossDisplays) {
    const struct {
        WindowId from;
        const char* command;
        bool result;
        std::optional<WindowId> focused;
        std::size_t monitor;
    } cases[] = {
        {1, "focus right", true, 2, 0},  {2, "focus left", true, 1, 0},
        {1, "focus down", true, 3, 0},   {3, "focus up", true, 1, 0},
        {1, "focus up", false, 1, 0},    {1, "focus left", false, 1, 0},
        {2, "focus right", true, 5, 1},  {4, "focus right", true, 5, 1},
        {5, "focus left", true, 4, 0},   {6, "focus left", true, 5, 1},
        {6, "focus right", false, 6, 1}, {5, "focus down", false, 5, 1},
    };
    for (const auto& c : cases) {
        focus(c.from);
        EXPECT_EQ(run(c.command), c.result) << c.from << " " << c.command;
        EXPECT_EQ(focused_window(), c.focused) << c.from << " " << c.command;
        EXPECT_EQ(model.focused, c.monitor) << c.from << " " << c.command;
    }
}

TEST_F(Commands, FocusCrossesToADisplayWhoseWorkspaceIsEmpty) {
    focus(5);
    model.monitors[0].active = 2;
    EXPECT_EQ(run("focus left"), true);
    EXPECT_EQ(model.focused, 0u);
    EXPECT_EQ(focused_window(), std::nullopt);
    // From an empty workspace the search starts at the centre of the work area.
    EXPECT_EQ(run("focus right"), true);
    // Seen from (720, 450), 5 begins 720 to the right at x 1440 and 6 begins 1680 away at x 2400,
    // so 5 has the smaller gap.
    EXPECT_EQ(focused_window(), 5);
}

// The cycle runs through the tiles 1 2 3 4 and wraps at both ends: prev from 1 gives 4, next from
// 4 gives 1. A floating window has no place in that order, so from 7 both directions enter at 1.
// An empty workspace gives false, not an error.
TEST_F(Commands, FocusCycleSkipsFloatingWindows) {
    add(7, 0, true);
    focus(7);
    EXPECT_EQ(run("focus next"), true);
    EXPECT_EQ(focused_window(), 1);
    focus(7);
    EXPECT_EQ(run("focus prev"), true);
    EXPECT_EQ(focused_window(), 1);
    EXPECT_EQ(run("focus prev"), true);
    EXPECT_EQ(focused_window(), 4);
    EXPECT_EQ(run("focus next"), true);
    EXPECT_EQ(focused_window(), 1);
    model.monitors[0].active = 1;
    EXPECT_EQ(run("focus next"), false);
}

// Each criterion decides only when the one before it ties: overlap across the direction of travel,
// then the gap along it, then the sideways offset, then list order. Overlap counts as yes or no,
// not by its size.
TEST(NeighbourInDirection, OverlapThenGapThenOffsetThenOrder) {
    const Rect s{100, 100, 100, 100};
    // The source spans 100 to 200 on both axes. "smaller gap": 300 - 200 = 100 loses to 210 - 200
    // = 10, although the nearer one overlaps by only 50. "smaller offset": both gaps are 0, and 20
    // beats 80. "touching": the first starts at x 200, where the source ends, so they share no
    // column, and the second wins from 700 below. "negative gap": 100 - 150 = -50 is taken as 0,
    // against 10.
    const struct {
        const char* name;
        Direction direction;
        std::vector<Rect> candidates;
        std::optional<std::size_t> best;
    } cases[] = {
        {"full tie: the earlier", Direction::right, {{200, 100, 50, 100}, {200, 100, 50, 100}}, 0},
        {"smaller gap", Direction::right, {{300, 100, 50, 100}, {210, 150, 50, 100}}, 1},
        {"smaller offset", Direction::left, {{0, 180, 100, 100}, {0, 120, 100, 100}}, 1},
        {"touching loses to far overlap",
         Direction::down,
         {{200, 200, 100, 100}, {150, 900, 100, 100}},
         1},
        {"negative gap counts as 0", Direction::up, {{100, 50, 100, 100}, {100, 0, 100, 90}}, 0},
        {"behind does not qualify", Direction::left, {{150, 100, 100, 100}}, std::nullopt},
        {"nothing", Direction::up, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model::neighbour_in_direction(s, c.direction, c.candidates), c.best) << c.name;
}

TEST_F(Commands, MoveSwapsWholeStacksWithinAWorkspace) {
    add(7, 0);
    add(8, 0);
    auto& a = ws(0);
    a.stacks = {Stack{{1, 7, 8}, 2}, Stack{{2}, 0}, Stack{{3}, 0}, Stack{{4}, 0}};
    focus(8);
    EXPECT_EQ(run("move right"), true);
    EXPECT_EQ(stack_windows(a), (Stacks{{2}, {1, 7, 8}, {3}, {4}}));
    EXPECT_EQ(a.stacks[1].active, 2u);
    EXPECT_EQ(focused_window(), 8);
    EXPECT_EQ(run("move down"), true);
    EXPECT_EQ(stack_windows(a), (Stacks{{2}, {4}, {3}, {1, 7, 8}}));
    EXPECT_EQ(run("move up"), true);
    EXPECT_EQ(stack_windows(a), (Stacks{{2}, {1, 7, 8}, {3}, {4}}));
    EXPECT_EQ(run("move left"), true);
    EXPECT_EQ(stack_windows(a), (Stacks{{1, 7, 8}, {2}, {3}, {4}}));
}

TEST_F(Commands, MoveAcrossDisplaysLandsBesideTheNearestTile) {
    // `model.windows` is looked up by window id, unlike the fixture's `windows`, a plain list of
    // ids. The move below has to clear this home, or a later display change could carry the window
    // away from where the user put it.
    model.windows[2].home = Home{"gone", 1};
    focus(2);
    EXPECT_EQ(run("move right"), true); // in front of 5, B's nearest tile
    EXPECT_EQ(stack_windows(ws(1)), (Stacks{{2}, {5}, {6}}));
    EXPECT_EQ(model.focused, 1u);
    EXPECT_EQ(focused_window(), 2);
    EXPECT_FALSE(testing::homes(model).contains(2));

    ws(0).layout = Layout::rows;       // 1, 3, 4 one above the other; 3 is level with B's middle
    // Three rows of 300 have their centres at y 150, 450 and 750. Window 2 fills B's left half
    // with its centre at 540, so 3 is 90 away, 4 is 210 and 1 is 390.
    EXPECT_EQ(run("move left"), true); // after A's nearest tile
    EXPECT_EQ(model.focused, 0u);
    EXPECT_EQ(stack_windows(ws(0)), (Stacks{{1}, {3}, {2}, {4}}));

    model.monitors[1].active = 1; // an empty workspace: lands last
    focus(1);
    EXPECT_EQ(run("move right"), true);
    EXPECT_EQ(stack_windows(ws(1, 1)), (Stacks{{1}}));

    add(9, 1, true);
    focus(9);
    EXPECT_EQ(run("move left"), false); // floating
    // B shows its second workspace here and 6 is on the first, so focusing it has to switch the
    // workspace too.
    focus(6);
    EXPECT_EQ(run("move right"), false);
}

// The focused tile goes to the front and the tiles before it shift back by one: promoting 3 turns
// 1 2 3 4 into 3 1 2 4. The front tile swaps with the second instead, so 1 gives 2 1 3 4. The
// focus stays with the window, not the slot.
TEST_F(Commands, Promote) {
    const struct {
        WindowId focused;
        Stacks after;
    } cases[] = {
        {1, {{2}, {1}, {3}, {4}}},
        {3, {{3}, {1}, {2}, {4}}},
        {4, {{4}, {1}, {2}, {3}}},
    };
    for (const auto& c : cases) {
        ws(0).stacks = {Stack{{1}, 0}, Stack{{2}, 0}, Stack{{3}, 0}, Stack{{4}, 0}};
        focus(c.focused);
        EXPECT_EQ(run("promote"), false);
        EXPECT_EQ(stack_windows(ws(0)), c.after);
        EXPECT_EQ(focused_window(), c.focused);
    }
}

TEST_F(Commands, Workspaces) {
    refused("workspace back", "no previous workspace on this monitor yet");
    refused("workspace 4", "there is no workspace 4; monitor 1 has 3");
    // Commands count workspaces from 1 and `active` from 0, so this shows index 2. Each switch
    // records the workspace it left, so repeated back alternates between 0 and 2.
    EXPECT_EQ(run("workspace 3"), true);
    EXPECT_EQ(run("workspace back"), true);
    EXPECT_EQ(model.monitors[0].active, 0u);
    EXPECT_EQ(run("workspace back"), true);
    EXPECT_EQ(model.monitors[0].active, 2u);

    model.focused = 1;
    EXPECT_EQ(run("workspace 1"), true); // already shown: still the focused display
    EXPECT_EQ(model.monitors[1].previous, std::nullopt);
    EXPECT_EQ(model.focused, 1u);

    // Only A gets a fourth workspace, so workspace-all switches A to index 3 and passes over B
    // without an error. The refusal comes when no display has that number.
    model.monitors[0].workspaces.resize(5);
    EXPECT_EQ(run("workspace-all 4"), true);
    EXPECT_EQ(model.monitors[0].active, 3u);
    EXPECT_EQ(model.monitors[1].active, 0u);
    EXPECT_EQ(model.focused, 1u);
    model.monitors[0].workspaces.resize(3);
    model.monitors[0].active = 0;
    model.monitors[0].previous.reset();
    refused("workspace-all 4", "no monitor has a workspace 4");
}

TEST_F(Commands, MoveToWorkspace) {
    focus(2);
    EXPECT_EQ(run("move-to-workspace 1"), false);
    refused("move-to-workspace 4", "there is no workspace 4; monitor 1 has 3");
    model.windows[2].home = Home{"gone", 0};
    // Without `follow` the display keeps showing the workspace the window left, yet the window
    // becomes the focused one of its new workspace.
    EXPECT_EQ(run("move-to-workspace 2"), true);
    EXPECT_EQ(model.locate(2), (Place{0, 1}));
    EXPECT_EQ(model.monitors[0].active, 0u);
    EXPECT_EQ(ws(0, 1).focused, 2);
    EXPECT_FALSE(testing::homes(model).contains(2));

    add(7, 0, true);
    focus(7);
    EXPECT_EQ(run("move-to-workspace 3 follow"), true);
    EXPECT_EQ(model.monitors[0].active, 2u);
    EXPECT_EQ(model.monitors[0].previous, 0u);
    EXPECT_EQ(ws(0, 2).floating, std::vector<WindowId>{7});
    EXPECT_EQ(focused_window(), 7);

    // Window 2 is on this workspace and is taken out by hand, so it has to leave the expected list
    // as well.
    model.monitors[0].active = 1;
    ws(0, 1).focused.reset();
    ws(0, 1).stacks.clear();
    windows.erase(std::find(windows.begin(), windows.end(), 2));
    EXPECT_EQ(run("move-to-workspace 1"), false); // no focused window
}

TEST_F(Commands, Monitors) {
    refused("focus-monitor 3", "there is no monitor 3; there are 2");
    refused("focus-monitor up", "no monitor up of this one");
    refused("move-to-monitor left", "no monitor left of this one");
    EXPECT_EQ(run("focus-monitor right"), true);
    EXPECT_EQ(model.focused, 1u);
    EXPECT_EQ(run("focus-monitor next"), true);
    EXPECT_EQ(model.focused, 0u);
    EXPECT_EQ(run("focus-monitor prev"), true);
    EXPECT_EQ(model.focused, 1u);

    focus(1);
    model.windows[1].home = Home{"gone", 0};
    EXPECT_EQ(run("move-to-monitor 2"), true);
    EXPECT_EQ(model.locate(1), (Place{1, 0}));
    EXPECT_EQ(model.focused, 0u); // without follow the focus stays on this display
    EXPECT_EQ(ws(1).focused, 1);
    EXPECT_FALSE(testing::homes(model).contains(1));

    focus(2);
    EXPECT_EQ(run("move-to-monitor right follow"), true);
    EXPECT_EQ(model.focused, 1u);
    EXPECT_EQ(focused_window(), 2);
    EXPECT_EQ(run("move-to-monitor 2"), false); // already there

    // B goes together with its windows, 5 and 6 from the start and 1 and 2 moved there. The focus
    // was on index 1 and must be set back to a display that exists. With one display, next leads
    // to the same one and nothing moves.
    model.monitors.pop_back();
    for (WindowId id : {1, 2, 5, 6})
        windows.erase(std::find(windows.begin(), windows.end(), id));
    model.focused = 0;
    EXPECT_EQ(run("move-to-monitor next"), false);
    Model empty{config::Config{}};
    EXPECT_EQ(empty.execute(Command::from_str("focus-monitor next").value()).error(),
              "no monitors");
}

TEST_F(Commands, StackUnstackAndCycle) {
    refused("stack up", "no window up of this one to stack with"); // 1 is top left
    focus(3);
    EXPECT_EQ(run("stack up"), true);
    EXPECT_EQ(stack_windows(ws(0)), (Stacks{{1, 3}, {2}, {4}}));
    EXPECT_EQ(ws(0).stacks[0].active, 1u);
    ws(0).layout = Layout::bsp; // {1, 3} on the left half, 2 above 4 on the right
    focus(4);
    EXPECT_EQ(run("stack left"), true);
    EXPECT_EQ(stack_windows(ws(0)), (Stacks{{1, 3, 4}, {2}}));

    EXPECT_EQ(run("cycle-stack next"), true);
    EXPECT_EQ(focused_window(), 1);
    EXPECT_EQ(run("cycle-stack prev"), true);
    EXPECT_EQ(focused_window(), 4);
    EXPECT_EQ(run("cycle-stack prev"), true);
    EXPECT_EQ(focused_window(), 3);

    // Window 3 leaves the middle of 1 3 4 and gets a tile right behind its old stack. Index 1 then
    // means 4, so the stack keeps a valid active window while the focus goes with 3. Alone in its
    // tile, 3 has nothing to unstack from or cycle through, which gives false.
    EXPECT_EQ(run("unstack"), true);
    EXPECT_EQ(stack_windows(ws(0)), (Stacks{{1, 4}, {3}, {2}}));
    EXPECT_EQ(ws(0).stacks[0].active, 1u);
    EXPECT_EQ(focused_window(), 3);
    EXPECT_EQ(run("unstack"), false);
    EXPECT_EQ(run("cycle-stack next"), false);

    add(7, 0, true);
    focus(7);
    refused("stack left", "floating windows can't be stacked; toggle-float first");
    EXPECT_EQ(run("unstack"), false);
    model.monitors[0].active = 1;
    EXPECT_EQ(run("stack left"), true); // no focused window: nothing to do
    EXPECT_TRUE(ws(0, 1).stacks.empty());
}

TEST_F(Commands, ToggleFloatAndWorkspaceState) {
    focus(2);
    EXPECT_EQ(run("toggle-float"), false);
    EXPECT_EQ(ws(0).floating, std::vector<WindowId>{2});
    EXPECT_EQ(focused_window(), 2);
    // Makes 1 the tile focused last before 2 is tiled again, so the place 2 returns to depends on
    // this step and not on earlier focus changes.
    focus(1);
    focus(2);
    EXPECT_EQ(run("toggle-float"), false);
    EXPECT_TRUE(ws(0).floating.empty());
    EXPECT_EQ(stack_windows(ws(0)), (Stacks{{1}, {2}, {3}, {4}})); // after 1, the focus then
    EXPECT_EQ(focused_window(), 2);

    EXPECT_EQ(run("toggle-monocle"), false);
    EXPECT_TRUE(ws(0).monocle);
    EXPECT_EQ(run("toggle-pause"), false);
    EXPECT_TRUE(model.paused);
    EXPECT_EQ(run("flip vertical"), false);
    EXPECT_TRUE(ws(0).flip_vertical);
    EXPECT_EQ(run("focus right"), true); // commands act while paused
    EXPECT_EQ(focused_window(), 5);
    focus(2);

    const struct {
        const char* command;
        Layout before;
        Layout after;
    } layouts[] = {
        {"layout next", Layout::scrolling, Layout::bsp},
        {"layout prev", Layout::bsp, Layout::scrolling},
        {"layout prev", Layout::columns, Layout::bsp},
        {"layout tall", Layout::grid, Layout::tall},
    };
    for (const auto& c : layouts) {
        ws(0).layout = c.before;
        ws(0).scroll = 3;
        EXPECT_EQ(run(c.command), false);
        EXPECT_EQ(ws(0).layout, c.after) << c.command;
        EXPECT_EQ(ws(0).scroll, 0u) << c.command;
    }
    ws(0).scroll = 2;
    EXPECT_EQ(run("columns 3"), false);
    EXPECT_EQ(ws(0).own.columns, 3u);
    EXPECT_EQ(ws(0).scroll, 0u);
}

TEST_F(Commands, Resize) {
    auto& a = ws(0);
    a.layout = Layout::tall;
    // The step is in percentage points and the share stays within 0.1 to 0.9: 0.88 + 0.05 = 0.93
    // becomes 0.9, and 0.15 - 0.10 = 0.05 becomes 0.1. A horizontal flip reverses the sign, so +5
    // takes 0.5 to 0.45 and -10 takes it to 0.6.
    const struct {
        float before;
        bool flipped;
        const char* command;
        float after;
    } cases[] = {
        {0.88f, false, "resize +5", 0.9f}, {0.5f, true, "resize +5", 0.45f},
        {0.5f, true, "resize -10", 0.6f},  {0.15f, false, "resize -10", 0.1f},
        {0.5f, false, "resize +20", 0.7f},
    };
    for (const auto& c : cases) {
        a.main_ratio = c.before;
        a.flip_horizontal = c.flipped;
        EXPECT_EQ(run(c.command), false);
        EXPECT_FLOAT_EQ(a.main_ratio, c.after) << c.command;
    }
    a.monocle = true;
    EXPECT_EQ(run("resize +5"), false);
    // Monocle is still on, so the refusal depends on the layout underneath: in tall under monocle
    // the same command was accepted.
    a.layout = Layout::grid;
    refused("resize +5",
            "resize changes the main window's share in bsp and tall; this workspace is grid");
}

TEST_F(Commands, DaemonKindsAreRefused) {
    // These parse as valid commands and are turned down only on execution. The message quotes the
    // parsed command written back as text, so the expectation is built the same way and not from
    // the typed string.
    for (const char* text : {"toggle-maximize", "toggle-maximize app", "retile", "close",
                             "exec open -a Notes", "app notes", "reload", "quit", "subscribe"})
        refused(text, fmt::format("`{}` is handled by the daemon, not the window model",
                                  Command::from_str(text)->to_string()));
}

} // namespace
} // namespace pallwick

namespace pallwick {
namespace {

// Indexes out of range (a monitor's active workspace, a stack's active window, the focused
// monitor) and unknown windows make commands and queries do nothing or fail with a message.
TEST(BadIndexes, NeverMisbehave) {
    const char* commands[] = {
        "focus left",         "focus next",           "move right",      "promote",
        "workspace next",     "workspace back",       "workspace-all 2", "move-to-workspace 2",
        "focus-monitor next", "move-to-monitor prev", "layout next",     "flip horizontal",
        "columns 2",          "stack down",           "unstack",         "cycle-stack next",
        "toggle-float",       "toggle-monocle",       "resize +5"};
    // With 0 the display exists but its active workspace 7 is out of range; with 9 the focused
    // display is missing as well.
    for (const std::size_t focused : {std::size_t{0}, std::size_t{9}}) {
        Model model{config::Config{}};
        Monitor mon;
        mon.spec.rect = mon.spec.work = {0, 0, 800, 600};
        mon.workspaces.resize(2);
        mon.workspaces[0].stacks = {Stack{{1, 2}, 9}, Stack{{3}, 4}};
        mon.workspaces[0].focused = 2;
        mon.active = 7;
        mon.previous = 8;
        model.monitors.push_back(mon);
        model.focused = focused;
        for (const auto* text : commands) {
            const auto result = model.execute(Command::from_str(text).value());
            EXPECT_TRUE(result || !result.error().empty()) << text;
        }
        // The results are dropped, since the point is only that both calls return with these
        // indexes.
        model.plan();
        model.view({});
        EXPECT_FALSE(model.drop_window(42, 10, 10));
        EXPECT_FALSE(model.resize_from_drag(42, {0, 0, 10, 10}));
        EXPECT_FALSE(model.focus_window(42));
        EXPECT_TRUE(model.tiles_on(5, 1, false).empty());
        EXPECT_EQ(model.window_ids().size(), 3u);
    }
}

} // namespace
} // namespace pallwick
