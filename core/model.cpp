/*
 * Tracks which window sits where: monitors hold workspaces, which hold stacks of tiled windows and
 * a floating list, while a separate map holds each window's own data. insert_window brings a
 * window in and Model::remove takes it out of the map, the saved monitors and the live workspaces,
 * so these must stay in step. Focus has several levels: the model's focused monitor, that
 * monitor's active workspace, the workspace's focused window and the active window of its stack;
 * focus_window sets them together. Workspaces and monitors are referred to by index, so the code
 * checks ranges before using one.
 */
#include "core/model.hpp"

#include "core/model_detail.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <variant>

namespace pallwick {

namespace {

using model::detail::centre;
using model::detail::contains_id;

// Works in 64 bits because position plus size can exceed 32. Rectangles that merely touch give an
// extent of 0 and do not overlap.
bool overlaps(Rect a, Rect b) {
    const int64_t w = std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w) - std::max(a.x, b.x);
    const int64_t h = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0;
}

} // namespace

std::optional<WindowId> Stack::active_window() const {
    if (windows.empty()) return std::nullopt;
    return windows[active_index()];
}

// ---- Workspace ----

std::vector<WindowId> Workspace::ids() const {
    // Tiled windows come first, in stack order, then the floating ones.
    std::vector<WindowId> out;
    for (const auto& stack : stacks)
        out.insert(out.end(), stack.windows.begin(), stack.windows.end());
    out.insert(out.end(), floating.begin(), floating.end());
    return out;
}

bool Workspace::contains(WindowId id) const {
    return model::stack_index(stacks, id).has_value() || contains_id(floating, id);
}

// Returns false if the window is not here. The focus moves only if the removed window held it.
bool Workspace::remove(WindowId id) {
    const bool was_focused = focused == id;
    if (const auto k = model::stack_index(stacks, id)) {
        auto& stack = stacks[*k];
        const auto it = std::find(stack.windows.begin(), stack.windows.end(), id);
        const auto pos = static_cast<std::size_t>(it - stack.windows.begin());
        stack.windows.erase(it);
        // With A, B, C and C active at 2, removing A lowers the index to 1, still C; removing C
        // also gives 1, now B. The index cannot go below 0, as both conditions imply it is at
        // least 1.
        if (!stack.windows.empty()) {
            // Keep the same window shown when an earlier one leaves; step back off
            // the end.
            if (pos < stack.active || stack.active >= stack.windows.size()) --stack.active;
            // The focus stays in the same stack, on the window now shown there.
            if (was_focused) focused = stack.active_window();
            return true;
        }
        // An emptied stack is dropped, so the tiling keeps no place for it.
        stacks.erase(stacks.begin() + static_cast<std::ptrdiff_t>(*k));
        if (!was_focused) return true;
        // After the erase, *k − 1 is the stack before the removed one; if the first was removed,
        // the new first takes over. Floating windows come next, then no focus at all.
        if (!stacks.empty())
            focused = stacks[*k > 0 ? *k - 1 : 0].active_window();
        else if (!floating.empty())
            focused = floating.back();
        else
            focused.reset();
        return true;
    }
    const auto it = std::find(floating.begin(), floating.end(), id);
    if (it == floating.end()) return false;
    floating.erase(it);
    if (!was_focused) return true;
    // A floating window hands the focus to the last remaining floating one before any tiled
    // window.
    if (!floating.empty())
        focused = floating.back();
    else if (!stacks.empty())
        focused = stacks.front().active_window();
    else
        focused.reset();
    return true;
}

// Opens a new stack just right of the focused one. Without a focus, or with a floating window
// focused, it goes to the end. The focus itself is left alone.
void Workspace::insert_after_focus(WindowId id) {
    auto at = stacks.end();
    if (focused)
        if (const auto k = model::stack_index(stacks, *focused))
            at = stacks.begin() + static_cast<std::ptrdiff_t>(*k + 1);
    stacks.insert(at, Stack{{id}, 0});
}

void Workspace::add_window(WindowId id, bool floating_window) {
    if (floating_window)
        floating.push_back(id);
    else
        insert_after_focus(id);
    // A new window takes the focus only when nothing else holds it.
    if (!focused) focused = id;
}

// For a tiled window the stack's active index moves too, so the focused window is also the one its
// stack shows.
void Workspace::set_focus(WindowId id) {
    if (const auto k = model::stack_index(stacks, id)) {
        auto& windows = stacks[*k].windows;
        stacks[*k].active = static_cast<std::size_t>(std::find(windows.begin(), windows.end(), id) -
                                                     windows.begin());
    } else if (!contains_id(floating, id)) {
        return; // the focus only ever names a window of this workspace
    }
    focused = id;
}

// ---- Monitor ----

void Monitor::ensure_workspace() {
    // Must come first: with at least one workspace, size() − 1 below cannot wrap around.
    if (workspaces.empty()) {
        Workspace first;
        first.name = "1";
        workspaces.push_back(std::move(first));
    }
    active = std::min(active, workspaces.size() - 1);
    // An out-of-range previous workspace is forgotten rather than clamped, since a clamped index
    // would name a workspace that was never visited last.
    if (previous && *previous >= workspaces.size()) previous.reset();
}

// Null when the index is out of range, which includes a monitor without workspaces.
Workspace* Monitor::active_workspace() {
    return active < workspaces.size() ? &workspaces[active] : nullptr;
}

const Workspace* Monitor::active_workspace() const {
    return active < workspaces.size() ? &workspaces[active] : nullptr;
}

// ---- Model: membership ----

Model::Model(const config::Config& config) {
    take_layout_defaults(config);
}

// Replaces only the defaults; monitors, workspaces and windows stay as they are.
void Model::take_layout_defaults(const config::Config& config) {
    layout_defaults = config.layout;
    main_ratio = config.layout.main_ratio;
}

bool Model::add_at(WindowId id, std::size_t monitor,
                   const std::optional<config::WorkspaceRef>& workspace, bool floating_window,
                   WindowMeta window_meta) {
    return insert_window(id, monitor, workspace, floating_window, std::move(window_meta), false);
}

// Differs from add_at only for tiled windows: they go to the end of the tiling instead of after
// the focus, so several put back in turn keep their order.
bool Model::put_back(WindowId id, std::size_t monitor,
                     const std::optional<config::WorkspaceRef>& workspace, bool floating_window,
                     WindowMeta window_meta) {
    return insert_window(id, monitor, workspace, floating_window, std::move(window_meta), true);
}

// All refusals come before the first change, so a false result leaves the model untouched.
bool Model::insert_window(WindowId id, std::size_t monitor,
                          const std::optional<config::WorkspaceRef>& workspace,
                          bool floating_window, WindowMeta window_meta, bool append) {
    if (manages(id)) return false;
    // An unknown monitor falls back to the focused one; workspace_index still rejects that if it
    // is out of range too.
    if (monitor >= monitors.size()) monitor = focused;
    const auto index = workspace_index(monitor, workspace);
    if (!index) return false;
    auto& ws = monitors[monitor].workspaces[*index];
    if (floating_window)
        ws.floating.push_back(id);
    else if (append)
        ws.stacks.push_back(Stack{{id}, 0});
    else
        ws.insert_after_focus(id);
    if (!ws.focused) ws.focused = id;
    windows[id].meta = std::move(window_meta);
    return true;
}

// Searches the live monitors only; a window found just in a saved monitor has no place.
std::optional<Place> Model::locate(WindowId id) const {
    for (std::size_t m = 0; m < monitors.size(); ++m)
        for (std::size_t w = 0; w < monitors[m].workspaces.size(); ++w)
            if (monitors[m].workspaces[w].contains(id)) return Place{m, w};
    return std::nullopt;
}

bool Model::is_floating(WindowId id) const {
    for (const auto& mon : monitors)
        for (const auto& ws : mon.workspaces)
            if (contains_id(ws.floating, id)) return true;
    return false;
}

bool Model::remove(WindowId id) {
    // The entry goes first, so settle finds no home to reset and only clears the window from the
    // saved monitors.
    windows.erase(id);
    settle(id);
    bool found = false;
    // ws.remove stands left of the ||, so it runs in every workspace even after a hit. The result
    // covers live workspaces, not saved ones.
    for (auto& mon : monitors)
        for (auto& ws : mon.workspaces)
            found = ws.remove(id) || found;
    return found;
}

// Unlike remove, this keeps the window's entry, so its title, minimum size and home survive while
// it has no place.
void Model::remove_everywhere(WindowId id) {
    for (auto& mon : monitors)
        for (auto& ws : mon.workspaces)
            ws.remove(id);
}

// Makes the present place the window's own: without a remembered home, `home` and `assignments`
// report where it is now, and no saved monitor lists it any more.
void Model::settle(WindowId id) {
    if (const auto it = windows.find(id); it != windows.end()) it->second.home.reset();
    for (auto& [key, entry] : saved)
        for (auto& ws : entry.monitor.workspaces)
            ws.remove(id);
}

// Returns whether anything changed, which takes a record of the old state before the focus moves.
// An unknown window changes nothing and gives false.
bool Model::focus_window(WindowId id) {
    const auto place = locate(id);
    if (!place) return false;
    auto& mon = monitors[place->monitor];
    auto& ws = mon.workspaces[place->workspace];

    const bool same_monitor = focused == place->monitor;
    const bool same_workspace = mon.active == place->workspace;
    bool same_window = false;
    // Compares with the window focused on the focused monitor's shown workspace, not with the
    // target workspace's own focus, which may already be this window while out of sight.
    if (focused < monitors.size())
        if (const auto* shown = monitors[focused].active_workspace())
            same_window = shown->focused == id;
    // A stack can switch to another window even when monitor, workspace and focus stay the same,
    // so the active indices are compared too.
    std::vector<std::size_t> actives;
    actives.reserve(ws.stacks.size());
    for (const auto& stack : ws.stacks)
        actives.push_back(stack.active);

    focused = place->monitor;
    if (!same_workspace) {
        // Recorded only on a real switch; otherwise the previous workspace would become the
        // current one.
        mon.previous = mon.active;
        mon.active = place->workspace;
    }
    ws.set_focus(id);

    bool same_actives = true;
    // set_focus neither adds nor removes stacks, so the indices still match those recorded.
    for (std::size_t i = 0; i < ws.stacks.size(); ++i)
        same_actives = same_actives && ws.stacks[i].active == actives[i];
    return !(same_monitor && same_workspace && same_window && same_actives);
}

std::vector<WindowId> Model::window_ids() const {
    std::vector<WindowId> out;
    for (const auto& mon : monitors)
        for (const auto& ws : mon.workspaces) {
            const auto ids = ws.ids();
            out.insert(out.end(), ids.begin(), ids.end());
        }
    return out;
}

std::vector<WindowAssignment> Model::assignments() const {
    std::vector<WindowAssignment> out;
    for (const auto& mon : monitors)
        for (std::size_t w = 0; w < mon.workspaces.size(); ++w) {
            const auto& ws = mon.workspaces[w];
            const auto add = [&](WindowId id, bool floating_window) {
                // A window away from its home is listed under the home's monitor key and
                // workspace, not under the place it occupies for now. The floating flag still
                // comes from its present place.
                if (const auto* e = entry(id); e && e->home)
                    out.push_back({e->home->monitor, id, e->home->workspace, floating_window});
                else
                    out.push_back({mon.spec.key, id, w, floating_window});
            };
            for (const auto& stack : ws.stacks)
                for (const auto id : stack.windows)
                    add(id, false);
            for (const auto id : ws.floating)
                add(id, true);
        }
    return out;
}

// A number or name that matches nothing falls back to the active workspace instead of failing:
// with three workspaces, 2 picks the third and 3 the active one. Among equal names the first wins.
std::optional<std::size_t>
Model::workspace_index(std::size_t monitor,
                       const std::optional<config::WorkspaceRef>& workspace) const {
    if (monitor >= monitors.size()) return std::nullopt;
    const auto& mon = monitors[monitor];
    std::size_t index = mon.active;
    if (workspace) {
        std::visit(Overloaded{[&](std::size_t n) {
                                  if (n < mon.workspaces.size()) index = n;
                              },
                              [&](const std::string& name) {
                                  for (std::size_t i = 0; i < mon.workspaces.size(); ++i)
                                      if (mon.workspaces[i].name == name) {
                                          index = i;
                                          return;
                                      }
                              }},
                   *workspace);
    }
    if (index >= mon.workspaces.size()) return std::nullopt; // no valid active one to fall back on
    return index;
}

// A remembered home outranks the window's present place.
std::optional<Home> Model::home(WindowId id) const {
    if (const auto* e = entry(id); e && e->home) return e->home;
    const auto place = locate(id);
    if (!place) return std::nullopt;
    return Home{monitors[place->monitor].spec.key, place->workspace};
}

void Model::remember_home(WindowId id, std::string_view key, std::size_t workspace) {
    // A home is noted only for a monitor that is not currently present. Otherwise nothing is
    // written and any earlier home stays.
    if (!manages(id) || monitor_index(key)) return;
    windows[id].home = Home{std::string(key), workspace};
}

// Each axis only grows: 300 × 200 followed by 250 × 400 gives 300 × 400. True means the minimum
// changed, so repeating a known size gives false.
bool Model::note_min_size(WindowId id, int32_t width, int32_t height) {
    if (!manages(id)) return false;
    auto& size = windows[id].min_size;
    const MinSize old = size.value_or(MinSize{0, 0});
    size = MinSize{std::max(old.first, width), std::max(old.second, height)};
    return *size != old;
}

// Minimums otherwise only rise, so this is what lets them come down again.
void Model::forget_min_sizes() {
    for (auto& [id, e] : windows)
        e.min_size.reset();
}

bool Model::set_title(WindowId id, std::string_view title) {
    const auto it = windows.find(id);
    if (it == windows.end() || it->second.meta.title == title) return false;
    it->second.meta.title = title;
    return true;
}

const WindowEntry* Model::entry(WindowId id) const {
    const auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
}

std::optional<std::size_t> Model::monitor_index(std::string_view key) const {
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (monitors[m].spec.key == key) return m;
    return std::nullopt;
}

// Tries the monitor holding the rectangle's centre, then the first one in order that overlaps it
// at all, however slightly, then the focused one.
std::size_t Model::monitor_for_rect(Rect rect) const {
    const int64_t cx = centre(rect.x, rect.w);
    const int64_t cy = centre(rect.y, rect.h);
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (monitors[m].spec.rect.contains(cx, cy)) return m;
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (overlaps(monitors[m].spec.rect, rect)) return m;
    return focused;
}

std::expected<void, std::string> Model::switch_workspace(std::size_t monitor,
                                                         const WorkspaceTarget& choice) {
    if (monitor >= monitors.size()) return std::unexpected(std::string("no monitors"));
    auto& mon = monitors[monitor];
    const std::size_t k = mon.workspaces.size();
    const std::size_t a = mon.active;
    std::expected<std::size_t, std::string> target =
        std::visit(Overloaded{[&](command::Number n) -> std::expected<std::size_t, std::string> {
                                  // Indices count from 0 but messages from 1, so index 3 is
                                  // reported as workspace 4.
                                  if (n.index >= k)
                                      return std::unexpected(
                                          fmt::format("there is no workspace {}; monitor {} has {}",
                                                      n.index + 1, monitor + 1, k));
                                  return n.index;
                              },
                              [&](Cycle c) -> std::expected<std::size_t, std::string> {
                                  if (k == 0) return std::unexpected(std::string("no monitors"));
                                  // Adding k before subtracting keeps the unsigned value from
                                  // wrapping: from 0 of 3, going back gives (0 + 3 − 1) % 3 = 2.
                                  return c == Cycle::next ? (a + 1) % k : (a + k - 1) % k;
                              },
                              [&](command::Back) -> std::expected<std::size_t, std::string> {
                                  if (!mon.previous)
                                      return std::unexpected(
                                          std::string("no previous workspace on this monitor yet"));
                                  return *mon.previous;
                              }},
                   choice);
    // A refused switch returns before any change, so even the focused monitor stays the same.
    if (!target) return std::unexpected(std::move(target.error()));
    // Switching to the workspace already shown keeps `previous` but still focuses the monitor. A
    // real switch stores the old index, so going back twice returns to the start.
    if (*target != a && *target < k) {
        mon.previous = a < k ? std::optional(a) : std::nullopt;
        mon.active = *target;
    }
    focused = monitor;
    return {};
}

// Acts on the first monitor containing the point, whichever monitor has the focus.
std::expected<void, std::string> Model::switch_workspace_at(const WorkspaceTarget& choice,
                                                            int32_t x, int32_t y) {
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (monitors[m].spec.rect.contains(x, y)) return switch_workspace(m, choice);
    return std::unexpected(std::string("no monitor contains the cursor"));
}

// ---- free helpers ----

namespace model {

// Floating windows are in no stack and give nullopt, which callers use to tell them from tiled
// ones.
std::optional<std::size_t> stack_index(std::span<const Stack> stacks, WindowId id) {
    for (std::size_t i = 0; i < stacks.size(); ++i)
        if (contains_id(stacks[i].windows, id)) return i;
    return std::nullopt;
}

bool swap_stacks(std::vector<Stack>& stacks, WindowId a, WindowId b) {
    const auto i = stack_index(stacks, a);
    const auto j = stack_index(stacks, b);
    if (!i || !j) return false;
    // Whole stacks trade places, with all their windows and active indices. Two windows of the
    // same stack leave the order unchanged and still give true.
    std::swap(stacks[*i], stacks[*j]);
    return true;
}

} // namespace model
} // namespace pallwick
