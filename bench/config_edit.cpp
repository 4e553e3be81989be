// The settings window's save path on the built-in default: opening the document, printing it
// back, and the layout and binding edits with their final check. Target: a save under 50 ms.

#include "core/config_edit.hpp"

#include "core/config.hpp"
#include "core/toml_doc.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace ce = pallwick::config_edit;

void config_edit_document_round_trip(benchmark::State& state) {
    const auto text = pallwick::config::default_text();
    for (auto _ : state) {
        auto doc = pallwick::toml_doc::Document::parse(text);
        auto printed = doc->print();
        benchmark::DoNotOptimize(printed);
    }
}
BENCHMARK(config_edit_document_round_trip)->Unit(benchmark::kMicrosecond);

void config_edit_write_layout(benchmark::State& state) {
    const std::string text(pallwick::config::default_text());
    auto settings = *ce::read(text);
    settings.change({}, 1, {ce::LayoutChange::Columns{3}});
    for (auto _ : state) {
        auto out = ce::write(text, settings);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(config_edit_write_layout)->Unit(benchmark::kMicrosecond);

void config_edit_write_same_bindings(benchmark::State& state) {
    const std::string text(pallwick::config::default_text());
    const auto list = *ce::read_bindings(text);
    for (auto _ : state) {
        auto out = ce::write_bindings(text, list);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(config_edit_write_same_bindings)->Unit(benchmark::kMicrosecond);

} // namespace
