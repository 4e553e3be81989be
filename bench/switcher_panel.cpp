// The quick switcher's panel is laid out again on every key press and click: the layout alone
// with the fixed-width measurer (target: under 50 µs), and the layout plus painting a 640 x 600
// panel of seven rows with real fonts (target: under 4 ms).
#include "app/switcher/switcher_layout.hpp"
#include "tests/support/draw/fixed_measure.hpp"
#include "tests/support/draw/surface_painter.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace pallwick;

// Twelve applications, the first with three windows and a shortcut; seven rows fit.
panel::Panel shown_panel() {
    panel::Panel panel;
    std::vector<switcher::Entry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(
            {.id = fmt::format("app-{:02}", i), .app = {.name = fmt::format("Application {}", i)}});
    for (int64_t w = 1; w <= 3; ++w)
        entries[0].windows.push_back(
            {.title = fmt::format("Document {} — a long title that is cut", w), .id = w});
    entries[0].shortcut = Hotkey{keys::alt, 0x42};
    panel.set_entries(entries);
    panel.open(false, 0);
    return panel;
}

mac::switcher_panel::PanelLayout lay(const panel::Panel& panel, mac::draw::Measure& measure) {
    static const config::Switcher settings;
    return mac::switcher_panel::layout_switcher_panel({.panel = panel,
                                                       .settings = settings,
                                                       .problem_keys = {},
                                                       .activation_label = "⌥Space",
                                                       .palette = mac::switcher_panel::dark_palette,
                                                       .width = 640,
                                                       .height = 600},
                                                      measure);
}

void switcher_layout(benchmark::State& state) {
    const auto panel = shown_panel();
    testing::FixedMeasure measure;
    for (auto _ : state)
        benchmark::DoNotOptimize(lay(panel, measure));
}
BENCHMARK(switcher_layout)->Unit(benchmark::kMicrosecond);

void switcher_layout_and_paint(benchmark::State& state) {
    const auto panel = shown_panel();
    testing::PaintedBitmap image(640, 600);
    for (auto _ : state) {
        image.clear();
        const auto laid = lay(panel, mac::draw::text_measure());
        mac::draw::paint(*image.painter, laid.list, std::nullopt);
    }
}
BENCHMARK(switcher_layout_and_paint)->Unit(benchmark::kMillisecond);

} // namespace
