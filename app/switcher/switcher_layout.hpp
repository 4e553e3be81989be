// What the quick switcher's panel shows: its state laid out as one display list with the hit
// regions clicks are tested against, and the two palettes. Pure: text is measured through the
// drawing layer's `Measure`, so tests lay out with a fixed-width measurer.
#pragma once

#include "app/draw/draw.hpp"
#include "core/config.hpp"
#include "core/keys.hpp"
#include "core/panel.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pallwick::mac::switcher_panel {

struct Palette {
    uint32_t background = 0;
    uint32_t surface = 0;
    uint32_t text = 0;
    uint32_t dim = 0;
    uint32_t accent = 0;
    uint32_t selection = 0;
    uint32_t line = 0;
    uint32_t highlight = 0;

    friend bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette dark_palette{0x19181E, 0x27252E, 0xF0EDF5, 0xAAA4B5,
                                      0xC4ACF1, 0x332A45, 0x443D50, 0x42364F};
inline constexpr Palette light_palette{0xFAF9FC, 0xEEEDF2, 0x24212D, 0x676170,
                                       0x7154AD, 0xEEE8F8, 0xD5CFDF, 0xE4DDEC};

// In list order; the first region holding a click decides.
using HitRegions = std::vector<std::pair<draw::R, panel::Hit>>;

struct PanelLayout {
    std::vector<draw::Op> list;
    HitRegions hits;
};

// Everything the layout reads besides the panel's own state.
struct LayoutInput {
    const panel::Panel& panel;
    const config::Switcher& settings;
    std::span<const Hotkey> problem_keys;
    std::string_view activation_label;
    const Palette& palette;
    double width = 0;
    double height = 0;
};

PanelLayout layout_switcher_panel(const LayoutInput& input, draw::Measure& measure);

// The first region, in list order, holding the point: left and top edges inside, right and
// bottom edges outside.
const panel::Hit* hit_at(const HitRegions& hits, double x, double y);

// The key hint the footer shows when there is room.
inline constexpr std::string_view key_hint =
    "↑↓ apps  Tab windows  Return switch  Ctrl+K shortcut  Esc close";

} // namespace pallwick::mac::switcher_panel
