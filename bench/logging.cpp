// What emitting one event costs the emitting thread (the writer thread does the disk).
// Target: under 5 us.
#include "app/client/logging.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void logging_emit_info(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "pallwick-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("PALLWICK_DATA", dir.c_str(), 1);
    static auto guard = pallwick::logging::init(false, "bench");
    const auto log = pallwick::logging::logger("pallwick_app::bench");
    std::int64_t n = 0;
    for (auto _ : state)
        log->info("window {} moved to {}x{}", ++n, 640, 480);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(logging_emit_info)->Iterations(100'000);

} // namespace
