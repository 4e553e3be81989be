/*
 * Drives the accessibility layer against real X windows and checks the events it sends back. The
 * fixture starts a client with two windows, alpha and beta, and an `Ax` that reports into a
 * channel. A test first calls `start`, which rescans and drains the channel up to a sync mark,
 * then sends a request or changes the client and waits with `until` for the matching event. Some
 * tests also read the frame back from X, so that an event alone does not prove the change.
 */
#include "app/ax/ax.hpp"
#include "platform/x11.hpp"
#include "tests/support/ax/fake_ax.hpp"
#include "tests/support/x11/x_client.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace pallwick;
using namespace pallwick::mac::ax;
using pallwick::testing::event_text;
using pallwick::testing::x_frame;
using pallwick::testing::XTestClient;

namespace {

// Members are destroyed in reverse order: the client, then `ax`, then the channel it reports into,
// which must therefore stay declared first.
struct AxX11 : ::testing::Test {
    std::pair<Sender<Event>, Receiver<Event>> events = make_channel<Event>();
    std::optional<Ax> ax;
    std::optional<XTestClient> client;

    void SetUp() override {
        // beta: a dialog of fixed size.
        auto started =
            XTestClient::start({"--title", "alpha", "--geometry", "300x200+10+20", "--window",
                                "--title", "beta", "--geometry", "320x240+400+50", "--type",
                                "dialog", "--min", "320x240", "--max", "320x240"},
                               2);
        ASSERT_TRUE(started.has_value()) << started.error();
        client.emplace(std::move(*started));
        // The callback does nothing, because the tests wait on the receiver themselves.
        auto spawned = Ax::spawn(events.first, [] {});
        ASSERT_TRUE(spawned.has_value()) << spawned.error();
        ax.emplace(std::move(*spawned));
    }

    void TearDown() override {
        // GoogleTest runs this even when `SetUp` failed half way, and `ax` is then empty. Stopping
        // here also comes before the client is killed, as members go only after it.
        if (ax) ax->stop(5s);
    }

    uint32_t first() const { return client->windows.at(0); }
    uint32_t second() const { return client->windows.at(1); }

    // Events up to the first that `done` accepts; none when it does not come within 5 s.
    std::optional<std::vector<Event>> until(const std::function<bool(const Event&)>& done) {
        std::vector<Event> seen;
        // One deadline covers the whole wait, so a stream of unrelated events cannot prolong it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (auto e = events.second.recv_until(deadline)) {
            seen.push_back(*e);
            // The accepted event is the last in the list, which is why callers read their result
            // from `back()`. Events after it stay in the channel for the next call.
            if (done(*e)) return seen;
        }
        return std::nullopt;
    }

    // Rescans and returns the events up to the answer to sync token 1. Tests that ignore the
    // result still need the call: it takes the first descriptions out of the channel, so that a
    // later `until` does not meet them.
    std::vector<Event> start() {
        ax->send(Request{Request::Refresh{true}});
        ax->send(Request{Request::Sync{1}});
        auto seen = until([](const Event& e) {
            const auto* s = std::get_if<Event::Synced>(&e.value);
            return s && s->token == 1;
        });
        // ASSERT cannot be used in a function that returns a value, so a timeout is recorded here
        // and the test goes on with an empty list.
        EXPECT_TRUE(seen.has_value()) << "no Synced 1";
        return seen.value_or(std::vector<Event>{});
    }
};

// Copies out the events of one kind in the order they came.
template <class T> std::vector<T> all_of(const std::vector<Event>& events) {
    std::vector<T> out;
    for (const auto& e : events)
        if (const auto* v = std::get_if<T>(&e.value)) out.push_back(*v);
    return out;
}

TEST_F(AxX11, RescanDescribesTheClientsWindowsAndListsItsApp) {
    const auto seen = start();
    // Keyed by window, so if a window is described more than once the last description is the one
    // checked.
    std::map<WindowId, Event::Described> described;
    for (const auto& d : all_of<Event::Described>(seen))
        described[d.id] = d;
    // Checked before the lookups below, since `operator[]` would quietly add a default entry for a
    // window that was never described.
    ASSERT_TRUE(described.contains(first()) && described.contains(second()));
    EXPECT_EQ(described[first()].facts.title, "alpha");
    EXPECT_EQ(described[second()].facts.title, "beta");
    EXPECT_EQ(described[first()].frame, (Rect{10, 20, 300, 200}));
    EXPECT_EQ(described[second()].frame, (Rect{400, 50, 320, 240}));
    EXPECT_EQ(described[first()].pid, client->process.pid());
    EXPECT_EQ(described[first()].facts.kind, WindowKind::standard);
    EXPECT_TRUE(described[first()].facts.resizable);
    // The client gave beta the type `dialog`, and its equal minimum and maximum, 320x240, are what
    // make it not resizable.
    EXPECT_EQ(described[second()].facts.window_class, "AXDialog");
    EXPECT_EQ(described[second()].facts.kind, WindowKind::dialog);
    EXPECT_FALSE(described[second()].facts.resizable);

    const auto apps = all_of<Event::Apps>(seen);
    // The rescan must give the applications as one event, not one event for each application.
    ASSERT_EQ(apps.size(), 1u);
    std::set<Pid> pids;
    for (const auto& a : apps[0].apps)
        pids.insert(a.pid);
    EXPECT_TRUE(pids.contains(client->process.pid()));
}

// An older client: no _NET_WM_PID, titles only in WM_NAME, in the encoding its type declares.
// The server names its process; a title that is still not UTF-8 is none.
TEST_F(AxX11, LegacyTitlesAreReadInTheirEncodingUnderTheClientsProcess) {
    // `\x1b%G` switches to UTF-8 and `\x1b%@` switches back. The escapes are not part of the text,
    // so the title expected below is just the two pieces joined.
    const std::string compound = "caf\xe9 \x1b%G\xce\xb1\x1b%@"; // Latin-1, then UTF-8
    auto legacy = XTestClient::start({"--no-pid", "--class", "Legacy", "--wm-name", "STRING",
                                      "caf\xe9", "--window", "--wm-name", "COMPOUND_TEXT", compound,
                                      "--window", "--wm-name", "UTF8_STRING", "bad\xff", "--window",
                                      "--wm-name", "UTF8_STRING", "ok\xc3\xa9"},
                                     4);
    ASSERT_TRUE(legacy) << legacy.error();
    const auto seen = start();
    std::map<WindowId, Event::Described> described;
    for (const auto& d : all_of<Event::Described>(seen))
        described[d.id] = d;
    // In the order of the windows: the Latin-1 byte e9 becomes c3 a9, the compound text is joined,
    // the invalid bytes give an empty title, and valid UTF-8 passes unchanged. The window with the
    // bad title must still be described.
    const std::vector<std::string> titles{"caf\xc3\xa9", "caf\xc3\xa9 \xce\xb1", "", "ok\xc3\xa9"};
    for (size_t i = 0; i < titles.size(); ++i) {
        const WindowId id = legacy->windows.at(i);
        ASSERT_TRUE(described.contains(id)) << i;
        EXPECT_EQ(described[id].facts.title, titles[i]) << i;
        EXPECT_EQ(described[id].pid, legacy->process.pid()) << i;
    }
    const auto apps = all_of<Event::Apps>(seen);
    ASSERT_EQ(apps.size(), 1u);
    // Looked up by pid, because the list also holds the fixture's client.
    const auto app =
        std::ranges::find(apps[0].apps, legacy->process.pid(), &mac::apps::RunningApp::pid);
    ASSERT_NE(app, apps[0].apps.end());
    EXPECT_EQ(app->name, "Legacy");
}

// A window that asked for no position of its own, in its size hints or by having none at X's
// corner, is described as unplaced.
TEST_F(AxX11, AWindowThatAskedForNoPositionIsUnplaced) {
    struct Case {
        std::vector<std::string> options;
        bool unplaced;
    };
    // The corner 0,0 alone does not decide: with size hints it is a chosen position, without them
    // it is none. At 300,300 a hint that leaves the position out still means unplaced, while at
    // 40,40 the place itself is enough without hints.
    const Case cases[] = {
        {{"--geometry", "200x100+0+0"}, false},
        {{"--geometry", "200x100+0+0", "--position-hint", "program"}, false},
        {{"--geometry", "200x100+300+300", "--position-hint", "none"}, true},
        {{"--geometry", "200x100+0+0", "--no-size-hints"}, true},
        {{"--geometry", "200x100+40+40", "--no-size-hints"}, false},
    };
    std::vector<std::string> args;
    for (const Case& c : cases) {
        // `--window` separates one window's options from the next, so none precedes the first.
        // Window i of the client then belongs to case i.
        if (!args.empty()) args.push_back("--window");
        args.insert(args.end(), c.options.begin(), c.options.end());
    }
    auto hinted = XTestClient::start(args, std::size(cases));
    ASSERT_TRUE(hinted) << hinted.error();
    std::map<WindowId, Event::Described> described;
    // `all_of` returns copies, so the loop does not need the list from `start()` to live on.
    for (const auto& d : all_of<Event::Described>(start()))
        described[d.id] = d;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const WindowId id = hinted->windows.at(i);
        ASSERT_TRUE(described.contains(id)) << i;
        EXPECT_EQ(described[id].facts.unplaced, cases[i].unplaced) << i;
    }
}

TEST_F(AxX11, SetFrameMovesAndResizesTheWindow) {
    start();
    // Differs from alpha's first frame, 300x200 at 10,20, in all four numbers, so a request
    // carried out in part would show.
    const Rect wanted{100, 150, 500, 400};
    ax->send(Request{Request::SetFrame{first(), wanted}});
    const auto seen =
        until([](const Event& e) { return std::holds_alternative<Event::Placed>(e.value); });
    ASSERT_TRUE(seen.has_value());
    const auto placed = std::get<Event::Placed>(seen->back().value);
    EXPECT_EQ(placed.id, WindowId(first()));
    EXPECT_EQ(placed.actual, wanted);
    EXPECT_EQ(placed.requested, wanted);
    // Read from X apart from the event, so that a report of success without a move fails.
    EXPECT_EQ(x_frame(first()), wanted);
}

// X sizes a window's inside and puts its border round it: a frame, read or written, is the
// outer edge.
TEST_F(AxX11, FramesCountTheXBorder) {
    auto bordered = XTestClient::start({"--border", "3", "--geometry", "300x200+10+20"});
    ASSERT_TRUE(bordered) << bordered.error();
    const WindowId id = bordered->windows.at(0);
    const auto described = all_of<Event::Described>(start());
    const auto found = std::ranges::find(described, id, &Event::Described::id);
    ASSERT_NE(found, described.end());
    // The border counts on both sides: 300 + 2 * 3 = 306 and 200 + 2 * 3 = 206, while the position
    // is already the outer corner.
    EXPECT_EQ(found->frame, (Rect{10, 20, 306, 206}));

    const Rect wanted{100, 150, 500, 400};
    ax->send(Request{Request::SetFrame{id, wanted}});
    // The fixture's client has windows of its own, so the answer is matched by id.
    const auto seen = until([&](const Event& e) {
        const auto* placed = std::get_if<Event::Placed>(&e.value);
        return placed && placed->id == id;
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::get<Event::Placed>(seen->back().value).actual, wanted);
    // `x_frame` gives the size inside the border: 500 - 6 = 494 and 400 - 6 = 394. The position
    // stays 100,150, as X places a window by its outer corner.
    EXPECT_EQ(x_frame(id), (Rect{100, 150, 494, 394}));
}

// X holds positions in 16 bits: a frame past that range stops at its edge and says so.
TEST_F(AxX11, SetFramePastXsRangeStopsAtTheEdge) {
    start();
    const Rect wanted{40000, -40000, 70000, 200};
    ax->send(Request{Request::SetFrame{first(), wanted}});
    const auto seen =
        until([](const Event& e) { return std::holds_alternative<Event::Placed>(e.value); });
    ASSERT_TRUE(seen.has_value());
    const auto placed = std::get<Event::Placed>(seen->back().value);
    // Positions are signed 16-bit numbers and sizes unsigned ones: 40000 stops at 32767, -40000 at
    // -32768 and 70000 at 65535. The height of 200 fits and must come through unchanged.
    const Rect edge{32767, -32768, 65535, 200};
    EXPECT_EQ(placed.actual, edge);
    EXPECT_EQ(placed.requested, wanted);
    EXPECT_EQ(x_frame(first()), edge);
}

TEST_F(AxX11, TitleChangeIsDescribed) {
    start();
    // The client renames its own window, so the description must come without any request to `ax`.
    client->send("title " + std::to_string(first()) + " gamma");
    const auto seen = until([](const Event& e) {
        const auto* d = std::get_if<Event::Described>(&e.value);
        return d && d->facts.title == "gamma";
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::get<Event::Described>(seen->back().value).id, WindowId(first()));
}

TEST_F(AxX11, CloseGivesGone) {
    start();
    ax->send(Request{Request::Close{second()}});
    const auto seen = until([&](const Event& e) {
        // The id matters: the Gone must be for the closed window, not for alpha, which stays open.
        const auto* g = std::get_if<Event::Gone>(&e.value);
        return g && g->id == WindowId(second());
    });
    EXPECT_TRUE(seen.has_value());
}

TEST_F(AxX11, KilledClientGivesGoneForEachWindow) {
    start();
    // Copied before the client goes, because `first()` and `second()` read through the optional
    // that the next line empties.
    const std::set<WindowId> windows{first(), second()};
    client.reset(); // killed and reaped
    std::set<WindowId> gone;
    const auto seen = until([&](const Event& e) {
        // A set, so a second Gone for the same window does not end the wait early; two different
        // windows must be reported.
        if (const auto* g = std::get_if<Event::Gone>(&e.value)) gone.insert(g->id);
        return gone.size() == 2;
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(gone, windows);
}

TEST_F(AxX11, MinimizeAndShowAreDescribed) {
    start();
    // Waits for a description of alpha in the wanted state and passes over those that still show
    // the other one.
    const auto minimized_is = [&](bool wanted) {
        return until([&](const Event& e) {
            const auto* d = std::get_if<Event::Described>(&e.value);
            return d && d->id == WindowId(first()) && d->facts.minimized == wanted;
        });
    };
    ax->send(Request{Request::Minimize{first()}});
    // Waited for before Show is sent, so that the later "not minimised" must come after the window
    // was minimised and cannot be left over from its first state.
    EXPECT_TRUE(minimized_is(true).has_value());
    ax->send(Request{Request::Show{first()}});
    EXPECT_TRUE(minimized_is(false).has_value());
}

TEST_F(AxX11, FocusIsReportedForTheFocusedWindow) {
    start();
    // Beta is the target and the wait matches its id, so a report of focus on alpha does not pass.
    ax->send(Request{Request::Focus{second()}});
    const auto seen = until([&](const Event& e) {
        const auto* f = std::get_if<Event::Focused>(&e.value);
        return f && f->window == WindowId(second());
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::get<Event::Focused>(seen->back().value).pid, client->process.pid());
}

// A minimised window cannot be raised; that is no reason to leave its application alone.
TEST_F(AxX11, FocusOnAMinimisedWindowLeavesItsApplicationAnswering) {
    start();
    ax->send(Request{Request::Minimize{first()}});
    // Without this wait the focus request could arrive while the window is still up, and the case
    // would not be tested.
    ASSERT_TRUE(until([&](const Event& e) {
                    const auto* d = std::get_if<Event::Described>(&e.value);
                    return d && d->id == WindowId(first()) && d->facts.minimized;
                }).has_value());
    ax->send(Request{Request::Focus{first()}});
    // Beta belongs to the same process and this is the frame it was started with, so an answer
    // shows that the application is still being asked.
    ax->send(Request{Request::Verify{second(), Rect{400, 50, 320, 240}}});
    // The mark comes after both requests; the events up to it are the ones searched for Busy and
    // Verified.
    ax->send(Request{Request::Sync{2}});
    const auto seen = until([](const Event& e) {
        const auto* s = std::get_if<Event::Synced>(&e.value);
        return s && s->token == 2;
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(all_of<Event::Busy>(*seen).empty());
    EXPECT_EQ(all_of<Event::Verified>(*seen).size(), 1u);
}

TEST(AxTrust, TrustedWhenTheDisplayOpens) {
    EXPECT_TRUE(platform::ax::is_trusted());
    platform::ax::set_trusted_for_tests(false);
    EXPECT_FALSE(platform::ax::is_trusted());
    // Takes the forced answer back, so that tests run later in the same process do not inherit it.
    // The checks above are EXPECTs, which do not end the test, so a failing one still leads here.
    platform::ax::set_trusted_for_tests(std::nullopt);
}

} // namespace
