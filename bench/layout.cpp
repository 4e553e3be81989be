// Each layout arranging 10, 100 and 1,000 tiles on a 2560x1415 area (arguments: the layout's
// index, the tile count). Target: 1,000 tiles under 1 ms.
#include "core/layout.hpp"

#include <benchmark/benchmark.h>

using namespace pallwick;

namespace {

void layout_arrange(benchmark::State& state) {
    // The cast is unchecked, so the first argument has to be a real enumerator's value;
    // every_layout passes indices from 0 up to one below the number of names.
    const auto layout = static_cast<Layout>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const ArrangeSettings settings{.columns = 3,
                                   .min_columns = 1,
                                   .inner_gap = 8,
                                   .main_ratio = 0.6f,
                                   .align = Align::left,
                                   .rows_from = RowsFrom::right};
    const Rect area{0, 25, 2560, 1415};
    for (auto _ : state) {
        // Handing the result to DoNotOptimize keeps the compiler from dropping the call.
        auto arrangement = layout::arrange(layout, area, count, count / 2, settings, 0);
        benchmark::DoNotOptimize(arrangement);
    }
    // Run names hold only numbers, as in layout_arrange/0/100, so the label tells which layout was
    // timed.
    state.SetLabel(std::string(to_str(layout)));
    state.SetComplexityN(state.range(1));
}

void every_layout(benchmark::internal::Benchmark* b) {
    // The bound follows the name table, which assumes enumerators run from 0 without gaps. Each
    // pair's order must match range(0) and range(1) above.
    for (int64_t layout = 0; layout < int64_t{EnumNames<Layout>::names.size()}; ++layout)
        for (const int64_t count : {10, 100, 1000})
            b->Args({layout, count});
}

} // namespace

BENCHMARK(layout_arrange)->Apply(every_layout)->Unit(benchmark::kMicrosecond);
