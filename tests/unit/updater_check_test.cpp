// The background checker's loop with fakes in place of the configuration, the check, the
// install, the pauses and the wake: what each pass publishes, and when it wakes.
#include "app/update/updater_check.hpp"
#include "tests/support/client/log_capture.hpp"

#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace updater = pallwick::mac::updater;
using namespace std::chrono_literals;

namespace {

using Found = std::expected<std::optional<updater::Manifest>, std::string>;

// Sets the version alone, the one field these tests read back.
updater::Manifest offer(const std::string& version) {
    updater::Manifest manifest;
    manifest.version = version;
    return manifest;
}

// One pass of the loop: the settings it reads, and what the check returns when it runs.
struct Pass {
    bool check = true;
    bool install = true;
    // Three outcomes are told apart: a manifest, nullopt for a check that found nothing newer, and
    // an error for a check that failed.
    Found found = std::nullopt;
    std::expected<void, std::string> installed = {};
};

struct Run {
    std::vector<std::chrono::seconds> pauses;
    int checks = 0;
    std::vector<std::string> installs;
    int wakes = 0;
    std::vector<std::optional<std::string>> published; // the value after each pass
};

// Drives the real check_loop with scripted passes and records what it does. passes is taken by
// value because it is used up along the way. With n passes the run holds n + 1 pauses and n
// published values, since the loop pauses once before its first pass.
Run run_loop(std::deque<Pass> passes, const updater::SharedUpdate& update) {
    Run run;
    Pass current;
    updater::Checker checker{
        .wake = [&] { ++run.wakes; },
        .settings =
            [&] {
                // Reading the settings starts a pass, so this moves the script on; check and
                // install then answer from the same entry. It relies on sleep having returned
                // true, which guarantees that an entry is left.
                current = passes.front();
                passes.pop_front();
                return std::pair{current.check, current.install};
            },
        .check =
            [&] {
                ++run.checks;
                return current.found;
            },
        .install =
            [&](const updater::Manifest& manifest) {
                run.installs.push_back(manifest.version);
                return current.installed;
            },
        .sleep =
            [&](std::chrono::seconds pause) {
                // The first pause comes before any pass, so there is nothing to record yet. Each
                // later one follows a pass and captures the value that pass left behind.
                if (!run.pauses.empty()) run.published.push_back(update->get());
                run.pauses.push_back(pause);
                // False ends the loop once the script is used up. No real time passes, as the
                // pause is only recorded.
                return !passes.empty();
            },
    };
    updater::check_loop(update, checker);
    return run;
}

TEST(UpdateChecker, FirstChecksAfterThirtySecondsThenEverySixHours) {
    const auto update = std::make_shared<updater::AvailableUpdate>();
    const auto run = run_loop({Pass{}, Pass{}}, update);
    // Two passes give three pauses: the initial one, one between the passes, and the one after the
    // last pass, where the fake ends the loop. 21600 seconds are six hours.
    EXPECT_EQ(run.pauses, (std::vector<std::chrono::seconds>{30s, 21600s, 21600s}));
    EXPECT_EQ(run.checks, 2);
}

TEST(UpdateChecker, PublishesWhatItDoesNotInstallAndWakesOnlyOnAChange) {
    struct Case {
        std::string name;
        std::deque<Pass> passes;
        std::vector<std::optional<std::string>> published;
        int wakes;
        int checks;
    };
    const auto found = [](const std::string& v) { return Found(offer(v)); };
    // Fields a pass does not name keep their defaults, so both check and install are on unless
    // switched off. A wake is expected only when the published value differs from before: the
    // first case sets 0.4.0 and then clears it, which makes two, while a repeated version makes
    // one. An installed release leaves the value empty and wakes nobody.
    const Case cases[] = {
        {"install off, then nothing newer",
         {{.install = false, .found = found("0.4.0")}, {.install = false}},
         {"0.4.0", std::nullopt},
         2,
         2},
        {"the same version twice",
         {{.install = false, .found = found("0.4.0")}, {.install = false, .found = found("0.4.0")}},
         {"0.4.0", "0.4.0"},
         1,
         2},
        {"check off leaves the value and the network alone",
         {{.install = false, .found = found("0.4.0")}, {.check = false, .found = found("0.5.0")}},
         {"0.4.0", "0.4.0"},
         1,
         1},
        {"a failed check changes nothing",
         {{.install = false, .found = found("0.4.0")}, {.found = std::unexpected("offline")}},
         {"0.4.0", "0.4.0"},
         1,
         2},
        {"an installed release is not published",
         {{.found = found("0.4.0")}},
         {std::nullopt},
         0,
         1},
        {"a failed install is published",
         {{.found = found("0.4.0"), .installed = std::unexpected("disk full")}},
         {"0.4.0"},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh object, because a value left by the case before would change
        // which passes count as a change.
        const auto update = std::make_shared<updater::AvailableUpdate>();
        const auto run = run_loop(c.passes, update);
        EXPECT_EQ(run.published, c.published);
        EXPECT_EQ(run.wakes, c.wakes);
        EXPECT_EQ(run.checks, c.checks);
    }
}

TEST(UpdateChecker, LogsAFailedInstallAsAWarningAndAFailedCheckOnlyForDebugging) {
    const pallwick::testing::LogCapture log("pallwick_app::mac::updater");
    const auto update = std::make_shared<updater::AvailableUpdate>();
    // The first pass finds a release whose install fails, and the second fails at the check
    // itself. Only the first may reach the captured lines, and the second has nothing to install,
    // so installs holds a single entry.
    const auto run = run_loop({{.found = offer("0.4.0"), .installed = std::unexpected("disk full")},
                               {.found = std::unexpected("offline")}},
                              update);
    EXPECT_EQ(run.installs, std::vector<std::string>{"0.4.0"});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning update to 0.4.0 not installed: disk full"});
}

} // namespace

// Every release would be refused, so nothing looks for one.
TEST(UpdateChecker, ABuildWithoutReleaseKeysStartsNone) {
    const pallwick::testing::LogCapture log("pallwick_app::mac::updater");
    // The false argument stands for a build without release keys. The result must be empty, and
    // the wake callback can do nothing because no checker is there to call it.
    EXPECT_FALSE(updater::spawn(
        std::make_shared<updater::AvailableUpdate>(), [] {}, false));
    // On Linux this folder has one entry for each thread of the process, and comm holds the
    // thread's name. Looking there confirms that no thread named updater is running, beyond what
    // the return value says.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        EXPECT_NE(name, "updater");
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info no update checks: " +
                                                    std::string(updater::no_release_keys)});
}
