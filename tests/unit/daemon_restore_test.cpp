// Putting back what the last run left, on fakes with real store files: parked windows sent
// back and kept on file until they answer, layout homes, the order of managing, bad files.
#include "app/daemon/daemon.hpp"
#include "app/daemon/restore.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using testing::LogCapture;
using Lines = std::vector<std::string>;

// Runs a daemon on fakes against parked.json and layout.json files in its temporary directory,
// then checks what restore() made of them: the requests the fake ax collected, the captured log
// lines, and the daemon's records and model. Tests that use the files write them before calling
// restore(), which takes the start's list of events, chiefly the windows found open. Requests and
// records can be checked straight after it; the parked file is read back only after apply() and
// after the parked store is closed. The last test calls manage_order() alone.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
// B begins at x 1920, exactly where A ends. Its work area is its whole frame while A's starts at y
// 30, so a window centred on one display gets a different y on the other.
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

// The default frame starts 20 points inside A's bottom right corner and runs on into B: 20x20
// points show on A and 380x20 on B. A test that passes no frame therefore starts with a window
// almost out of sight.
ax::Event described(WindowId id, ax::Pid pid, Rect frame = {1900, 1060, 400, 300},
                    std::string exe = "app") {
    WindowFacts facts;
    facts.exe = std::move(exe);
    return ax::Event{ax::Event::Described{facts, id, frame, pid}};
}

rules::Rule ignore_rule() {
    rules::Rule rule;
    rule.exe = "ignored";
    rule.action = rules::RuleAction::ignore;
    return rule;
}

// In fmt, doubled braces print as single ones, so only the six bare pairs take arguments: id, pid
// and the four numbers of the frame.
std::string parked_record(WindowId id, uint32_t pid, Rect r) {
    return fmt::format(
        R"({{"id":{},"pid":{},"restore":{{"x":{},"y":{},"w":{},"h":{}}},"hidden":false}})", id, pid,
        r.x, r.y, r.w, r.h);
}

// Three windows parked by a crashed run; a fourth id now belongs to another process and a
// fifth is gone. Each record stays on file until its window answers.
TEST(Restore, ParkedWindowsComeBackAndLeaveTheFileOnlyWhenTheyAnswer) {
    // The answers are replayed after restore(); left holds the ids expected to remain on file
    // afterwards.
    struct Case {
        std::vector<ax::Event> answers;
        std::vector<WindowId> left;
    };
    const Rect r1{10, 40, 800, 600}, r2{200, 100, 640, 480}, r3{2000, 50, 900, 700};
    const std::vector<Case> cases{
        {{}, {1, 2, 3}},
        {{{ax::Event::Placed{1, r1, r1}}, {ax::Event::Gone{3}}}, {2}},
        {{{ax::Event::Placed{1, r1, r1}}, {ax::Event::Placed{2, r2, r2}}, {ax::Event::Gone{3}}},
         {}},
    };
    for (const Case& c : cases) {
        DaemonRig rig;
        Daemon& d = *rig.daemon;
        rig.set_displays({display_a, display_b});
        const LogCapture log("pallwick_app::mac::daemon");
        // The records are not in id order: the requests are expected in the file's order, 2, 1, 3,
        // while the ids read back later are 1, 2, 3. Record 4 says pid 100 but window 4 is
        // reported with 555, and window 5 is not reported at all, so neither gets a request.
        testing::write_file(rig.dir.path() / "parked.json",
                            fmt::format("[{},{},{},{},{}]", parked_record(2, 100, r2),
                                        parked_record(1, 100, r1), parked_record(3, 100, r3),
                                        parked_record(4, 100, r3), parked_record(5, 100, r3)));
        d.restore({described(1, 100), described(2, 100), described(3, 100), described(4, 555)});
        EXPECT_EQ(rig.ax->take(), (Lines{"SetFrame 2 200,100 640x480", "SetFrame 1 10,40 800x600",
                                         "SetFrame 3 2000,50 900x700"}));
        // Window 3 was described at the default frame. Finding r3 here shows that restore()
        // replaces the known frame at once, before the window has answered.
        EXPECT_EQ(rig.record(3).known.value().frame, r3) << "sorted by the frame it comes back to";
        EXPECT_EQ(log.lines(), Lines{"warning put back 3 windows the last run left parked"});

        // Placed and Gone both settle a record: with Placed for 1 and Gone for 3, only 2 stays on
        // file.
        for (const ax::Event& answer : c.answers)
            d.windows.on_event(answer);
        d.apply();
        d.placer.parked.close();
        const auto path = rig.dir.path() / "parked.json";
        std::vector<WindowId> left;
        // A missing file counts as no records, so the case where every window answered passes
        // whether the store leaves an empty list or no file.
        if (std::filesystem::exists(path)) {
            const auto records = store::read_parked(testing::read_file(path));
            for (const Parked& p : records.value())
                left.push_back(p.id);
        }
        EXPECT_EQ(left, c.left) << c.answers.size() << " answers";
    }
}

// A crash may leave records whose frame to come back to is itself a corner, or a display
// gone since: such a window comes back on its home display instead.
TEST(Restore, SavedFramesThatShowNowhereComeBackOnTheWindowsDisplay) {
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    rig.set_displays({display_a, display_b});
    const Rect good{200, 100, 640, 480};
    // Record 1's frame starts at (3839, 1079), the last point of B, so a single point of it would
    // show; record 2's lies beyond both displays. Both windows keep their size and only change
    // position, while record 3's frame is used as it stands.
    testing::write_file(rig.dir.path() / "parked.json",
                        fmt::format("[{},{},{}]", parked_record(1, 100, {3839, 1079, 400, 300}),
                                    parked_record(2, 100, {9000, 9000, 640, 480}),
                                    parked_record(3, 100, good)));
    testing::write_file(rig.dir.path() / "layout.json",
                        R"([{"id":1,"pid":100,"monitor":"B","workspace":0,"floating":true}])");
    // The new positions centre the window in the work area. For 1 on B, x is 1920 + (1920 - 400) /
    // 2 = 2680 and y is (1080 - 300) / 2 = 390. For 2 on A, x is (1920 - 640) / 2 = 640 and y is
    // 30 + (1050 - 480) / 2 = 315.
    d.restore({described(1, 100), described(2, 100), described(3, 100)});
    // 1 in B's work area (1920, 0, 1920, 1080), where the last run had it; 2, with no home, in
    // the primary display's (0, 30, 1920, 1050).
    EXPECT_EQ(rig.ax->take(), (Lines{"SetFrame 1 2680,390 400x300", "SetFrame 2 640,315 640x480",
                                     "SetFrame 3 200,100 640x480"}));
    EXPECT_EQ(d.model.locate(1), (Place{1, 0}));
    d.apply();
    d.placer.parked.close();
    const auto records = store::read_parked(testing::read_file(rig.dir.path() / "parked.json"));
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<Parked>{{1, 100, {2680, 390, 400, 300}, false},
                                             {2, 100, {640, 315, 640, 480}, false},
                                             {3, 100, good, false}}))
        << "kept on file as sent, until each reports back";
}

// Each text goes into both files, and neither may lead to a request, a log line or a layout home.
// Two of them are well-formed apart from a number out of range: 1e400 is too large for a double,
// and the long id does not fit in 64 bits.
TEST(Restore, DamagedStoreFilesReadAsEmptyOrInPartSilently) {
    const std::string good = parked_record(1, 100, {10, 40, 800, 600});
    const std::vector<std::string> texts{
        "",
        "not json",
        "{}",
        R"([{"id":"1","pid":100}])",
        R"([{"id":1,"pid":1e400,"restore":{"x":0,"y":0,"w":1,"h":1},"hidden":false}])",
        R"([{"id":99999999999999999999999,"pid":100,"restore":{"x":0,"y":0,"w":1,"h":1},"hidden":false}])",
        "\xff\xfe[]",
    };
    for (const std::string& text : texts) {
        DaemonRig rig;
        const LogCapture log("pallwick_app::mac::daemon");
        testing::write_file(rig.dir.path() / "parked.json", text);
        testing::write_file(rig.dir.path() / "layout.json", text);
        rig.daemon->restore({described(1, 100)});
        EXPECT_EQ(rig.ax->take(), Lines{}) << text;
        EXPECT_EQ(log.lines(), Lines{}) << text;
        EXPECT_TRUE(
            rig.with([](const WindowRecord& r) { return r.layout_home.has_value(); }).empty())
            << text;
    }

    DaemonRig rig;
    const LogCapture log("pallwick_app::mac::daemon");
    testing::write_file(rig.dir.path() / "parked.json", fmt::format("[{},{}]", good, good));
    rig.daemon->restore({described(1, 100)});
    EXPECT_EQ(rig.ax->take(), Lines{"SetFrame 1 10,40 800x600"}) << "a repeated id is sent once";
    // The log counts windows sent, not records read: two records for window 1 give "put back 1".
    EXPECT_EQ(log.lines(), Lines{"warning put back 1 windows the last run left parked"});
}

// A window found at the start is no new window: a floating one that asked for no position
// stays where it is.
TEST(Restore, AnUnplacedWindowFoundAtTheStartStaysWhereItIs) {
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    rig.set_displays({display_a});
    WindowFacts alert;
    alert.exe = "app";
    alert.kind = WindowKind::dialog;
    alert.unplaced = true;
    // The alert's frame starts at y 0, above A's work area, which starts at y 30. Even so apply()
    // must send nothing for it.
    d.restore({ax::Event{ax::Event::Described{alert, 1, {0, 0, 300, 200}, 100}}});
    ASSERT_TRUE(d.model.is_floating(1));
    d.apply();
    EXPECT_EQ(rig.ax->take(), Lines{});
}

// A home is kept only if both id and pid match an open window. Of the four records, 3 is applied
// at once, 1 is held because a rule ignores its window, 2 is dropped because its pid is now 555,
// and 7 has no window.
TEST(Restore, LayoutHomesForTheSameProcessesAndTheRestoreTimer) {
    config::Config config;
    config.rules.push_back(ignore_rule());
    DaemonRig rig(config);
    Daemon& d = *rig.daemon;
    rig.set_displays({display_a, display_b});
    testing::write_file(rig.dir.path() / "layout.json",
                        R"([{"id":1,"pid":100,"monitor":"B","workspace":1,"floating":true},)"
                        R"({"id":2,"pid":100,"monitor":"B","workspace":0,"floating":false},)"
                        R"({"id":3,"pid":100,"monitor":"B","workspace":2,"floating":false},)"
                        R"({"id":7,"pid":100,"monitor":"A","workspace":0,"floating":false}])");
    // This mark and the timer below stand for a window that was still settling when restore()
    // began. Both must be gone afterwards, with only the restore timer expected to run.
    d.windows.record(1).placement.settling = true;
    rig.platform.start_timer(timer_id::new_windows, 500, false);
    const LogCapture log("pallwick_app::mac::daemon");

    // Window 4 closed while the start listed the windows.
    d.restore({described(1, 100, {}, "ignored"), described(2, 555), described(3, 100),
               described(4, 100), ax::Event{ax::Event::Gone{4}}});
    EXPECT_EQ(d.model.locate(3), (Place{1, 2})) << "back where the last run had it";
    // Window 2 has the default frame: its corner (1900, 1060) is on A though more of it shows on
    // B, and A is what is expected.
    EXPECT_EQ(d.model.locate(2), (Place{0, 0})) << "by its frame";
    EXPECT_FALSE(d.model.manages(4)) << "the set-aside event was handled after managing";
    // Only window 3 counts: 1 is not managed, 2 lost its home, and 4 had none on file.
    EXPECT_EQ(log.lines(), Lines{"info put 1 windows back where the last run had them"});
    EXPECT_EQ(rig.record(1).layout_home.value().monitor, "B")
        << "kept for when the window is managed";
    EXPECT_EQ(rig.record(1).layout_home.value().workspace, 1u);
    EXPECT_TRUE(rig.record(1).layout_home.value().floating);
    EXPECT_FALSE(rig.record(2).layout_home.has_value()) << "its application started again";
    EXPECT_FALSE(rig.record(7).layout_home.has_value()) << "not open";
    EXPECT_TRUE(rig.with([](const WindowRecord& r) { return r.placement.settling; }).empty());
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::new_windows));
    EXPECT_EQ(rig.platform.timers.at(timer_id::restore), (std::pair{5000u, false}));
}

// The last run had windows on workspaces 2 and 3 of a display that is gone now (a split
// undone): they keep those workspaces on the display their frames are on, and go home when
// their display comes back.
TEST(Restore, HomesOnAnAbsentDisplayKeepTheirWorkspaceNumbers) {
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    rig.set_displays({display_a});
    testing::write_file(rig.dir.path() / "layout.json",
                        R"([{"id":1,"pid":100,"monitor":"B","workspace":1,"floating":false},)"
                        R"({"id":2,"pid":100,"monitor":"B","workspace":2,"floating":false}])");
    const Rect on_a{100, 100, 400, 300};
    d.restore({described(1, 100, on_a), described(2, 100, on_a)});
    EXPECT_EQ(d.model.locate(1), (Place{0, 1}));
    EXPECT_EQ(d.model.locate(2), (Place{0, 2}));

    // No second restore() follows: refresh_monitors() alone must move both windows to B, so their
    // homes have to outlast the first placement on A.
    rig.platform.displays = {display_a, display_b};
    d.refresh_monitors();
    EXPECT_EQ(d.model.locate(1), (Place{1, 1}));
    EXPECT_EQ(d.model.locate(2), (Place{1, 2}));
}

// Windows with a place in the listing come first, by that place, whichever display they are on: 14
// is on B yet precedes all the unlisted windows of A. The rest go by display, then x, then y, then
// id. The input is an unordered map, so the order can come only from these keys.
TEST(ManageOrder, LayoutFirstThenDisplayByDisplayLeftToRight) {
    DaemonRig rig;
    rig.set_displays({display_a, display_b});
    const std::vector<rules::Rule> rules{ignore_rule()};
    std::unordered_map<WindowId, Known> known;
    const auto add = [&](WindowId id, Rect frame, std::string exe = "app") {
        Known k;
        k.facts.exe = std::move(exe);
        k.frame = frame;
        known.emplace(id, k);
    };
    add(10, {2000, 50, 400, 300}); // on B
    add(11, {100, 500, 400, 300}); // A, lower
    add(12, {100, 100, 400, 300}); // A
    add(13, {100, 100, 400, 300}); // A, same place: by id
    add(14, {2000, 0, 10, 10});    // listed second
    add(15, {0, 0, 10, 10});       // listed first
    add(16, {0, 0, 10, 10}, "ignored");
    add(17, {50, 900, 400, 300}); // A, left of the others
    // Window 16 is listed too, but the ignore rule matches its exe, so it must be left out of the
    // result.
    const std::unordered_map<WindowId, uint32_t> listed{{14, 1}, {15, 0}, {16, 2}};
    EXPECT_EQ(manage_order(known, listed, rig.daemon->model, rules),
              (std::vector<WindowId>{15, 14, 17, 12, 13, 11, 10}));
}

} // namespace
} // namespace pallwick::mac::daemon
