/*
 * Drives the code behind the accessibility thread against a fake accessibility interface and
 * compares the events it sends, written as short texts. The first tests call Thread::pass on the
 * test's own thread: posted notes are delivered, queued requests are handled, and the events are
 * then drained, with time moved by the fake. They usually begin with start(), whose events are
 * dropped so that only later ones are compared. The last group spawns a real thread through Ax and
 * checks its start, its stop and what happens when its handle is dropped, with real time-outs.
 */
#include "app/ax/ax.hpp"
#include "app/client/logging.hpp"
#include "platform/ax_names.hpp"
#include "tests/support/ax/fake_ax.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace pallwick;
using namespace pallwick::mac::ax;
using pallwick::testing::event_text;
using pallwick::testing::FakeAx;
using Strings = std::vector<std::string>;

namespace {

// These ids appear in the expected texts, as in "Busy Editor 100".
constexpr Pid editor = 100;
constexpr Pid term = 200;

// Bundle and path follow from the name: "Editor" gives org.Editor and /apps/Editor, which the
// WindowFacts test relies on.
mac::apps::RunningApp app(Pid pid, std::string name, bool hidden = false) {
    return mac::apps::RunningApp{name, "org." + name, "/apps/" + name, pid, hidden};
}

// Leaves the size at the fake's default, which is the 400x300 in the expected texts.
FakeAx::Window window(Pid pid, double x, double y, std::string title) {
    FakeAx::Window w;
    w.pid = pid;
    w.x = x;
    w.y = y;
    w.title = std::move(title);
    return w;
}

Element win(uint32_t xid) {
    return Element::of_window(xid);
}

// The lines the accessibility thread logs while it lives.
struct LogLines {
    // Loggers are shared by name, so this is the one the tested code writes to; whatever is
    // changed on it must be undone.
    std::shared_ptr<spdlog::logger> log = logging::logger("pallwick_app::mac::ax");
    // Keeps the latest 64 lines.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Read before the constructor's body changes the level, so that the destructor can put it
    // back. It needs `log`, which must stay declared above it.
    spdlog::level::level_enum level = log->level();

    explicit LogLines(spdlog::level::level_enum from = spdlog::level::info) {
        // Message text alone, with an empty line ending, so that lines compare equal to plain
        // strings.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%v", spdlog::pattern_time_type::local, std::string()));
        // spdlog does not lock a logger's list of sinks. It may change here because these tests
        // run the passes on their own thread, so nothing logs at the same time.
        log->sinks().push_back(sink);
        log->set_level(from);
    }
    ~LogLines() {
        std::erase(log->sinks(), sink);
        log->set_level(level);
    }
    Strings lines() const { return sink->last_formatted(); }
};

// Two applications: the editor with windows 3 and 7 (focused, frontmost), the terminal with 9.
struct AxThread : ::testing::Test {
    FakeAx fake;
    std::pair<Sender<Event>, Receiver<Event>> events = make_channel<Event>();
    std::pair<Sender<Request>, Receiver<Request>> requests = make_channel<Request>();
    int wakes = 0;
    // Declared after the fake and the channels, so it is destroyed before them.
    std::unique_ptr<Thread> thread;

    void SetUp() override {
        fake.set_apps({app(editor, "Editor"), app(term, "Term")}, editor);
        fake.add_window(7, window(editor, 10, 20, "one"));
        // Added after 7 but expected before it: a scan reports windows by id, not in the order
        // they were added.
        fake.add_window(3, window(editor, 500, 20, "two"));
        fake.add_window(9, window(term, 0, 400, "shell"));
        fake.set_focused(editor, 7);
        thread = std::make_unique<Thread>(fake, events.first, [this] { ++wakes; });
    }

    // Only queues the request; nothing is handled until the next pass.
    void send(Request request) { requests.first.send(std::move(request)); }

    // One pass: the notifications posted so far, then the queued requests.
    Strings pass() {
        fake.deliver();
        // Thread::pass gives false when the thread should end, after a Stop or once no request
        // sender is left.
        ended = !thread->pass(requests.second);
        return drain();
    }

    // Need not wait, because the pass that sent the events ran on this same thread.
    Strings drain() {
        Strings out;
        while (auto event = events.second.try_recv())
            out.push_back(event_text(*event));
        return out;
    }

    // Refresh{true} also scans the windows, which makes them known to the thread; requests for
    // unknown windows are ignored. Tests that don't look at the result call it for that effect.
    Strings start() {
        send(Request{Request::Refresh{true}});
        send(Request{Request::Sync{1}});
        return pass();
    }

    bool ended = false;
};

// A first scan gives the applications, then the windows, then the focus. The answer to Sync comes
// last, after everything queued before it. Six events cause one wake.
TEST_F(AxThread, StartReportsAppsWindowsFocusThenSynced) {
    EXPECT_EQ(start(),
              (Strings{"Apps 100,200", "Described 3 500,20 400x300 pid 100 'two'",
                       "Described 7 10,20 400x300 pid 100 'one'",
                       "Described 9 0,400 400x300 pid 200 'shell'", "Focused 100 7", "Synced 1"}));
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(ended);
}

// Every window request: its answer on success, and silence for a window the thread never
// saw or whose application is busy; -25202 forgets the window, -25204 marks it busy.
struct RequestCase {
    const char* name;
    Request request;
    // The attribute whose failure makes the whole request fail.
    std::string_view failing_attribute;
    // Empty for requests that have no answer of their own; their effect shows up later through
    // notes.
    Strings success;
};

// Placed gives the frame read back and, for SetFrame, the frame asked for as well. Verify reports
// the actual and the expected frame side by side and leaves the window where it is.
const std::vector<RequestCase> request_cases{
    {"SetFrame",
     Request{Request::SetFrame{7, {1, 2, 300, 200}}},
     platform::ax::attribute::position,
     {"Placed 7 1,2 300x200 asked 1,2 300x200"}},
    {"Move",
     Request{Request::Move{7, 5, 6}},
     platform::ax::attribute::position,
     {"Placed 7 5,6 400x300"}},
    {"Focus", Request{Request::Focus{7}}, platform::ax::attribute::main, {}},
    {"Show", Request{Request::Show{7}}, platform::ax::attribute::minimized, {}},
    {"Close", Request{Request::Close{7}}, platform::ax::attribute::close_button, {}},
    {"Minimize", Request{Request::Minimize{7}}, platform::ax::attribute::minimized, {}},
    {"Describe",
     Request{Request::Describe{7}},
     platform::ax::attribute::position,
     {"Described 7 10,20 400x300 pid 100 'one'"}},
    {"Verify",
     Request{Request::Verify{7, {0, 0, 1, 1}}},
     platform::ax::attribute::size,
     {"Verified 7 10,20 400x300 expected 0,0 1x1"}},
};

Request for_window(Request request, WindowId id) {
    std::visit(
        [&](auto& r) {
            // Lets the visitor compile for request kinds without an id, which pass through
            // unchanged.
            if constexpr (requires { r.id; }) r.id = id;
        },
        request.value);
    return request;
}

// A fresh world per case: the editor (100) with window 7 at 10,20 400x300, watched.
struct World {
    FakeAx fake;
    std::pair<Sender<Event>, Receiver<Event>> events = make_channel<Event>();
    std::pair<Sender<Request>, Receiver<Request>> requests = make_channel<Request>();
    Thread thread{fake, events.first, [] {}};

    World() {
        fake.set_apps({app(editor, "Editor")}, 0);
        fake.add_window(7, window(editor, 10, 20, "one"));
        // Makes window 7 known. The events of this first scan are dropped here, so a test sees
        // those of its own requests alone.
        run(Request{Request::Refresh{true}});
    }

    // The counterpart of AxThread::pass for a single request; it does not tell whether the thread
    // should end.
    Strings run(Request request) {
        requests.first.send(std::move(request));
        fake.deliver();
        thread.pass(requests.second);
        Strings out;
        while (auto e = events.second.try_recv())
            out.push_back(event_text(*e));
        return out;
    }
};

TEST(AxRequests, Outcomes) {
    for (const auto& c : request_cases) {
        SCOPED_TRACE(c.name);
        World world;
        // The unknown window comes first: the request must neither answer nor touch window 7, or
        // the success expected next would differ.
        EXPECT_EQ(world.run(for_window(c.request, 12345)), Strings{}) << "a window never seen";
        EXPECT_EQ(world.run(c.request), c.success);
    }
}

TEST(AxRequests, ErrorMapping) {
    for (const auto& c : request_cases) {
        SCOPED_TRACE(c.name);
        World world;
        // The last argument limits the failure to one call. The second run would therefore succeed
        // if it reached the window, so its silence shows that the busy mark held it back.
        world.fake.fail(win(7), c.failing_attribute, platform::ax::cannot_complete, 1);
        EXPECT_EQ(world.run(c.request), Strings{"Busy Editor 100"});
        EXPECT_EQ(world.run(c.request), Strings{}) << "skipped while busy";
        world.fake.advance(3s);
        EXPECT_EQ(world.run(c.request), c.success) << "the mark ends after 3 s";
    }
    for (const auto& c : request_cases) {
        SCOPED_TRACE(c.name);
        World world;
        // Fails once here too. The fake still has window 7 afterwards, so the silence of Describe
        // shows that the thread itself has dropped the window.
        world.fake.fail(win(7), c.failing_attribute, platform::ax::invalid_element, 1);
        EXPECT_EQ(world.run(c.request), Strings{"Gone 7"});
        EXPECT_EQ(world.run(Request{Request::Describe{7}}), Strings{}) << "forgotten";
    }
}

TEST_F(AxThread, OtherErrorsAreSilent) {
    start();
    // Given without a count, so it keeps failing. This code is neither of the two that mark an
    // application busy or forget a window, so no event follows, not even Placed.
    fake.fail(win(7), platform::ax::attribute::position, platform::ax::attribute_unsupported);
    fake.clear_calls();
    send(Request{Request::SetFrame{7, {1, 2, 300, 200}}});
    EXPECT_EQ(pass(), Strings{});
    EXPECT_EQ(fake.calls(), (Strings{"set AXSize 7 300x200", "set AXPosition 7 1,2"}))
        << "a refused position leaves the size alone afterwards";
}

TEST_F(AxThread, SetFrameSetsSizePositionSizeThenReadsBack) {
    start();
    fake.clear_calls();
    send(Request{Request::SetFrame{3, {0, 0, 640, 480}}});
    // The first frame is the one read back and the second the one asked for. The fake's log lists
    // the changes made, not the reads, so reading back shows up only in this event.
    EXPECT_EQ(pass(), Strings{"Placed 3 0,0 640x480 asked 0,0 640x480"});
    EXPECT_EQ(fake.calls(),
              (Strings{"set AXSize 3 640x480", "set AXPosition 3 0,0", "set AXSize 3 640x480"}));
}

TEST_F(AxThread, WindowGoneMidRequest) {
    start();
    const LogLines logged(spdlog::level::debug);
    // Position set, then the window vanishes before its frame is read back.
    fake.fail(win(7), platform::ax::attribute::size, platform::ax::invalid_element);
    send(Request{Request::SetFrame{7, {1, 2, 300, 200}}});
    send(Request{Request::Verify{7, {1, 2, 300, 200}}});
    send(Request{Request::Sync{4}});
    // Verify finds the window already forgotten, so Gone comes once; the Sync behind it is still
    // answered.
    EXPECT_EQ(pass(), (Strings{"Gone 7", "Synced 4"}));
    EXPECT_EQ(logged.lines(), Strings{"window 7 no longer exists"});
}

// The failure of 7 undoes nothing for 3, which was placed before it. Window 9 belongs to the other
// application, so the busy mark on the editor does not hold it back.
TEST_F(AxThread, PlacementsInARowAnswerInRequestOrderWhenOneFails) {
    start();
    struct Case {
        std::string name;
        Error code;
        Strings events;
    };
    // 7 fails at its position, between two windows that are placed.
    const std::vector<Case> cases{
        {"no answer",
         platform::ax::cannot_complete,
         {"Placed 3 1,1 100x100 asked 1,1 100x100", "Busy Editor 100", "Placed 9 5,6 400x300"}},
        {"gone",
         platform::ax::invalid_element,
         {"Placed 3 1,1 100x100 asked 1,1 100x100", "Gone 7", "Placed 9 5,6 400x300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.fail(win(7), platform::ax::attribute::position, c.code, 1);
        send(Request{Request::SetFrame{3, {1, 1, 100, 100}}});
        send(Request{Request::Move{7, 2, 3}});
        send(Request{Request::Move{9, 5, 6}});
        EXPECT_EQ(pass(), c.events);
        // Lets the busy mark end before the next case, which needs the editor to answer again.
        fake.advance(3s);
    }
}

TEST_F(AxThread, PlacementsGoOutInTheStackingOrderThatSparesTheServer) {
    start();
    const Request::SetFrame frame7{7, {1, 1, 100, 100}}, frame9{9, {2, 2, 100, 100}},
        frame3{3, {3, 3, 100, 100}};
    const Request::Move park7{7, 5, 5}, park9{9, 5, 5}, park3{3, 5, 5};
    // The parked texts say 100x100 because a Move keeps the size and the first case gave that size
    // to all three windows. The cases share one world and so depend on their order.
    const std::string placed7 = "Placed 7 1,1 100x100 asked 1,1 100x100",
                      placed9 = "Placed 9 2,2 100x100 asked 2,2 100x100",
                      placed3 = "Placed 3 3,3 100x100 asked 3,3 100x100",
                      parked7 = "Placed 7 5,5 100x100", parked9 = "Placed 9 5,5 100x100",
                      parked3 = "Placed 3 5,5 100x100";
    struct Case {
        std::string name;
        std::vector<uint32_t> order; // backmost first
        std::vector<Request> run;
        Strings placed;
    };
    // With the stacking 9, 3, 7 from back to front, frames go out as 9, 3, 7 and moves as 7, 3, 9.
    // Sorting stays within a run of one kind: in the third case the move of 9 stays ahead, and
    // only the frames of 7 and 3 change places. In the fourth, 7 is missing from the stacking, so
    // its whole run goes out as sent.
    const std::vector<Case> cases{
        {"frames backmost first",
         {9, 3, 7},
         {{frame7}, {frame9}, {frame3}},
         {placed9, placed3, placed7}},
        {"moves frontmost first",
         {9, 3, 7},
         {{park9}, {park7}, {park3}},
         {parked7, parked3, parked9}},
        {"each kind keeps its stretch",
         {9, 3, 7},
         {{park9}, {frame7}, {frame3}},
         {parked9, placed3, placed7}},
        {"a window the stacking leaves out keeps its stretch as sent",
         {9, 3},
         {{frame7}, {frame3}, {frame9}},
         {placed7, placed3, placed9}},
        {"no stacking known", {}, {{frame3}, {frame9}}, {placed3, placed9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.set_window_order(c.order);
        for (const Request& r : c.run)
            send(r);
        // Events come in the order in which the windows were placed, so they stand for the order
        // of the calls.
        EXPECT_EQ(pass(), c.placed);
    }
}

// Making the window main and raising it affect the application's own windows; setting the
// application frontmost then brings it before the others.
TEST_F(AxThread, FocusRaisesAndActivatesThenReportsThroughNotes) {
    start();
    fake.clear_calls();
    send(Request{Request::Focus{3}});
    EXPECT_EQ(pass(), Strings{});
    EXPECT_EQ(fake.calls(), (Strings{"set AXMain 3 true", "raise 3", "set AXFrontmost 100 true"}));
    // The request itself reports nothing. Focused is sent when the application tells of the
    // change, so it states what really happened and not what was asked.
    fake.notify_app(editor, platform::ax::notification::focused_window_changed);
    EXPECT_EQ(pass(), Strings{"Focused 100 3"});
}

TEST_F(AxThread, CloseAndShow) {
    start();
    FakeAx::Window fixed = window(editor, 0, 0, "no button");
    fixed.close_button = false;
    fake.add_window(11, fixed);
    // A created note is enough to make a window known; no rescan is needed before the Close below.
    fake.notify_app(editor, platform::ax::notification::window_created, win(11));
    EXPECT_EQ(pass(), Strings{"Described 11 0,0 400x300 pid 100 'no button'"});

    {
        // Listens from debug level up, so the empty list means that a missing close button isn't
        // logged even there.
        const LogLines logged(spdlog::level::debug);
        send(Request{Request::Close{11}});
        EXPECT_EQ(pass(), Strings{}) << "no close button: nothing";
        EXPECT_EQ(logged.lines(), Strings{});
    }
    send(Request{Request::Close{3}});
    EXPECT_EQ(pass(), Strings{});
    // The first pass presses the button. The note it causes is delivered at the start of the
    // second pass, so Gone can't be in the same one as the request.
    EXPECT_EQ(pass(), Strings{"Gone 3"}) << "the destroyed note follows the press";

    // Hides the editor; the refresh without a rescan is what tells the thread about it.
    fake.set_apps({app(editor, "Editor", true), app(term, "Term")}, editor);
    send(Request{Request::Refresh{false}});
    pass();
    fake.clear_calls();
    send(Request{Request::Show{7}});
    pass();
    // The application is shown before its window is restored, as a window of a hidden application
    // would stay out of sight.
    EXPECT_EQ(fake.calls(), (Strings{"set AXHidden 100 false", "set AXMinimized 7 false"}));
}

TEST_F(AxThread, SyncIsAlwaysAnsweredAndStopEndsThePass) {
    start();
    // No window has this id. The request goes unanswered, but the Sync after it must still be
    // answered.
    send(Request{Request::SetFrame{999, {0, 0, 1, 1}}});
    send(Request{Request::Sync{2}});
    EXPECT_EQ(pass(), Strings{"Synced 2"});

    wakes = 0;
    send(Request{Request::Describe{7}});
    // What is queued behind Stop is dropped, the Sync included, so a caller must not wait for an
    // answer to it.
    send(Request{Request::Stop{}});
    send(Request{Request::Describe{3}});
    send(Request{Request::Sync{3}});
    EXPECT_EQ(pass(), Strings{"Described 7 10,20 400x300 pid 100 'one'"});
    EXPECT_TRUE(ended);
    EXPECT_EQ(wakes, 1) << "the pass that stops still wakes the owner once";
}

// A pass takes in the posted notes before it looks at the requests, so the answer to a Sync also
// covers the notes delivered in its pass.
TEST_F(AxThread, NotesComeBeforeRequestsInAPass) {
    start();
    fake.set_title(7, "renamed");
    fake.notify_window(7, platform::ax::notification::title_changed);
    send(Request{Request::Sync{5}});
    EXPECT_EQ(pass(), (Strings{"Described 7 10,20 400x300 pid 100 'renamed'", "Synced 5"}));
}

// The later Move of 7 replaces its SetFrame, although requests for 3 lie between them. It takes
// place at its own position in the queue, and window 7 keeps 400x300 because the 100x100 of the
// dropped request was never set.
TEST_F(AxThread, SetFrameAndMoveAreCoalescedPerWindow) {
    start();
    fake.clear_calls();
    send(Request{Request::SetFrame{7, {1, 1, 100, 100}}});
    send(Request{Request::SetFrame{3, {2, 2, 200, 200}}});
    send(Request{Request::Describe{3}});
    send(Request{Request::Move{7, 50, 60}});
    EXPECT_EQ(pass(), (Strings{"Placed 3 2,2 200x200 asked 2,2 200x200",
                               "Described 3 2,2 200x200 pid 100 'two'", "Placed 7 50,60 400x300"}));
    // Three calls for the SetFrame of 3 (size, position, size) and one for the Move of 7.
    EXPECT_EQ(fake.calls().size(), 4u) << "the dropped SetFrame touched nothing";
}

// Even i goes to window 3 and odd i to window 7. Of the 50 requests the last for each remains, i =
// 48 with 148x100 and i = 49 with 149x100. Both are placed before Synced 2, and Verify then sees
// the final frame.
TEST_F(AxThread, SyncIsABarrier) {
    start();
    for (int i = 0; i < 50; ++i)
        send(Request{Request::SetFrame{i % 2 ? 7 : 3, {i, i, 100 + i, 100}}});
    send(Request{Request::Sync{2}});
    send(Request{Request::Verify{7, {0, 0, 0, 0}}});
    EXPECT_EQ(pass(), (Strings{"Placed 3 48,48 148x100 asked 48,48 148x100",
                               "Placed 7 49,49 149x100 asked 49,49 149x100", "Synced 2",
                               "Verified 7 49,49 149x100 expected 0,0 0x0"}));
}

TEST_F(AxThread, OneWakePerPassThatSentSomething) {
    start();
    wakes = 0;
    EXPECT_EQ(pass(), Strings{});
    EXPECT_EQ(wakes, 0);
    send(Request{Request::Describe{7}});
    send(Request{Request::Describe{3}});
    send(Request{Request::Sync{1}});
    EXPECT_EQ(pass().size(), 3u);
    EXPECT_EQ(wakes, 1);

    // Without a receiver the events are refused. Wakes count accepted events, so none follows
    // here.
    events.second.close();
    send(Request{Request::Describe{7}});
    pass();
    EXPECT_EQ(wakes, 1) << "nothing accepted: no wake";
    send(Request{Request::Stop{}});
    pass();
    EXPECT_TRUE(ended) << "the thread works on without a receiver";
}

TEST_F(AxThread, EndsWhenEveryRequestSenderIsGone) {
    start();
    wakes = 0;
    fake.notify_window(7, platform::ax::notification::window_resized);
    // With the last sender gone the pass ends the thread. The note posted just before is no longer
    // reported, as the absence of a wake shows.
    requests.first.close();
    pass();
    EXPECT_TRUE(ended);
    EXPECT_EQ(wakes, 0);
}

// Placing a window also records the frame read back, so a later rescan finds no difference and
// doesn't report the program's own change as news.
TEST_F(AxThread, RescanReportsOnlyChangedFrames) {
    start();
    send(Request{Request::SetFrame{7, {1, 2, 300, 200}}});
    pass();
    send(Request{Request::Refresh{true}});
    EXPECT_EQ(pass(), Strings{}) << "placed frames are known";

    // Changes the window behind the thread's back, with no note posted, so that only the
    // comparison made by a rescan can find the move.
    auto moved = *fake.window(3);
    moved.x = 77;
    fake.add_window(3, moved);
    send(Request{Request::Refresh{true}});
    EXPECT_EQ(pass(), Strings{"Frame 3 77,20 400x300"});
    send(Request{Request::Refresh{false}});
    EXPECT_EQ(pass(), Strings{}) << "unchanged applications, no rescan: nothing";
}

TEST_F(AxThread, RescanFindsNewAndVanishedWindows) {
    start();
    fake.add_window(12, window(term, 5, 5, "new"));
    fake.remove_window(9);
    send(Request{Request::Refresh{true}});
    // New windows are described before vanished ones are reported gone.
    EXPECT_EQ(pass(), (Strings{"Described 12 5,5 400x300 pid 200 'new'", "Gone 9"}));
}

// Notes are gathered per window within a pass. A resize needs a full Described, which holds the
// frame already, so the three moves beside it add nothing.
TEST_F(AxThread, MovedAndChangedNotesAreBatchedPerPass) {
    start();
    for (int i = 0; i < 3; ++i)
        fake.notify_window(7, platform::ax::notification::window_moved);
    fake.notify_window(7, platform::ax::notification::window_resized);
    EXPECT_EQ(pass(), Strings{"Described 7 10,20 400x300 pid 100 'one'"});

    fake.notify_window(7, platform::ax::notification::window_moved);
    fake.notify_window(3, platform::ax::notification::window_moved);
    // Moves alone give the shorter Frame event, one per window by id and not by arrival. Unlike a
    // rescan, a note is answered even when the frame is the same as before.
    EXPECT_EQ(pass(), (Strings{"Frame 3 500,20 400x300", "Frame 7 10,20 400x300"}));

    // A note about a window the thread doesn't know is ignored.
    fake.notify_window(12345, platform::ax::notification::window_moved);
    fake.destroy_window(9);
    EXPECT_EQ(pass(), Strings{"Gone 9"});
}

// The terminal's focus change stays unreported while the editor is in front. When it comes to the
// front, the two notes lead to a single Focused.
TEST_F(AxThread, FocusNotesFollowTheFrontmostApplication) {
    start();
    fake.set_focused(term, 9);
    fake.notify_app(term, platform::ax::notification::focused_window_changed);
    EXPECT_EQ(pass(), Strings{}) << "not frontmost";
    fake.notify_app(term, platform::ax::notification::application_activated);
    fake.notify_app(term, platform::ax::notification::focused_window_changed);
    EXPECT_EQ(pass(), Strings{"Focused 200 9"}) << "one report per pass";

    // An application the thread does not watch still becomes frontmost.
    Thread other(fake, events.first, [] {});
    // Put straight into a second Thread that has never refreshed and so watches nothing. The added
    // bit marks the number as a process id, for a note about an application rather than a window.
    other.add_note(platform::ax::notification::application_activated, Element::application(555),
                   intptr_t{555} + app_refcon_bit);
    other.pass(requests.second);
    // Both threads send into the same channel. The "-" means that no focused window is known for
    // 555.
    EXPECT_EQ(drain(), Strings{"Focused 555 -"});
}

// A refresh without a rescan still compares the frontmost application and its focused window with
// those last reported, which catches changes that came without a note.
TEST_F(AxThread, RefreshReportsFocusOnlyWhenItChanged) {
    start();
    send(Request{Request::Refresh{false}});
    EXPECT_EQ(pass(), Strings{});
    fake.set_focused(editor, 3);
    send(Request{Request::Refresh{false}});
    EXPECT_EQ(pass(), Strings{"Focused 100 3"});
    fake.set_frontmost(term);
    fake.set_focused(term, 9);
    send(Request{Request::Refresh{false}});
    EXPECT_EQ(pass(), Strings{"Focused 200 9"});
}

TEST_F(AxThread, HiddenApplicationsAreDescribedInvisible) {
    start();
    std::vector<bool> visible;
    // Reads the facts directly, as the event texts used elsewhere don't show visibility. The
    // terminal has one window, so each note adds one value.
    const auto collect = [&] {
        fake.deliver();
        thread->pass(requests.second);
        while (auto e = events.second.try_recv())
            if (const auto* d = std::get_if<Event::Described>(&e->value))
                visible.push_back(d->facts.visible);
    };
    fake.notify_app(term, platform::ax::notification::application_hidden);
    collect();
    fake.notify_app(term, platform::ax::notification::application_shown);
    collect();
    EXPECT_EQ(visible, (std::vector<bool>{false, true}));
}

TEST_F(AxThread, ApplicationThatQuitsLosesItsWindows) {
    start();
    fake.set_apps({app(term, "Term")}, term);
    send(Request{Request::Refresh{false}});
    const Strings got = pass();
    // Checked before indexing. Only the first three events are fixed here; what is reported about
    // the focus afterwards is left open.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ((Strings{got[0], got[1], got[2]}), (Strings{"Apps 200", "Gone 3", "Gone 7"}));
}

// Times from the first error: the mark set at 0 s would end at 3 s. The hidden note at 2 s causes
// a second error, which moves the end to 5 s, so the request at 4.5 s is still skipped. At 6 s the
// mark is over, the request reaches the application again, and its failure sets a new mark with a
// new Busy.
TEST_F(AxThread, BusyApplicationIsReportedOncePerMark) {
    start();
    fake.fail_app(editor, platform::ax::cannot_complete);
    send(Request{Request::Describe{7}});
    EXPECT_EQ(pass(), Strings{"Busy Editor 100"});
    fake.advance(2s);
    send(Request{Request::Refresh{true}}); // a busy application is not rescanned
    send(Request{Request::Verify{7, {}}});
    EXPECT_EQ(pass(), Strings{}) << "requests are skipped while busy";
    fake.notify_app(editor,
                    platform::ax::notification::application_hidden); // describes again regardless:
                                                                     // a second error
    EXPECT_EQ(pass(), Strings{}) << "one Busy per mark";
    fake.advance(2500ms);
    send(Request{Request::Describe{3}});
    EXPECT_EQ(pass(), Strings{}) << "the second error extended the mark";
    fake.advance(1500ms);
    send(Request{Request::Describe{3}});
    EXPECT_EQ(pass(), Strings{"Busy Editor 100"}) << "an error 4 s after the second";
    // The failure lasts until it is cleared here, and the mark set at 6 s has to run out as well
    // before requests get through.
    fake.fail_app(editor, std::nullopt);
    fake.advance(3s);
    send(Request{Request::Verify{7, {}}});
    EXPECT_EQ(pass(), Strings{"Verified 7 10,20 400x300 expected 0,0 0x0"});
}

// A description needs all its attributes. When one read gets no answer, no partial Described is
// sent, only the Busy for the application.
TEST_F(AxThread, StalledDescriptionSendsBusyInstead) {
    start();
    fake.fail(win(7), platform::ax::attribute::title, platform::ax::cannot_complete, 1);
    fake.notify_window(7, platform::ax::notification::title_changed);
    EXPECT_EQ(pass(), Strings{"Busy Editor 100"});
}

TEST_F(AxThread, WindowFacts) {
    struct Case {
        const char* name;
        std::function<void(FakeAx::Window&)> change;
        std::function<void(const WindowFacts&)> check;
    };
    // A missing subrole leaves the class empty and makes the kind `other`. A full-screen window
    // counts as cloaked, and one whose size can't be set as not resizable.
    const std::vector<Case> cases{
        {"standard", [](auto&) {},
         [](const WindowFacts& f) {
             EXPECT_EQ(f.kind, WindowKind::standard);
             EXPECT_EQ(f.window_class, "AXStandardWindow");
             EXPECT_EQ(f.exe, "Editor");
             EXPECT_EQ(f.bundle, "org.Editor");
             EXPECT_EQ(f.path, "/apps/Editor");
             EXPECT_TRUE(f.visible && f.top_level && f.has_caption && f.resizable);
             EXPECT_FALSE(f.minimized || f.cloaked || f.popup || f.tool_window || f.topmost ||
                          f.no_activate || f.elevated || f.owned || f.child);
         }},
        {"no subrole", [](auto& w) { w.subrole.reset(); },
         [](const WindowFacts& f) {
             EXPECT_EQ(f.window_class, "");
             EXPECT_EQ(f.kind, WindowKind::other);
         }},
        {"dialog",
         [](auto& w) { w.subrole = std::string(platform::ax::subrole::system_floating_window); },
         [](const WindowFacts& f) { EXPECT_EQ(f.kind, WindowKind::dialog); }},
        {"fixed size", [](auto& w) { w.size_settable = false; },
         [](const WindowFacts& f) { EXPECT_FALSE(f.resizable); }},
        {"minimized, full screen",
         [](auto& w) {
             w.minimized = true;
             w.fullscreen = true;
         },
         [](const WindowFacts& f) { EXPECT_TRUE(f.minimized && f.cloaked); }},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh window, which replaces number 7, so changes don't carry
        // over from one case to the next.
        auto w = window(editor, 0, 0, "t");
        c.change(w);
        fake.add_window(7, w);
        send(Request{Request::Describe{7}});
        fake.deliver();
        thread->pass(requests.second);
        const auto e = events.second.try_recv();
        // The facts are read from this event, so the test must stop here when there is none.
        ASSERT_TRUE(e.has_value());
        c.check(std::get<Event::Described>(e->value).facts);
    }
}

// Halves go away from zero: 10.5 gives 11 and -3.5 gives -4, while 800.4999 gives 800. Converting
// a double outside the range of int32_t is undefined in C++, so such values have to be limited to
// the nearest end first; NaN, which has no nearest end, becomes 0.
TEST(AxCoordinates, RoundHalfAwayFromZeroAndSaturate) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } cases[] = {{10.5, 11},         {-3.5, -4},       {800.4999, 800},
                 {600.5, 601},       {-0.4, 0},        {1e12, INT32_MAX},
                 {-1e12, INT32_MIN}, {inf, INT32_MAX}, {std::nan(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(to_coordinate(c.in), c.out) << c.in;
}

// Each number of a frame is rounded by itself: 10.5, -3.5, 800.4999 and 600.5 become 11, -4, 800
// and 601.
TEST_F(AxThread, FractionalFramesAreRounded) {
    FakeAx::Window w = window(term, 10.5, -3.5, "odd");
    w.w = 800.4999;
    w.h = 600.5;
    fake.add_window(9, w);
    start();
    send(Request{Request::Verify{9, {}}});
    EXPECT_EQ(pass(), Strings{"Verified 9 11,-4 800x601 expected 0,0 0x0"});
}

// The scan in start() has already found window 7, so a created note that comes afterwards must not
// describe it twice.
TEST_F(AxThread, AlreadyWatchedWindowIsNotDescribedAgain) {
    start();
    fake.notify_app(editor, platform::ax::notification::window_created, win(7));
    EXPECT_EQ(pass(), Strings{});
}

// The start makes the first attempt and four plain refreshes make the next four. After five
// failures, plain refreshes no longer try; only rescans 6 and 12 do. An application that can't be
// watched thus costs little, yet is picked up once it allows it.
TEST_F(AxThread, ObserverFailuresAreRetriedLessOften) {
    const LogLines logged;
    fake.fail_observer(term, true);
    start();
    // The fake counts the editor's observer too, which is made once and is taken off here.
    const auto tries = [&] { return fake.observers_created() - 1; }; // the editor's one
    EXPECT_EQ(tries(), 1);
    for (int i = 0; i < 4; ++i) {
        send(Request{Request::Refresh{false}});
        pass();
    }
    EXPECT_EQ(tries(), 5) << "tried at each refresh until the fifth failure";
    // Only the first failure is logged, or each retry would repeat the line.
    EXPECT_EQ(logged.lines(), Strings{"can't watch Term (pid 200): accessibility error -25204"});
    send(Request{Request::Refresh{false}});
    pass();
    EXPECT_EQ(tries(), 5);
    // rescans so far: 1 (start); the sixth rescanning refresh tries again.
    for (int i = 2; i <= 6; ++i) {
        send(Request{Request::Refresh{true}});
        pass();
        EXPECT_EQ(tries(), i == 6 ? 6 : 5) << "rescan " << i;
    }
    EXPECT_EQ(logged.lines().size(), 1u) << "logged once only";
    fake.fail_observer(term, false);
    // The application can be watched from now on, but the next attempt is not due before rescan
    // 12.
    for (int i = 7; i <= 12; ++i) {
        send(Request{Request::Refresh{true}});
        pass();
    }
    send(Request{Request::Describe{9}});
    EXPECT_EQ(pass(), Strings{"Described 9 0,400 400x300 pid 200 'shell'"})
        << "watched again at the twelfth rescan";
}

// --- the thread and its handle ---

struct AxHandle : ::testing::Test {
    FakeAx fake;
    std::pair<Sender<Event>, Receiver<Event>> events = make_channel<Event>();
    // Atomic because the callback runs on the accessibility thread while the test reads the count.
    std::atomic<int> wakes = 0;

    // Sets no focused window, hence "Focused 100 -" in the first test.
    void SetUp() override {
        fake.set_apps({app(editor, "Editor")}, editor);
        fake.add_window(7, window(editor, 10, 20, "one"));
    }

    std::expected<Ax, std::string> spawn() {
        return Ax::spawn(
            events.first, [this] { ++wakes; }, fake.factory());
    }

    // Events until `last` arrives (included); empty on a time-out.
    Strings until(const std::string& last) {
        // The 5 s limit applies to each event. On a time-out the events gathered so far are
        // dropped, so a comparison with the expected list fails.
        Strings out;
        while (auto e = events.second.recv_timeout(5s)) {
            out.push_back(event_text(*e));
            if (out.back() == last) return out;
        }
        return {};
    }
};

TEST_F(AxHandle, RequestRightAfterSpawnIsHandled) {
    auto ax = spawn();
    ASSERT_TRUE(ax.has_value()) << ax.error();
    // Sent without waiting for any sign of life: requests queued before the first pass must not be
    // lost.
    ax->send(Request{Request::Refresh{true}});
    ax->send(Request{Request::Sync{1}});
    EXPECT_EQ(until("Synced 1"), (Strings{"Apps 100", "Described 7 10,20 400x300 pid 100 'one'",
                                          "Focused 100 -", "Synced 1"}));
    // The wake follows the pass's last event, so it may land just after it is received.
    for (int i = 0; i < 500 && wakes.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(wakes.load(), 1);

    // Notifications wake the thread by themselves.
    fake.destroy_window(7);
    EXPECT_EQ(until("Gone 7"), Strings{"Gone 7"});

    ax->stop(5s);
    ax->send(Request{Request::Sync{2}});
    ax->stop(5s); // only sends another Stop
    // The fixture still holds a sender, so the channel is open, and nothing arriving means that
    // the Sync sent after the stop was not answered.
    EXPECT_FALSE(events.second.recv_timeout(100ms).has_value());
}

TEST_F(AxHandle, SpawnFailsAtOnceWhenTheThreadCannotStart) {
    const auto started = std::chrono::steady_clock::now();
    // The factory's error text is passed on behind a fixed beginning, so the caller learns why
    // there is no thread.
    auto ax = Ax::spawn(
        events.first, [] {},
        []() -> std::expected<std::unique_ptr<Backend>, std::string> {
            return std::unexpected(std::string("no display"));
        });
    ASSERT_FALSE(ax.has_value());
    EXPECT_EQ(ax.error(), "the accessibility thread didn't start: no display");
    // The answer with the reason ends the wait; it does not run into the 5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(AxHandle, DroppedHandleLetsTheThreadEnd) {
    {
        auto ax = spawn();
        ASSERT_TRUE(ax.has_value());
    }
    // The thread held the event sender; once it ends the channel closes.
    events.first.close();
    const auto e = events.second.recv_timeout(5s);
    EXPECT_FALSE(e.has_value());
    // Tells a closed channel, which proves that the thread has ended, from a mere time-out.
    EXPECT_EQ(e.error(), RecvError::closed);
}

TEST_F(AxHandle, StopGivesUpOnAThreadStuckInACall) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // Holds the thread inside a call into the fake until `release` is set, like an application
    // that doesn't answer. `released` is copied into the callback, while `entered` is used by
    // reference.
    fake.on_running([&, released] {
        entered.set_value();
        released.wait();
    });
    {
        auto ax = spawn();
        ASSERT_TRUE(ax.has_value());
        ax->send(Request{Request::Refresh{false}});
        // Makes sure the thread is already stuck when stop() is called; otherwise it might see the
        // Stop first and end normally.
        entered.get_future().wait();
        const auto asked = std::chrono::steady_clock::now();
        ax->stop(200ms);
        const auto waited = std::chrono::steady_clock::now() - asked;
        // stop() uses up its whole limit before it gives up. The handle is then dropped at the end
        // of this block, with the thread still stuck, and that must not block either.
        EXPECT_GE(waited, 200ms);
        EXPECT_LT(waited, 3s) << "detached after the time-out";
    }
    // Removed before the thread goes on, because a second call would set `entered` again, and
    // setting a promise twice throws.
    fake.on_running(nullptr);
    release.set_value();
    // The detached thread ends once the call returns; its end closes the event channel.
    events.first.close();
    // Waits for that end, or for 5 s of silence, because the detached thread still uses the fake,
    // which is destroyed with the fixture.
    while (events.second.recv_timeout(5s)) {
    }
}

} // namespace
