// The quick switcher's model: ranking the entries against a typed query, which runs on every
// key press (target: under 200 µs for 500 entries of 2 windows each), and building the
// entries from the catalogue, the configuration, the windows and the usage history, which
// runs on every change while the switcher shows (target: under 2 ms for 500 catalogue
// applications, 50 configured ones and 300 windows).
#include "core/switcher.hpp"

#include "core/config.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace pallwick;
using namespace pallwick::switcher;

// The index appended to these words keeps the names distinct although the words repeat every eight
// entries; of 500 entries, 63 begin with "Terminal".
const std::array<std::string_view, 8> words{"Terminal", "Mail",   "Notes",  "Preview",
                                            "Calendar", "Safari", "Photos", "Editor"};

// Builds the same list on every call, so runs compare. Window ids are `i * 2 + w`, hence unique
// across the whole list: entry 3 gets windows 6 and 7.
std::vector<Entry> entries(std::size_t count) {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = fmt::format("{} {}", words[i % words.size()], i);
        Entry entry{.id = fmt::format("app-{:016x}", fnv1a(name)), .app = {.name = name}};
        // The multiplier scatters the focus stamps, so recency does not follow list order: entry 1
        // gets 919 and 920, entry 2 gets 838 and 839. Every fifth entry has its windows on the
        // workspace.
        for (std::size_t w = 0; w < 2; ++w)
            entry.windows.push_back({.title = fmt::format("Document {} — {}", i * 2 + w, name),
                                     .id = static_cast<int64_t>(i * 2 + w),
                                     .focus_stamp = (i * 7919 + w) % 1000,
                                     .on_workspace = i % 5 == 0});
        entry.usage = i % 13;
        out.push_back(std::move(entry));
    }
    return out;
}

// The list is built before the loop, so only the search is timed; `state.range(0)` is the 500
// given to `Arg`.
void switcher_search(benchmark::State& state) {
    const auto list = entries(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto ids = search(list, "ter", 17);
        benchmark::DoNotOptimize(ids);
    }
}
BENCHMARK(switcher_search)->Arg(500)->Unit(benchmark::kMicrosecond);

// Same list with nothing typed, timed on its own because no query text narrows the entries.
void switcher_search_empty(benchmark::State& state) {
    const auto list = entries(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto ids = search(list, "", 17);
        benchmark::DoNotOptimize(ids);
    }
}
BENCHMARK(switcher_search_empty)->Arg(500)->Unit(benchmark::kMicrosecond);

// The sources overlap on purpose-made indices, so the timed call has to join them. Bundle numbers
// reach 336, so a catalogue of fewer than 337 applications would leave some configured ones
// without a counterpart.
void switcher_mac_entries(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    AppMap catalog;
    for (std::size_t i = 0; i < count; ++i)
        insert_bundle(catalog, fmt::format("{} {}", words[i % words.size()], i),
                      fmt::format("com.example.app{}", i),
                      fmt::format("/Applications/App {}.app", i));
    AppMap configured;
    for (std::size_t i = 0; i < 50; ++i) {
        App app{.name = fmt::format("Mine {}", i), .launch = fmt::format("/opt/mine{}", i)};
        // Even entries are known by bundle, odd ones by path, so both ways of identifying an
        // application occur.
        if (i % 2 == 0)
            app.bundle = fmt::format("com.example.app{}", i * 7);
        else
            app.path = app.launch;
        configured.emplace(fmt::format("mine-{}", i), std::move(app));
    }
    std::vector<App> running;
    for (std::size_t i = 0; i < 40; ++i)
        running.push_back({.name = fmt::format("Running {}", i),
                           .launch = fmt::format("/Applications/App {}.app", i * 3),
                           .path = fmt::format("/Applications/App {}.app", i * 3),
                           .bundle = fmt::format("com.example.app{}", i * 3)});
    std::vector<Window> windows;
    // 300 windows over 60 applications give each one five.
    for (std::size_t i = 0; i < 300; ++i) {
        const auto app = i % 60;
        Window window{.title = fmt::format("Window {}", i),
                      .exe = fmt::format("exe{}", app),
                      .id = static_cast<int64_t>(i + 1),
                      .focus_stamp = i};
        // This yields odd numbers only, the ones configured by path: application 3 gives
        // /opt/mine1, 7 gives /opt/mine3, 59 gives /opt/mine29.
        if (app % 4 == 3)
            window.path = fmt::format("/opt/mine{}", app / 4 * 2 + 1); // configured by path
        else {
            // The bundle is in capitals, unlike the catalogue's, so comparing the two byte for
            // byte would find no match.
            window.path = fmt::format("/Applications/App {}.app", app * 3);
            window.bundle = fmt::format("COM.EXAMPLE.APP{}", app * 3);
        }
        windows.push_back(std::move(window));
    }
    std::vector<config::Binding> bindings;
    // Alt+A to Alt+T, for mine-0 to mine-19.
    for (std::size_t i = 0; i < 20; ++i)
        bindings.push_back({Hotkey{keys::alt, static_cast<uint32_t>('A' + i)},
                            Command{Command::App{fmt::format("mine-{}", i)}}});
    UsageHistory usage;
    for (const auto& window : windows)
        usage.record(window);

    for (auto _ : state) {
        auto list = mac_entries(catalog, configured, running, windows, bindings, usage);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(switcher_mac_entries)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace
