// Reading and checking the built-in default configuration, as every start and reload does.
// Target: under 5 ms, a tenth of one batch's 50 ms budget.

#include "core/config.hpp"

#include <benchmark/benchmark.h>

namespace {

using pallwick::config::Config;

void config_parse_default(benchmark::State& state) {
    const auto text = pallwick::config::default_text();
    for (auto _ : state) {
        auto config = Config::parse(text);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(config_parse_default)->Unit(benchmark::kMicrosecond);

void config_read_default(benchmark::State& state) {
    const auto text = pallwick::config::default_text();
    for (auto _ : state) {
        auto raw = pallwick::config::parse_raw(text);
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(config_read_default)->Unit(benchmark::kMicrosecond);

} // namespace
