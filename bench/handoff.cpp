// What the main thread pays to hand work to other threads: publishing one state text to
// every subscriber slot, and one send on an unbounded channel. Target: under 1 us per slot
// and per send (no allocation, no copy of the text).
#include "app/client/channel.hpp"
#include "app/client/slot.hpp"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

void handoff_publish_to_subscribers(benchmark::State& state) {
    std::vector<std::shared_ptr<pallwick::slot::Slot>> slots;
    for (int i = 0; i < state.range(0); ++i)
        slots.push_back(std::make_shared<pallwick::slot::Slot>());
    const auto text = std::make_shared<const std::string>(20'000, 'x');
    for (auto _ : state)
        for (const auto& slot : slots)
            slot->publish(text);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(handoff_publish_to_subscribers)->Arg(1)->Arg(16);

void handoff_channel_send_and_take(benchmark::State& state) {
    auto [tx, rx] = pallwick::make_channel<int>();
    for (auto _ : state) {
        tx.send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(handoff_channel_send_and_take);

} // namespace
