#include "app/client/channel.hpp"
#include "app/services/signals.hpp"
#include "tests/support/child_process.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <latch>
#include <string>

using namespace std::chrono_literals;
using pallwick::testing::run_in_child;

// Watching happens once per process, so each case runs in a child of its own.

TEST(Signals, EachSignalSetsTheFlagAndWakesTheWaitingThread) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const auto result = run_in_child([signal] {
            static std::atomic<bool> stop{false};
            auto [wake_tx, wake_rx] = pallwick::make_channel<int>();
            auto watched = pallwick::mac::signals::watch([tx = wake_tx] {
                stop.store(true, std::memory_order_release);
                tx.send(1);
            });
            if (!watched) std::_Exit(10);
            std::raise(signal);
            if (!wake_rx.recv_timeout(10s)) std::_Exit(11);
            if (!stop.load(std::memory_order_acquire)) std::_Exit(12);
            // A second signal is a second call; the process is still alive to see it.
            std::raise(signal);
            if (!wake_rx.recv_timeout(10s)) std::_Exit(13);
        });
        EXPECT_TRUE(result.exited) << "signal " << signal << " killed the process";
        EXPECT_EQ(result.code, 0) << "signal " << signal;
    }
}

TEST(Signals, BurstWhileTheCallbackIsBusyNeverBlocksTheHandler) {
    const auto result = run_in_child([] {
        static std::latch release(1);
        auto watched = pallwick::mac::signals::watch([] { release.wait(); });
        if (!watched) std::_Exit(10);
        // Far more bytes than a pipe holds, while the reader is stuck in its first callback.
        for (int i = 0; i < 200'000; ++i)
            std::raise(SIGHUP);
        release.count_down();
    });
    EXPECT_TRUE(result.exited) << "the handler blocked on a full pipe";
    EXPECT_EQ(result.code, 0);
}

TEST(Signals, PipeIsNotInheritedByChildren) {
    const auto result = run_in_child([] {
        const auto before = pallwick::testing::open_fds();
        if (!pallwick::mac::signals::watch([] {})) std::_Exit(10);
        if (!pallwick::testing::new_fds_close_on_exec(before)) std::_Exit(11);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
}
