/*
 * Checks how a snapshot of the desktop's applications becomes the list of running ones: which are
 * kept, what name and path they get, and which desktop entry a process is matched with. The tests
 * fill a Workspace and pass it to running_from together with the id of the process to leave out.
 * Matching also takes a Launches object that remembers earlier launches and guesses, so there the
 * order of calls matters.
 */
#include "app/services/apps.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using pallwick::mac::apps::RunningApp;
using pallwick::platform::apps::RunningApplication;
using pallwick::platform::apps::Workspace;

// An empty name leaves the bundle id empty too, so that in the fallback cases the path alone can
// supply a name.
RunningApplication app(int32_t pid, std::string name, std::string exe = "/usr/bin/tool") {
    RunningApplication a;
    a.pid = pid;
    a.localized_name = name;
    a.bundle_id = name.empty() ? "" : "org.example." + name;
    a.executable_path = std::move(exe);
    return a;
}

// Dropped are 20 (the caller's own id), 30 (ended), 40 (not regular) and the ids 0 and -5, which
// are no process. A hidden application stays, with its flag set.
TEST(RunningApps, KeepOnlyLiveRegularApplicationsOtherThanThisOneInOrder) {
    Workspace ws;
    ws.applications.push_back(app(10, "Editor"));
    ws.applications.push_back(app(20, "Self"));
    auto ended = app(30, "Ended");
    ended.terminated = true;
    ws.applications.push_back(ended);
    auto background = app(40, "Daemon");
    background.regular = false;
    ws.applications.push_back(background);
    ws.applications.push_back(app(0, "NoPid"));
    ws.applications.push_back(app(-5, "Negative"));
    auto hidden = app(50, "Hidden");
    hidden.hidden = true;
    ws.applications.push_back(hidden);
    ws.frontmost_pid = 20; // this process may be frontmost; it is reported as it is

    const auto running = pallwick::mac::apps::running_from(ws, 20);
    EXPECT_EQ(running.apps, (std::vector<RunningApp>{
                                {"Editor", "org.example.Editor", "/usr/bin/tool", 10, false},
                                {"Hidden", "org.example.Hidden", "/usr/bin/tool", 50, true}}));
    EXPECT_EQ(running.frontmost, 20);
}

TEST(RunningApps, NameAndPathFallBacks) {
    struct Case {
        RunningApplication in;
        std::string name;
        std::string path;
    };
    auto bundled = app(1, "Mail", "/Applications/Mail.app/Contents/MacOS/Mail");
    bundled.bundle_path = "/Applications/Mail.app";
    // Without a name, the executable's file name is used less its last extension: probe.bin gives
    // "probe". A byte that is not UTF-8 becomes U+FFFD in the name, while the path keeps it, as it
    // must still name the file. A bundle's path goes before that of the executable inside it.
    const Case cases[] = {
        {app(1, "", "/opt/tools/probe.bin"), "probe", "/opt/tools/probe.bin"},
        {app(1, "", "/opt/caf\xc3.x"), "caf\xef\xbf\xbd", "/opt/caf\xc3.x"},
        {app(1, "", ""), "", ""},
        {bundled, "Mail", "/Applications/Mail.app"},
    };
    for (const auto& c : cases) {
        Workspace ws;
        ws.applications.push_back(c.in);
        const auto running = pallwick::mac::apps::running_from(ws, 0);
        ASSERT_EQ(running.apps.size(), 1u);
        EXPECT_EQ(running.apps[0].name, c.name);
        EXPECT_EQ(running.apps[0].path, c.path);
    }
}

TEST(RunningApps, AClientWithoutAProcessIsAnApplicationNamedByItsClass) {
    using pallwick::platform::apps::ClientWindow;
    // The two XIDs below differ only in the bits of this mask, which an X server leaves to each
    // client to number its own windows, so they belong to one client.
    const int32_t id = pallwick::platform::apps::pidless_id(0x00600001, 0x1FFFFF);
    // A /proc with no process of that number: a pid-less client is never taken for ended.
    const auto found = pallwick::platform::apps::applications_from(
        {ClientWindow{0x00600001, id, "XEyes"}, ClientWindow{0x00600002, id, "XEyes"}},
        "/nonexistent");
    // Two windows with the same id make one application.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].terminated);
    EXPECT_EQ(found[0].executable_path, "");

    Workspace ws;
    ws.applications = found;
    EXPECT_EQ(pallwick::mac::apps::running_from(ws, 1).apps,
              (std::vector<RunningApp>{{"XEyes", "XEyes", "", id, false}}));
}

// Two entries run the same program: a process no launch names goes to the entry launched
// last, and keeps it when the other entry is launched after it.
TEST(RunningApps, AGuessPrefersTheEntryLaunchedLastAndStaysWithItsProcess) {
    const std::vector<pallwick::platform::desktop::Entry> entries{
        {.id = "alpha", .name = "Alpha", .executable = "/usr/bin/tool"},
        {.id = "beta", .name = "Beta", .executable = "/usr/bin/tool"},
    };
    // Has to be the same object for all the calls below, since it keeps both the launches and the
    // guesses made so far.
    pallwick::mac::apps::Launches launches;
    Workspace ws;
    // Not a mere query: each call also settles the guess for new processes and forgets those that
    // are gone.
    const auto bundles = [&] {
        std::vector<std::string> out;
        for (const auto& a : pallwick::mac::apps::running_from(ws, 1, entries, launches).apps)
            out.push_back(a.bundle);
        return out;
    };
    // Ids far above any process here, so that no /proc entry speaks for them.
    ws.applications.push_back(app(999001, "Tool"));
    EXPECT_EQ(bundles(), std::vector<std::string>{"alpha"}) << "nothing launched: the first";
    launches.note("beta");
    ws.applications.push_back(app(999002, "Tool"));
    EXPECT_EQ(bundles(), (std::vector<std::string>{"alpha", "beta"}));
    launches.note("alpha");
    ws.applications.push_back(app(999003, "Tool"));
    EXPECT_EQ(bundles(), (std::vector<std::string>{"alpha", "beta", "alpha"}));
    // A process that ended is forgotten: its number, used again, is guessed anew.
    ws.applications.erase(ws.applications.begin() + 1);
    // This call, made while 999002 is absent, is what forgets it. If the id came back without a
    // call between, it would still be "beta".
    EXPECT_EQ(bundles(), (std::vector<std::string>{"alpha", "alpha"}));
    ws.applications.push_back(app(999002, "Tool"));
    // Guessed anew, 999002 goes to alpha, the entry launched last.
    EXPECT_EQ(bundles(), (std::vector<std::string>{"alpha", "alpha", "alpha"}));
}

TEST(RunningApps, NoFrontmostApplicationIsZero) {
    EXPECT_EQ(pallwick::mac::apps::running_from(Workspace{}, 1).frontmost, 0);
}

} // namespace
