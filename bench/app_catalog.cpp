// The application catalogue's scan, which runs at start and when the switcher opens at most
// every 30 s: 1,000 bundles, each with its Info.plist, spread over the four folders and their
// direct sub-folders.
#include "app/switcher/app_catalog.hpp"

#include "tests/support/temp_files.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace pallwick;

// Deals the bundles out in turn: with four folders, number 5 goes to folder 1, as
// "Applications/Utilities/Application 5.app", and 1,000 bundles make 250 in each. The number also
// goes into the name and the identifier, so no two bundles are alike.
void make_bundles(const std::filesystem::path& root, std::size_t count) {
    const std::array<std::string_view, 4> folders{"Applications", "Applications/Utilities",
                                                  "System/Applications", "home/Applications"};
    for (std::size_t i = 0; i < count; ++i) {
        const auto bundle =
            root / folders[i % folders.size()] / fmt::format("Application {}.app", i);
        std::filesystem::create_directories(bundle / "Contents");
        testing::write_file(
            bundle / "Contents" / "Info.plist",
            fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                        "<key>CFBundleName</key><string>Application {0}</string>"
                        "<key>CFBundleIdentifier</key><string>com.example.app{0}</string>"
                        "</dict></plist>",
                        i));
    }
}

void catalog_scan(benchmark::State& state) {
    const testing::TempDir dir("bench-catalog");
    make_bundles(dir.path(), static_cast<std::size_t>(state.range(0)));
    testing::EnvGuard env;
    // Set before the folders are asked for, so that a lookup through HOME lands in the temporary
    // tree and not in the real home folder.
    env.set("HOME", (dir.path() / "home").string());
    const auto folders = mac::app_catalog::catalog_folders(dir.path());
    // One scan outside the timing checks the count first: a scan that missed bundles would look
    // fast. After SkipWithError the loop below doesn't run.
    if (mac::app_catalog::scan(folders).size() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("the scan did not find every bundle");
    for (auto _ : state) {
        auto apps = mac::app_catalog::scan(folders);
        benchmark::DoNotOptimize(apps);
    }
}
BENCHMARK(catalog_scan)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
