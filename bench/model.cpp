// The window model's per-batch work: the placement plan, the state snapshot and the directional
// commands, on desktops of 200 windows over 2 displays and 1,000 windows over 4 (arguments:
// windows, displays). Target: plan and view of 1,000 windows under 1 ms each, a command under
// 100 us.
#include "core/model.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace pallwick {
namespace {

// `windows` spread round-robin over every workspace of `displays` side-by-side displays.
Model desktop(int64_t windows, int64_t displays) {
    const auto config = config::Config{};
    Model model{config};
    std::vector<MonitorSpec> specs;
    for (int32_t d = 0; d < displays; ++d) {
        const Rect rect{d * 1920, 0, 1920, 1080};
        specs.push_back({fmt::format("D{}", d), "display", {}, rect, rect, d == 0});
    }
    model.set_monitors(specs, config);
    const auto per_display = model.monitors.front().workspaces.size();
    for (int64_t id = 1; id <= windows; ++id) {
        const auto d = static_cast<std::size_t>(id % displays);
        const auto w =
            static_cast<std::size_t>((id / displays) % static_cast<int64_t>(per_display));
        model.put_back(id, d, config::WorkspaceRef{w}, id % 10 == 0,
                       {fmt::format("title {}", id), "app", "/Applications/App.app"});
    }
    return model;
}

void model_plan(benchmark::State& state) {
    auto model = desktop(state.range(0), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.plan());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(model_plan)->Args({200, 2})->Args({1000, 4})->Unit(benchmark::kMicrosecond);

void model_view(benchmark::State& state) {
    auto model = desktop(state.range(0), state.range(1));
    const std::vector<std::string> problems{"one problem"};
    for (auto _ : state)
        benchmark::DoNotOptimize(model.view(problems));
}
BENCHMARK(model_view)->Args({200, 2})->Args({1000, 4})->Unit(benchmark::kMicrosecond);

// Alternates the command with its opposite so the model keeps its shape.
void execute_pair(benchmark::State& state, const char* there, const char* back) {
    auto model = desktop(200, 2);
    model.focus_window(2);
    const Command commands[] = {Command::from_str(there).value(), Command::from_str(back).value()};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.execute(commands[i++ & 1]));
}

void model_execute_focus(benchmark::State& state) {
    execute_pair(state, "focus right", "focus left");
}
BENCHMARK(model_execute_focus)->Unit(benchmark::kMicrosecond);

void model_execute_move(benchmark::State& state) {
    execute_pair(state, "move right", "move left");
}
BENCHMARK(model_execute_move)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace pallwick
