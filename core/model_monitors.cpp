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

using model::detail::contains_id;

Workspace workspace_from_spec(const config::WorkspaceSpec& spec, float ratio) {
    Workspace ws;
    ws.name = spec.name;
    ws.layout = spec.layout.value_or(Layout::bsp);
    ws.own = spec;
    ws.main_ratio = ratio;
    return ws;
}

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
        const auto entry = i < entries.size() ? entries[i] : std::nullopt;
        const bool valid = entry && *entry < config.monitors.size();
        out.push_back(config.monitor_settings(valid ? &config.monitors[*entry] : nullptr));
    }
    return out;
}

// Moves every window of `from` into `to`: stacks after its stacks, floating
// after its floating.
void pour(Workspace& from, Workspace& to) {
    if (!to.focused) to.focused = from.focused;
    std::move(from.stacks.begin(), from.stacks.end(), std::back_inserter(to.stacks));
    to.floating.insert(to.floating.end(), from.floating.begin(), from.floating.end());
    from.stacks.clear();
    from.floating.clear();
    from.focused.reset();
}

} // namespace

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
            ws.layout = specs[i].layout.value_or(ws.layout);
            ws.own = specs[i];
            ws.main_ratio = default_ratio;
        }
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
    ensure_workspace();
}

void Model::apply_config(const config::Config& config) {
    take_layout_defaults(config);
    std::vector<MonitorSpec> specs;
    specs.reserve(monitors.size());
    for (const auto& mon : monitors)
        specs.push_back(mon.spec);
    const auto settings = settings_for(config, specs);
    for (std::size_t i = 0; i < monitors.size(); ++i)
        monitors[i].apply_settings(settings[i], true, main_ratio);
}

namespace {

// Beyond this many snapshots of absent displays, the oldest that no home names is dropped.
constexpr std::size_t saved_displays_cap = 16;

// A window's place in the new monitor list.
struct Entry {
    WindowId window;
    std::size_t monitor;
    std::size_t workspace;
    auto operator<=>(const Entry&) const = default;
};

// One display change in progress: the old monitors not yet matched to a display, the snapshots
// of those that left, and the windows the restored displays keep.
struct DisplayChange {
    Model& model;
    const std::vector<MonitorSpec>& specs;
    std::vector<config::MonitorSettings> settings;
    std::unordered_set<std::string> new_keys;
    std::vector<std::optional<Monitor>> old;      // emptied as displays take them
    std::vector<std::optional<Monitor>> vanished; // by old index: copies of those that left
    std::vector<Entry> restored;
    std::unordered_set<WindowId> kept; // by some restored display
    std::unordered_set<std::string> added;
    std::optional<std::size_t> last_fresh;

    DisplayChange(Model& m, const std::vector<MonitorSpec>& list, const config::Config& config)
        : model(m), specs(list), settings(settings_for(config, list)) {
        for (const auto& spec : specs)
            new_keys.insert(spec.key);
    }

    // Copies before any window moves, so a display that returns finds its windows where
    // they were; their windows remember that display as home.
    void snapshot_the_displays_that_left() {
        for (auto& mon : model.monitors)
            old.emplace_back(std::move(mon));
        model.monitors.clear();
        vanished.resize(old.size());
        for (std::size_t i = 0; i < old.size(); ++i)
            if (!new_keys.contains(old[i]->spec.key)) vanished[i] = *old[i];
        for (const auto& snapshot : vanished) {
            if (!snapshot) continue;
            for (std::size_t j = 0; j < snapshot->workspaces.size(); ++j)
                for (const auto id : snapshot->workspaces[j].ids())
                    if (auto& home = model.windows[id].home; !home)
                        home = Home{snapshot->spec.key, j};
        }
    }

    // Display i in the new list: the monitor it had, its snapshot, or a fresh one. A key
    // listed twice gets a fresh monitor the second time.
    void place_display(std::size_t i) {
        const bool seen = !added.insert(specs[i].key).second;
        if (!seen && reuse(i)) return;
        if (restore_from_snapshot(i, seen)) return;
        make_new(i);
    }

    // A display that stays keeps its monitor; only its spec and settings follow the news.
    bool reuse(std::size_t i) {
        const auto staying = std::find_if(old.begin(), old.end(), [&](const auto& m) {
            return m && m->spec.key == specs[i].key;
        });
        if (staying == old.end()) return false;
        Monitor mon = std::move(**staying);
        staying->reset();
        mon.spec = specs[i];
        mon.apply_settings(settings[i], false, model.main_ratio);
        model.monitors.push_back(std::move(mon));
        return true;
    }

    // A display that returns gets its snapshot back, less the windows that were closed,
    // moved by the user or taken by another restored display meanwhile.
    bool restore_from_snapshot(std::size_t i, bool seen) {
        const auto& spec = specs[i];
        const auto snapshot = model.saved.find(spec.key);
        if (snapshot == model.saved.end()) return false;
        Monitor mon = std::move(snapshot->second.monitor);
        model.saved.erase(snapshot);
        if (seen) return false;
        mon.spec = spec;
        mon.apply_settings(settings[i], false, model.main_ratio);
        const std::size_t k = mon.workspaces.size();
        const std::size_t index = model.monitors.size();
        for (std::size_t j = 0; j < k; ++j) {
            auto& ws = mon.workspaces[j];
            for (const auto id : ws.ids()) {
                if (!still_belongs(id, spec.key, j, k)) {
                    ws.remove(id);
                    continue;
                }
                kept.insert(id);
                restored.push_back({id, index, j});
            }
            refocus(ws);
        }
        model.monitors.push_back(std::move(mon));
        return true;
    }

    // Its home names this display at this workspace (clamped to `count`), or a display that
    // is still away; and no earlier restored display kept it.
    bool still_belongs(WindowId id, const std::string& key, std::size_t workspace,
                       std::size_t count) const {
        const auto window = model.windows.find(id);
        if (window == model.windows.end() || kept.contains(id)) return false;
        const auto& home = window->second.home;
        if (!home) return false;
        if (!new_keys.contains(home->monitor)) return true;
        return home->monitor == key && std::min(home->workspace, count - 1) == workspace;
    }

    // A pruned workspace whose focus went: the first stack's shown window, else the first
    // floating one.
    static void refocus(Workspace& ws) {
        if (!ws.focused || ws.contains(*ws.focused)) return;
        ws.focused.reset();
        for (const auto& stack : ws.stacks)
            if ((ws.focused = stack.active_window())) return;
        if (!ws.floating.empty()) ws.focused = ws.floating.front();
    }

    // A display never seen, or whose snapshot was dropped, starts from its configuration.
    void make_new(std::size_t i) {
        Monitor mon;
        mon.spec = specs[i];
        for (const auto& ws : settings[i].workspaces)
            mon.workspaces.push_back(workspace_from_spec(ws, model.main_ratio));
        mon.single_window_padding = settings[i].single_window_padding;
        mon.outer_gap = settings[i].outer_gap;
        mon.inner_gap = settings[i].inner_gap;
        mon.ensure_workspace();
        model.monitors.push_back(std::move(mon));
        last_fresh = i;
    }

    // The only display swapped for a new one (another port, a new screen) keeps the desktop
    // as it was. The workspaces are moved out, so nothing is poured twice below.
    void replace_one_for_one() {
        const auto left =
            std::count_if(old.begin(), old.end(), [](const auto& m) { return m.has_value(); });
        if (!last_fresh || left != 1 || model.monitors.size() != 1) return;
        auto& from =
            **std::find_if(old.begin(), old.end(), [](const auto& m) { return m.has_value(); });
        auto& to = model.monitors.front();
        to.workspaces = std::move(from.workspaces);
        from.workspaces.clear();
        to.active = from.active;
        to.previous = from.previous;
        to.apply_settings(settings[*last_fresh], false, model.main_ratio);
    }

    // Windows whose home is connected again go back there, in a fixed order so the result
    // does not depend on hash order.
    void windows_back_home() {
        std::vector<Entry> returning;
        for (const auto& [id, window] : model.windows) {
            if (!window.home || kept.contains(id)) continue;
            if (const auto m = model.monitor_index(window.home->monitor)) {
                const std::size_t count = model.monitors[*m].workspaces.size();
                returning.push_back({id, *m, std::min(window.home->workspace, count - 1)});
            }
        }
        std::sort(returning.begin(), returning.end());
        const std::size_t restored_count = restored.size();
        restored.insert(restored.end(), returning.begin(), returning.end());
        for (std::size_t e = 0; e < restored.size(); ++e)
            settle_entry(restored[e], e < restored_count);
    }

    // Takes the window out of everywhere else and into its place; a window of a snapshot found
    // nowhere else was closed while its display was away.
    void settle_entry(const Entry& entry, bool from_snapshot) {
        const auto [id, m, j] = entry;
        auto& target = model.monitors[m].workspaces[j];
        if (const auto window = model.windows.find(id); window != model.windows.end()) {
            auto& home = window->second.home;
            if (home && home->monitor == model.monitors[m].spec.key) home.reset();
        }
        bool found = false;
        bool found_floating = false;
        const auto take_out = [&](Workspace& ws) {
            if (&ws == &target) return;
            const bool was_floating = contains_id(ws.floating, id);
            if (ws.remove(id)) {
                found = true;
                found_floating = found_floating || was_floating;
            }
        };
        for (auto& mon : old)
            if (mon)
                for (auto& ws : mon->workspaces)
                    take_out(ws);
        for (auto& mon : model.monitors)
            for (auto& ws : mon.workspaces)
                take_out(ws);
        if (found) {
            if (!target.contains(id)) target.add_window(id, found_floating);
        } else if (from_snapshot) {
            target.remove(id);
        }
    }

    // No window is lost with its display: the windows of each display that left go to the
    // primary display's workspace of the same index, and its snapshot is kept.
    void orphans_to_primary(std::size_t primary) {
        auto& dest = model.monitors[primary].workspaces;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!old[i]) continue;
            for (std::size_t k = 0; k < old[i]->workspaces.size(); ++k)
                pour(old[i]->workspaces[k], dest[std::min(k, dest.size() - 1)]);
            if (vanished[i]) {
                ++model.save_counter;
                model.saved.insert_or_assign(
                    old[i]->spec.key, SavedMonitor{model.save_counter, std::move(*vanished[i])});
            }
        }
    }
};

// The first display marked primary, else the first.
std::size_t primary_index(const std::vector<Monitor>& monitors) {
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (monitors[m].spec.primary) return m;
    return 0;
}

// Keeps the snapshots from growing with every display ever seen, never dropping one a
// window still calls home.
void trim_snapshots(Model& model) {
    while (model.saved.size() > saved_displays_cap) {
        std::unordered_set<std::string> named;
        for (const auto& [id, window] : model.windows)
            if (window.home) named.insert(window.home->monitor);
        auto oldest = model.saved.end();
        for (auto it = model.saved.begin(); it != model.saved.end(); ++it)
            if (!named.contains(it->first) &&
                (oldest == model.saved.end() || it->second.stamp < oldest->second.stamp))
                oldest = it;
        if (oldest == model.saved.end()) return;
        model.saved.erase(oldest);
    }
}

} // namespace

void Model::set_monitors(std::vector<MonitorSpec> specs, const config::Config& config) {
    // No display at all is a passing state (sleep, a cable swap): keep everything for the next.
    if (specs.empty()) {
        no_monitors = true;
        return;
    }
    no_monitors = false;
    std::optional<std::string> focused_key;
    if (focused < monitors.size()) focused_key = monitors[focused].spec.key;

    DisplayChange change{*this, specs, config};
    change.snapshot_the_displays_that_left();
    for (std::size_t i = 0; i < specs.size(); ++i)
        change.place_display(i);
    change.replace_one_for_one();
    change.windows_back_home();
    const std::size_t primary = primary_index(monitors);
    change.orphans_to_primary(primary);
    trim_snapshots(*this);

    focused = primary;
    if (focused_key)
        if (const auto m = monitor_index(*focused_key)) focused = *m;
    forget_tiles();
}

} // namespace pallwick
