// Placement on fakes: requests only for what changed, shown before parked, focus, parking and
// coming back, stores, and publication of the state.
#include "app/client/store.hpp"
#include "app/daemon/daemon.hpp"
#include "core/park.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using Lines = std::vector<std::string>;

// A's work area leaves out its top 30 points, while B's is the whole display. Frames centred or
// maximised on A therefore show whether the work area was used: their y includes the 30.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

bool starts(const std::string& line, std::string_view prefix) {
    return line.starts_with(prefix);
}

// A named predicate to hand to rig.with(), which gives back the windows whose records match.
bool has_applied(const WindowRecord& record) {
    return record.placement.applied.has_value();
}

// Two displays; A shows workspace 1 with windows 1-20, its workspace 2 holds 21-40, and B
// shows 41-50.
class Placement : public ::testing::Test {
  protected:
    DaemonRig rig;
    Daemon& d = *rig.daemon;

    void SetUp() override {
        rig.set_displays({display_a, display_b});
        for (WindowId id = 1; id <= 50; ++id) {
            const std::size_t monitor = id <= 40 ? 0 : 1;
            // The windows start with one and the same frame, so a parked record is expected to
            // hold 100,100 400x300 whichever window it belongs to.
            rig.describe(id, {100, 100, 400, 300});
            // Without a workspace the window goes to the one its display shows; index 1 is
            // workspace 2, which is hidden at the start.
            const auto ws = id > 20 && id <= 40
                                ? std::optional<config::WorkspaceRef>(std::size_t{1})
                                : std::nullopt;
            ASSERT_TRUE(d.model.put_back(id, monitor, ws, false, {}));
        }
    }

    // Returned by value, so a result taken before an apply() keeps the old placement.
    std::optional<Applied> applied(WindowId id) const { return rig.record(id).placement.applied; }
};

TEST_F(Placement, AWorkspaceSwitchSendsEveryFrameBeforeAnyMoveOnce) {
    d.apply();
    Lines first = rig.ax->take();
    // 30 frames are windows 1-20 on A and 41-50 on B; the 20 moves park 21-40.
    EXPECT_EQ(std::ranges::count_if(first, [](auto& l) { return starts(l, "SetFrame"); }), 30);
    EXPECT_EQ(std::ranges::count_if(first, [](auto& l) { return starts(l, "Move"); }), 20);

    d.model.monitors[0].active = 1;
    d.apply();
    const Lines sent = rig.ax->take();
    // 20 frames for 21-40 and 20 moves for 1-20. B's ten windows did not change and get nothing.
    ASSERT_EQ(sent.size(), 40u);
    const auto first_move =
        std::ranges::find_if(sent, [](auto& l) { return starts(l, "Move"); }) - sent.begin();
    EXPECT_EQ(first_move, 20) << "every SetFrame comes before the first Move";
    for (WindowId id = 1; id <= 40; ++id) {
        // The space at the end keeps "Move 1 " from matching "Move 10" as well.
        const auto prefix = fmt::format("{} {} ", id > 20 ? "SetFrame" : "Move", id);
        EXPECT_EQ(std::ranges::count_if(sent, [&](auto& l) { return starts(l, prefix); }), 1)
            << prefix;
    }
    // The parked windows keep the frame they had, to come back to.
    EXPECT_EQ(applied(1), Applied::parked({100, 100, 400, 300}));

    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{}) << "a second apply sends nothing";
}

TEST_F(Placement, ATileOnePointOffIsSentAgain) {
    d.apply();
    rig.ax->take();
    const Rect tile = applied(41)->rect;
    // One field is off by a single point in each case. The plan is compared exactly, unlike a
    // window's own report, where two points are let pass.
    for (const Rect off :
         {Rect{tile.x + 1, tile.y, tile.w, tile.h}, Rect{tile.x, tile.y - 1, tile.w, tile.h},
          Rect{tile.x, tile.y, tile.w + 1, tile.h}, Rect{tile.x, tile.y, tile.w, tile.h - 1}}) {
        // Pretends the window was placed and settled at the wrong frame, so that apply() has a
        // difference to find.
        d.windows.record(41).placement.applied = Applied::tiled(off);
        d.windows.record(41).placement.settled = off;
        d.apply();
        EXPECT_EQ(rig.ax->take(),
                  Lines{fmt::format("SetFrame 41 {},{} {}x{}", tile.x, tile.y, tile.w, tile.h)});
        EXPECT_FALSE(rig.record(41).placement.settled.has_value())
            << "a new frame forgets the settled one";
    }
}

TEST_F(Placement, AParkedWindowShownAsFloatingReturnsToItsFrame) {
    d.apply();
    d.model.monitors[0].active = 1; // 1-20 parked
    d.apply();
    rig.ax->take();

    // Window 1 becomes floating on the shown workspace 2, window 2 too, but 2 was parked
    // from a frame that is itself a parking spot (a previous run left it there).
    d.windows.record(2).placement.applied = Applied::parked({-699, 1079, 700, 500});
    // Removed and put back as floating. With no workspace named they land on the shown one, which
    // is now workspace 2.
    for (WindowId id : {1, 2}) {
        d.model.remove(id);
        d.model.put_back(id, 0, std::nullopt, true, {});
    }
    d.apply();
    const Lines sent = rig.ax->take();
    // Centred in A's work area (0, 30, 1920, 1050), halves rounded down.
    EXPECT_EQ(sent, (Lines{"SetFrame 1 100,100 400x300", "SetFrame 2 610,305 700x500"}));
    // The old frame stays on record after the request went out, until the window reports that it
    // has left its corner.
    EXPECT_EQ(rig.record(1).unparking.value(), (Rect{100, 100, 400, 300}));
    EXPECT_EQ(applied(1), Applied::shown());
    // Nothing has reported back yet, but the request must not be repeated.
    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{});
}

// A crash may leave windows of a shown workspace in a corner with nothing on file: the first
// placement brings them back, floating ones too.
TEST(ShownWindows, OneInACornerOrOffEveryDisplayComesBack) {
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    rig.set_displays({display_a, display_b});
    // At x -399 a window 400 wide shows one point on A, which is what a parked window looks like.
    // Window 2 lies normally on A, and window 3 is far outside both displays.
    rig.manage(1, 0, true, {-399, 1079, 400, 300});
    rig.manage(2, 0, true, {100, 100, 400, 300});
    rig.manage(3, 0, false, {-5000, 40, 400, 300});
    d.apply();
    // Window 3 is the only tile and gets the whole work area. Window 1 is centred in it: (1920 -
    // 400) / 2 = 760 and 30 + (1050 - 300) / 2 = 405. Window 2 is already in view, so nothing is
    // sent for it.
    EXPECT_EQ(rig.ax->take(), (Lines{"SetFrame 3 0,30 1920x1050", "SetFrame 1 760,405 400x300"}));
    EXPECT_TRUE(rig.record(1).unparking.has_value() && rig.record(3).unparking.has_value())
        << "on file until back";
    EXPECT_FALSE(rig.record(2).unparking.has_value());
    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{});
}

TEST(ParkedRecords, NoneOnFilePointsAtACornerOrAMissingDisplay) {
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    rig.set_displays({display_a, display_b});
    // Window 1 sits in A's parking corner (a crash left it there); 2 floats on A; 3 is on B.
    rig.manage(1, 0, false, {-399, 1079, 400, 300});
    rig.manage(2, 0, true, {100, 100, 400, 300});
    rig.manage(3, 1);
    const auto file = rig.dir.path() / "parked.json";
    // Waits until the file is written and then checks each record against the given displays. An
    // empty file fails too, as the loop would otherwise pass without checking anything.
    // ASSERT_TRUE leaves only the lambda, so the test itself goes on after such a failure.
    const auto records_show_on = [&](const std::vector<Rect>& displays) {
        ASSERT_TRUE(d.placer.parked.wait_written(std::chrono::seconds(5)));
        const auto records = store::read_parked(testing::read_file(file));
        ASSERT_TRUE(records && !records->empty());
        for (const Parked& p : *records)
            EXPECT_FALSE(park::is_parked(p.restore, displays)) << p.id;
    };
    d.apply();
    // Hides workspace 1, so windows 1 and 2 are parked and get their records.
    d.model.monitors[0].active = 1;
    d.apply();
    // The last known frame of window 1 is the corner itself. Recording that would bring the window
    // back to the corner, so a centred frame is recorded in its place.
    EXPECT_EQ(rig.record(1).placement.applied.value(), Applied::parked({760, 405, 400, 300}))
        << "centred on A";
    EXPECT_EQ(rig.record(2).placement.applied.value(), Applied::parked({100, 100, 400, 300}));
    records_show_on({display_a.rect, display_b.rect});

    // A goes: both windows were parked from frames on A.
    rig.platform.displays = {display_b};
    // Takes up the changed display list. The recorded frames, 760,405 and 100,100, lie left of B's
    // edge at x 1920, so they no longer serve and the records are checked against B alone.
    d.refresh_monitors();
    d.apply();
    records_show_on({display_b.rect});
}

TEST_F(Placement, AParkedWindowWhoseWorkspaceReturnsGoesStraightToItsTile) {
    d.apply();
    d.model.monitors[0].active = 1;
    d.apply();
    d.model.monitors[0].active = 0;
    // Drops the requests of the first two applies, so that the count below covers only the return.
    rig.ax->take();
    d.apply();
    const Lines sent = rig.ax->take();
    // One request is enough: the window goes from its corner to the tile without first going back
    // to 100,100.
    EXPECT_EQ(std::ranges::count_if(sent, [](auto& l) { return starts(l, "SetFrame 1 "); }), 1);
    EXPECT_EQ(applied(1)->kind, Applied::Kind::Tiled);
    EXPECT_EQ(rig.record(1).unparking.value(), applied(1)->rect) << "on file until it reports back";
}

// Reads parked.json as each move goes out: what a crash at that moment would leave.
class DiskWatchingLink final : public AxLink {
  public:
    explicit DiskWatchingLink(std::filesystem::path file) : file_(std::move(file)) {}
    // Per move: "Move 3 at 100,100 400x300 on file" or "Move 3 with no record".
    Lines seen;

    void send(ax::Request request) override {
        // Requests of another kind are passed over, since only a move takes a window to its
        // corner.
        const auto* move = std::get_if<ax::Request::Move>(&request.value);
        if (!move) return;
        // A file that can't be read counts as one without records, so the move is noted as having
        // none.
        const auto records =
            store::read_parked(testing::read_file(file_)).value_or(std::vector<Parked>{});
        const auto record = std::ranges::find(records, move->id, &Parked::id);
        if (record == records.end()) {
            seen.push_back(fmt::format("Move {} with no record", move->id));
            return;
        }
        const Rect r = record->restore;
        seen.push_back(fmt::format("Move {} at {},{} {}x{} on file", move->id, r.x, r.y, r.w, r.h));
    }
    void stop(std::chrono::milliseconds) override {}

  private:
    std::filesystem::path file_;
};

TEST_F(Placement, AParkedRecordIsOnFileBeforeItsMoveAndLeavesWhenTheWindowIsBack) {
    const auto file = rig.dir.path() / "parked.json";
    auto watching = std::make_unique<DiskWatchingLink>(file);
    // The reference is taken before the pointer is moved into the Daemon, which owns the link from
    // then on. It stays valid as long as d.ax is not replaced.
    const DiskWatchingLink& link = *watching;
    d.ax = std::move(watching);
    const auto all_on_file = [](WindowId from, WindowId to) {
        Lines lines;
        for (WindowId id = from; id <= to; ++id)
            lines.push_back(fmt::format("Move {} at 100,100 400x300 on file", id));
        return lines;
    };
    d.apply(); // parks workspace 2
    d.model.monitors[0].active = 1;
    d.apply(); // parks workspace 1
    // A copy, because the applies further down add more moves to the link's list.
    Lines seen = link.seen;
    // Sorted by number, not as text, which would put 10 before 2. Skipping the five characters of
    // "Move " leaves "12 at ...", and stoi stops at the space and gives 12.
    std::ranges::sort(seen, {}, [](const std::string& l) { return std::stoi(l.substr(5)); });
    Lines expected = all_on_file(1, 40);
    EXPECT_EQ(seen, expected);

    // Shown again: on file until each window reports back from its corner.
    d.model.monitors[0].active = 0;
    d.apply();
    const Rect tile = applied(1)->rect;
    // The corner where window 2 still sits. A report from there says nothing about its return, so
    // its record has to stay.
    const Point corner = d.placer.park_spot(2, 400).value();
    // Window 1 reports exactly the tile it was sent to, which ends its need for a record.
    d.windows.on_event(ax::Event{ax::Event::Placed{1, tile, tile}});
    d.windows.on_event(
        ax::Event{ax::Event::Placed{2, {corner.x, corner.y, 400, 300}, std::nullopt}});
    d.apply();
    ASSERT_TRUE(d.placer.parked.wait_written(std::chrono::seconds(5)));
    const auto records = store::read_parked(testing::read_file(file));
    ASSERT_TRUE(records);
    std::vector<WindowId> on_file;
    for (const Parked& p : *records)
        on_file.push_back(p.id);
    // A binary search needs sorted ids; the records are written in that order.
    EXPECT_FALSE(std::ranges::binary_search(on_file, 1));
    EXPECT_TRUE(std::ranges::binary_search(on_file, 2)) << "a report from its corner";
    // Windows 21-40 are parked again and 1-20 are on their way back, which makes 40, less window
    // 1.
    EXPECT_EQ(on_file.size(), 39u);
}

TEST_F(Placement, WindowsThatLeftThePlanLoseTheirEntryUnlessPaused) {
    d.apply();
    d.model.remove(41);
    // While the model is paused the plan says nothing about any window, so a window missing from
    // it must not be taken for one that left.
    d.model.paused = true;
    d.apply();
    EXPECT_TRUE(rig.record(41).placement.applied.has_value()) << "kept while the plan is inactive";
    d.model.paused = false;
    d.apply();
    EXPECT_FALSE(rig.record(41).placement.applied.has_value());
    // 50 windows less the one removed.
    EXPECT_EQ(rig.with(has_applied).size(), 49u);
}

TEST_F(Placement, AWindowNeverDescribedIsNotParkedUntilItIs) {
    // Without a known frame there would be nothing to put on record for the way back, so the
    // window must stay where it is.
    d.windows.edit(30, [](WindowRecord& r) { r.known.reset(); });
    d.apply();
    const auto moves_of_30 = [](const Lines& sent) {
        return std::ranges::count_if(sent, [](auto& l) { return starts(l, "Move 30 "); });
    };
    EXPECT_EQ(moves_of_30(rig.ax->take()), 0);
    // No entry is made for the skipped window; that is what lets the next apply() try again once
    // it is described.
    EXPECT_FALSE(applied(30));
    rig.describe(30, {100, 100, 400, 300});
    d.apply();
    EXPECT_EQ(moves_of_30(rig.ax->take()), 1);
}

TEST_F(Placement, ParkingSpotsKeepOnePointOnTheWindowsDisplay) {
    // A is left of B, so A's windows park bottom left, B's bottom right.
    EXPECT_EQ(d.placer.park_spot(1, 400), (Point{-399, 1079}));
    // For B the spot is at its right edge, 1920 + 1920 - 1 = 3839, and the width plays no part.
    EXPECT_EQ(d.placer.park_spot(41, 400), (Point{3839, 1079}));
    // A window the model does not hold parks on the primary display; no displays, no spot.
    EXPECT_EQ(d.placer.park_spot(999, 400), (Point{-399, 1079}));
    d.placer.repark(999);
    // The assumed width of 800 gives 0 - 800 + 1 = -799.
    EXPECT_EQ(rig.ax->take(), Lines{"Move 999 -799,1079"}) << "800 wide when never described";
    rig.set_displays({});
    EXPECT_EQ(d.placer.park_spot(1, 400), std::nullopt);
    // Without a display there is nothing to centre in, so the frame comes back unchanged.
    EXPECT_EQ(d.placer.restore_frame({5000, 5000, 10, 10}, 1), (Rect{5000, 5000, 10, 10}));
}

TEST_F(Placement, RestoreFramesOfExtremeSizesStayInsideTheWorkArea) {
    // A frame that is not in view is cut to the work area's size and then centred. The third case
    // is cut to the whole area; the fourth lands at (1920 - 10) / 2 = 955 and 30 + (1050 - 10) / 2
    // = 550. In the third case x + w does not fit in an int32_t, so the edges can't be summed in
    // that type.
    const struct {
        Rect saved;
        Rect back;
    } cases[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},   // not parked: unchanged
        {{-399, 1079, 400, 300}, {760, 405, 400, 300}}, // parked bottom left
        {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {0, 30, 1920, 1050}},
        {{INT32_MIN, INT32_MIN, 10, 10}, {955, 550, 10, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.placer.restore_frame(c.saved, 1), c.back) << c.saved.x;
}

TEST_F(Placement, FocusIsAskedOnceAndAgainOnlyForAMaximisedWindow) {
    d.model.focus_window(41);
    d.focus.want();
    d.apply();
    Lines sent = rig.ax->take();
    // The focus goes out last, after the placements of the same apply().
    EXPECT_EQ(sent.back(), "Focus 41");
    EXPECT_EQ(d.focus.asked(), 41);
    EXPECT_FALSE(d.focus.wanted());

    // Window 41 was already asked for, so wanting the focus again sends nothing.
    d.focus.want();
    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{});

    // The flag alone changes the plan: the next apply() sends the larger frame and asks for the
    // focus again, although 41 was the last window asked.
    d.windows.record(41).placement.maximized = true;
    d.focus.want();
    d.apply();
    // Laid over B's whole work area, then focused again.
    EXPECT_EQ(rig.ax->take(), (Lines{"SetFrame 41 1920,0 1920x1080", "Focus 41"}));
}

TEST_F(Placement, AMaximisedWindowOffTheModelsDisplaysCoversThePrimaryWorkArea) {
    // Described but never put in the model, so no display can be looked up for the window.
    rig.describe(77, {0, 0, 10, 10});
    d.windows.record(77).placement.maximized = true;
    // The tile passed in is overruled, because the record says the window is maximised.
    d.placer.place(77, Target::tile({5, 5, 50, 50}));
    EXPECT_EQ(rig.ax->take(), Lines{"SetFrame 77 0,30 1920x1050"});
}

TEST_F(Placement, ThePointerFollowsTheFocusOnlyToATile) {
    rig.daemon->config.general.mouse_follows_focus = true;
    d.apply();
    d.windows.record(41).placement.applied = Applied::tiled({100, 50, 801, 601});
    d.model.focus_window(41);
    d.focus.want();
    // Keep the odd tile: the plan would replace it, so place() must see it unchanged.
    d.drag.begin(41, std::nullopt);
    d.apply();
    // The middle of the tile, halves rounded down: 100 + 801 / 2 = 500 and 50 + 601 / 2 = 350.
    EXPECT_EQ(rig.platform.warps, (std::vector<Point>{{500, 350}}));

    d.focus.want();
    d.apply();
    EXPECT_EQ(rig.platform.warps.size(), 1u) << "no warp when the focus did not change";
}

TEST_F(Placement, NoFocusedWindowActivatesOurselvesOnce) {
    // Another window is reported to hold the focus first, so there is a keyboard to take away.
    d.focus.reported(5, rig.platform.now());
    d.model.monitors[1].workspaces[0].focused.reset();
    d.model.focused = 1;
    for (WindowId id = 41; id <= 50; ++id)
        d.model.remove(id);
    // Set once more after the removals, so the test does not depend on where they leave the focus.
    d.model.focused = 1;
    // The second round finds the keyboard already taken and must not activate us again.
    for (int i = 0; i < 2; ++i) {
        d.focus.want();
        d.apply();
    }
    EXPECT_EQ(rig.platform.activations, 1);
    EXPECT_EQ(d.focus.asked(), std::nullopt);
}

// The window server gave window 41 the keyboard, and its application is too slow to say so
// before the switch to an empty workspace, which must take the keyboard from it all the same:
// else the keyboard stays behind and its late report brings the workspace left back.
TEST_F(Placement, AWindowTheWindowServerHandedTheKeyboardLosesItToAnEmptyWorkspace) {
    // With this set the window is chosen through the platform, and no Focus request goes to the
    // application.
    rig.platform.keyboard_on_nothing = true;
    d.model.focus_window(41);
    d.apply();
    ASSERT_EQ(rig.platform.chosen, 41);
    // The choice is noted as if it had been asked for. The switch below relies on that note to
    // know there is a window to take the keyboard from.
    EXPECT_EQ(d.focus.asked(), 41);
    const Lines sent = rig.ax->take();
    EXPECT_TRUE(std::ranges::none_of(sent, [](const auto& l) { return starts(l, "Focus"); }))
        << "nothing to ask of what the window server did";

    rig.platform.pointer_at = Point{2000, 500};
    // No window was put on a third workspace, so the switch leaves nothing to focus.
    ASSERT_TRUE(d.run(*Command::from_str("workspace 3")));
    d.apply();
    EXPECT_EQ(rig.platform.activations, 1);
    EXPECT_EQ(d.focus.asked(), std::nullopt);
}

TEST_F(Placement, SubscribersShareOneTextPublishedOnlyOnChange) {
    std::vector<std::shared_ptr<slot::Slot>> slots;
    for (int i = 0; i < 3; ++i)
        slots.push_back(std::make_shared<slot::Slot>());
    for (const auto& s : slots)
        d.subscriptions.add(s);
    d.apply();
    const auto first = slots[0]->next();
    ASSERT_TRUE(first);
    // These compare pointers, not contents: the slots hold the very same text, which is built
    // once.
    EXPECT_EQ(slots[1]->next(), first);
    EXPECT_EQ(slots[2]->next(), first);

    d.apply();
    // Closed before it is read, so that next() answers with null if the second apply() published
    // nothing.
    slots[0]->close();
    EXPECT_EQ(slots[0]->next(), nullptr) << "nothing changed, nothing published";

    d.model.monitors[0].active = 2;
    d.apply();
    const auto second = slots[1]->next();
    ASSERT_TRUE(second);
    // Compares the texts themselves, since two publications would differ as pointers in any case.
    EXPECT_NE(*second, *first);
    EXPECT_EQ(d.subscriptions.size(), 2u) << "the closed slot is dropped";

    for (auto& s : slots)
        s->close();
    d.apply();
    // With no subscriber left the last text is forgotten. Otherwise the unchanged state would look
    // already published and the newcomer below would get nothing.
    EXPECT_EQ(d.subscriptions.last(), nullptr);
    auto again = std::make_shared<slot::Slot>();
    d.subscriptions.add(again);
    d.apply();
    EXPECT_EQ(*again->next(), *second) << "a returning subscriber gets the unchanged state";
}

TEST_F(Placement, AfterPowerOffNothingIsPlacedSavedOrPublished) {
    auto subscriber = std::make_shared<slot::Slot>();
    d.subscriptions.add(subscriber);
    // Set before the first apply(), so whatever turned up below would have been made after
    // power-off.
    d.session.power_off_at = rig.platform.now();
    d.focus.want();
    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{});
    EXPECT_TRUE(rig.with(has_applied).empty());
    subscriber->close();
    EXPECT_EQ(subscriber->next(), nullptr);
    // Closing the store first lets a pending write finish, so that a missing file really means
    // nothing was saved.
    d.placer.layout.close();
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "layout.json"));
}

TEST_F(Placement, StoresHoldTheParkedFramesAndAssignmentsWithProcessIds) {
    d.apply();
    // Window 60 is not in the model but is away with a frame of its own. It gets a parked record
    // too, with process id 0 because it was never described.
    d.windows.record(60).away = Away{Home{"A", 1}, false, Rect{1, 2, 3, 4}, std::nullopt};
    d.apply();
    // The files are read only after both stores are closed, when their writes are done.
    d.placer.parked.close();
    d.placer.layout.close();
    const auto parked = store::read_parked(testing::read_file(rig.dir.path() / "parked.json"));
    ASSERT_TRUE(parked);
    // Windows 21-40 on the hidden workspace, and window 60.
    ASSERT_EQ(parked->size(), 21u);
    EXPECT_TRUE(std::ranges::is_sorted(*parked, {}, &Parked::id));
    EXPECT_EQ(parked->front(), (Parked{21, 100, {100, 100, 400, 300}, false}));
    EXPECT_EQ(parked->back(), (Parked{60, 0, {1, 2, 3, 4}, false}));
    const auto layout = store::read_assignments(testing::read_file(rig.dir.path() / "layout.json"));
    ASSERT_TRUE(layout);
    // Only windows of the model have an assignment, so window 60 is not counted.
    EXPECT_EQ(layout->size(), 50u);
    EXPECT_EQ(layout->front().pid, 100u);
}

TEST_F(Placement, ProblemsInOrderWithTheMissingPermission) {
    d.session.config_problem = "reload failed";
    d.bound.problems = {"hotkey one", "hotkey two"};
    d.session.bar_problem = "bar keeps exiting";
    d.switcher.warn("switcher said");
    // Set before the missing permission but listed after it: the order goes by the kind of
    // problem, not by when it arose.
    d.windows.not_answering[42] = {"Slowpoke", rig.platform.now()};
    rig.platform.untrusted_reason = "couldn't open the X display :9";
    d.session.update->set("0.4.0");
    const StateView view = d.state_view();
    EXPECT_EQ(view.problems,
              (std::vector<std::string>{
                  "reload failed", "hotkey one", "hotkey two", "bar keeps exiting", "switcher said",
                  "pallwick can't move windows: couldn't open the X display :9",
                  "Slowpoke isn't responding, so its windows are left where they are for now"}));
    EXPECT_EQ(view.update, "0.4.0");
    rig.platform.untrusted_reason.reset();
    // Seven problems less the permission. No apply() ran in between, so the view can't be working
    // from a stored answer.
    EXPECT_EQ(d.state_view().problems.size(), 6u) << "trust is asked on every call";
}

TEST_F(Placement, ExtremeFramesAndUnknownWindowsChangeNothing) {
    d.apply();
    rig.ax->take();
    const auto before = rig.with(has_applied);
    EXPECT_FALSE(d.windows.on_frame(12345, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
    d.placer.repark(12345);
    // A window the model does not know is still sent to a corner when asked, with one move and no
    // entry of its own.
    EXPECT_EQ(rig.ax->take().size(), 1u);
    // The edges of this frame overflow an int32_t when summed. The switch there and back takes the
    // window through showing and parking with it.
    rig.describe(21, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX});
    d.model.monitors[0].active = 1;
    d.apply();
    d.model.monitors[0].active = 0;
    d.apply();
    EXPECT_TRUE(rig.record(21).placement.applied.has_value());
    // The same windows have an entry as before, so the unknown id did not gain one.
    EXPECT_EQ(rig.with(has_applied), before);
}

} // namespace
} // namespace pallwick::mac::daemon
