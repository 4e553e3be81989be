// The tile computation, the placement plan, the state snapshot and the mouse
// operations.
#include "core/model.hpp"
#include "core/model_detail.hpp"

#include <algorithm>
#include <cmath>

namespace pallwick {

namespace {

// The work area less the outer gap, and less the lone window's padding when it
// applies.
Rect tiling_area(const Monitor& mon, const Workspace& ws) {
    // All sums are made in 64 bits so that extreme coordinates or gaps cannot overflow before
    // `saturate` brings them back to the rectangle's type.
    const Rect work = mon.spec.work;
    const int64_t g = mon.outer_gap;
    int64_t x = int64_t{work.x} + g;
    int64_t y = int64_t{work.y} + g;
    // Width and height never fall below 1, even when the gaps are larger than the work area. A
    // work area 1920 wide with an outer gap of 10 leaves 1900.
    int64_t w = std::max<int64_t>(int64_t{work.w} - 2 * g, 1);
    int64_t h = std::max<int64_t>(int64_t{work.h} - 2 * g, 1);
    // The padding counts stacks, not windows, so several windows sharing one stack still get it.
    // With 100 on the left and on the right, the 1900 above becomes 1700 and x moves from 10 to
    // 110. Monocle skips the padding.
    if (ws.stacks.size() == 1 && !ws.monocle) {
        const auto& p = mon.single_window_padding;
        x += p.left;
        y += p.top;
        w = std::max<int64_t>(w - (int64_t{p.left} + p.right), 1);
        h = std::max<int64_t>(h - (int64_t{p.top} + p.bottom), 1);
    }
    return {saturate(x), saturate(y), saturate(w), saturate(h)};
}

} // namespace

// Gathers what the layout needs from three places: the workspace's own settings over the model's
// defaults, the monitor's inner gap and the workspace's main ratio. The call is qualified because
// the plain name would find this member instead of the free function.
ArrangeSettings Model::arrange_settings(const Monitor& mon, const Workspace& ws) const {
    return pallwick::arrange_settings(ws.own.resolve(layout_defaults), mon.inner_gap,
                                      ws.main_ratio);
}

// A tile holds a monitor index, so it goes stale when the monitor list changes; `set_monitors`
// therefore ends with this call.
void Model::forget_tiles() {
    for (auto& [id, e] : windows)
        e.tile.reset();
}

// Recomputes the tile of each stacked window on the active workspaces. Because the old tiles are
// cleared first, floating windows and those on hidden workspaces end up without one, which `plan`
// and `tiles_on` rely on.
void Model::arrange_tiles() {
    forget_tiles();
    for (std::size_t m = 0; m < monitors.size(); ++m) {
        auto& mon = monitors[m];
        auto* ws = mon.active_workspace();
        if (!ws || ws->stacks.empty()) continue;
        const Rect area = tiling_area(mon, *ws);
        std::optional<std::size_t> focus;
        if (ws->focused) focus = model::stack_index(ws->stacks, *ws->focused);

        std::vector<ArrangedTile> arranged;
        if (ws->monocle) {
            // In monocle all stacks get the full area and one is visible: the focused stack, or
            // the first when the focus is not in a stack. Index 0 exists because empty workspaces
            // were skipped above.
            arranged.assign(ws->stacks.size(), ArrangedTile{area, false});
            arranged[focus.value_or(0)].visible = true;
        } else {
            // One size per stack, in stack order, so that sizes, tiles and stacks share the same
            // index.
            const auto sizes = model::stack_min_sizes(ws->stacks, windows);
            auto result = layout::arrange_fitting(ws->layout, area, ws->stacks.size(), focus,
                                                  arrange_settings(mon, *ws), ws->scroll, sizes);
            // The scroll position comes back from the layout and is the input of the next
            // arrangement, so this function changes workspaces as well as tiles.
            ws->scroll = result.scroll;
            arranged = std::move(result.tiles);
            // Mirroring comes after the layout, so the layout itself knows nothing of flips.
            model::flip_tiles(arranged, area, ws->flip_horizontal, ws->flip_vertical);
        }

        const std::size_t n = std::min(arranged.size(), ws->stacks.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto& stack = ws->stacks[i];
            const auto shown = stack.active_window();
            // Each window of a stack gets the stack's rectangle, but just the active one can be
            // visible, and then only if the layout shows that stack.
            for (const auto id : stack.windows)
                windows[id].tile =
                    TileInfo{m, arranged[i].rect, arranged[i].visible && shown == id};
        }
    }
}

std::optional<WindowId> Model::focused_window() const {
    if (focused >= monitors.size()) return std::nullopt;
    const auto* ws = monitors[focused].active_workspace();
    return ws ? ws->focused : std::nullopt;
}

// Gives each window held by a workspace one placement: a tile, shown as it is, or parked. The
// tiles are refreshed even when paused or without monitors, but then the plan stays inactive and
// its placements empty.
Plan Model::plan() {
    arrange_tiles();
    Plan out{.focused = focused_window(), .placements = {}, .active = false};
    if (paused || no_monitors) return out;
    out.active = true;
    for (const auto& mon : monitors)
        for (std::size_t i = 0; i < mon.workspaces.size(); ++i) {
            const auto& ws = mon.workspaces[i];
            const bool shown = i == mon.active;
            for (const auto& stack : ws.stacks)
                for (const auto id : stack.windows) {
                    // On a hidden workspace the entry is not even looked up, so its stacked
                    // windows are parked. The same happens to a window behind another in its
                    // stack.
                    const auto* e = shown ? entry(id) : nullptr;
                    const bool tiled = e && e->tile && e->tile->visible;
                    out.placements.emplace_back(id, tiled ? Target::tile(e->tile->rect)
                                                          : Target::park());
                }
            // Floating windows carry no rectangle: they are shown or parked, never moved into a
            // tile.
            for (const auto id : ws.floating)
                out.placements.emplace_back(id, shown ? Target::show() : Target::park());
        }
    return out;
}

StateView Model::view(std::span<const std::string> problems) const {
    StateView out;
    out.paused = paused;
    out.focused_monitor = focused;
    out.problems.assign(problems.begin(), problems.end());
    out.monitors.reserve(monitors.size());
    const auto window_view = [&](WindowId id, bool floating_window) {
        WindowView v;
        v.id = id;
        v.floating = floating_window;
        // A window without an entry is still listed, with its id and floating flag but no title or
        // path filled in.
        if (const auto* e = entry(id)) {
            v.title = e->meta.title;
            v.exe = e->meta.exe;
            v.path = e->meta.path;
        }
        return v;
    };
    for (const auto& mon : monitors) {
        MonitorView mv;
        mv.key = mon.spec.key;
        mv.name = mon.spec.name;
        mv.rect = mon.spec.rect;
        mv.work = mon.spec.work;
        mv.active_workspace = mon.active;
        mv.workspaces.reserve(mon.workspaces.size());
        for (const auto& ws : mon.workspaces) {
            WorkspaceView wv;
            wv.name = ws.name;
            wv.layout = ws.layout;
            wv.columns = ws.own.resolve(layout_defaults).columns;
            wv.monocle = ws.monocle;
            wv.focused = ws.focused;
            wv.windows.reserve(ws.floating.size() + ws.stacks.size());
            for (const auto& stack : ws.stacks)
                for (std::size_t p = 0; p < stack.windows.size(); ++p) {
                    auto v = window_view(stack.windows[p], false);
                    // The position counts from 1 and is set only for shared stacks: the second of
                    // three windows gets 2 and 3.
                    if (stack.windows.size() > 1) v.stack = {{p + 1, stack.windows.size()}};
                    wv.windows.push_back(std::move(v));
                }
            for (const auto id : ws.floating)
                wv.windows.push_back(window_view(id, true));
            mv.workspaces.push_back(std::move(wv));
        }
        out.monitors.push_back(std::move(mv));
    }
    return out;
}

// Reads the tiles left by the last `arrange_tiles`, so call that first. `skip` leaves out the
// whole stack holding that window, so a dragged window cannot hit its own stack.
std::vector<std::pair<WindowId, Rect>>
Model::tiles_on(std::size_t monitor, std::optional<WindowId> skip, bool visible_only) const {
    std::vector<std::pair<WindowId, Rect>> out;
    if (monitor >= monitors.size()) return out;
    const auto* ws = monitors[monitor].active_workspace();
    if (!ws) return out;
    for (const auto& stack : ws->stacks) {
        if (skip && model::detail::contains_id(stack.windows, *skip)) continue;
        const auto shown = stack.active_window();
        if (!shown) continue;
        const auto* e = entry(*shown);
        if (!e || !e->tile || (visible_only && !e->tile->visible)) continue;
        out.emplace_back(*shown, e->tile->rect);
    }
    return out;
}

// Returns true only when the model changed. The tiles are refreshed first because the hit test
// below reads them.
bool Model::drop_window(WindowId id, int32_t x, int32_t y) {
    arrange_tiles();
    const auto place = locate(id);
    if (!place) return false;
    const std::size_t d = place->monitor;
    // A point outside all displays counts as a drop on the window's own display.
    std::size_t r = d;
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (monitors[m].spec.rect.contains(x, y)) {
            r = m;
            break;
        }

    if (is_floating(id)) {
        if (r == d) return false; // a floating window keeps the place the user gave it
        auto* target = monitors[r].active_workspace();
        // Checked before the window is removed, so a missing target cannot leave it in no
        // workspace.
        if (!target) return false;
        remove_everywhere(id);
        target->floating.push_back(id);
        target->set_focus(id);
        focused = r;
        return true;
    }

    std::optional<WindowId> hit;
    for (const auto& [other, rect] : tiles_on(r, id, true))
        if (rect.contains(x, y)) {
            hit = other;
            break;
        }

    // On the same display the drop trades stacks with the tile under the pointer; on empty ground
    // nothing changes.
    if (r == d) {
        if (!hit) return false;
        auto& ws = monitors[d].workspaces[place->workspace];
        if (!model::swap_stacks(ws.stacks, id, *hit)) return false;
        ws.set_focus(id);
        focused = d;
        return true;
    }

    auto* target = monitors[r].active_workspace();
    if (!target) return false;
    remove_everywhere(id);
    // The insertion point is taken after the removal, as an earlier iterator could be invalid by
    // then. A hit on stack 1 of three puts the new stack at 1 and pushes the old one to 2; without
    // a hit it goes last.
    auto at = target->stacks.end();
    if (hit)
        if (const auto k = model::stack_index(target->stacks, *hit))
            at = target->stacks.begin() + static_cast<std::ptrdiff_t>(*k);
    target->stacks.insert(at, Stack{{id}, 0});
    settle(id);
    focused = r;
    target->set_focus(id);
    return true;
}

// Turns the width of a dragged window into the workspace's main ratio. Layouts other than bsp and
// tall, monocle, and a single stack are refused.
bool Model::resize_from_drag(WindowId id, Rect frame) {
    const auto place = locate(id);
    if (!place) return false;
    const auto& mon = monitors[place->monitor];
    auto& ws = monitors[place->monitor].workspaces[place->workspace];
    const int64_t usable =
        std::max<int64_t>(int64_t{mon.spec.work.w} - 2 * int64_t{mon.outer_gap}, 1);
    if ((ws.layout != Layout::bsp && ws.layout != Layout::tall) || ws.monocle ||
        ws.stacks.size() < 2)
        return false;
    const auto k = model::stack_index(ws.stacks, id);
    if (!k) return false;
    // In bsp only the first two stacks are read as sides of the main split; in tall, all stacks
    // after the first count as the second side.
    if (*k >= 2 && ws.layout == Layout::bsp) return false;
    // Half the inner gap is added back to the frame. With 1900 usable and a gap of 10, a first
    // stack 945 wide gives 950 / 1900 = 0.5; a second stack 755 wide gives 0.4, hence a main ratio
    // of 0.6.
    const float share =
        static_cast<float>(int64_t{frame.w} + mon.inner_gap / 2) / static_cast<float>(usable);
    float ratio = *k == 0 ? share : 1.0f - share;
    ratio = std::min(std::max(ratio, 0.1f), 0.9f);
    const bool noticeable = std::fabs(ratio - ws.main_ratio) > 0.005f;
    // The ratio is stored even when the change is too small to report: going from 0.5 to 0.503
    // returns false, to 0.51 true.
    ws.main_ratio = ratio;
    return noticeable;
}

namespace model {

// Mirrors each tile inside the area, keeping its size. In an area at x 100 and 1000 wide, a tile
// at 100 and 300 wide moves to 200 + 1000 - 100 - 300 = 800, so its right edge meets the area's at
// 1100.
void flip_tiles(std::vector<ArrangedTile>& tiles, Rect area, bool flip_horizontal,
                bool flip_vertical) {
    for (auto& tile : tiles) {
        auto& r = tile.rect;
        if (flip_horizontal) r.x = saturate(2 * int64_t{area.x} + area.w - r.x - r.w);
        if (flip_vertical) r.y = saturate(2 * int64_t{area.y} + area.h - r.y - r.h);
    }
}

// Only the active window of a stack sets its minimum. An empty stack, an unknown window or an
// unset minimum yields 0 by 0 rather than being skipped, which keeps the indices aligned with the
// stacks.
std::vector<MinSize> stack_min_sizes(std::span<const Stack> stacks, const WindowEntries& windows) {
    std::vector<MinSize> out;
    out.reserve(stacks.size());
    for (const auto& stack : stacks) {
        const auto shown = stack.active_window();
        const auto it = shown ? windows.find(*shown) : windows.end();
        out.push_back(it != windows.end() ? it->second.min_size.value_or(MinSize{0, 0})
                                          : MinSize{0, 0});
    }
    return out;
}

} // namespace model
} // namespace pallwick
