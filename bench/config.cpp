// Reading and checking the built-in default configuration, as every start and reload does.

#include "core/config.hpp"

#include <benchmark/benchmark.h>

namespace {

using pallwick::config::Config;

void parse_default(benchmark::State& state) {
    const auto text = pallwick::config::default_text();
    for (auto _ : state) {
        auto config = Config::parse(text);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(parse_default)->Unit(benchmark::kMicrosecond);

void read_default(benchmark::State& state) {
    const auto text = pallwick::config::default_text();
    for (auto _ : state) {
        auto raw = pallwick::config::parse_raw(text);
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(read_default)->Unit(benchmark::kMicrosecond);

} // namespace
