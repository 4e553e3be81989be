// Latency from signalling a run-loop source on one thread to its perform running on another
// thread that was asleep in its run loop. Target: median under 50 us.
#include "app/services/runloop.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using pallwick::mac::runloop::RunLoop;
using pallwick::mac::runloop::Source;

void runloop_signal_to_perform(benchmark::State& state) {
    std::atomic<int64_t> performed_at{0};
    std::atomic<bool> stop{false};
    std::optional<RunLoop> loop;
    std::optional<Source> source;
    std::latch ready(1);
    std::jthread owner([&] {
        loop = RunLoop::current();
        source = Source::add(*loop, [&] {
            performed_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        });
        ready.count_down();
        while (!stop.load())
            loop->run_once(std::chrono::milliseconds(100));
        source->invalidate();
    });
    ready.wait();

    std::vector<double> latencies_us;
    for (auto _ : state) {
        // Let the owner fall asleep in its run loop before the signal.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        performed_at.store(0);
        const auto sent = Clock::now();
        source->signal();
        loop->wake();
        int64_t at = 0;
        while ((at = performed_at.load(std::memory_order_acquire)) == 0) {
        }
        const auto latency = Clock::time_point(Clock::duration(at)) - sent;
        const double seconds = std::chrono::duration<double>(latency).count();
        state.SetIterationTime(seconds);
        latencies_us.push_back(seconds * 1e6);
    }
    stop = true;
    loop->wake();

    std::ranges::sort(latencies_us);
    if (!latencies_us.empty()) {
        state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
        state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    }
}
BENCHMARK(runloop_signal_to_perform)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
