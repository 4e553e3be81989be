/*
 * Gives the suites their deadline wait and the rig that starts, checks and stops the window
 * manager. `until` holds the loop and the clock, while its callers supply the condition and the
 * way to wait: until_event sleeps on the X socket, and `ended` on a file lock. The rig's `started`
 * flag carries the state between `start`, `stop` and the check at the end of a test.
 */
#include "tests/support/x11/window_manager_rig.hpp"

#include "app/client/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <poll.h>

namespace pallwick::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A parameterised suite's name holds a slash, which a folder's name cannot.
std::string suite_name() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return "pallwick";
    std::string name = std::string("pallwick-") + test->test_suite_name();
    // For example, "Wide/PanelTest" gives "pallwick-Wide-PanelTest".
    std::ranges::replace(name, '/', '-');
    return name;
}

} // namespace

bool until(const std::function<bool()>& holds,
           const std::function<bool(std::chrono::milliseconds left)>& next,
           std::chrono::milliseconds limit) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (holds()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is cut to whole milliseconds, so under 1 ms counts as none and `next` is
        // always given at least 1.
        if (left <= std::chrono::milliseconds(0) || !next(left)) return holds();
    }
}

bool until_event(xcb_connection_t* c, const std::function<bool()>& holds,
                 std::chrono::milliseconds limit) {
    return until(
        holds,
        [c](std::chrono::milliseconds left) {
            // Events read with the replies `holds` waited for are already off the socket.
            if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c)) {
                // One queued event is reason enough to ask again; polling now could sleep with the
                // news already in memory.
                std::free(queued);
                return true;
            }
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
            // Takes everything that has come, so a burst of events costs one new question instead
            // of one each.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c))
                std::free(event);
            return true;
        },
        limit);
}

int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_program(args);
}

// `dir` has to be made first: `data` and `config` are built from its path by their initialisers in
// the class.
WindowManagerRig::WindowManagerRig() : dir(suite_name()) {
    env.set("HOME", (dir.path() / "home").string());
    env.set("PALLWICK_DATA", data.string());
    env.set("PALLWICK_CONFIG", config.string());
}

Run WindowManagerRig::pallwick(const std::vector<std::string>& args) const {
    return run_captured(program, args);
}

void WindowManagerRig::start() {
    const auto run = pallwick({"start"});
    // A failed assertion returns from here, so `started` stays false and the end of the test does
    // not ping a manager that never ran.
    ASSERT_EQ(run.code, 0) << run.err;
    started = true;
}

::testing::AssertionResult WindowManagerRig::ended() const {
    std::string problem = "it did not end";
    // Putting every window back takes a while on a loaded machine: each try waits for the lock.
    const bool free = until(
        [&] {
            const auto lock = mac::paths::FileLock::acquire(data / "pallwick.lock", true);
            // An error replaces the text that `next` compares, which ends the wait early; a lock
            // that is merely held leaves it as it was, and the lock is tried again.
            if (!lock) problem = lock.error();
            return lock && *lock;
        },
        [&](std::chrono::milliseconds) { return problem == "it did not end"; },
        std::chrono::seconds(15));
    if (!free) return ::testing::AssertionFailure() << problem;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WindowManagerRig::stop() {
    // Cleared before anything can fail, so that the end of the test does not stop the manager a
    // second time.
    started = false;
    const auto run = pallwick({"stop"});
    // Waited for even when the command failed, so that the message can tell of both problems.
    auto end = ended();
    if (run.code == 0) return end;
    return ::testing::AssertionFailure()
           << "pallwick stop failed: " << run.err << (end ? "" : end.message());
}

void WindowManagerRig::expect_alive_then_stopped() {
    if (!started) return;
    // Asked before stopping, so that a manager that died during the test is reported as such.
    EXPECT_EQ(pallwick({"ping"}).code, 0) << "the window manager died";
    EXPECT_TRUE(stop());
}

} // namespace pallwick::testing
