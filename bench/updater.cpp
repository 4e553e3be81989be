// A release download through curl: 100 MiB from a stand-in curl that writes zeros. Target:
// under 1 s, and a peak memory of about the body (no second copy while it grows).
#include "app/update/updater.hpp"

#include "tests/support/temp_files.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

void updater_fetch_release_sized_body(benchmark::State& state) {
    const pallwick::testing::TempDir dir("bench-fetch");
    const auto curl = dir.path() / "curl";
    pallwick::testing::write_file(curl, "#!/bin/sh\nexec head -c 104857600 /dev/zero\n");
    fs::permissions(curl, fs::perms::owner_all);
    const std::string path = curl.string();
    const pallwick::mac::system::Programs programs{
        .open = "", .curl = path, .codesign = "", .spctl = "", .plutil = "", .ditto = ""};
    for (auto _ : state) {
        auto body = pallwick::mac::updater::fetch(programs, "https://h/r.zip",
                                                  pallwick::mac::updater::release_limit, 600);
        if (!body || body->size() != pallwick::mac::updater::release_limit)
            state.SkipWithError("the download failed");
        benchmark::DoNotOptimize(body);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(pallwick::mac::updater::release_limit));
}
BENCHMARK(updater_fetch_release_sized_body)->Unit(benchmark::kMillisecond);

} // namespace
