// Parsing the command text of typical key bindings, as loading the configuration and every
// socket request do. Target: under 1 us each.
#include "core/command.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 8> binding_commands{
    "focus left",          "move-to-workspace 3 follow",
    "workspace next",      "layout tall",
    "resize +5",           "focus-monitor 2",
    "toggle-maximize app", "exec open -a Terminal",
};

void command_parse_binding(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto command = pallwick::Command::from_str(binding_commands[i++ % binding_commands.size()]);
        benchmark::DoNotOptimize(command);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(command_parse_binding);

void command_print(benchmark::State& state) {
    const auto command = *pallwick::Command::from_str("move-to-monitor 2 follow");
    for (auto _ : state) {
        auto text = command.to_string();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(command_print);

} // namespace
