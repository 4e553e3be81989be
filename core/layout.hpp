// The six tiling layouts: pure integer arithmetic that turns a count of tiles and an area
// into one rectangle per tile, plus the names of Layout, Align and RowsFrom.
#pragma once

#include "core/enum_names.hpp"
#include "core/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallwick {

enum class Layout : uint8_t { bsp, columns, rows, tall, grid, scrolling };

template <> struct EnumNames<Layout> {
    static constexpr std::array<std::string_view, 6> names{"bsp",  "columns", "rows",
                                                           "tall", "grid",    "scrolling"};
};

// Where the windows of a `columns` workspace sit when there are fewer than `min_columns`.
enum class Align : uint8_t { left, center, right };

template <> struct EnumNames<Align> {
    static constexpr std::array<std::string_view, 3> names{"left", "center", "right"};
};

// In `columns`, which columns take the windows left over by an uneven division.
enum class RowsFrom : uint8_t { left, right };

template <> struct EnumNames<RowsFrom> {
    static constexpr std::array<std::string_view, 2> names{"left", "right"};
};

// How a workspace tiles: its layout and the settings the layouts read, as in force.
struct LayoutSettings {
    Layout layout = Layout::bsp;
    std::size_t columns = 2;
    std::size_t min_columns = 1;
    Align align = Align::left;
    RowsFrom rows_from = RowsFrom::right;

    friend bool operator==(const LayoutSettings&, const LayoutSettings&) = default;
};

// A workspace's own layout settings; what it leaves unset follows the defaults.
struct LayoutOverrides {
    std::optional<Layout> layout{};
    std::optional<std::size_t> columns{};
    std::optional<std::size_t> min_columns{};
    std::optional<Align> align{};
    std::optional<RowsFrom> rows_from{};

    // The settings in force over `defaults`; the fewest columns never above the columns.
    LayoutSettings resolve(const LayoutSettings& defaults) const;
    bool any() const { return layout || columns || min_columns || align || rows_from; }

    friend bool operator==(const LayoutOverrides&, const LayoutOverrides&) = default;
};

// Exact, case-sensitive layout name.
std::expected<Layout, std::string> layout_from_str(std::string_view text);

struct ArrangeSettings {
    std::size_t columns = 1;     // 0 counts as 1
    std::size_t min_columns = 1; // 0 counts as 1, above `columns` as `columns`
    int32_t inner_gap = 0;       // negative counts as 0
    float main_ratio = 0.5f;     // clamped to 0.1-0.9 where used
    Align align = Align::left;
    RowsFrom rows_from = RowsFrom::left;

    friend bool operator==(const ArrangeSettings&, const ArrangeSettings&) = default;
};

// What a layout arranges with: the settings in force, the gap between tiles and the share
// of the main tile.
ArrangeSettings arrange_settings(const LayoutSettings& settings, int32_t inner_gap,
                                 float main_ratio);

struct ArrangedTile {
    Rect rect;
    bool visible = true; // false only for a `scrolling` tile outside the view

    friend bool operator==(const ArrangedTile&, const ArrangedTile&) = default;
};

struct Arrangement {
    std::vector<ArrangedTile> tiles; // one per tile, in tile order
    std::size_t scroll = 0;          // new scroll offset (always 0 outside `scrolling`)

    friend bool operator==(const Arrangement&, const Arrangement&) = default;
};

// Minimum (width, height) of one tile; (0, 0) means none.
using MinSize = std::pair<int32_t, int32_t>;

namespace layout {

// One piece of a length cut by fit_min_sizes.
struct Segment {
    int32_t pos = 0;
    int32_t size = 0;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// Tiles for `count` windows in `area`, giving room to the windows' minimum sizes where the
// others can spare it. `focus` and `scroll` matter only to `scrolling`.
Arrangement arrange_fitting(Layout layout, Rect area, std::size_t count,
                            std::optional<std::size_t> focus, const ArrangeSettings& settings,
                            std::size_t scroll, std::span<const MinSize> min_sizes);

// arrange_fitting without minimum sizes.
Arrangement arrange(Layout layout, Rect area, std::size_t count, std::optional<std::size_t> focus,
                    const ArrangeSettings& settings, std::size_t scroll);

// The edge-to-edge cells of every layout but `scrolling` (which has none here) within the
// working area; each tile needs max(minimum, floor) plus a whole gap along each axis.
std::vector<Rect> split_area(Layout layout, Rect working, std::size_t count,
                             const ArrangeSettings& settings, std::span<const MinSize> min_sizes,
                             int32_t half_gap, int32_t floor);

// Cuts `total` points from `start` into one segment per need, meeting the needs when they
// all fit and splitting evenly otherwise. `needs` must not be empty.
std::vector<Segment> fit_min_sizes(int32_t start, int32_t total, std::span<const int32_t> needs);

} // namespace layout
} // namespace pallwick
