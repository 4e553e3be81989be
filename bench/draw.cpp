// The drawing layer: one page of the key-binding reference with 100 bindings, laid out with
// the real fonts and painted into an image the panel's size, as each page turn does
// (target: under 4 ms); and the layout alone with the fixed-width measure (a few µs).
#include "app/draw/draw.hpp"

#include "app/switcher/shortcuts.hpp"
#include "tests/support/draw/fixed_measure.hpp"
#include "tests/support/draw/surface_painter.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace pallwick;

config::Config hundred_bindings() {
    config::Config c;
    const std::string_view keys = "abcdefghijklmnoprstuvwxyz";
    int n = 0;
    for (const char* mods : {"ctrl+alt+shift", "ctrl+shift+cmd", "ctrl+alt+cmd", "alt+shift+cmd"})
        for (const char key : keys)
            if (n++ < 100)
                c.bindings.push_back(
                    {Hotkey::from_str(fmt::format("{}+{}", mods, key)).value(),
                     Command::from_str(fmt::format("workspace {}", n % 9 + 1)).value()});
    return c;
}

void draw_shortcuts_page(benchmark::State& state) {
    const auto config = hundred_bindings();
    const auto g = mac::shortcuts::geometry({0, 0, 1440, 900}, config.bindings.size());
    const auto rows = mac::shortcuts::rows(config, {});
    const auto font = mac::shortcuts::font_name(config.bar);
    testing::PaintedBitmap image(g.w, g.h);
    std::size_t page = 0;
    for (auto _ : state) {
        const auto ops = mac::shortcuts::layout(
            {g, page, rows, mac::shortcuts::colors(config.bar), font, std::nullopt},
            mac::draw::text_measure());
        image.clear();
        mac::draw::paint(*image.painter, ops, font);
        benchmark::DoNotOptimize(image.pixel(10, 10));
        page = 1 - page;
    }
}
BENCHMARK(draw_shortcuts_page)->Unit(benchmark::kMillisecond);

void draw_shortcuts_layout_fixed(benchmark::State& state) {
    const auto config = hundred_bindings();
    const auto g = mac::shortcuts::geometry({0, 0, 1440, 900}, config.bindings.size());
    const auto rows = mac::shortcuts::rows(config, {});
    testing::FixedMeasure measure;
    for (auto _ : state) {
        auto ops = mac::shortcuts::layout(
            {g, 0, rows, mac::shortcuts::colors(config.bar), std::nullopt, std::nullopt}, measure);
        benchmark::DoNotOptimize(ops.data());
    }
}
BENCHMARK(draw_shortcuts_layout_fixed)->Unit(benchmark::kMicrosecond);

} // namespace
