// What the switcher learns from use, as a user meets it on a dummy-driver X server: windows of
// three test-client applications (Alpha with two windows, Beta, Able) focused through XTest,
// the counts in app-usage.json, the switcher's first application and preselected window, the
// keyboard after Esc, and SIGTERM while the switcher is open. Every wait is on X events, the
// clients' reports, the data folder's file events or the window manager's exit.
#include "core/switcher.hpp"
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <csignal>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::xdotool;

// Uses per bundle as app-usage.json holds them; empty while there is no file.
using Counts = std::map<std::string, uint64_t>;

class SwitcherUsage : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("PALLWICK_NO_BAR", "");
        fs::create_directories(data);
        ASSERT_EQ(xdotool({"mousemove", "100", "100"}), 0);
        alpha.emplace(client("Alpha", {"A1", "A2"}, 10));
        beta.emplace(client("Beta", {"B"}, 70));
        able.emplace(client("Able", {"C"}, 100));
        // Whatever the last test left, Able has the keyboard when the window manager starts.
        ASSERT_EQ(xdotool({"windowfocus", std::to_string(able->windows.at(0))}), 0);
    }
    static testing::XTestClient client(const std::string& app,
                                       const std::vector<std::string>& titles, int at) {
        std::vector<std::string> args{"--report"};
        for (const auto& title : titles) {
            if (title != titles.front()) args.push_back("--window");
            args.insert(args.end(), {"--title", title, "--class", app, "--geometry",
                                     fmt::format("300x200+{}+{}", at, at)});
            at += 15;
        }
        auto started = testing::XTestClient::start(args, titles.size());
        if (!started) throw std::runtime_error(started.error());
        return std::move(*started);
    }
    // Starts pallwickd; `placed`: waits until it has tiled every window.
    void start(bool placed) {
        auto daemon = testing::Spawned::start({testing::built("programs/pallwickd").string()});
        ASSERT_TRUE(daemon) << daemon.error();
        wm.emplace(std::move(*daemon));
        started = true;
        if (!placed) return;
        for (auto* c : {&*alpha, &*beta, &*able})
            ASSERT_TRUE(c->all_moved()) << "the window manager did not take the windows";
    }

    Counts counts() const {
        Counts out;
        const auto path = data / "app-usage.json";
        if (!fs::exists(path)) return out;
        const auto history = switcher::parse_usage(testing::read_file(path));
        if (!history) return out;
        for (const auto& [key, usage] : history->apps)
            out[usage.bundle] += usage.count;
        return out;
    }
    // Waits for app-usage.json to satisfy `holds`, reading it again at every write.
    ::testing::AssertionResult usage_until(const std::function<bool(Counts&)>& holds) const {
        // Made before each reading, so that no write slips between.
        std::optional<testing::FolderWatch> written;
        const bool held = testing::until(
            [&] {
                written.emplace(data);
                Counts now = counts();
                return holds(now);
            },
            [&](std::chrono::milliseconds left) {
                return written->written("app-usage.json", left);
            });
        if (held) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "app-usage.json holds " << ::testing::PrintToString(counts());
    }
    // Focuses the window through XTest and waits until the use is saved.
    ::testing::AssertionResult focus(uint32_t window, const std::string& app, uint64_t count) {
        if (xdotool({"windowfocus", std::to_string(window)}) != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        return usage_until([&](Counts& c) { return c[app] == count; });
    }
    // Opens the switcher and waits until it is shown and holds the keyboard.
    std::optional<xcb_window_t> open_switcher(testing::PanelWatch& watch) {
        if (pallwick({"switcher"}).code != 0) return std::nullopt;
        const auto panel = watch.mapped();
        if (!panel || !watch.focused(*panel)) return std::nullopt;
        return panel;
    }

    std::optional<testing::XTestClient> alpha, beta, able;
    std::optional<testing::Spawned> wm; // running while set
};

TEST_F(SwitcherUsage, FocusCountsRankTheSwitcherAndOutliveARestart) {
    start(true);
    const uint32_t a1 = alpha->windows.at(0), a2 = alpha->windows.at(1), b = beta->windows.at(0);
    // Each change of application is one use.
    ASSERT_TRUE(focus(a2, "Alpha", 1));
    ASSERT_TRUE(focus(b, "Beta", 1));
    ASSERT_TRUE(focus(a1, "Alpha", 2));
    ASSERT_TRUE(focus(b, "Beta", 2));

    // Beta, the current application, comes last; Alpha, used more than Able, first, with A1,
    // its window focused last, chosen.
    testing::PanelWatch watch;
    const auto panel = open_switcher(watch);
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(watch.unmapped(*panel));
    EXPECT_TRUE(watch.focused(a1)) << "A1 is not focused";
    ASSERT_TRUE(usage_until([](Counts& c) { return c["Alpha"] == 3; }));

    ASSERT_EQ(pallwick({"stop"}).code, 0);
    ASSERT_EQ(wm->wait(10s), 0);
    start(false);
    EXPECT_TRUE(focus(b, "Beta", 3)) << "the saved counts were not kept";
}

TEST_F(SwitcherUsage, EscGivesTheKeyboardBackToTheWindowThatHadIt) {
    start(true);
    const uint32_t a2 = alpha->windows.at(1);
    ASSERT_TRUE(focus(a2, "Alpha", 1));

    testing::PanelWatch watch;
    const auto panel = open_switcher(watch);
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(watch.unmapped(*panel));
    EXPECT_TRUE(watch.focused(a2)) << "the keyboard went nowhere";

    // The key-binding reference never takes the keyboard.
    ASSERT_EQ(pallwick({"shortcuts"}).code, 0);
    const auto reference = watch.mapped();
    ASSERT_TRUE(reference);
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(watch.unmapped(*reference));
    EXPECT_TRUE(watch.focused(a2));
}

TEST_F(SwitcherUsage, SigtermWhileTheSwitcherRecordsClosesItAndKeepsTheCounts) {
    start(true);
    ASSERT_TRUE(focus(alpha->windows.at(0), "Alpha", 1));
    ASSERT_TRUE(focus(beta->windows.at(0), "Beta", 1));
    testing::PanelWatch watch;
    const auto panel = open_switcher(watch);
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";
    // Command (Super) + K records a shortcut for the chosen application.
    ASSERT_EQ(xdotool({"key", "super+k"}), 0);

    ASSERT_EQ(::kill(wm->pid(), SIGTERM), 0);
    EXPECT_EQ(wm->wait(10s), 0);
    wm.reset();
    started = false;
    EXPECT_TRUE(watch.unmapped(*panel));
    Counts saved = counts();
    EXPECT_EQ(saved["Alpha"], 1u);
    EXPECT_EQ(saved["Beta"], 1u);
    std::string log;
    for (const auto& entry : fs::directory_iterator(data / "logs"))
        log += testing::read_file(entry.path());
    EXPECT_NE(log.find("pallwick stopped"), std::string::npos) << log;
}

} // namespace
} // namespace pallwick
