// The JSON records on the main thread's path: writing the state snapshot as text (every
// placement while anyone subscribes) and as a value (every `state` reply), reading it back (the
// bar, every line), and encoding and reading the window stores. Sizes are window counts.
// Target: each under 5 ms at 1,000 windows, a tenth of one batch's 50 ms budget.
#include "app/client/store.hpp"
#include "core/protocol.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace pallwick;

// `windows` spread over four displays of eight workspaces, stacks of three.
StateView snapshot(int64_t windows) {
    StateView state;
    state.problems = {"hotkey cmd+q failed"};
    for (int32_t d = 0; d < 4; ++d) {
        const Rect rect{d * 1920, 0, 1920, 1080};
        MonitorView monitor{fmt::format("UUID-{}", d), "display", rect, rect, 0, {}};
        for (int w = 0; w < 8; ++w)
            monitor.workspaces.push_back(
                {fmt::format("{}", w + 1), Layout::tall, 2, false, {}, {}});
        state.monitors.push_back(std::move(monitor));
    }
    for (int64_t id = 0; id < windows; ++id) {
        auto& workspace = state.monitors[static_cast<std::size_t>(id % 4)]
                              .workspaces[static_cast<std::size_t>((id / 4) % 8)];
        const auto place = workspace.windows.size() % 3;
        workspace.focused = id;
        workspace.windows.push_back({id, fmt::format("window title {}", id), "Terminal",
                                     "/Applications/Terminal.app", id % 10 == 0,
                                     std::array<uint64_t, 2>{place + 1, 3}});
    }
    return state;
}

std::vector<Assignment> assignments(int64_t windows) {
    std::vector<Assignment> out;
    for (int64_t id = 0; id < windows; ++id)
        out.push_back(
            {id, 500, fmt::format("UUID-{}", id % 4), static_cast<uint64_t>(id % 8), id % 10 == 0});
    return out;
}

void protocol_state_text(benchmark::State& state) {
    const auto view = snapshot(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(write_state_view(view));
}
BENCHMARK(protocol_state_text)->Arg(1000)->Unit(benchmark::kMicrosecond);

void protocol_state_value(benchmark::State& state) {
    const auto view = snapshot(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(state_view_to_value(view));
}
BENCHMARK(protocol_state_value)->Arg(1000)->Unit(benchmark::kMicrosecond);

void protocol_state_read(benchmark::State& state) {
    const auto text = write_state_view(snapshot(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(state_view_from_text(text));
}
BENCHMARK(protocol_state_read)->Arg(1000)->Unit(benchmark::kMicrosecond);

void store_encode(benchmark::State& state) {
    const auto list = assignments(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store::encode(list));
}
BENCHMARK(store_encode)->Arg(1000)->Unit(benchmark::kMicrosecond);

void store_read(benchmark::State& state) {
    const auto text = store::encode(assignments(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(store::read_assignments(text));
}
BENCHMARK(store_read)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
