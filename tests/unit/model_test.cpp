// Membership, focus, workspaces, the placement plan and the state view, as short scenarios on
// a model of two displays side by side.
#include "core/model.hpp"
#include "tests/support/model_check.hpp"

#include <gtest/gtest.h>

namespace pallwick {
namespace {

using testing::make_monitor;
using testing::model_invariants;
using testing::stack_windows;

// Display 0 "A" (1440x900, bar band at the top) on the left, display 1 "B" (1920x1080) on
// the right; three workspaces each, no gaps.
Model two_displays() {
    // Monitors are pushed straight into the model, without set_monitors(), so each test starts
    // from exactly these rectangles. A's work area spans y 25 to 870; B's is the whole display.
    Model model{config::Config{}};
    model.monitors.push_back(make_monitor("A", {0, 0, 1440, 900}, {0, 25, 1440, 845}, 3));
    model.monitors.push_back(make_monitor("B", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 3));
    return model;
}

Workspace make_workspace(std::vector<std::vector<WindowId>> stacks,
                         std::vector<std::size_t> actives, std::vector<WindowId> floating,
                         std::optional<WindowId> focused) {
    Workspace ws;
    // Missing active indexes count as 0, so {{1, 2}, {3}} with {1} shows 2 and 3. Nothing checks
    // that an index or the focus fits the stacks; the caller must see to that.
    for (std::size_t i = 0; i < stacks.size(); ++i)
        ws.stacks.push_back(Stack{stacks[i], i < actives.size() ? actives[i] : 0});
    ws.floating = std::move(floating);
    ws.focused = focused;
    return ws;
}

TEST(ModelMembership, AddGoesAfterTheFocusedStackAndNeverTakesTheFocus) {
    auto model = two_displays();
    for (WindowId id : {1, 2, 3})
        ASSERT_TRUE(model.put_back(id, 0, std::nullopt, false, {}));
    auto& ws = model.monitors[0].workspaces[0];
    // The first window of an empty workspace does get the focus, as there is none to keep. Windows
    // 2 and 3 then leave it alone.
    EXPECT_EQ(ws.focused, 1);
    ASSERT_TRUE(model.focus_window(2));

    // With 2 focused the new stack goes between {2} and {3}, not to the end.
    ASSERT_TRUE(model.add_at(4, 0, std::nullopt, false, {"four", "app", "/x"}));
    EXPECT_EQ(stack_windows(ws), (std::vector<std::vector<WindowId>>{{1}, {2}, {4}, {3}}));
    EXPECT_EQ(ws.focused, 2);

    ASSERT_TRUE(model.add_at(5, 0, std::nullopt, true, {}));
    // A floating window has no stack to insert after, which is what the next add depends on.
    ASSERT_TRUE(model.focus_window(5));
    ASSERT_TRUE(model.add_at(6, 0, std::nullopt, false, {}));
    EXPECT_EQ(stack_windows(ws).back(), std::vector<WindowId>{6}); // focus floats: appended
    EXPECT_EQ(ws.focused, 5);
    EXPECT_TRUE(model_invariants(model, {1, 2, 3, 4, 5, 6}));
}

TEST(ModelMembership, PutBackAppendsInOrderWhateverTheFocus) {
    auto model = two_displays();
    model.put_back(1, 1, std::nullopt, false, {});
    model.put_back(2, 1, std::nullopt, false, {});
    // With add_at() the focus on 1 would place 7 right after it. put_back() ignores the focus, so
    // windows put back one by one keep the order of the calls.
    model.focus_window(1);
    for (WindowId id : {7, 8, 9})
        model.put_back(id, 1, std::nullopt, false, {});
    EXPECT_EQ(model.monitors[1].workspaces[0].ids(), (std::vector<WindowId>{1, 2, 7, 8, 9}));
}

TEST(ModelMembership, RefusalsAndFallbacks) {
    auto model = two_displays();
    // Differs from the index 0 asked for, and from a default of 0, so the fallback to the focused
    // monitor can be told apart.
    model.focused = 1;
    ASSERT_TRUE(model.add_at(1, 0, std::nullopt, false, {"old", "", ""}));
    // An id already managed is refused even for another monitor, and its first title stays.
    EXPECT_FALSE(model.add_at(1, 1, std::nullopt, false, {"new", "", ""}));
    EXPECT_EQ(model.windows.at(1).meta.title, "old");

    EXPECT_TRUE(model.add_at(2, 7, std::nullopt, false, {})); // past the end: focused monitor
    EXPECT_EQ(model.locate(2), (Place{1, 0}));

    // Workspace 1 is neither the first nor one that a case asks for, so landing there can only
    // come from the fallback to the active workspace.
    model.monitors[0].active = 1;
    const struct {
        WindowId id;
        // A number is an index from 0, a string a name: index 2 and the name "3" mean the same
        // workspace.
        std::optional<config::WorkspaceRef> ref;
        std::size_t expected;
    } cases[] = {
        {10, config::WorkspaceRef{std::size_t{2}}, 2},
        {11, config::WorkspaceRef{std::size_t{3}}, 1}, // past the list: the active one
        {12, config::WorkspaceRef{std::string("3")}, 2},
        {13, config::WorkspaceRef{std::string("nope")}, 1},
        {14, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(model.add_at(c.id, 0, c.ref, false, {}));
        EXPECT_EQ(model.locate(c.id), (Place{0, c.expected})) << c.id;
    }
    EXPECT_TRUE(model_invariants(model, {1, 2, 10, 11, 12, 13, 14}));

    // Without any monitor there is nothing to fall back to, so both ways of adding refuse.
    Model empty{config::Config{}};
    EXPECT_FALSE(empty.add_at(1, 0, std::nullopt, false, {}));
    EXPECT_FALSE(empty.put_back(1, 3, std::nullopt, true, {}));
}

// The last three fields are the expected state after the removal, with one active index for each
// stack still there.
struct RemoveCase {
    const char* name;
    Workspace before;
    WindowId removed;
    std::vector<std::vector<WindowId>> stacks;
    std::vector<std::size_t> actives;
    std::optional<WindowId> focused;
};

TEST(WorkspaceRemove, RepairsTheActiveIndexAndHandsOnTheFocus) {
    // Removing 1 before active index 2 lowers the index to 1, so 3 stays shown. The focus passes
    // to the window that takes the removed one's place, or to the new last one: 2 gives way to 3,
    // but 3 at the end to 2. A stack that empties disappears and hands the focus to a neighbouring
    // stack's active window. Floating windows come in when no stack is left, and a floating focus
    // goes to another floating one first.
    const RemoveCase cases[] = {
        {"focused middle of three", make_workspace({{1, 2, 3}}, {1}, {}, 2), 2, {{1, 3}}, {1}, 3},
        {"focused last and active", make_workspace({{1, 2, 3}}, {2}, {}, 3), 3, {{1, 2}}, {1}, 2},
        {"before the active one", make_workspace({{1, 2, 3}}, {2}, {}, 3), 1, {{2, 3}}, {1}, 3},
        {"only window of first stack",
         make_workspace({{1}, {2, 3}}, {0, 1}, {}, 1),
         1,
         {{2, 3}},
         {1},
         3},
        {"only window of second stack",
         make_workspace({{1, 4}, {2}}, {1, 0}, {}, 2),
         2,
         {{1, 4}},
         {1},
         4},
        {"only stack, floating left", make_workspace({{1}}, {0}, {5, 6}, 1), 1, {}, {}, 6},
        {"floating, none left", make_workspace({{1, 2}}, {1}, {5}, 5), 5, {{1, 2}}, {1}, 2},
        {"floating, others left", make_workspace({{1}}, {0}, {5, 6, 7}, 6), 6, {{1}}, {0}, 7},
        {"not focused", make_workspace({{1}, {2}}, {0, 0}, {}, 2), 1, {{2}}, {0}, 2},
        {"last window", make_workspace({{1}}, {0}, {}, 1), 1, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A copy, since the table is const and remove() edits the workspace in place.
        auto ws = c.before;
        EXPECT_TRUE(ws.remove(c.removed)) << c.name;
        EXPECT_EQ(stack_windows(ws), c.stacks) << c.name;
        std::vector<std::size_t> actives;
        for (const auto& s : ws.stacks)
            actives.push_back(s.active);
        EXPECT_EQ(actives, c.actives) << c.name;
        EXPECT_EQ(ws.focused, c.focused) << c.name;
        // A second removal finds nothing and reports so.
        EXPECT_FALSE(ws.remove(c.removed)) << c.name;
    }
}

TEST(ModelMembership, RemoveClearsEveryTraceOfTheWindow) {
    auto model = two_displays();
    model.add_at(1, 0, std::nullopt, false, {"t", "e", "p"});
    model.add_at(2, 0, std::nullopt, false, {});
    model.note_min_size(1, 300, 200);
    // Together with the title, the minimum size and the tile that plan() computes, this gives the
    // window something in each part of its entry before it is removed.
    model.windows[1].home = Home{"C", 2};
    model.plan();
    ASSERT_TRUE(testing::tiles(model).contains(1));

    EXPECT_TRUE(model.remove(1));
    EXPECT_FALSE(model.manages(1));
    EXPECT_FALSE(model.windows.contains(1));
    // Removing it again is refused, so a repeated close does no harm to the model.
    EXPECT_FALSE(model.remove(1));
    EXPECT_TRUE(model_invariants(model, {2}));
}

TEST(ModelFocus, FocusingAWindowOnAHiddenWorkspaceShowsIt) {
    auto model = two_displays();
    model.add_at(1, 0, std::nullopt, false, {});
    model.add_at(2, 1, config::WorkspaceRef{std::size_t{2}}, false, {});
    // Window 1 got the focus as the first on its workspace, and monitor 0 is the focused one, so
    // nothing changes and the result is false.
    EXPECT_FALSE(model.focus_window(1)); // already focused everywhere
    // One call changes three things: the focused monitor, its active workspace and, for a later
    // switch back, the previous one.
    EXPECT_TRUE(model.focus_window(2));
    EXPECT_EQ(model.focused, 1u);
    EXPECT_EQ(model.monitors[1].active, 2u);
    EXPECT_EQ(model.monitors[1].previous, 0u);
    EXPECT_FALSE(model.focus_window(2));
    EXPECT_FALSE(model.focus_window(99));

    model.put_back(3, 1, std::size_t{2}, false, {});
    auto& stacks = model.monitors[1].workspaces[2].stacks;
    // Window 2 is focused and 3 is to its right, so the two stacks become one.
    ASSERT_TRUE(model.execute(Command::from_str("stack right").value()));
    ASSERT_EQ(stacks.size(), 1u);
    // No workspace changes here; only the active index of the stack moves to 3.
    EXPECT_TRUE(model.focus_window(3)); // another member of the same stack
    EXPECT_EQ(stacks[0].windows[stacks[0].active], 3);
    EXPECT_TRUE(model_invariants(model, {1, 2, 3}));
}

TEST(ModelWorkspaces, SwitchingAndItsErrors) {
    auto model = two_displays();
    // Gives monitor 0 four workspaces against three on monitor 1, so wrapping round and the error
    // text must use the right monitor's count.
    model.monitors[0].workspaces.push_back(model.monitors[0].workspaces[0]);
    using command::Back;
    using command::Number;
    const auto go = [&](std::size_t m, WorkspaceTarget t) { return model.switch_workspace(m, t); };

    EXPECT_EQ(go(0, Back{}).error(), "no previous workspace on this monitor yet");
    // Going back from index 0 wraps to 3, and next from 3 wraps to 0. Back then returns to 3, the
    // one left last.
    ASSERT_TRUE(go(0, Cycle::prev));
    EXPECT_EQ(model.monitors[0].active, 3u);
    ASSERT_TRUE(go(0, Cycle::next));
    EXPECT_EQ(model.monitors[0].active, 0u);
    ASSERT_TRUE(go(0, Back{}));
    EXPECT_EQ(model.monitors[0].active, 3u);
    // Arguments count from 0 but messages from 1: Number{3} on monitor 1 reads as workspace 4 of
    // monitor 2.
    EXPECT_EQ(go(1, Number{3}).error(), "there is no workspace 4; monitor 2 has 3");
    EXPECT_EQ(go(2, Number{0}).error(), "no monitors");
    // The refused switch to monitor 1 did not move the focus there; the successful one below does.
    EXPECT_EQ(model.focused, 0u);
    ASSERT_TRUE(go(1, Number{1}));
    EXPECT_EQ(model.focused, 1u);

    ASSERT_TRUE(model.switch_workspace_at(Number{2}, 100, 100));
    EXPECT_EQ(model.monitors[0].active, 2u);
    EXPECT_EQ(model.focused, 0u);
    // The two displays end at x 1440 + 1920 = 3360, so 5000 is beyond both.
    EXPECT_EQ(model.switch_workspace_at(Number{0}, 5000, 100).error(),
              "no monitor contains the cursor");
    EXPECT_TRUE(model_invariants(model));
}

TEST(ModelMonitors, MonitorForRect) {
    auto model = two_displays();
    model.monitors.push_back(make_monitor("C", {0, 900, 1440, 900}, {0, 900, 1440, 900}, 1));
    // No case that expects another index could pass by the fallback, as that now gives 2.
    model.focused = 2;
    // The centre decides first. The second case has its centre at (1450, 1100), off both displays,
    // and overlaps B by 60 * 80 = 4800 and C by 40 * 200 = 8000, yet B is expected: the larger
    // overlap does not decide. Touching an edge has no area and counts as no overlap.
    const struct {
        Rect rect;
        std::size_t expected;
    } cases[] = {
        {{1500, 100, 400, 300}, 1},   // centre on B
        {{1400, 1000, 100, 200}, 1},  // centre off every display; overlaps B a little, C more
        {{1000, 1000, 2, 100}, 2},    // centre on C
        {{2000, 1000, 2000, 200}, 1}, // centre off every display, overlaps only B
        {{1440, -500, 100, 500}, 2},  // touches B's top edge only: the focused index
        {{9000, 9000, 10, 10}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.monitor_for_rect(c.rect), c.expected);
    Model empty{config::Config{}};
    // With no monitors the answer is still 0, an index that points at nothing, so a caller has to
    // check the list before using it.
    EXPECT_EQ(empty.monitor_for_rect({0, 0, 10, 10}), 0u);
}

TEST(ModelMonitors, EnsureWorkspace) {
    Monitor mon;
    // A monitor may not be without a workspace, so an empty list gets one with default settings.
    mon.ensure_workspace();
    ASSERT_EQ(mon.workspaces.size(), 1u);
    EXPECT_EQ(mon.workspaces[0].name, "1");
    EXPECT_EQ(mon.workspaces[0].layout, Layout::bsp);
    EXPECT_EQ(mon.workspaces[0].main_ratio, 0.5f);

    auto three = make_monitor("A", {}, {}, 3);
    // Both indexes lie outside 0 to 2 but are repaired differently: the active one is pulled back
    // to the last workspace, while the previous one is forgotten, since any replacement would be a
    // place the user never left.
    three.active = 5;
    three.previous = 3;
    three.ensure_workspace();
    EXPECT_EQ(three.active, 2u);
    EXPECT_EQ(three.previous, std::nullopt);
}

TEST(ModelMembership, MinimumSizesTitlesAndHomes) {
    auto model = two_displays();
    model.add_at(1, 1, std::nullopt, false, {"a", "", ""});
    EXPECT_TRUE(model.note_min_size(1, 500, 0));
    // Each axis keeps its largest value: (500, 0) followed by (400, 300) gives (500, 300). The
    // result is true only if one of them grew, so repeating the call or passing negatives gives
    // false.
    EXPECT_TRUE(model.note_min_size(1, 400, 300));
    EXPECT_FALSE(model.note_min_size(1, 400, 300));
    EXPECT_FALSE(model.note_min_size(1, -5, -5));
    EXPECT_EQ(testing::min_sizes(model).at(1), (MinSize{500, 300}));
    EXPECT_FALSE(model.note_min_size(2, 100, 100));
    model.forget_min_sizes();
    EXPECT_TRUE(testing::min_sizes(model).empty());

    EXPECT_TRUE(model.set_title(1, "b"));
    EXPECT_FALSE(model.set_title(1, "b"));
    EXPECT_FALSE(model.set_title(2, "b"));

    // Without a stored home, the window's present place is given.
    EXPECT_EQ(model.home(1), (Home{"B", 0}));
    model.remember_home(1, "B", 2); // connected: no home needed
    EXPECT_FALSE(testing::homes(model).contains(1));
    model.remember_home(2, "X", 2); // not managed
    EXPECT_FALSE(testing::homes(model).contains(2));
    // X is not connected, so this home is stored and takes precedence over the place where the
    // window is now.
    model.remember_home(1, "X", 2);
    EXPECT_EQ(model.home(1), (Home{"X", 2}));
    EXPECT_EQ(model.home(2), std::nullopt);

    model.add_at(3, 0, std::nullopt, true, {});
    // Window 1 sits on B but is reported under X, workspace 2, its stored home. The order still
    // follows the monitors, so the window on A comes first.
    EXPECT_EQ(model.assignments(),
              (std::vector<WindowAssignment>{{"A", 3, 0, true}, {"X", 1, 2, false}}));
    // Drops the stored home, after which the window belongs where it is.
    model.settle(1);
    EXPECT_EQ(model.assignments()[1], (WindowAssignment{"B", 1, 0, false}));
}

// ---- placement plan ----

Model one_display(int32_t outer_gap, config::Padding padding) {
    Model model{config::Config{}};
    auto mon = make_monitor("A", {0, 0, 1440, 900}, {0, 25, 1440, 845}, 2);
    mon.outer_gap = outer_gap;
    mon.single_window_padding = padding;
    model.monitors.push_back(mon);
    return model;
}

TEST(ModelPlan, LoneWindowGetsTheGappedAreaAndThePaddingOnlyAlone) {
    auto model = one_display(4, {});
    model.add_at(1, 0, std::nullopt, false, {});
    // The outer gap comes off each side of the work area: x 0 + 4, y 25 + 4, width 1440 - 8 and
    // height 845 - 8.
    auto plan = model.plan();
    ASSERT_TRUE(plan.active);
    EXPECT_EQ(plan.placements,
              (std::vector<std::pair<WindowId, Target>>{{1, Target::tile({4, 29, 1432, 837})}}));
    EXPECT_EQ(plan.focused, 1);

    // Padding goes left, top, right, bottom on top of the gap: x 4 + 10 = 14, y 29 + 20 = 49,
    // width 1432 - 10 - 30 = 1392, height 837 - 20 - 40 = 777.
    auto padded = one_display(4, {10, 20, 30, 40});
    padded.add_at(1, 0, std::nullopt, false, {});
    EXPECT_EQ(padded.plan().placements[0].second, Target::tile({14, 49, 1392, 777}));
    padded.add_at(2, 0, std::nullopt, false, {});
    for (const auto& [id, target] : padded.plan().placements) {
        ASSERT_EQ(target.kind, Target::Kind::Tile);
        EXPECT_EQ(target.rect.y, 29) << id; // side by side over the whole gapped height
        EXPECT_EQ(target.rect.h, 837) << id;
    }
    // In monocle the remaining window is alone again but gets no padding, just the gapped area.
    padded.monitors[0].workspaces[0].monocle = true;
    padded.remove(2);
    EXPECT_EQ(padded.plan().placements[0].second, Target::tile({4, 29, 1432, 837}));
}

TEST(ModelPlan, EveryWorkspaceContributesInOrder) {
    auto model = two_displays();
    model.add_at(1, 0, std::nullopt, false, {});
    model.add_at(2, 0, std::nullopt, true, {});
    model.add_at(3, 0, std::size_t{1}, false, {});
    model.add_at(4, 0, std::size_t{1}, true, {});
    model.add_at(5, 1, std::nullopt, false, {});
    const auto plan = model.plan();
    // Reduced to id and kind, as the order is what counts: by monitor, then workspace, tiled
    // before floating. On a hidden workspace both sorts are parked.
    std::vector<std::pair<WindowId, Target::Kind>> kinds;
    for (const auto& [id, t] : plan.placements)
        kinds.emplace_back(id, t.kind);
    using K = Target::Kind;
    EXPECT_EQ(kinds, (std::vector<std::pair<WindowId, Target::Kind>>{
                         {1, K::Tile}, {2, K::Show}, {3, K::Park}, {4, K::Park}, {5, K::Tile}}));
    EXPECT_EQ(plan.placements[4].second.rect, (Rect{1440, 0, 1920, 1080}));

    model.paused = true;
    // The focused window is still named, but no window is placed and the plan is not active.
    EXPECT_EQ(model.plan(), (Plan{1, {}, false}));
    model.paused = false;
    model.no_monitors = true;
    EXPECT_EQ(model.plan(), (Plan{1, {}, false}));
    // An index past the monitors gives a plan without focus instead of a read outside the list.
    model.focused = 5;
    EXPECT_EQ(model.plan().focused, std::nullopt);
}

TEST(ModelPlan, StacksAndMonocleShowOneWindowPerTile) {
    auto model = one_display(0, {});
    auto& ws = model.monitors[0].workspaces[0];
    ws = make_workspace({{1, 2, 3}, {4}, {5}}, {1, 0, 0}, {9}, 4);
    model.arrange_tiles();
    // All members of a stack get the same rectangle and only the active one is visible, so
    // changing the active member needs no new layout.
    EXPECT_EQ(testing::tiles(model).at(1).rect, testing::tiles(model).at(2).rect);
    EXPECT_EQ(testing::tiles(model).at(2).rect, testing::tiles(model).at(3).rect);
    EXPECT_FALSE(testing::tiles(model).at(1).visible);
    EXPECT_TRUE(testing::tiles(model).at(2).visible);
    EXPECT_FALSE(testing::tiles(model).contains(9));

    // Every tiled window now gets the whole work area, and only the focused stack's active window
    // stays shown.
    ws.monocle = true;
    const auto plan = model.plan();
    std::vector<WindowId> tiled;
    for (const auto& [id, t] : plan.placements) {
        if (t.kind == Target::Kind::Tile) tiled.push_back(id);
        if (id != 9) {
            EXPECT_EQ(testing::tiles(model).at(id).rect, (Rect{0, 25, 1440, 845})) << id;
        }
    }
    EXPECT_EQ(tiled, std::vector<WindowId>{4});
    EXPECT_EQ(model.tiles_on(0, std::nullopt, true),
              (std::vector<std::pair<WindowId, Rect>>{{4, {0, 25, 1440, 845}}}));
    // Hidden members are left out even when invisible tiles are asked for: one tile for each of
    // the three stacks.
    EXPECT_EQ(model.tiles_on(0, std::nullopt, false).size(), 3u);
    // Leaving out 3 drops its whole stack, though 2 is the member shown there, so two tiles
    // remain.
    EXPECT_EQ(model.tiles_on(0, 3, false).size(), 2u);
    EXPECT_TRUE(model.tiles_on(4, std::nullopt, false).empty());

    ws.focused = 9; // a floating focus: the first stack is the one shown
    model.arrange_tiles();
    EXPECT_TRUE(testing::tiles(model).at(2).visible);
    EXPECT_FALSE(testing::tiles(model).at(4).visible);
}

TEST(ModelPlan, FlipTiles) {
    const Rect area{4, 29, 1432, 837};
    std::vector<ArrangedTile> tiles{{{4, 29, 716, 837}, true}, {{720, 29, 716, 418}, false}};
    // A tile is mirrored within the area: new x = 2 * 4 + 1432 - 4 - 716 = 720. Size and
    // visibility stay.
    model::flip_tiles(tiles, area, true, false);
    EXPECT_EQ(tiles[0], (ArrangedTile{{720, 29, 716, 837}, true}));
    EXPECT_EQ(tiles[1], (ArrangedTile{{4, 29, 716, 418}, false}));
    // Works on the tiles already flipped, so the second one's x goes from 4 back to 720, and its y
    // becomes 2 * 29 + 837 - 29 - 418 = 448.
    model::flip_tiles(tiles, area, true, true);
    EXPECT_EQ(tiles[1].rect, (Rect{720, 448, 716, 418}));
}

TEST(ModelPlan, MinimumSizesOfTheShownWindowReachTheLayout) {
    auto model = one_display(0, {});
    // The second stack shows 3, its member at index 1, so only that window's minimum may count.
    model.monitors[0].workspaces[0] = make_workspace({{1}, {2, 3}}, {0, 1}, {}, 1);
    model.note_min_size(3, 1000, 0);
    model.note_min_size(2, 1300, 0); // hidden member: not consulted
    EXPECT_EQ(model::stack_min_sizes(model.monitors[0].workspaces[0].stacks, model.windows),
              (std::vector<MinSize>{{0, 0}, {1000, 0}}));
    model.arrange_tiles();
    // An even split of 1440 would give 720, so the layout has to widen this side.
    EXPECT_GE(testing::tiles(model).at(3).rect.w, 1000);
}

TEST(ModelView, FillsTheSnapshot) {
    auto model = two_displays();
    // Used by workspaces that set no column count of their own; the one given 5 below keeps it.
    model.layout_defaults.columns = 3;
    model.add_at(1, 0, std::nullopt, false, {"one", "term", "/bin/term"});
    model.add_at(2, 0, std::nullopt, false, {});
    model.add_at(3, 0, std::nullopt, true, {"three", "", ""});
    model.focus_window(2);
    // Puts 2 into the stack of 1, so the view should show them as members 1 and 2 of a stack of
    // two.
    model.execute(Command::from_str("stack left").value());
    model.monitors[1].workspaces[1].own.columns = 5;
    model.monitors[1].workspaces[1].monocle = true;
    model.focused = 1;
    model.paused = true;

    // Out of alphabetical order on purpose of the check: the view must keep the order given.
    const std::vector<std::string> problems{"b", "a"};
    const auto view = model.view(problems);
    EXPECT_TRUE(view.paused);
    EXPECT_EQ(view.focused_monitor, 1u);
    EXPECT_EQ(view.problems, problems);
    EXPECT_EQ(view.update, std::nullopt);
    ASSERT_EQ(view.monitors.size(), 2u);
    EXPECT_EQ(view.monitors[1].key, "B");
    EXPECT_EQ(view.monitors[1].name, "B display");
    EXPECT_EQ(view.monitors[0].work, (Rect{0, 25, 1440, 845}));
    const auto& ws = view.monitors[0].workspaces[0];
    EXPECT_EQ(ws.columns, 3u);
    EXPECT_EQ(ws.focused, 2);
    ASSERT_EQ(ws.windows.size(), 3u);
    // The last field is the position in the stack, counted from 1, and the stack's size. A
    // floating window has none.
    EXPECT_EQ(ws.windows[0],
              (WindowView{1, "one", "term", "/bin/term", false, std::array<uint64_t, 2>{1, 2}}));
    EXPECT_EQ(ws.windows[1], (WindowView{2, "", "", "", false, std::array<uint64_t, 2>{2, 2}}));
    EXPECT_EQ(ws.windows[2], (WindowView{3, "three", "", "", true, std::nullopt}));
    EXPECT_EQ(view.monitors[1].workspaces[1].columns, 5u);
    EXPECT_TRUE(view.monitors[1].workspaces[1].monocle);
    EXPECT_EQ(view.monitors[1].workspaces[1].focused, std::nullopt);
}

// ---- mouse ----

TEST(ModelDrop, TiledWindows) {
    auto model = two_displays();
    for (WindowId id : {1, 2, 3})
        model.put_back(id, 0, std::nullopt, false, {});
    model.put_back(4, 1, std::nullopt, false, {});
    model.put_back(5, 1, std::nullopt, false, {});
    model.windows[1].home = Home{"Z", 0};
    // Dropping looks up the tile under the pointer, and the rectangles read below come from the
    // same arrangement, so this must run first.
    model.arrange_tiles();
    // Copied, because the drops rearrange the windows while the test still needs the old position.
    const Rect r3 = testing::tiles(model).at(3).rect;
    const Rect r5 = testing::tiles(model).at(5).rect;

    EXPECT_TRUE(model.drop_window(1, r3.x + 5, r3.y + 5)); // swap with 3 on the same display
    EXPECT_EQ(stack_windows(model.monitors[0].workspaces[0]),
              (std::vector<std::vector<WindowId>>{{3}, {2}, {1}}));
    EXPECT_EQ(testing::homes(model).at(1).monitor, "Z"); // a swap keeps the home

    EXPECT_FALSE(model.drop_window(2, 700, 10)); // on the bar's band: no tile there

    // On another display the window is inserted and not swapped. The focus goes with it, and its
    // stored home is cleared because the user has chosen a new place.
    EXPECT_TRUE(model.drop_window(1, r5.x + 5, r5.y + 5)); // before 5 on the other display
    EXPECT_EQ(stack_windows(model.monitors[1].workspaces[0]),
              (std::vector<std::vector<WindowId>>{{4}, {1}, {5}}));
    EXPECT_EQ(model.focused, 1u);
    EXPECT_EQ(model.monitors[1].workspaces[0].focused, 1);
    EXPECT_FALSE(testing::homes(model).contains(1));
    EXPECT_FALSE(model.drop_window(99, 0, 0));
    EXPECT_TRUE(model_invariants(model, {1, 2, 3, 4, 5}));
}

TEST(ModelDrop, FloatingWindows) {
    auto model = two_displays();
    model.add_at(1, 0, std::nullopt, true, {});
    model.add_at(2, 1, std::nullopt, false, {});
    EXPECT_FALSE(model.drop_window(1, 700, 400)); // own display: stays where the user put it
    EXPECT_FALSE(model.drop_window(1, -50, -50)); // off every display: counts as its own
    // The point (2000, 500) is on B, so the window moves there, stays floating and takes the
    // focus.
    EXPECT_TRUE(model.drop_window(1, 2000, 500));
    EXPECT_EQ(model.monitors[1].workspaces[0].floating, std::vector<WindowId>{1});
    EXPECT_EQ(model.monitors[1].workspaces[0].focused, 1);
    EXPECT_EQ(model.focused, 1u);
    EXPECT_TRUE(model_invariants(model, {1, 2}));
}

TEST(ModelResize, FromDrag) {
    auto model = two_displays();
    auto& mon = model.monitors[0];
    mon.outer_gap = 4;
    mon.inner_gap = 8;
    auto& ws = mon.workspaces[0];
    ws.layout = Layout::tall;
    for (WindowId id : {1, 2, 3})
        model.put_back(id, 0, std::nullopt, false, {});

    // The tiling area is 1440 - 2 * 4 = 1432 wide, and a frame of 600 counts as 604 of it, a ratio
    // of about 0.42.
    EXPECT_TRUE(model.resize_from_drag(1, {0, 0, 600, 500}));
    EXPECT_FLOAT_EQ(ws.main_ratio, 604.0f / 1432.0f);
    EXPECT_TRUE(model.resize_from_drag(3, {0, 0, 600, 500})); // tall: right column
    // Window 3 is on the other side of the split, so its share is taken from 1: about 0.58.
    EXPECT_FLOAT_EQ(ws.main_ratio, 1.0f - 604.0f / 1432.0f);
    EXPECT_TRUE(model.resize_from_drag(1, {0, 0, 1400, 500}));
    // 1404 / 1432 would be about 0.98; the ratio stops at 0.9 so that the other column keeps some
    // room.
    EXPECT_FLOAT_EQ(ws.main_ratio, 0.9f);
    ws.main_ratio = 0.5f;
    // Comes to 721 - 4 = 717, or a ratio near 0.5035. So small a change returns false, yet the new
    // ratio is stored.
    const int32_t tiny = static_cast<int32_t>(0.504f * 1432.0f) - 4; // a change of about 0.004
    EXPECT_FALSE(model.resize_from_drag(1, {0, 0, tiny, 500}));
    EXPECT_NEAR(ws.main_ratio, 0.504f, 0.001f);

    ws.layout = Layout::bsp;
    ws.main_ratio = 0.5f;
    // In bsp a drag of the third window leaves the main ratio alone.
    EXPECT_FALSE(model.resize_from_drag(3, {0, 0, 600, 500}));
    EXPECT_EQ(ws.main_ratio, 0.5f);
    ws.monocle = true;
    EXPECT_FALSE(model.resize_from_drag(1, {0, 0, 600, 500}));
    ws.monocle = false;
    ws.layout = Layout::grid;
    EXPECT_FALSE(model.resize_from_drag(1, {0, 0, 600, 500}));
    // Back to a layout that accepts drags, so the refusals below are due to the window: one
    // floats, the other is unknown.
    ws.layout = Layout::tall;
    model.add_at(9, 0, std::nullopt, true, {});
    EXPECT_FALSE(model.resize_from_drag(9, {0, 0, 600, 500}));
    EXPECT_FALSE(model.resize_from_drag(99, {0, 0, 600, 500}));
}

} // namespace
} // namespace pallwick
