/*
 * Turns the window manager's state into what the status item shows, and a picked menu row into a
 * deed. `look` computes the whole appearance, `apply` passes the host only the parts that differ
 * from the last one, and `choose` maps a row's tag back through the actions `apply` stored. The
 * `StatusItem` carries that memory between calls; carrying out the deed is left to the caller.
 */
#include "app/bar/status.hpp"

#include "app/client/logging.hpp"

#include <fmt/core.h>

namespace pallwick::mac::bar::status {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::status");
    return logger;
}

using pallwick::bar::MenuAction;
using pallwick::bar::MenuEntry;

} // namespace

StatusLook look(const std::optional<StateView>& state, std::string_view version,
                const std::optional<std::string>& notice) {
    StatusLook out;
    out.title = pallwick::bar::status_title(state);
    out.entries = pallwick::bar::status_menu(state, version, notice);
    if (!state) {
        out.tooltip = fmt::format("pallwick {} (not running)", version);
        return out;
    }
    // An update takes the tooltip even while tiling is paused; the glyph still tells the pause,
    // since `filled` is set on its own.
    out.update = state->update;
    out.filled = !state->paused;
    if (state->update)
        out.tooltip =
            fmt::format("pallwick {}\nUpdate {} is ready to install", version, *state->update);
    else if (state->paused)
        out.tooltip = fmt::format("pallwick {} (tiling paused)", version);
    else
        out.tooltip = fmt::format("pallwick {}", version);
    return out;
}

std::string button_title(const StatusLook& look) {
    // The arrow marks a waiting update: "II" becomes "II ↑", and an empty title becomes the arrow
    // alone, with no space before it.
    if (!look.update) return look.title;
    return look.title.empty() ? "↑" : look.title + " ↑";
}

// With no look applied yet, the first `apply` sends everything; until then `choose` finds no
// action for any tag.
StatusItem create(std::unique_ptr<Host> host) {
    return StatusItem{std::nullopt, std::move(host), {}};
}

void apply(StatusItem& item, const StatusLook& look) {
    // A reference, not a copy, so `item.applied` must stay untouched until the last comparison is
    // done.
    const auto& before = item.applied;
    if (before && *before == look) return;
    if (item.host) {
        if (!before || before->filled != look.filled) item.host->set_glyph(look.filled);
        const auto title = button_title(look);
        item.host->set_button(title, title.empty(), look.tooltip);
    }
    if (!before || before->entries != look.entries) {
        // A row's tag is its place among the actions alone; other entries take no number. With a
        // label, an action, a label and an action, the tags are 0 and 1, and the host has to
        // number its rows the same way.
        std::vector<MenuAction> actions;
        for (const auto& entry : look.entries)
            if (const auto* action = std::get_if<MenuEntry::Action>(&entry.value))
                actions.push_back(action->action);
        if (item.host) item.host->set_menu(look.entries);
        item.actions = std::move(actions);
    }
    item.applied = look;
}

std::optional<Deed> choose(const StatusItem& item, int64_t tag) {
    // With five actions, tags 0 to 4 pass; any other, or any tag before a menu was applied, gives
    // no deed.
    if (tag < 0 || static_cast<uint64_t>(tag) >= item.actions.size()) return std::nullopt;
    switch (item.actions[static_cast<std::size_t>(tag)]) {
    case MenuAction::Update:
        return RunPallwick{"update"};
    case MenuAction::Shortcuts:
        return SendCommands{{"shortcuts"}};
    case MenuAction::Settings:
        return RunPallwick{"settings"};
    case MenuAction::TogglePause:
        return SendCommands{{"toggle-pause"}};
    case MenuAction::Quit:
        return SendCommands{{"quit"}};
    }
    return std::nullopt;
}

bool icon_shown(const StatusItem& item) {
    const bool shown = item.host && item.host->shown();
    log()->debug("the menu bar icon's frame: {}", shown ? "shown" : "none");
    return shown;
}

// Tiles are x, y, width and height with y growing upwards: a tall one on the left, two stacked on
// the right. The filled tiles stand 1.5 apart both across (8.5 to 10) and upwards (8.25 to 9.75).
Glyph icon_image(bool filled) {
    if (filled) return {{{{2, 3, 6.5, 12}, {10, 3, 6, 5.25}, {10, 9.75, 6, 5.25}}}, 1.5, true, 0};
    return {{{{2.5, 3.5, 5.5, 11}, {10.5, 3.5, 5, 4.25}, {10.5, 10.25, 5, 4.25}}}, 1.25, false, 1};
}

void glyph_ops(std::vector<draw::Op>& list, const Glyph& glyph, platform::Box box,
               platform::Rgba colour) {
    const double sx = box.w / glyph_side;
    const double sy = box.h / glyph_side;
    for (const auto& tile : glyph.tiles) {
        // Turned over: the glyph's y grows upwards from the box's bottom edge.
        const platform::Box t{box.x + tile.x * sx, box.y + (glyph_side - tile.y - tile.h) * sy,
                              tile.w * sx, tile.h * sy};
        // Corners and lines scale with the width only, so a box that isn't square stretches the
        // tiles but not the line.
        const double radius = glyph.radius * sx;
        if (glyph.filled) {
            list.push_back({draw::Op::Fill{t.x, t.y, t.w, t.h, radius, colour}});
            continue;
        }
        // The outline runs along the tile's edge: its border's box is half a line wider.
        const double line = glyph.line_width * sx;
        // At scale 1, the outline's left tile, at x 2.5 and 5.5 wide with a line of 1, gets a box
        // at 2, 6.5 wide: the same as the filled tile, so the glyph keeps its size when the state
        // changes.
        list.push_back({draw::Op::Border{t.x - line / 2, t.y - line / 2, t.w + line, t.h + line,
                                         radius + line / 2, line, colour}});
    }
}

} // namespace pallwick::mac::bar::status
