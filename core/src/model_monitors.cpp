// Display changes and settings: matching a new display list against the
// monitors, snapshots of displays that went away, windows returning home, and
// applying a reloaded configuration.
#include "core/model.hpp"
#include "core/model_detail.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

namespace pallwick {

namespace {

// A spec without a layout starts as bsp. This differs from `Monitor::apply_settings`, where an
// existing workspace keeps the layout it has.
Workspace workspace_from_spec(const config::WorkspaceSpec& spec, float ratio) {
    Workspace ws;
    ws.name = spec.name;
    ws.layout = spec.layout.value_or(Layout::bsp);
    ws.columns = spec.columns;
    ws.min_columns = spec.min_columns;
    ws.align = spec.align;
    ws.rows_from = spec.rows_from;
    ws.main_ratio = ratio;
    return ws;
}

// Returns one entry per spec in the same order, and callers index the result by the position of
// the display. The identities are matched in a single call, so the configuration sees all displays
// together.
std::vector<config::MonitorSettings> settings_for(const config::Config& config,
                                                  std::span<const MonitorSpec> specs) {
    std::vector<std::vector<std::string>> identities;
    identities.reserve(specs.size());
    for (const auto& spec : specs)
        identities.push_back(spec.identity);
    const auto entries = config.monitor_entries(identities);
    std::vector<config::MonitorSettings> out;
    out.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // A short answer or an index outside `config.monitors` counts as no match, and a null
        // entry is passed on in that case.
        const auto entry = i < entries.size() ? entries[i] : std::nullopt;
        const bool valid = entry && *entry < config.monitors.size();
        out.push_back(config.monitor_settings(valid ? &config.monitors[*entry] : nullptr));
    }
    return out;
}

// Moves every window of `from` into `to`: stacks after its stacks, floating
// after its floating.
void pour(Workspace& from, Workspace& to) {
    // The focus of `to` wins if it has one. This must run before the reset at the end, which drops
    // the focus of `from`.
    if (!to.focused) to.focused = from.focused;
    std::move(from.stacks.begin(), from.stacks.end(), std::back_inserter(to.stacks));
    to.floating.insert(to.floating.end(), from.floating.begin(), from.floating.end());
    // Moving the elements leaves hollow stacks behind in the vector; clearing removes them.
    from.stacks.clear();
    from.floating.clear();
    from.focused.reset();
}

} // namespace

// Gaps and padding are always taken over. With `overwrite` false, as in `set_monitors`, existing
// workspaces receive only their names and keep their layout, columns and ratio; with true, as in
// `apply_config`, those are replaced too. Without any workspace specs the current workspaces stay
// as they are.
void Monitor::apply_settings(const config::MonitorSettings& settings, bool overwrite,
                             float default_ratio) {
    single_window_padding = settings.single_window_padding;
    outer_gap = settings.outer_gap;
    inner_gap = settings.inner_gap;
    if (!settings.workspaces.empty()) {
        const auto& specs = settings.workspaces;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (i >= workspaces.size()) {
                workspaces.push_back(workspace_from_spec(specs[i], default_ratio));
                continue;
            }
            auto& ws = workspaces[i];
            ws.name = specs[i].name;
            if (!overwrite) continue;
            // An unset layout keeps the current one, whereas the fields below are copied even when
            // the spec leaves them unset.
            ws.layout = specs[i].layout.value_or(ws.layout);
            ws.columns = specs[i].columns;
            ws.min_columns = specs[i].min_columns;
            ws.align = specs[i].align;
            ws.rows_from = specs[i].rows_from;
            ws.main_ratio = default_ratio;
        }
        // Fewer specs than workspaces: the windows of the extra ones go to the last that remains.
        // With five workspaces and three specs, those of the fourth and fifth end up in the third.
        // The extras are moved out first because the resize destroys them.
        if (workspaces.size() > specs.size()) {
            std::vector<Workspace> surplus(
                std::make_move_iterator(workspaces.begin() +
                                        static_cast<std::ptrdiff_t>(specs.size())),
                std::make_move_iterator(workspaces.end()));
            workspaces.resize(specs.size());
            auto& last = workspaces.back();
            for (const auto& ws : surplus) {
                for (const auto& stack : ws.stacks)
                    for (const auto id : stack.windows)
                        last.add_window(id, false);
                for (const auto id : ws.floating)
                    last.add_window(id, true);
            }
        }
    }
    // `set_monitors` computes `count - 1` and `k - 1` from the workspace list, which needs at
    // least one entry.
    ensure_workspace();
}

void Model::apply_config(const config::Config& config) {
    take_layout_defaults(config);
    std::vector<MonitorSpec> specs;
    specs.reserve(monitors.size());
    for (const auto& mon : monitors)
        specs.push_back(mon.spec);
    // The specs were collected in monitor order, so `settings[i]` belongs to `monitors[i]`.
    const auto settings = settings_for(config, specs);
    for (std::size_t i = 0; i < monitors.size(); ++i)
        monitors[i].apply_settings(settings[i], true, main_ratio);
}

// Rebuilds `monitors` in the order of `specs`. Homes are noted for windows on vanished displays,
// then each spec keeps its old monitor, revives a snapshot or starts fresh. Windows then go home,
// leftovers are poured onto the primary display and snapshots are stored. Between these passes a
// window may be listed in two places, so their order matters.
void Model::set_monitors(std::vector<MonitorSpec> specs, const config::Config& config) {
    // An empty list changes nothing but the flag, so the next real list is still matched against
    // the monitors known now.
    if (specs.empty()) {
        no_monitors = true;
        return;
    }
    no_monitors = false;

    // Remembered by key because positions may change, and read before the monitors are moved out.
    std::optional<std::string> focused_key;
    if (focused < monitors.size()) focused_key = monitors[focused].spec.key;
    const auto settings = settings_for(config, specs);

    std::unordered_set<std::string> new_keys;
    for (const auto& spec : specs)
        new_keys.insert(spec.key);

    // The old monitors, each taken out when a display keeps it; snapshots copied
    // before any window moves.
    std::vector<std::optional<Monitor>> old;
    for (auto& mon : monitors)
        old.emplace_back(std::move(mon));
    monitors.clear();
    std::vector<std::optional<Monitor>> vanished(old.size());
    // Copied rather than moved, since the windows in `old[i]` are still needed for pouring below.
    // Both vectors share their indexes.
    for (std::size_t i = 0; i < old.size(); ++i)
        if (!new_keys.contains(old[i]->spec.key)) vanished[i] = *old[i];

    for (const auto& snapshot : vanished) {
        if (!snapshot) continue;
        for (std::size_t j = 0; j < snapshot->workspaces.size(); ++j)
            for (const auto id : snapshot->workspaces[j].ids())
                homes.try_emplace(id, Home{snapshot->spec.key, j});
    }

    struct Entry {
        WindowId window;
        std::size_t monitor;
        std::size_t workspace;
        auto operator<=>(const Entry&) const = default;
    };
    std::vector<Entry> restored;
    // Windows already claimed by a revived snapshot, so that no second snapshot claims them.
    std::unordered_set<WindowId> kept;
    std::unordered_set<std::string> added;
    std::optional<std::size_t> last_fresh;

    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& spec = specs[i];
        // When a key occurs twice in the list, only its first occurrence may take the old monitor
        // or the snapshot; a later one starts fresh.
        const bool seen = added.contains(spec.key);
        added.insert(spec.key);

        const auto staying = std::find_if(
            old.begin(), old.end(), [&](const auto& m) { return m && m->spec.key == spec.key; });
        if (!seen && staying != old.end()) {
            Monitor mon = std::move(**staying);
            // Emptying the slot marks the monitor as taken, so the steps below that walk `old`
            // skip it.
            staying->reset();
            mon.spec = spec;
            mon.apply_settings(settings[i], false, main_ratio);
            monitors.push_back(std::move(mon));
            continue;
        }

        const auto snapshot = saved.find(spec.key);
        if (snapshot != saved.end()) {
            Monitor mon = std::move(snapshot->second.monitor);
            saved.erase(snapshot);
            if (!seen) {
                mon.spec = spec;
                mon.apply_settings(settings[i], false, main_ratio);
                const std::size_t k = mon.workspaces.size();
                const std::size_t index = monitors.size();
                for (std::size_t j = 0; j < k; ++j) {
                    auto& ws = mon.workspaces[j];
                    for (const auto id : ws.ids()) {
                        const auto home = homes.find(id);
                        // A window stays in the snapshot if its home is this very workspace, or if
                        // its home display is still absent, and no other snapshot claimed it. The
                        // home index is clamped because the settings may have merged workspaces:
                        // with three left, index 4 matches only index 2. A window without a home
                        // is dropped.
                        const bool belongs = home != homes.end() &&
                                             ((home->second.monitor == spec.key &&
                                               std::min(home->second.workspace, k - 1) == j) ||
                                              !new_keys.contains(home->second.monitor)) &&
                                             !kept.contains(id);
                        if (!belongs) {
                            ws.remove(id);
                            continue;
                        }
                        kept.insert(id);
                        restored.push_back({id, index, j});
                    }
                    // When the focused window was dropped, focus goes to the first stack that has
                    // an active window, then to the first floating window, otherwise to none.
                    if (ws.focused && !ws.contains(*ws.focused)) {
                        ws.focused.reset();
                        for (const auto& stack : ws.stacks)
                            if ((ws.focused = stack.active_window())) break;
                        if (!ws.focused && !ws.floating.empty()) ws.focused = ws.floating.front();
                    }
                }
                monitors.push_back(std::move(mon));
                continue;
            }
        }

        Monitor mon;
        mon.spec = spec;
        for (const auto& ws : settings[i].workspaces)
            mon.workspaces.push_back(workspace_from_spec(ws, main_ratio));
        mon.single_window_padding = settings[i].single_window_padding;
        mon.outer_gap = settings[i].outer_gap;
        mon.inner_gap = settings[i].inner_gap;
        mon.ensure_workspace();
        monitors.push_back(std::move(mon));
        last_fresh = i;
    }

    // One display replaced by another: the new one takes the old one's workspaces
    // over. They are moved out, so the old monitor pours nothing below and no
    // window sits in two places.
    const auto left =
        std::count_if(old.begin(), old.end(), [](const auto& m) { return m.has_value(); });
    // Applies only when the sole display is a fresh one and exactly one old monitor was left
    // unclaimed; in other cases the windows are poured instead.
    if (last_fresh && left == 1 && monitors.size() == 1) {
        auto& from =
            **std::find_if(old.begin(), old.end(), [](const auto& m) { return m.has_value(); });
        auto& to = monitors.front();
        to.workspaces = std::move(from.workspaces);
        from.workspaces.clear();
        to.active = from.active;
        to.previous = from.previous;
        // Run again because the workspaces just moved in carry the old display's names and count.
        to.apply_settings(settings[*last_fresh], false, main_ratio);
    }

    std::vector<Entry> returning;
    // Collects windows whose home display is present but which no snapshot placed. The workspace
    // index is clamped to the last one, so home 5 of three workspaces becomes 2. Homes on absent
    // displays stay recorded for later.
    for (const auto& [id, home] : homes) {
        if (kept.contains(id)) continue;
        for (std::size_t m = 0; m < monitors.size(); ++m)
            if (monitors[m].spec.key == home.monitor) {
                const std::size_t count = monitors[m].workspaces.size();
                returning.push_back({id, m, std::min(home.workspace, count - 1)});
                break;
            }
    }
    // Windows are added in id order, whatever order `homes` is walked in.
    std::sort(returning.begin(), returning.end());

    // Entries before this position came from snapshots; the loop needs to tell them from the
    // returning ones appended after them.
    const std::size_t restored_count = restored.size();
    restored.insert(restored.end(), returning.begin(), returning.end());
    for (std::size_t e = 0; e < restored.size(); ++e) {
        const auto [id, m, j] = restored[e];
        auto& target = monitors[m].workspaces[j];
        // The home is forgotten once the window is back on its own display. A window placed here
        // whose home is elsewhere keeps it.
        if (const auto home = homes.find(id);
            home != homes.end() && home->second.monitor == monitors[m].spec.key)
            homes.erase(home);
        bool found = false;
        bool found_floating = false;
        const auto take_out = [&](Workspace& ws) {
            // The target has to be skipped, or a window already in its place would be taken out of
            // it.
            if (&ws == &target) return;
            // Asked before the removal, which would erase the answer.
            const bool was_floating = model::detail::contains_id(ws.floating, id);
            if (ws.remove(id)) {
                found = true;
                found_floating = found_floating || was_floating;
            }
        };
        for (auto& mon : old)
            if (mon)
                for (auto& ws : mon->workspaces)
                    take_out(ws);
        for (auto& mon : monitors)
            for (auto& ws : mon.workspaces)
                take_out(ws);
        // Being found elsewhere shows that the window is still known, so it moves here and stays
        // floating if it was. A returning window that is not found elsewhere is left alone, as it
        // may already be in the target.
        if (found) {
            if (!target.contains(id)) target.add_window(id, found_floating);
        } else if (e < restored_count) {
            target.remove(id); // closed while its display was away
        }
    }

    // The first display marked primary is used, or the first display if none is marked.
    std::size_t primary = 0;
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (monitors[m].spec.primary) {
            primary = m;
            break;
        }

    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!old[i]) continue;
        auto& dest = monitors[primary].workspaces;
        // Workspaces pair up by index, with the surplus going to the last: four onto two sends
        // index 0 to 0 and indexes 1, 2 and 3 to 1.
        for (std::size_t k = 0; k < old[i]->workspaces.size(); ++k)
            pour(old[i]->workspaces[k], dest[std::min(k, dest.size() - 1)]);
        if (vanished[i]) {
            // The growing counter serves as an age: a lower stamp means an older snapshot.
            ++save_counter;
            saved.insert_or_assign(old[i]->spec.key,
                                   SavedMonitor{save_counter, std::move(*vanished[i])});
        }
    }

    // Drops the oldest snapshots beyond 16, but spares displays that some window still calls home.
    // If all of them are spared, the loop stops with more than 16 kept.
    while (saved.size() > 16) {
        std::unordered_set<std::string> named;
        for (const auto& [id, home] : homes)
            named.insert(home.monitor);
        auto oldest = saved.end();
        for (auto it = saved.begin(); it != saved.end(); ++it)
            if (!named.contains(it->first) &&
                (oldest == saved.end() || it->second.stamp < oldest->second.stamp))
                oldest = it;
        if (oldest == saved.end()) break;
        saved.erase(oldest);
    }

    // The primary display gets the focus unless the previously focused one is still present,
    // perhaps at a new index.
    focused = primary;
    if (focused_key)
        if (const auto m = monitor_index(*focused_key)) focused = *m;
    tiles.clear();
}

} // namespace pallwick
