/*
 * Checks the list of running applications, and the observer of its changes, against real client
 * processes on an X display. Each test starts clients whose options set the class, title or
 * claimed pid, then looks in the list for the client's own process. Focus and the active window
 * are set straight through a second X connection, so that connection's requests must reach the
 * server before a result is read or awaited.
 */
#include "app/services/apps.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/x_client.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pallwick::mac::apps::RunningApp;
using pallwick::testing::XTestClient;

// Other clients may share the display, so the tests judge only the entries of the process they
// started, never the whole list.
std::vector<RunningApp> with_pid(const std::vector<RunningApp>& apps, int32_t pid) {
    std::vector<RunningApp> out;
    std::ranges::copy_if(apps, std::back_inserter(out),
                         [pid](const auto& a) { return a.pid == pid; });
    return out;
}

TEST(RunningApps, ListTheClientOnceWithNameBundleAndExecutable) {
    // The second `--window` group gives the same process another window, and the 2 is the number
    // of windows expected of it.
    auto client = XTestClient::start(
        {"--class", "Probe", "--title", "one", "--window", "--class", "Probe", "--title", "two"},
        2);
    ASSERT_TRUE(client) << client.error();
    const auto found = with_pid(pallwick::mac::apps::running().apps, client->process.pid());
    ASSERT_EQ(found.size(), 1u) << "one application for both windows";
    EXPECT_EQ(found[0].name, "Probe");
    EXPECT_EQ(found[0].bundle, "Probe");
    // Both sides must name the file itself, so symbolic links in the test program's path are
    // resolved first.
    EXPECT_EQ(std::filesystem::path(found[0].path),
              std::filesystem::canonical(pallwick::testing::test_program("x_test_client")));
    EXPECT_FALSE(found[0].hidden);
}

TEST(RunningApps, AClientWithoutAPidIsListedUnderTheProcessTheServerNames) {
    // The window carries no pid of its own, yet the entry must still be found under the client's
    // real one.
    auto client = XTestClient::start({"--no-pid", "--class", "Old"});
    ASSERT_TRUE(client) << client.error();
    const auto found = with_pid(pallwick::mac::apps::running().apps, client->process.pid());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Old");
}

TEST(RunningApps, WithoutAClassTheNameComesFromTheExecutable) {
    auto client = XTestClient::start({"--class", ""});
    ASSERT_TRUE(client) << client.error();
    const auto found = with_pid(pallwick::mac::apps::running().apps, client->process.pid());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "x_test_client");
    EXPECT_EQ(found[0].bundle, "");
}

TEST(RunningApps, LeaveOutThisProcessAndEndedProcessesButReportThemFrontmost) {
    const int32_t own = getpid();
    auto ended = pallwick::testing::Spawned::start({"true"});
    ASSERT_TRUE(ended) << ended.error();
    const int32_t gone = ended->pid();
    // Waited for before its pid is used, so that the pid no longer belongs to this child when a
    // window claims it.
    ASSERT_EQ(ended->wait(std::chrono::seconds(5)), 0);

    // Both clients are live processes of their own; only the pid their windows claim is this
    // test's or the ended child's.
    auto mine = XTestClient::start({"--pid", std::to_string(own)});
    auto stale = XTestClient::start({"--pid", std::to_string(gone)});
    ASSERT_TRUE(mine) << mine.error();
    ASSERT_TRUE(stale) << stale.error();

    auto conn = pallwick::platform::x11::Connection::open();
    ASSERT_TRUE(conn) << conn.error();
    xcb_set_input_focus(conn->get(), XCB_INPUT_FOCUS_POINTER_ROOT, mine->windows[0],
                        XCB_CURRENT_TIME);
    // A round trip, so the focus is in place before the reading.
    pallwick::platform::x11::Reply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(conn->get(), xcb_get_input_focus(conn->get()), nullptr));

    // The stand-in sees both windows' processes; the list leaves them out.
    const auto seen = pallwick::platform::apps::read().applications;
    // Without this check the two emptiness checks below would also pass if the windows had not
    // been seen at all.
    for (const int32_t pid : {own, gone})
        ASSERT_TRUE(std::ranges::any_of(seen, [pid](const auto& a) { return a.pid == pid; }))
            << pid;

    const auto running = pallwick::mac::apps::running();
    EXPECT_TRUE(with_pid(running.apps, own).empty());
    EXPECT_TRUE(with_pid(running.apps, gone).empty());
    // The frontmost pid is reported even though the list itself leaves that process out.
    EXPECT_EQ(running.frontmost, own);

    // PointerRoot is a focus mode, not a window, so no process is frontmost afterwards.
    xcb_set_input_focus(conn->get(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    pallwick::platform::x11::Reply<xcb_get_input_focus_reply_t> synced_again(
        xcb_get_input_focus_reply(conn->get(), xcb_get_input_focus(conn->get()), nullptr));
    EXPECT_EQ(pallwick::mac::apps::running().frontmost, 0) << "no window has the focus";
}

// The count rises 0, 1, 2, 3 through start, activation and exit; the exact checks after each wait
// catch a notice sent twice.
TEST(RunningApps, ObserverNoticesAProcessComingGoingAndBecomingActiveOnce) {
    int notices = 0;
    // The callback holds `notices` by reference, so the counter is declared before the observer
    // and outlives it.
    auto observer = pallwick::mac::apps::AppsObserver::start([&] { ++notices; });
    ASSERT_TRUE(observer);

    auto client = XTestClient::start({"--title", "one", "--window", "--title", "two"}, 2);
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(pallwick::testing::notified_after(notices, 0));
    EXPECT_EQ(notices, 1) << "one notice for the process, not one per window";

    auto conn = pallwick::platform::x11::Connection::open();
    ASSERT_TRUE(conn) << conn.error();
    const xcb_window_t active = client->windows[1];
    // The test writes the root's property itself, naming the second window, instead of asking a
    // window manager to activate it.
    xcb_change_property(conn->get(), XCB_PROP_MODE_REPLACE, conn->root(),
                        conn->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &active);
    // xcb buffers requests, and no reply is awaited here that would send them; unflushed, the
    // change might never reach the server.
    conn->flush();
    ASSERT_TRUE(pallwick::testing::notified_after(notices, 1));
    EXPECT_EQ(notices, 2);

    client->send("quit");
    ASSERT_EQ(client->process.wait(std::chrono::seconds(5)), 0);
    ASSERT_TRUE(pallwick::testing::notified_after(notices, 2));
    EXPECT_EQ(notices, 3) << "one notice when the last window goes";
    // The root window outlives the client, so the property would go on naming a destroyed window
    // for whatever runs next.
    xcb_delete_property(conn->get(), conn->root(), conn->atom("_NET_ACTIVE_WINDOW"));
    conn->flush();
}

} // namespace
