// Configuration reload and the writers, on a real file in a scratch folder: what lands in the
// file, what is refused and left byte for byte, the lock taken elsewhere, and a reload that
// fails keeping the configuration in force.
#include "app/client/paths.hpp"
#include "app/daemon/daemon.hpp"
#include "core/config_edit.hpp"
#include "tests/support/daemon/fake_platform.hpp"
#include "tests/support/temp_files.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using testing::EnvGuard;
using testing::read_file;
using testing::write_file;

constexpr std::string_view user_text = R"([switcher]
monitor = "focused"

[bindings]
"alt+q" = "close"

[apps.term]
name = "Term"
launch = "/Applications/Term.app"
bundle = "org.example.term"
)";

config::Config parsed(std::string_view text) {
    auto config = config::Config::parse(text);
    EXPECT_TRUE(config) << config.error().to_string();
    return config ? std::move(*config) : config::Config{};
}

Hotkey key(std::string_view text) {
    return *Hotkey::from_str(text);
}

// The command a key runs in the configuration in force, as text.
std::optional<std::string> bound(const config::Config& config, std::string_view text) {
    for (const auto& binding : config.bindings)
        if (binding.hotkey == key(text)) return binding.command.to_string();
    return std::nullopt;
}

bool any_bound_to(const config::Config& config, std::string_view command) {
    return std::ranges::any_of(config.bindings,
                               [&](const auto& b) { return b.command.to_string() == command; });
}

// A Daemon whose configuration file and data folder live in the rig's scratch folder; the file
// starts as `user_text` unless a test removes it.
class Writers : public ::testing::Test {
  protected:
    EnvGuard env;
    DaemonRig rig{parsed(user_text)};
    Daemon& d = *rig.daemon;
    std::filesystem::path file = rig.dir.path() / "config" / "pallwick.toml";

    void SetUp() override {
        env.set("PALLWICK_CONFIG", file.string());
        env.set("PALLWICK_DATA", rig.dir.path().string());
        env.set("PALLWICK_NO_BAR", "");
        std::filesystem::create_directories(file.parent_path());
        write_file(file, user_text);
        ASSERT_EQ(read_file(file), user_text);
        d.session.config_stamp = paths::config_stamp();
        // Where the switcher lists it (its panel hands it back on each refresh); the
        // configuration's [apps] lists it too.
        rig.platform.switcher_entries.push_back({"term", d.config.apps.at("term")});
    }

    // Holds a reply as the batch handler does for a command whose writer started.
    void hold_reply() { d.writer.hold(make_channel<Response>().first); }

    // Waits for the running writer's result, then takes it as the end of a batch does.
    std::vector<Reply> finish() {
        std::vector<Reply> replies;
        const bool written = d.writer.wait(std::chrono::seconds(10)) != nullptr;
        EXPECT_TRUE(written) << "no writer result";
        if (!written) return replies;
        d.take_config_results(replies);
        EXPECT_FALSE(d.writer.saving());
        return replies;
    }

    // The one held reply's failure text; empty on success.
    std::string replied(const std::vector<Reply>& replies) {
        EXPECT_EQ(replies.size(), 1u);
        if (replies.empty()) return "no reply";
        return replies.front().result ? "" : replies.front().result.error();
    }
};

struct EditCase {
    std::string name;
    std::function<std::expected<void, std::string>(Daemon&)> start;
    std::function<bool(const config::Config&)> applied;
};

TEST_F(Writers, EachEditLandsInTheFileAndIsAppliedBeforeTheReply) {
    const std::vector<EditCase> cases{
        {"switcher option", [](Daemon& d) { return d.switcher_option("monitor", "cursor"); },
         [](const config::Config& c) {
             return c.switcher.monitor == config::SwitcherMonitor::cursor;
         }},
        {"application shortcut", [](Daemon& d) { return d.bind_app("term", key("ctrl+alt+y")); },
         [](const config::Config& c) {
             return bound(c, "ctrl+alt+y") == "app term" && c.apps.at("term").name == "Term";
         }},
        {"shortcut removed", [](Daemon& d) { return d.bind_app("term", std::nullopt); },
         [](const config::Config& c) { return !any_bound_to(c, "app term"); }},
        {"activation key", [](Daemon& d) { return d.on_switcher(key("alt+shift+s")); },
         [](const config::Config& c) { return bound(c, "alt+shift+s") == "switcher"; }},
        {"activation key cleared", [](Daemon& d) { return d.on_switcher(std::nullopt); },
         [](const config::Config& c) { return !any_bound_to(c, "switcher"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hold_reply();
        ASSERT_TRUE(c.start(d));
        EXPECT_TRUE(d.writer.saving());
        EXPECT_EQ(replied(finish()), "");
        EXPECT_TRUE(c.applied(d.config));
        EXPECT_TRUE(c.applied(parsed(read_file(file))));
        EXPECT_EQ(d.switcher.status(), "Saved and applied");
        EXPECT_EQ(d.session.config_stamp, paths::config_stamp());
    }
}

TEST_F(Writers, WithoutAFileTheDefaultTextIsWrittenWithTheChange) {
    std::filesystem::remove(file);
    ASSERT_TRUE(d.switcher_option("monitor", "cursor"));
    EXPECT_TRUE(finish().empty()); // nothing was held
    EXPECT_EQ(read_file(file),
              *config_edit::switcher_option(config::default_text(), "monitor", "cursor"));
    EXPECT_EQ(d.config.switcher.monitor, config::SwitcherMonitor::cursor);
}

TEST_F(Writers, ASecondEditWhileOneIsSavingIsRefusedAtOnce) {
    hold_reply();
    ASSERT_TRUE(d.switcher_option("monitor", "cursor"));
    EXPECT_EQ(d.bind_app("term", key("ctrl+alt+y")).error(),
              "A settings save is in progress; try again when it finishes");
    EXPECT_EQ(replied(finish()), "");
    EXPECT_FALSE(bound(parsed(read_file(file)), "ctrl+alt+y"));
    EXPECT_TRUE(d.bind_app("term", key("ctrl+alt+y"))); // free again once the result is taken
    finish();
}

TEST_F(Writers, ASaveWithAHotkeyProblemIsSavedButSaysSo) {
    rig.platform.refused.emplace(key("alt+q"), "already taken by another application");
    d.bound.problems = {"alt+q is taken"}; // as registration left it; the reload rebuilds it
    hold_reply();
    ASSERT_TRUE(d.switcher_option("monitor", "cursor"));
    const std::string reply = replied(finish());
    ASSERT_FALSE(d.bound.problems.empty());
    EXPECT_EQ(reply, "Saved, but " + d.bound.problems.front());
    EXPECT_EQ(d.switcher.status(), reply);
    EXPECT_EQ(d.config.switcher.monitor, config::SwitcherMonitor::cursor);
}

TEST_F(Writers, ARefusedEditLeavesTheFileByteForByteAndRepliesItsProblems) {
    const std::string before = read_file(file);
    hold_reply();
    ASSERT_TRUE(d.bind_app("term", key("alt+q")));
    EXPECT_EQ(replied(finish()), "- alt+q is assigned to close; choose another shortcut");
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(d.switcher.status(), "- alt+q is assigned to close; choose another shortcut");

    // Without a held reply (the switcher panel's own edits) the text goes to its status.
    ASSERT_TRUE(d.switcher_option("monitor", "elsewhere"));
    EXPECT_TRUE(finish().empty());
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(d.switcher.last_message() && d.switcher.last_message()->starts_with("- "));
    EXPECT_EQ(d.switcher.status(), d.switcher.last_message());
}

TEST_F(Writers, AnIdNoSwitcherEntryHasStartsNoWriter) {
    EXPECT_EQ(d.bind_app("Term", key("ctrl+alt+y")).error(),
              "Application not found; `pallwick apps` lists the ids");
    EXPECT_FALSE(d.writer.saving());
}

TEST_F(Writers, TheLockHeldElsewhereForTheWholeWaitLeavesTheFileAlone) {
    const std::string before = read_file(file);
    auto elsewhere = paths::FileLock::acquire(rig.dir.path() / "config.lock", false);
    ASSERT_TRUE(elsewhere && *elsewhere);
    hold_reply();
    ASSERT_TRUE(d.switcher_option("monitor", "cursor"));
    EXPECT_EQ(replied(finish()), "Settings are being saved elsewhere; try again");
    EXPECT_EQ(read_file(file), before);
}

TEST_F(Writers, AReloadFailingAfterTheSaveKeepsTheConfigurationInForce) {
    hold_reply();
    ASSERT_TRUE(d.switcher_option("monitor", "cursor"));
    const WriteResult* result = d.writer.wait(std::chrono::seconds(10));
    ASSERT_TRUE(result && *result);
    // Someone else breaks the file between the save and the reload.
    write_file(file, "[switcher]\nmonitor = 3\n");
    std::vector<Reply> replies;
    d.take_config_results(replies);

    const std::string failure = replied(replies);
    EXPECT_TRUE(failure.starts_with(file.string() + " has problems:\n- ")) << failure;
    EXPECT_EQ(d.session.config_problem, "config not reloaded: " + failure);
    EXPECT_EQ(d.config.switcher.monitor, config::SwitcherMonitor::focused);
    EXPECT_EQ(d.switcher.status(), failure);
}

TEST_F(Writers, TheMaximizeChoiceWaitsForTheSaveAndSparesAClosedWindow) {
    rig.set_displays({{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}});
    rig.manage(7, 0);
    d.windows.record(7).placement.applied = Applied::tiled({0, 0, 960, 1080});
    WindowFacts facts;
    facts.exe = "term";
    facts.bundle = "org.example.term";

    hold_reply();
    ASSERT_TRUE(d.writer.start({ConfigEdit::Maximize{facts, true}}));
    d.writer.maximize_after(7, true);
    EXPECT_EQ(replied(finish()), "");
    EXPECT_TRUE(rig.record(7).placement.maximized);
    EXPECT_FALSE(rig.record(7).placement.applied.has_value()); // placed again as maximised
    EXPECT_TRUE(rules::opens_maximized(facts, d.config.rules));

    // The window closed before the removal was saved: the rule goes, nothing else changes.
    hold_reply();
    ASSERT_TRUE(d.writer.start({ConfigEdit::Maximize{facts, false}}));
    d.writer.maximize_after(8, false);
    EXPECT_EQ(replied(finish()), "");
    EXPECT_TRUE(rig.record(7).placement.maximized);
    EXPECT_FALSE(rules::opens_maximized(facts, d.config.rules));
    EXPECT_FALSE(d.writer.pending_maximize());

    // A failed maximise edit is a configuration problem, not a switcher message.
    hold_reply();
    ASSERT_TRUE(d.writer.start({ConfigEdit::Maximize{WindowFacts{}, true}}));
    d.writer.maximize_after(7, false);
    EXPECT_EQ(replied(finish()), "- couldn't read the window's program name");
    EXPECT_EQ(d.session.config_problem, "- couldn't read the window's program name");
    EXPECT_TRUE(rig.record(7).placement.maximized);
}

TEST_F(Writers, AnUnparsableFileKeepsTheRunningConfigurationUntilItIsMended) {
    d.windows.record(3).placement.applied = Applied::tiled({0, 0, 10, 10});
    d.windows.record(4).placement.applied = Applied::parked({0, 0, 10, 10});
    const config::Config before = d.config;

    write_file(file, "[switcher\nmonitor = \"cursor\"\n");
    const auto failed = d.reload();
    ASSERT_FALSE(failed);
    EXPECT_EQ(d.config, before);
    EXPECT_EQ(d.session.config_problem, "config not reloaded: " + failed.error());
    EXPECT_EQ(d.session.config_stamp, paths::config_stamp()); // not retried until the file changes
    EXPECT_EQ(rig.with([](const WindowRecord& r) { return r.placement.applied.has_value(); }),
              (std::vector<WindowId>{3, 4}));

    write_file(file, "[switcher]\nmonitor = \"cursor\"\n");
    ASSERT_TRUE(d.reload());
    EXPECT_EQ(d.config.switcher.monitor, config::SwitcherMonitor::cursor);
    EXPECT_FALSE(d.session.config_problem);
    EXPECT_FALSE(rig.record(3).placement.applied.has_value()); // sent again by the next placement
    EXPECT_TRUE(rig.record(4).placement.applied.has_value());  // parked windows stay parked
}

TEST_F(Writers, TurningTheSwitcherOffClosesItsPanelUnlessItShowsTheSettings) {
    write_file(file, "[switcher]\nenabled = false\n");
    for (const bool settings : {true, false}) {
        SCOPED_TRACE(settings ? "settings" : "switcher");
        d.switcher.open({}, 0, settings, std::nullopt);
        rig.platform.panel_calls.clear();
        ASSERT_TRUE(d.reload());
        EXPECT_EQ(d.switcher.shown(), settings);
        EXPECT_EQ(rig.platform.panel_calls.size(), settings ? 0u : 1u);
    }
}

} // namespace
} // namespace pallwick::mac::daemon
