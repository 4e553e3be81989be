// The commands that act on the model: focus and move across tiles, workspaces
// and displays, stacking, floating and the per-workspace arrangement state.
#include "core/model.hpp"
#include "core/model_detail.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <variant>

namespace pallwick {

namespace {

using model::detail::centre;

using Result = std::expected<bool, std::string>;

// Wraps the text as the error side of a `std::expected`. The result converts to an expected of
// either value type used here, so display lookups and commands can share it.
std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Shared step: show workspace c on the monitor when it exists and is not shown
// already.
void show_workspace(Monitor& mon, std::size_t c) {
    // Leaving early when the workspace is already shown protects `previous`. With `active` 2 and
    // `previous` 0, showing 2 again would otherwise set both to 2 and lose the way back to 0.
    if (c == mon.active || c >= mon.workspaces.size()) return;
    mon.previous = mon.active;
    mon.active = c;
}

// Steps through the layouts in enumerator order and wraps at both ends, so the enumerators must
// count up from 0 in step with the names. Adding n before subtracting 1 keeps the unsigned index
// from wrapping below zero: from index 0, `(0 + n - 1) % n` gives the last layout.
Layout step_layout(Layout layout, Cycle cycle) {
    constexpr std::size_t n = EnumNames<Layout>::names.size();
    const auto i = static_cast<std::size_t>(layout);
    return static_cast<Layout>(cycle == Cycle::next ? (i + 1) % n : (i + n - 1) % n);
}

// Takes the window out of its stack without the focus hand-on of
// Workspace::remove, keeping the stack's active index in range and dropping a
// stack it empties.
void take_from_stack(std::vector<Stack>& stacks, std::size_t k, WindowId id) {
    auto& windows = stacks[k].windows;
    // The window must be in stack k, because erasing the end iterator is undefined. Callers get k
    // from `stack_index` for this same window.
    windows.erase(std::find(windows.begin(), windows.end(), id));
    if (windows.empty()) {
        // Dropping the stack moves every later stack down by one, so indices a caller took earlier
        // may no longer fit.
        stacks.erase(stacks.begin() + static_cast<std::ptrdiff_t>(k));
        return;
    }
    // With three windows and `active` 2, removing one leaves two, and min(2, 1) makes the last of
    // them active. The empty case has already returned, so `size() - 1` can't wrap.
    stacks[k].active = std::min(stacks[k].active, windows.size() - 1);
}

struct Neighbour {
    WindowId window = 0;
    Rect rect;
};

// Copies the rectangles into a list parallel to the candidates, so the index found for a rectangle
// also picks out its window. An empty candidate list gives none.
std::optional<Neighbour> neighbour(Rect source, Direction direction,
                                   const std::vector<std::pair<WindowId, Rect>>& candidates) {
    std::vector<Rect> rects;
    rects.reserve(candidates.size());
    for (const auto& c : candidates)
        rects.push_back(c.second);
    const auto best = model::neighbour_in_direction(source, direction, rects);
    if (!best) return std::nullopt;
    return Neighbour{candidates[*best].first, candidates[*best].second};
}

} // namespace

namespace model {

std::optional<std::size_t> neighbour_in_direction(Rect s, Direction direction,
                                                  std::span<const Rect> candidates) {
    const bool horizontal = direction == Direction::left || direction == Direction::right;
    const bool backward = direction == Direction::left || direction == Direction::up;
    // A rectangle's extent along the direction of travel and across it.
    struct Extent {
        int32_t start, size;
        // The sum is taken in 64 bits, so a rectangle near the limit of the 32-bit range can't
        // overflow.
        int64_t end() const { return int64_t{start} + size; }
        int64_t mid() const { return detail::centre(start, size); }
    };
    const auto along = [&](Rect r) { return horizontal ? Extent{r.x, r.w} : Extent{r.y, r.h}; };
    const auto across = [&](Rect r) { return horizontal ? Extent{r.y, r.h} : Extent{r.x, r.w}; };
    const Extent s_along = along(s);
    const Extent s_across = across(s);
    std::optional<std::size_t> best;
    // (no overlap, gap, offset): smaller is better.
    std::tuple<bool, int64_t, int64_t> best_key{};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Extent c_along = along(candidates[i]);
        const Extent c_across = across(candidates[i]);
        // The candidate's leading edge and its centre must both lie further along than the
        // source's. With a source spanning 100 to 200, a candidate spanning 0 to 400 starts
        // further left, but its centre 200 is right of 150, so it counts as right and not as left.
        // The comparisons are strict, so a rectangle equal to the source never qualifies.
        const bool qualifies = backward
                                   ? c_along.start < s_along.start && c_along.mid() < s_along.mid()
                                   : c_along.mid() > s_along.mid() && c_along.end() > s_along.end();
        if (!qualifies) continue;
        // Negative when the two rectangles overlap along the direction of travel. The key raises
        // it to 0, so the depth of such an overlap doesn't affect the ranking.
        const int64_t gap =
            backward ? s_along.start - c_along.end() : c_along.start - s_along.end();
        // Zero when the spans merely touch, which counts as no overlap: 0 to 50 against 50 to 100
        // gives 50 - 50.
        const int64_t overlap = std::min(c_across.end(), s_across.end()) -
                                std::max(int64_t{c_across.start}, int64_t{s_across.start});
        const int64_t offset = std::abs(c_across.mid() - s_across.mid());
        // Tuples compare from the left and false sorts before true, so an overlapping candidate
        // 500 away still beats one with no overlap and a gap of 0.
        const std::tuple<bool, int64_t, int64_t> key{overlap <= 0, std::max<int64_t>(gap, 0),
                                                     offset};
        // The `!best` test is needed because the initial key (false, 0, 0) is already the smallest
        // possible, and no candidate could be less than it. The strict comparison keeps the
        // earlier candidate on a tie.
        if (!best || key < best_key) {
            best = i;
            best_key = key;
        }
    }
    return best;
}

std::optional<std::size_t> monitor_in_direction(std::span<const Monitor> monitors,
                                                std::size_t source, Direction direction) {
    if (source >= monitors.size()) return std::nullopt;
    std::vector<Rect> rects;
    // Maps positions in the shortened list back to display indices. With source 1 of three
    // displays it holds {0, 2}, so a best position of 1 means display 2.
    std::vector<std::size_t> index;
    for (std::size_t m = 0; m < monitors.size(); ++m) {
        if (m == source) continue;
        rects.push_back(monitors[m].spec.rect);
        index.push_back(m);
    }
    const auto best = neighbour_in_direction(monitors[source].spec.rect, direction, rects);
    if (!best) return std::nullopt;
    return index[*best];
}

} // namespace model

// Null when `focused` points past the end or the display has no workspace to show, so callers must
// test it before use.
Workspace* Model::focused_workspace() {
    return focused < monitors.size() ? monitors[focused].active_workspace() : nullptr;
}

std::pair<std::size_t, Rect> Model::direction_source() {
    // Uses the tile as last arranged, display included. This is why the directional commands call
    // `arrange_tiles` first.
    if (const auto id = focused_window())
        if (const auto* e = entry(*id); e && e->tile) return {e->tile->monitor, e->tile->rect};
    // Without a recorded tile the search starts from a single point at the centre of the focused
    // display's work area. A work area at (0, 40) sized 1920 by 1040 gives (960, 560). Without
    // displays it stays at the origin.
    Rect source{0, 0, 1, 1};
    if (focused < monitors.size()) {
        const Rect work = monitors[focused].spec.work;
        source.x = saturate(centre(work.x, work.w));
        source.y = saturate(centre(work.y, work.h));
    }
    return {focused, source};
}

// Finds the display by geometry, by list order with wrapping, or by number, and changes nothing
// itself. The geometric search starts from the focused display, not from the focused window's
// rectangle.
std::expected<std::size_t, std::string> Model::resolve_monitor(const MonitorTarget& target) const {
    const std::size_t n = monitors.size();
    return std::visit(
        Overloaded{[&](Direction d) -> std::expected<std::size_t, std::string> {
                       if (const auto m = model::monitor_in_direction(monitors, focused, d))
                           return *m;
                       return fail(fmt::format("no monitor {} of this one", to_str(d)));
                   },
                   [&](Cycle c) -> std::expected<std::size_t, std::string> {
                       if (n == 0) return fail("no monitors");
                       // A focused index past the end (no displays for a while) counts
                       // from 0.
                       const std::size_t f = focused < n ? focused : 0;
                       // With a single display both directions lead back to it, which
                       // `move_to_monitor` treats as nothing to do.
                       return c == Cycle::next ? (f + 1) % n : (f + n - 1) % n;
                   },
                   [&](command::Number num) -> std::expected<std::size_t, std::string> {
                       // The index counts from 0 while the message counts from 1: index 2 with two
                       // displays reports that there is no monitor 3.
                       if (num.index < n) return num.index;
                       return fail(
                           fmt::format("there is no monitor {}; there are {}", num.index + 1, n));
                   }},
        target);
}

// Picks the handler by the command's type. An error carries text for the user. False means only
// that the focus did not move; the arrangement may still have changed.
Result Model::execute(const Command& command) {
    using C = Command;
    return std::visit(
        Overloaded{
            [&](const C::Focus& c) -> Result {
                return std::visit(Overloaded{[&](Direction d) { return focus_direction(d); },
                                             [&](Cycle cy) { return focus_cycle(cy); }},
                                  c.target);
            },
            [&](const C::Move& c) { return move_direction(c.direction); },
            [&](const C::Promote&) { return promote(); },
            [&](const C::WorkspaceAll& c) { return workspace_all(c.index); },
            [&](const C::MoveToWorkspace& c) { return move_to_workspace(c.index, c.follow); },
            [&](const C::FocusMonitor& c) -> Result {
                const auto m = resolve_monitor(c.target);
                if (!m) return fail(m.error());
                // Assigned only once the target has resolved, so a failed command leaves the focus
                // where it was.
                focused = *m;
                return true;
            },
            [&](const C::MoveToMonitor& c) { return move_to_monitor(c.target, c.follow); },
            [&](const C::Layout& c) -> Result {
                auto* ws = focused_workspace();
                if (!ws) return false;
                ws->layout =
                    std::visit(Overloaded{[](Layout l) { return l; },
                                          [&](Cycle cy) { return step_layout(ws->layout, cy); }},
                               c.choice);
                // The scroll position belonged to the previous arrangement, so the new layout
                // starts from the beginning.
                ws->scroll = 0;
                return false;
            },
            [&](const C::Flip& c) -> Result {
                auto* ws = focused_workspace();
                if (!ws) return false;
                auto& flag = c.axis == Axis::horizontal ? ws->flip_horizontal : ws->flip_vertical;
                flag = !flag;
                return false;
            },
            [&](const C::Columns& c) -> Result {
                auto* ws = focused_workspace();
                if (!ws) return false;
                // Stored among the workspace's own settings, so it takes precedence over the
                // model-wide layout defaults.
                ws->own.columns = c.count;
                ws->scroll = 0;
                return false;
            },
            [&](const C::Stack& c) { return stack_direction(c.direction); },
            [&](const C::Unstack&) { return unstack(); },
            [&](const C::CycleStack& c) { return cycle_stack(c.cycle); },
            [&](const C::ToggleFloat&) { return toggle_float(); },
            [&](const C::ToggleMonocle&) -> Result {
                if (auto* ws = focused_workspace()) ws->monocle = !ws->monocle;
                return false;
            },
            [&](const C::TogglePause&) -> Result {
                paused = !paused;
                return false;
            },
            [&](const C::Resize& c) { return resize(c.step); },
            [&](const auto&) -> Result {
                // The generic handler is chosen only when no handler above matches the type
                // exactly. A newly added command type therefore still compiles without its own
                // handler and ends up here as an error.
                return fail(fmt::format("`{}` is handled by the daemon, not the window model",
                                        command.to_string()));
            }},
        command.value);
}

// Steps from stack to stack and focuses the window each one shows, so hidden stack members are
// passed over. With three stacks, going back from the first gives (0 + 3 - 1) % 3 = 2. When
// nothing is focused, or a floating window is, it starts at the first stack.
Result Model::focus_cycle(Cycle cycle) {
    auto* ws = focused_workspace();
    if (!ws || ws->stacks.empty()) return false;
    const std::size_t count = ws->stacks.size();
    std::size_t target = 0;
    if (ws->focused)
        if (const auto h = model::stack_index(ws->stacks, *ws->focused))
            target = cycle == Cycle::next ? (*h + 1) % count : (*h + count - 1) % count;
    if (const auto id = ws->stacks[target].active_window()) ws->set_focus(*id);
    return true;
}

Result Model::focus_direction(Direction direction) {
    // Refreshes the tile records first, since both the starting rectangle and the candidates are
    // read from them.
    arrange_tiles();
    const auto [r, source] = direction_source();
    const auto own = focused_window();
    if (const auto n = neighbour(source, direction, tiles_on(r, own, false))) {
        focused = r;
        monitors[r].active_workspace()->set_focus(n->window);
        return true;
    }
    const auto t = model::monitor_in_direction(monitors, r, direction);
    if (!t) return false;
    // The focus crosses to the next display even when no tile there qualifies; that workspace then
    // keeps its own focus. The search still measures from the original rectangle, so it enters at
    // the tile that lines up best.
    focused = *t;
    if (const auto n = neighbour(source, direction, tiles_on(*t, std::nullopt, true)))
        monitors[*t].active_workspace()->set_focus(n->window);
    return true;
}

Result Model::move_direction(Direction direction) {
    const auto id = focused_window();
    if (!id || is_floating(*id)) return false;
    arrange_tiles();
    const auto [r, source] = direction_source();
    if (const auto n = neighbour(source, direction, tiles_on(r, id, false))) {
        // Whole stacks trade places, so windows sharing a tile with the moved one go along.
        // Crossing to another display below takes only the single window.
        model::swap_stacks(monitors[r].active_workspace()->stacks, *id, n->window);
        return true;
    }
    const auto t = model::monitor_in_direction(monitors, r, direction);
    if (!t) return false;
    auto* target = monitors[*t].active_workspace();
    if (!target) return false;
    const auto n = neighbour(source, direction, tiles_on(*t, std::nullopt, true));
    // Removal may drop a stack and so invalidate iterators, which is why the insertion point is
    // worked out only afterwards.
    remove_everywhere(*id);
    auto at = target->stacks.end();
    if (n)
        if (const auto k = model::stack_index(target->stacks, n->window)) {
            // The window lands on the side it enters from. Moving left or up puts it after the
            // neighbour, so [A, B] with B nearest becomes [A, B, id]. Moving right or down puts it
            // before, so with A nearest it becomes [id, A, B].
            const bool after = direction == Direction::left || direction == Direction::up;
            at = target->stacks.begin() + static_cast<std::ptrdiff_t>(*k + (after ? 1 : 0));
        }
    target->stacks.insert(at, Stack{{*id}, 0});
    target->set_focus(*id);
    focused = *t;
    settle(*id);
    return true;
}

Result Model::promote() {
    auto* ws = focused_workspace();
    if (!ws || !ws->focused) return false;
    const auto k = model::stack_index(ws->stacks, *ws->focused);
    if (!k) return false;
    // Rotating keeps the order of the other stacks: promoting C in [A, B, C] gives [C, A, B]. A
    // stack already in front trades places with the second instead, giving [B, A, C]. The focus
    // stays on the same window either way.
    if (*k > 0)
        std::rotate(ws->stacks.begin(), ws->stacks.begin() + static_cast<std::ptrdiff_t>(*k),
                    ws->stacks.begin() + static_cast<std::ptrdiff_t>(*k + 1));
    else if (ws->stacks.size() >= 2)
        std::swap(ws->stacks[0], ws->stacks[1]);
    return false;
}

Result Model::workspace_all(std::size_t index) {
    bool any = false;
    for (auto& mon : monitors) {
        // Displays with too few workspaces are skipped; the command fails only if no display has
        // this one.
        if (mon.workspaces.size() <= index) continue;
        show_workspace(mon, index);
        any = true;
    }
    if (!any) return fail(fmt::format("no monitor has a workspace {}", index + 1));
    return true;
}

Result Model::move_to_workspace(std::size_t index, bool follow) {
    const auto id = focused_window();
    if (!id) return false;
    const auto place = locate(*id);
    if (!place) return false;
    auto& mon = monitors[place->monitor];
    if (index >= mon.workspaces.size())
        return fail(fmt::format("there is no workspace {}; monitor {} has {}", index + 1,
                                place->monitor + 1, mon.workspaces.size()));
    if (index == place->workspace) return false;
    // Must be read before the removal below, after which the window's place no longer tells
    // whether it floats.
    const bool floating_window = is_floating(*id);
    settle(*id);
    mon.workspaces[place->workspace].remove(*id);
    auto& target = mon.workspaces[index];
    target.add_window(*id, floating_window);
    // `add_window` takes the window as focus only when the workspace has none, so the focus is set
    // explicitly. Without `follow`, the window waits as the focus of a workspace that may stay
    // hidden.
    target.set_focus(*id);
    if (follow) show_workspace(mon, index);
    return true;
}

Result Model::move_to_monitor(const MonitorTarget& target, bool follow) {
    const auto id = focused_window();
    if (!id) return false;
    const auto t = resolve_monitor(target);
    if (!t) return fail(t.error());
    const auto place = locate(*id);
    if (!place || place->monitor == *t) return false;
    auto* ws = monitors[*t].active_workspace();
    // Every refusal comes before the removal, so a move that can't be done leaves the window in
    // place.
    if (!ws) return false;
    const bool floating_window = is_floating(*id);
    remove_everywhere(*id);
    settle(*id);
    ws->add_window(*id, floating_window);
    ws->set_focus(*id);
    if (follow) focused = *t;
    return true;
}

Result Model::stack_direction(Direction direction) {
    const auto id = focused_window();
    if (!id) return true;
    if (is_floating(*id)) return fail("floating windows can't be stacked; toggle-float first");
    arrange_tiles();
    const auto [r, source] = direction_source();
    const auto n = neighbour(source, direction, tiles_on(r, id, false));
    if (!n) return fail(fmt::format("no window {} of this one to stack with", to_str(direction)));
    auto* ws = monitors[r].active_workspace();
    const auto from = model::stack_index(ws->stacks, *id);
    if (!from) return false;
    take_from_stack(ws->stacks, *from, *id);
    // The neighbour is looked up again because taking out a lone window drops its stack. In [id],
    // [B] the neighbour moves from index 1 to 0.
    const auto to = model::stack_index(ws->stacks, n->window);
    if (!to) return false;
    ws->stacks[*to].windows.push_back(*id);
    ws->set_focus(*id);
    return true;
}

Result Model::unstack() {
    auto* ws = focused_workspace();
    if (!ws || !ws->focused) return false;
    const WindowId id = *ws->focused;
    const auto k = model::stack_index(ws->stacks, id);
    // Requiring two windows also guarantees that stack k survives the removal, so k + 1 is a valid
    // place to insert. [A, B], [C] with B focused becomes [A], [B], [C].
    if (!k || ws->stacks[*k].windows.size() < 2) return false;
    take_from_stack(ws->stacks, *k, id);
    ws->stacks.insert(ws->stacks.begin() + static_cast<std::ptrdiff_t>(*k + 1), Stack{{id}, 0});
    ws->set_focus(id);
    return true;
}

Result Model::cycle_stack(Cycle cycle) {
    auto* ws = focused_workspace();
    if (!ws || !ws->focused) return false;
    const auto k = model::stack_index(ws->stacks, *ws->focused);
    if (!k) return false;
    const auto& stack = ws->stacks[*k];
    const std::size_t len = stack.windows.size();
    if (len < 2) return false;
    // Steps from the shown window and wraps: with three windows and index 0 shown, going back
    // gives (0 + 3 - 1) % 3 = 2. Setting the focus also makes that window the shown one.
    const std::size_t a = stack.active_index();
    const std::size_t next = cycle == Cycle::next ? (a + 1) % len : (a + len - 1) % len;
    ws->set_focus(stack.windows[next]);
    return true;
}

Result Model::toggle_float() {
    auto* ws = focused_workspace();
    if (!ws || !ws->focused) return false;
    const WindowId id = *ws->focused;
    if (model::stack_index(ws->stacks, id)) {
        // `remove` hands the focus to another window, so the `set_focus` at the end has to bring
        // it back. In the branch below, that handed-on focus decides where the newly tiled window
        // is inserted.
        ws->remove(id);
        ws->floating.push_back(id);
    } else if (ws->remove(id)) {
        ws->insert_after_focus(id);
    } else {
        return false;
    }
    ws->set_focus(id);
    return false;
}

Result Model::resize(int32_t step) {
    auto* ws = focused_workspace();
    if (!ws) return false;
    if (ws->layout != Layout::bsp && ws->layout != Layout::tall)
        return fail(fmt::format("resize changes the main window's share in bsp and "
                                "tall; this workspace is {}",
                                to_str(ws->layout)));
    // The step is in hundredths: 5 takes a ratio of 0.5 to 0.55, or to 0.45 when the workspace is
    // flipped horizontally.
    const float d = static_cast<float>(step) / 100.0f;
    const float ratio = ws->flip_horizontal ? ws->main_ratio - d : ws->main_ratio + d;
    // Keeps the share between 0.1 and 0.9, so neither side can be squeezed to nothing. A step of
    // 50 from 0.5 stops at 0.9.
    ws->main_ratio = std::min(std::max(ratio, 0.1f), 0.9f);
    return false;
}

} // namespace pallwick
