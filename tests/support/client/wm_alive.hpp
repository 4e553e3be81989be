// The end of every end-to-end test: whatever the test did, the window manager must still
// answer, then stop cleanly and let go of its lock.
#pragma once

#include "app/client/paths.hpp"
#include "tests/support/run_captured.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace pallwick::testing {

inline void expect_alive_then_stopped(const std::filesystem::path& data) {
    const auto pallwick = [](const char* word) {
        return run_captured(built("programs/pallwick"), {word});
    };
    EXPECT_EQ(pallwick("ping").code, 0) << "the window manager died";
    EXPECT_EQ(pallwick("stop").code, 0);
    const auto lock = mac::paths::FileLock::acquire(data / "pallwick.lock", true);
    EXPECT_TRUE(lock && *lock) << "it did not end";
}

} // namespace pallwick::testing
