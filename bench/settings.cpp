// The settings window's model and preview. settings_load: `Model::load` of the built-in
// default with two displays and no window manager running; target under 10 ms.
// settings_save_layout: a full save of one layout change (lock, edit, check, atomic write,
// reload attempt); target under 10 ms. settings_preview_large: one 400×232 preview of six
// windows drawn to an image surface; target under 1 ms.

#include "app/settings/model.hpp"
#include "app/settings/preview.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/settings/settings_rig.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace pt = pallwick::testing;
namespace sm = pallwick::mac::settings::model;
namespace pv = pallwick::mac::settings::preview;

void settings_load(benchmark::State& state) {
    const pt::SettingsRig rig;
    const auto displays = pt::SettingsRig::displays();
    for (auto _ : state) {
        auto model = sm::Model::load(displays, std::nullopt);
        if (!model) state.SkipWithError(model.error().c_str());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(settings_load)->Unit(benchmark::kMillisecond);

void settings_save_layout(benchmark::State& state) {
    const pt::SettingsRig rig;
    rig.write_config(pallwick::config::default_text());
    auto model = sm::Model::load(pt::SettingsRig::displays(), std::nullopt);
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    std::size_t columns = 2;
    for (auto _ : state) {
        columns = columns == 2 ? 3 : 2;
        model->change_layout({sm::LayoutChange::Columns{columns}});
        auto status = model->save();
        if (!status) state.SkipWithError(status.error().front().c_str());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(settings_save_layout)->Unit(benchmark::kMillisecond);

void settings_preview_large(benchmark::State& state) {
    const pv::PreviewSpec spec{.area = {0, 0, 2560, 1440},
                               .outer_gap = 8,
                               .inner_gap = 8,
                               .windows = 6,
                               .layout = {.layout = pallwick::Layout::grid,
                                          .columns = 3,
                                          .min_columns = 1,
                                          .align = pallwick::Align::left,
                                          .rows_from = pallwick::RowsFrom::left},
                               .selected = true};
    pallwick::testing::PaintedBitmap image(400, 232);
    for (auto _ : state)
        pallwick::mac::draw::paint(*image.painter, pv::display_list(spec, 400, 232), std::nullopt);
}
BENCHMARK(settings_preview_large)->Unit(benchmark::kMicrosecond);

} // namespace
