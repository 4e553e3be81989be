// The settings window's save path on the built-in default: opening the document, printing it
// back, and the layout and binding edits with their final check. Target: a save under 50 ms.
// config_edit_bindings_rewrite/4000 rewrites a [bindings] table of 4,000 entries (half of them
// changed, some dropped, some added) in one call; target: under 50 ms. So many bindings cannot
// all be distinct hotkeys, so its final check reports every key: the time covers the whole edit
// and that check.

#include "core/config_edit.hpp"

#include "core/config.hpp"
#include "core/toml_doc.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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

void config_edit_bindings_rewrite(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string text = "# many bindings\n[bindings]\n";
    std::vector<ce::Shortcut> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        const auto key = fmt::format("k{}", i);
        text += fmt::format("# binding {}\n\"{}\" = \"workspace {}\"\n", i, key, i % 9 + 1);
        if (i % 10 == 9) continue; // dropped
        const bool changed = i % 2 == 0;
        wanted.push_back({key, fmt::format("workspace {}", (i + changed) % 9 + 1)});
    }
    for (std::size_t i = 0; i < count / 10; ++i)
        wanted.push_back({fmt::format("new{}", i), "retile"});
    for (auto _ : state) {
        auto out = ce::write_bindings(text, wanted);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(config_edit_bindings_rewrite)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace
