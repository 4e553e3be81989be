/*
 * Cuts an area into one rectangle per tile by dividing lengths into adjoining segments. The main
 * path is arrange_fitting: it widens the area by half a gap on each side, turns the minimum sizes
 * into needs, has split pick the cutter for the layout, then insets the resulting cells by the
 * same half gap. Most cutters pass their lengths to fit, which shares a length out according to
 * needs, while tall and bsp first cut by ratio. Scrolling takes its own path and ignores needs. No
 * state survives a call: the scroll offset comes in as an argument and goes back in the
 * Arrangement.
 */
#include "core/layout.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace pallwick {

std::expected<Layout, std::string> layout_from_str(std::string_view text) {
    if (auto layout = enum_from_name<Layout>(text)) return *layout;
    return std::unexpected(fmt::format("`{}` is not a layout ({})", text, joined_names<Layout>()));
}

namespace layout {

namespace {

// Every sum and product runs in 64 bits: the inputs are 32-bit, so nothing overflows before
// the results are brought back into 32-bit rectangles at the edge.
using i64 = int64_t;

// Floors for needs_of. The roomy pass asks 100 points even for a tile without a minimum, so a
// demanding neighbour does not squeeze it; the tight pass asks for the stated minimums alone.
constexpr i64 tight_floor = 0;
constexpr i64 roomy_floor = 100;
// The tight pass is accepted only if each tile keeps this much on both axes once the gap is taken
// off.
constexpr i64 least_fallback_extent = 50;

struct Box {
    i64 x = 0;
    i64 y = 0;
    i64 w = 0;
    i64 h = 0;
};

struct Span {
    i64 pos = 0;
    i64 size = 0;
};

Rect to_rect(const Box& b) {
    return Rect{saturate(b.x), saturate(b.y), saturate(b.w), saturate(b.h)};
}

// A count that may exceed any length (lengths stay below 2^34), capped for 64-bit arithmetic.
i64 as_length(std::size_t n) {
    // These counts divide lengths, and any divisor above the length gives quotient 0 and the whole
    // length as remainder, so capping does not change the result.
    constexpr auto cap = std::size_t{1} << 40;
    return static_cast<i64>(std::min(n, cap));
}

float clamped_ratio(float ratio) {
    return std::clamp(ratio, 0.1f, 0.9f);
}

// length × ratio in single precision, halves away from zero, saturating, NaN as 0; then
// kept inside 1 … length − 1.
i64 share_of(i64 length, float ratio) {
    const float product = static_cast<float>(length) * ratio;
    i64 s = 0;
    if (!std::isnan(product)) {
        const float rounded = std::round(product);
        // 2^31 is exact in single precision while INT32_MAX is not, hence the test against the
        // power of two with >= rather than against the limit itself.
        if (rounded >= 2147483648.0f)
            s = std::numeric_limits<int32_t>::max();
        else if (rounded < -2147483648.0f)
            s = std::numeric_limits<int32_t>::min();
        else
            s = static_cast<i64>(rounded);
    }
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires. A length of 5 at 0.5 gives 2.5, rounded to 3; a length of 1 gives 1 and leaves
    // nothing for the other side.
    return std::clamp<i64>(s, 1, std::max<i64>(length - 1, 1));
}

// Required extents of every tile along both axes for one placement pass.
struct Needs {
    std::vector<i64> w;
    std::vector<i64> h;
};

// Needs are measured on cells, which later lose a whole gap, so the gap is added here: minimum
// 300, floor 100 and gap2 10 give 310. A tile that asks for nothing needs 0, not even the gap.
i64 required(int32_t minimum, i64 floor, i64 gap2) {
    const i64 v = std::max<i64>(minimum, floor);
    return v <= 0 ? 0 : v + gap2;
}

// `mins` may be shorter than `count`; tiles past its end have no minimum of their own but still
// get the floor.
Needs needs_of(std::size_t count, std::span<const MinSize> mins, i64 gap2, i64 floor) {
    Needs needs{std::vector<i64>(count), std::vector<i64>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        const MinSize m = i < mins.size() ? mins[i] : MinSize{0, 0};
        needs.w[i] = required(m.first, floor, gap2);
        needs.h[i] = required(m.second, floor, gap2);
    }
    return needs;
}

std::vector<Span> place_in_order(i64 start, std::span<const i64> sizes) {
    std::vector<Span> out;
    out.reserve(sizes.size());
    i64 pos = start;
    for (const i64 size : sizes) {
        out.push_back({pos, size});
        pos += size;
    }
    return out;
}

// The first `rem` segments take one extra point, so the sizes add up to `total` exactly: 100 in 3
// gives 34, 33, 33. `k` must not be 0, as it is the divisor.
std::vector<Span> equal_split(i64 start, i64 total, std::size_t k) {
    const i64 n = static_cast<i64>(k);
    const i64 base = total / n;
    const i64 rem = total % n;
    std::vector<i64> sizes(k);
    for (std::size_t j = 0; j < k; ++j)
        sizes[j] = base + (static_cast<i64>(j) < rem ? 1 : 0);
    return place_in_order(start, sizes);
}

// Starts from an equal split and departs from it only when some need is unmet and all needs fit
// together. Total 1000 with needs 600, 250, 0: the share of 333 fixes 600, the remaining 400 over
// two gives 200 and fixes 250, and the last segment gets the 150 left.
std::vector<Span> fit(i64 start, i64 total, std::span<const i64> needs) {
    const std::size_t k = needs.size();
    if (k == 0) return {};
    total = std::max<i64>(total, 0);
    auto split = equal_split(start, total, k);

    bool all_met = true;
    i64 sum_of_needs = 0;
    for (std::size_t j = 0; j < k; ++j) {
        all_met = all_met && split[j].size >= needs[j];
        // Counting each need as at least 1 reserves a point for segments that ask for nothing, so
        // meeting the others cannot shrink them to zero.
        sum_of_needs += std::max<i64>(needs[j], 1);
    }
    // When the needs cannot all be met, none is favoured and the even split stands.
    if (all_met || sum_of_needs > total) return split;

    // Fix, sweep by sweep, every segment needing more than an equal share of what is left.
    std::vector<bool> fixed(k, false);
    i64 fixed_sum = 0;
    std::size_t free_count = k;
    while (free_count > 0) {
        // The share stays the same for the whole sweep and the totals are updated after it, so the
        // outcome does not depend on segment order. Fixing a need above the share lowers the next
        // share, so a segment once fixed never has to be released.
        const i64 share = (total - fixed_sum) / static_cast<i64>(free_count);
        i64 newly_fixed_sum = 0;
        std::size_t newly_fixed = 0;
        for (std::size_t j = 0; j < k; ++j) {
            if (fixed[j] || needs[j] <= share) continue;
            fixed[j] = true;
            newly_fixed_sum += needs[j];
            ++newly_fixed;
        }
        if (newly_fixed == 0) break;
        fixed_sum += newly_fixed_sum;
        free_count -= newly_fixed;
    }

    // At least 1, because it divides below.
    const i64 free_n = std::max<i64>(static_cast<i64>(free_count), 1);
    const i64 base = (total - fixed_sum) / free_n;
    const i64 rem = (total - fixed_sum) % free_n;
    std::vector<i64> sizes(k);
    i64 free_seen = 0;
    for (std::size_t j = 0; j < k; ++j) {
        if (fixed[j]) {
            sizes[j] = needs[j];
        } else {
            sizes[j] = base + (free_seen < rem ? 1 : 0);
            ++free_seen;
        }
    }
    auto out = place_in_order(start, sizes);
    // Only when every segment is fixed can the sizes fall short; the last takes the rest.
    const i64 end = out.back().pos + out.back().size;
    out.back().size += start + total - end;
    return out;
}

// Starts from 0, so an empty range means no need.
template <class Range> i64 largest(const Range& values) {
    i64 best = 0;
    for (const i64 v : values)
        best = std::max(best, v);
    return best;
}

// Every row spans the full width, so only the height needs matter here.
std::vector<Box> split_rows(const Box& a, const Needs& needs) {
    std::vector<Box> cells;
    cells.reserve(needs.h.size());
    for (const Span& s : fit(a.y, a.h, needs.h))
        cells.push_back({a.x, s.pos, a.w, s.size});
    return cells;
}

std::vector<Box> split_columns(const Box& a, std::size_t n, const ArrangeSettings& settings,
                               const Needs& needs) {
    const std::size_t c = std::max<std::size_t>(settings.columns, 1);
    // Brings the minimum into 1 … c, so the test below cannot ask for more columns than the
    // setting allows.
    const std::size_t mc = settings.min_columns == 0 ? 1 : std::min(settings.min_columns, c);
    std::vector<Box> cells;
    cells.reserve(n);

    // With too few windows, columns keep the width they would have if `mc` of them were present,
    // and the needs are not consulted. Width 1200, mc 3 and one window give a 400 wide cell at
    // offset 0, 400 or 800 for left, center or right.
    if (n < mc) {
        const i64 cw = a.w / as_length(mc);
        const i64 used = static_cast<i64>(n) * cw;
        i64 x0 = a.x;
        if (settings.align == Align::right) x0 = a.x + a.w - used;
        if (settings.align == Align::center) x0 = a.x + (a.w - used) / 2;
        for (std::size_t i = 0; i < n; ++i)
            cells.push_back({x0 + static_cast<i64>(i) * cw, a.y, cw, a.h});
        return cells;
    }

    // No more columns than windows, so no column is empty; n is at least mc here, so k is at least
    // 1.
    const std::size_t k = std::min(c, n);
    const std::size_t q = n / k;
    const std::size_t r = n % k;
    // Seven windows in three columns leave r = 1: counting from the left gives 3, 2, 2 and from
    // the right 2, 2, 3.
    const auto holds_extra = [&](std::size_t j) {
        return settings.rows_from == RowsFrom::left ? j < r : j >= k - r;
    };

    // Running totals: column j holds tiles first[j] up to but excluding first[j + 1], so tile
    // order goes down one column before moving to the next.
    std::vector<std::size_t> first(k + 1, 0);
    for (std::size_t j = 0; j < k; ++j)
        first[j + 1] = first[j] + q + (holds_extra(j) ? 1 : 0);

    // The tiles of a column share its width, so the widest need speaks for all of them.
    std::vector<i64> column_needs(k);
    for (std::size_t j = 0; j < k; ++j)
        column_needs[j] = largest(std::span(needs.w).subspan(first[j], first[j + 1] - first[j]));

    const auto columns = fit(a.x, a.w, column_needs);
    for (std::size_t j = 0; j < k; ++j) {
        const auto heights = std::span(needs.h).subspan(first[j], first[j + 1] - first[j]);
        for (const Span& row : fit(a.y, a.h, heights))
            cells.push_back({columns[j].pos, row.pos, columns[j].size, row.size});
    }
    return cells;
}

std::vector<Box> split_tall(const Box& a, std::size_t n, const ArrangeSettings& settings,
                            const Needs& needs) {
    // A lone tile has no stack to share with and takes the whole area, whatever the ratio.
    if (n == 1) return {a};
    i64 m = share_of(a.w, clamped_ratio(settings.main_ratio));
    const i64 o = needs.w[0];
    const i64 t = largest(std::span(needs.w).subspan(1));
    // If both sides fit, the ratio gives way to the needs. Width 1000 at 0.5 with o = 110 and t =
    // 610 moves m from 500 to 390. If they do not fit, the ratio's cut stays.
    if (a.w >= o + t) m = std::max(std::max<i64>(o, 1), std::min(m, a.w - t));

    std::vector<Box> cells;
    cells.reserve(n);
    cells.push_back({a.x, a.y, m, a.h});
    for (const Span& s : fit(a.y, a.h, std::span(needs.h).subspan(1)))
        cells.push_back({a.x + m, s.pos, a.w - m, s.size});
    return cells;
}

// Smallest c ≥ 1 with c × c ≥ n.
std::size_t grid_columns(std::size_t n) {
    // The floating-point root is only a first guess; the integer loops correct it either way. For
    // n = 5 the guess is 2, and 4 < 5 raises it to 3.
    auto c = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
    while (c * c < n)
        ++c;
    while (c > 1 && (c - 1) * (c - 1) >= n)
        --c;
    return std::max<std::size_t>(c, 1);
}

// Fills row by row and fits widths within each row on its own, so columns need not line up. Five
// tiles give c = 3 and two rows; the second row's two tiles share the full width.
std::vector<Box> split_grid(const Box& a, std::size_t n, const Needs& needs) {
    const std::size_t c = grid_columns(n);
    const std::size_t rows = (n + c - 1) / c;
    const auto row_tiles = [&](std::size_t j) {
        const std::size_t begin = j * c;
        return std::pair{begin, std::min(n, begin + c) - begin};
    };

    std::vector<i64> row_needs(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        const auto [begin, len] = row_tiles(j);
        row_needs[j] = largest(std::span(needs.h).subspan(begin, len));
    }

    std::vector<Box> cells;
    cells.reserve(n);
    const auto row_spans = fit(a.y, a.h, row_needs);
    for (std::size_t j = 0; j < rows; ++j) {
        const auto [begin, len] = row_tiles(j);
        for (const Span& s : fit(a.x, a.w, std::span(needs.w).subspan(begin, len)))
            cells.push_back({s.pos, row_spans[j].pos, s.size, row_spans[j].size});
    }
    return cells;
}

// Each tile but the last cuts its piece off the remaining region, from the left at even i and from
// the top at odd i; the last takes what remains. A 1000 × 800 area at ratio 0.6 gives 600 × 800,
// then 400 × 400 twice.
std::vector<Box> split_bsp(const Box& a, std::size_t n, const ArrangeSettings& settings,
                           const Needs& needs) {
    if (n == 1) return {a};
    // Room the tiles from i on need together, side by side at even i, stacked at odd i.
    std::vector<i64> rest_w(n), rest_h(n);
    rest_w[n - 1] = needs.w[n - 1];
    rest_h[n - 1] = needs.h[n - 1];
    // Runs backwards because each entry builds on the next. Width needs 100, 200, 300 give
    // rest_w[2] = 300, rest_w[1] = max(200, 300) = 300 and rest_w[0] = 100 + 300 = 400.
    for (std::size_t i = n - 1; i-- > 0;) {
        const bool side_by_side = i % 2 == 0;
        rest_w[i] = side_by_side ? needs.w[i] + rest_w[i + 1] : std::max(needs.w[i], rest_w[i + 1]);
        rest_h[i] = side_by_side ? std::max(needs.h[i], rest_h[i + 1]) : needs.h[i] + rest_h[i + 1];
    }

    std::vector<Box> cells;
    cells.reserve(n);
    Box region = a;
    const float first_ratio = clamped_ratio(settings.main_ratio);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const bool side_by_side = i % 2 == 0;
        const i64 length = side_by_side ? region.w : region.h;
        const i64 need = side_by_side ? needs.w[i] : needs.h[i];
        const i64 rest = side_by_side ? rest_w[i + 1] : rest_h[i + 1];
        // Only the first cut follows the main ratio; later ones halve the region.
        i64 s = share_of(length, i == 0 ? first_ratio : 0.5f);
        // Moves the cut just far enough for this tile and all later ones, provided both fit;
        // otherwise the plain share stays.
        if (need + rest <= length) s = std::max(std::max<i64>(need, 1), std::min(s, length - rest));
        if (side_by_side) {
            cells.push_back({region.x, region.y, s, region.h});
            region.x += s;
            region.w -= s;
        } else {
            cells.push_back({region.x, region.y, region.w, s});
            region.y += s;
            region.h -= s;
        }
    }
    cells.push_back(region);
    return cells;
}

std::vector<Box> split(Layout layout, const Box& working, std::size_t n,
                       const ArrangeSettings& settings, const Needs& needs) {
    // The cutters index the first tile and divide by counts, so an empty request must stop here.
    if (n == 0) return {};
    switch (layout) {
    case Layout::bsp:
        return split_bsp(working, n, settings, needs);
    case Layout::columns:
        return split_columns(working, n, settings, needs);
    case Layout::rows:
        return split_rows(working, needs);
    case Layout::tall:
        return split_tall(working, n, settings, needs);
    case Layout::grid:
        return split_grid(working, n, needs);
    case Layout::scrolling:
        break;
    }
    return {};
}

// Widening by half a gap cancels the inset at the outer edges. Width 1000 with half 5 becomes 1010
// from −5; two cells of 505 inset to 0–495 and 505–1000, leaving a gap of 10 inside and none
// outside.
Box working_area(const Rect& area, i64 half) {
    return Box{area.x - half, area.y - half, std::max<i64>(area.w + 2 * half, 1),
               std::max<i64>(area.h + 2 * half, 1)};
}

Rect inset_cell(i64 x, i64 y, i64 w, i64 h, i64 half) {
    const i64 gap2 = 2 * half;
    return to_rect(Box{x + half, y + half, std::max<i64>(w - gap2, 1), std::max<i64>(h - gap2, 1)});
}

// `scroll` is the index of the first visible tile and `t` the number of columns in view.
Arrangement arrange_scrolling(const Box& a, std::size_t n, std::optional<std::size_t> focus,
                              const ArrangeSettings& settings, std::size_t scroll, i64 half) {
    const std::size_t t = std::max<std::size_t>(settings.columns, 1);
    // Scrolls by the least amount that shows the focus: with t = 3 and scroll 0, focus 4 gives
    // scroll 2, showing tiles 2 to 4.
    if (focus) {
        if (*focus < scroll)
            scroll = *focus;
        else if (*focus - scroll >= t)
            scroll = *focus - t + 1;
    }
    // Stops the view from running past the last tile. A focus below n stays visible, as this
    // lowers the scroll to n − t at most.
    scroll = std::min(scroll, n > t ? n - t : 0);

    const i64 base = a.w / as_length(t);
    const i64 rem = a.w % as_length(t);
    Arrangement out;
    out.scroll = scroll;
    out.tiles.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= scroll && i - scroll < t) {
            const auto j = static_cast<i64>(i - scroll);
            // min(j, rem) adds the extra points already given to the columns before j: width 1000
            // in 3 starts them at 0, 334 and 667.
            const i64 x = a.x + j * base + std::min(j, rem);
            out.tiles.push_back({inset_cell(x, a.y, base + (j < rem ? 1 : 0), a.h, half), true});
            continue;
        }
        // Tiles out of view keep their place on the strip, to the left with a negative offset. The
        // smaller index is always subtracted from the larger, as the unsigned difference would
        // wrap.
        const i64 offset =
            i >= scroll ? static_cast<i64>(i - scroll) : -static_cast<i64>(scroll - i);
        i64 x = 0;
        // A position that overflows or leaves the 32-bit range falls back to the left edge; the
        // tile is marked invisible either way.
        if (__builtin_mul_overflow(offset, base, &x) || __builtin_add_overflow(x, a.x, &x) ||
            x != static_cast<int32_t>(x))
            x = a.x;
        out.tiles.push_back({inset_cell(x, a.y, base, a.h, half), false});
    }
    return out;
}

// Cells still include the gap, so it comes off before the comparison with window sizes.
bool meets_minimums(std::span<const Box> cells, std::span<const MinSize> mins, i64 gap2) {
    for (std::size_t i = 0; i < mins.size() && i < cells.size(); ++i)
        if (cells[i].w - gap2 < mins[i].first || cells[i].h - gap2 < mins[i].second) return false;
    return true;
}

bool keeps_least_extent(std::span<const Box> cells, i64 gap2) {
    return std::ranges::all_of(cells, [&](const Box& c) {
        return c.w - gap2 >= least_fallback_extent && c.h - gap2 >= least_fallback_extent;
    });
}

// A tile too small for its window grows to the minimum and is pushed back inside the area.
Rect enlarge_to_minimum(Rect tile, const MinSize& min, const Rect& area) {
    if (tile.w >= min.first && tile.h >= min.second) return tile;
    const i64 w = std::max(tile.w, min.first);
    const i64 h = std::max(tile.h, min.second);
    // The outer max lets the area's left edge win when the tile is wider than the area. With area
    // 0–1000, a tile at 800 grown from 200 to 300 moves to 700. Neighbours stay put, so it may
    // overlap them.
    const i64 x = std::max<i64>(area.x, std::min<i64>(tile.x, i64{area.x} + area.w - w));
    const i64 y = std::max<i64>(area.y, std::min<i64>(tile.y, i64{area.y} + area.h - h));
    return to_rect(Box{x, y, w, h});
}

} // namespace

std::vector<Segment> fit_min_sizes(int32_t start, int32_t total, std::span<const int32_t> needs) {
    const std::vector<i64> wide(needs.begin(), needs.end());
    std::vector<Segment> out;
    out.reserve(needs.size());
    for (const Span& s : fit(start, total, wide))
        out.push_back({saturate(s.pos), saturate(s.size)});
    return out;
}

std::vector<Rect> split_area(Layout layout, Rect working, std::size_t count,
                             const ArrangeSettings& settings, std::span<const MinSize> min_sizes,
                             int32_t half_gap, int32_t floor) {
    // Used for the needs alone: `working` is neither widened nor are the cells inset here.
    const i64 gap2 = 2 * i64{std::max(half_gap, 0)};
    const Box box{working.x, working.y, working.w, working.h};
    std::vector<Rect> out;
    out.reserve(count);
    for (const Box& cell :
         split(layout, box, count, settings, needs_of(count, min_sizes, gap2, floor)))
        out.push_back(to_rect(cell));
    return out;
}

Arrangement arrange_fitting(Layout layout, Rect area, std::size_t count,
                            std::optional<std::size_t> focus, const ArrangeSettings& settings,
                            std::size_t scroll, std::span<const MinSize> min_sizes) {
    if (count == 0) return {};
    // Halving rounds down, so an inner gap of 9 puts tiles 8 apart.
    const i64 half = std::max(settings.inner_gap, 0) / 2;
    const i64 gap2 = 2 * half;
    const Box working = working_area(area, half);
    if (layout == Layout::scrolling)
        return arrange_scrolling(working, count, focus, settings, scroll, half);

    const auto mins = min_sizes.first(std::min(min_sizes.size(), count));
    const bool any_minimum =
        std::ranges::any_of(mins, [](const MinSize& m) { return m.first != 0 || m.second != 0; });

    std::vector<Box> cells;
    if (!any_minimum) {
        // With no minimums and a zero floor all needs are 0, so fit splits evenly and ratio cuts
        // stand.
        cells = split(layout, working, count, settings, needs_of(count, {}, gap2, tight_floor));
    } else {
        cells = split(layout, working, count, settings, needs_of(count, mins, gap2, roomy_floor));
        if (!meets_minimums(cells, mins, gap2)) {
            auto tight =
                split(layout, working, count, settings, needs_of(count, mins, gap2, tight_floor));
            // The tight cells win only if they meet every minimum without leaving a tile under the
            // least extent; otherwise the roomy cells stay and the loop below enlarges single
            // tiles.
            if (meets_minimums(tight, mins, gap2) && keeps_least_extent(tight, gap2))
                cells = std::move(tight);
        }
    }

    Arrangement out;
    out.tiles.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Box& c = cells[i];
        Rect tile = inset_cell(c.x, c.y, c.w, c.h, half);
        // Must follow the inset, and is bounded by the original area rather than the widened one.
        if (i < mins.size()) tile = enlarge_to_minimum(tile, mins[i], area);
        out.tiles.push_back({tile, true});
    }
    return out;
}

Arrangement arrange(Layout layout, Rect area, std::size_t count, std::optional<std::size_t> focus,
                    const ArrangeSettings& settings, std::size_t scroll) {
    return arrange_fitting(layout, area, count, focus, settings, scroll, {});
}

} // namespace layout

LayoutSettings LayoutOverrides::resolve(const LayoutSettings& defaults) const {
    // Columns are resolved first because they cap the minimum: an override of 2 columns over a
    // default minimum of 3 yields a minimum of 2.
    const std::size_t cols = columns.value_or(defaults.columns);
    return {layout.value_or(defaults.layout), cols,
            std::min(cols, min_columns.value_or(defaults.min_columns)),
            align.value_or(defaults.align), rows_from.value_or(defaults.rows_from)};
}

ArrangeSettings arrange_settings(const LayoutSettings& settings, int32_t inner_gap,
                                 float main_ratio) {
    return {.columns = settings.columns,
            .min_columns = settings.min_columns,
            .inner_gap = inner_gap,
            .main_ratio = main_ratio,
            .align = settings.align,
            .rows_from = settings.rows_from};
}

} // namespace pallwick
