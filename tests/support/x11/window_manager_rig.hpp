// The rig of the X suites that run our programs as a user runs them: a folder of the test's
// own holding HOME, the data folder and the configuration, set in this process's environment
// for the test so that every program it starts finds them; `pallwick ARGS`; the window manager
// started and, at the end, whatever the test did, still answering, then stopped cleanly; and
// the one wait on a condition up to a deadline.
#pragma once

#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/x11/x_server_suite.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace pallwick::testing {

// Whether `holds` is true, or comes true within `limit`: asked again each time `next` has
// waited for something to happen (given the time left), and once more when `next` says
// nothing more can come.
bool until(const std::function<bool()>& holds,
           const std::function<bool(std::chrono::milliseconds left)>& next,
           std::chrono::milliseconds limit = std::chrono::seconds(10));

// The same, asked again after every event that comes on the connection (which must select
// the events that can change the answer).
bool until_event(xcb_connection_t* c, const std::function<bool()>& holds,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// `xdotool ARGS`, its exit code.
int xdotool(std::vector<std::string> args);

class WindowManagerRig {
  public:
    // The folder is named after the running test's suite, so a leftover one says who made it.
    WindowManagerRig();

    // `program ARGS` under the rig's environment.
    Run pallwick(const std::vector<std::string>& args) const;
    // `pallwick start`, back once the window manager answers.
    void start();
    // Whether the window manager's process has ended (its lock came free) within 15 s.
    ::testing::AssertionResult ended() const;
    // Stopped by the test (`pallwick stop`) and ended: nothing left to check at the end.
    ::testing::AssertionResult stop();
    // When running: it still answers, then stops cleanly. For the end of every test.
    void expect_alive_then_stopped();

    TempDir dir;
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path config = dir.path() / "pallwick.toml";
    EnvGuard env;
    // The command line run by `pallwick`: this build's, or an installed one.
    std::filesystem::path program = built("programs/pallwick");
    // Whether a window manager the test started runs.
    bool started = false;
};

// A suite on a dummy X server of its own whose tests may run the window manager, checked at
// the end of each.
class WindowManagerSuite : public DummyXServerSuite, protected WindowManagerRig {
  protected:
    void TearDown() override { expect_alive_then_stopped(); }
};

} // namespace pallwick::testing
