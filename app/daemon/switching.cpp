// The switcher and application shortcuts: which display the switcher serves, how each window
// is described to it, finding an application by id, opening the switcher and activating an
// application (focus, cycle through its windows, or launch it).
#include "app/daemon/daemon.hpp"
#include "app/daemon/switcher_state.hpp"
#include "app/daemon/timers.hpp"
#include "app/daemon/windows.hpp"

#include <algorithm>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

constexpr std::string_view switcher_off =
    "The quick switcher is turned off; `pallwick switcher-settings` turns it on";
constexpr std::string_view shortcuts_off = "The quick switcher is turned off";
constexpr std::string_view no_display = "No display is connected for the switcher";

std::expected<void, std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool hidden(const WindowFacts& facts) {
    return facts.minimized || !facts.visible;
}

// The shown window under the pointer; floating windows lie above the tiles.
std::optional<WindowId> window_under_pointer(Platform& platform, const Model& model,
                                             const Windows& windows) {
    const auto at = platform.pointer();
    if (!at) return std::nullopt;
    const auto under = [&](std::optional<WindowId> id) {
        const Known* known = id ? windows.known(*id) : nullptr;
        return known && known->frame.contains(at->x, at->y);
    };
    // A pointer that lies on no display finds no window.
    const auto monitor = std::ranges::find_if(
        model.monitors, [&](const Monitor& m) { return m.spec.rect.contains(at->x, at->y); });
    if (monitor == model.monitors.end()) return std::nullopt;
    const Workspace* shown = monitor->active_workspace();
    if (!shown) return std::nullopt;
    // Walked from the back, so where floating windows overlap, the later one in the list wins.
    for (auto id = shown->floating.rbegin(); id != shown->floating.rend(); ++id)
        if (under(*id)) return *id;
    // Only a stack's active window is tested; the others don't count even if their frames contain
    // the pointer.
    for (const Stack& stack : shown->stacks)
        if (under(stack.active_window())) return stack.active_window();
    return std::nullopt;
}

// A minimised window comes back at its home: that workspace is shown first, or the window
// would return parked on a hidden one and the focus would go back where it was.
bool show_home_of(Model& model, const Windows& windows, WindowId id) {
    // A managed window has its place in the model already, and `activate_app` focuses it there.
    if (model.manages(id)) return false;
    const WindowRecord* record = windows.find(id);
    if (!record || !record->away || !record->away->home) return false;
    const Home home = *record->away->home;
    // The home's monitor may be disconnected by now; then there is no index and the result is
    // false.
    const auto monitor = model.monitor_index(home.monitor);
    return monitor && model.switch_workspace(*monitor, command::Number{home.workspace});
}

} // namespace

// Picks the display and workspace that decide which windows count as `on_workspace`. An open
// switcher settles it by its work area. Otherwise the window the focus was asked for decides, by
// its place in the model or else by its frame, and without one the model's focused monitor does.
SwitcherContext Windows::switcher_context() const {
    const Model& model = parts_.model;
    const SwitcherState& switcher = parts_.switcher;
    const auto monitor = [&]() -> std::size_t {
        // The area is kept after closing, so it counts only while the switcher is shown.
        if (const auto area = switcher.area(); switcher.shown() && area)
            return model.monitor_for_rect(*area);
        const auto asked = parts_.focus.asked();
        if (!asked) return model.focused;
        if (const auto place = model.locate(*asked)) return place->monitor;
        if (const Known* window = known(*asked)) return model.monitor_for_rect(window->frame);
        return model.focused;
    }();
    // Without monitors the index is out of range, so the workspace is left empty as the sign not
    // to use it.
    if (monitor >= model.monitors.size()) return {monitor, std::nullopt};
    return {monitor, model.monitors[monitor].active};
}

std::optional<switcher::Window> Windows::switcher_window(WindowId id,
                                                         const SwitcherContext& context) const {
    const Model& model = parts_.model;
    const WindowRecord* record = find(id);
    if (!record || !record->known || !switcher::eligible(record->known->facts)) return std::nullopt;
    const Known& window = *record->known;

    // A managed window is judged by its place in the model, one that is away by its home, and any
    // other by its frame unless it is hidden. For monitor 0 and workspace 2, a managed window on
    // monitor 0 and workspace 3 is not on the workspace. An away window without a home isn't
    // either.
    const auto on_workspace = [&] {
        if (const auto place = model.locate(id))
            return place->monitor == context.monitor && place->workspace == context.workspace;
        if (record->away) {
            const auto& home = record->away->home;
            // The workspace is tested before `at`, which throws for the out-of-range index that
            // comes with an empty one.
            return home && context.workspace &&
                   home->monitor == model.monitors.at(context.monitor).spec.key &&
                   home->workspace == *context.workspace;
        }
        if (!hidden(window.facts)) return model.monitor_for_rect(window.frame) == context.monitor;
        return false;
    };
    return switcher::Window{
        .title = window.facts.title,
        .path = window.facts.path,
        .exe = window.facts.exe,
        .aumid = {},
        .bundle = window.facts.bundle,
        .id = id,
        .focus_stamp = record->focus_order.value_or(0),
        .pid = window.pid,
        .not_responding = not_answering.contains(window.pid),
        .hidden = hidden(window.facts),
        .on_workspace = on_workspace(),
    };
}

std::vector<switcher::Window> Windows::switcher_windows() const {
    // Worked out once, so the whole list is judged against the same display and workspace.
    const auto context = switcher_context();
    std::vector<switcher::Window> listed;
    for (const auto& entry : table_)
        if (auto window = switcher_window(entry.first, context))
            listed.push_back(std::move(*window));
    return listed;
}

void Daemon::refresh_switcher() {
    switcher.refresh(config, windows.switcher_windows(), bound.problem_keys);
}

// The configuration comes first, then the catalog, then the entries last given to the switcher, so
// a configured application wins over a listed one with the same id. The first two are resolved
// against the catalog; an entry's application is returned as it stands.
std::optional<switcher::App> Daemon::find_app(const std::string& id) const {
    if (const auto configured = config.apps.find(id); configured != config.apps.end())
        return configured->second.resolved(platform.panels().app_catalog());
    const auto catalog = platform.panels().app_catalog();
    if (const auto listed = catalog.find(id); listed != catalog.end())
        return listed->second.resolved(catalog);
    if (const switcher::Entry* entry = switcher.entry(id)) return entry->app;
    return std::nullopt;
}

// A plain request works as a toggle: the second one closes the switcher and gives the keyboard
// back. A request for the settings skips both tests, so it goes through while the switcher is
// disabled or already shown.
std::expected<void, std::string> Daemon::open_switcher(bool settings) {
    if (!settings) {
        if (!config.switcher.enabled) return fail(switcher_off);
        if (switcher.shown()) {
            close_switcher(true);
            return {};
        }
    }

    const auto& monitors = model.monitors;
    const auto under_pointer = [&]() -> const Monitor* {
        const auto at = platform.pointer();
        if (!at) return nullptr;
        const auto found = std::ranges::find_if(
            monitors, [&](const Monitor& m) { return m.spec.rect.contains(at->x, at->y); });
        return found == monitors.end() ? nullptr : &*found;
    };
    const auto of_focus = [&]() -> const Monitor* {
        const auto asked = focus.asked();
        const Known* window = asked ? windows.known(*asked) : nullptr;
        if (!window) return nullptr;
        const std::size_t index = model.monitor_for_rect(window->frame);
        return index < monitors.size() ? &monitors[index] : nullptr;
    };
    const Monitor* chosen = nullptr;
    // The setting only decides which of the two is tried first. If neither gives a display, the
    // primary one is taken, then the first in the list, so only an empty list fails.
    if (config.switcher.monitor == config::SwitcherMonitor::cursor) {
        chosen = under_pointer();
        if (!chosen) chosen = of_focus();
    } else {
        chosen = of_focus();
        if (!chosen) chosen = under_pointer();
    }
    if (!chosen && !monitors.empty()) {
        const auto primary =
            std::ranges::find_if(monitors, [](const Monitor& m) { return m.spec.primary; });
        chosen = primary == monitors.end() ? &monitors.front() : &*primary;
    }
    if (!chosen) return fail(no_display);

    const MonitorSpec* main = placer.main_display();
    // The window asked for is read before the panel opens, so `close_switcher` can later hand the
    // keyboard back to it.
    switcher.open(chosen->spec.work, main ? main->rect.h : 0, settings, focus.asked());
    // Must follow the opening: `switcher_context` uses the new area only once the switcher counts
    // as shown.
    refresh_switcher();
    return {};
}

// Lists the application's windows in order and lets the switcher's rules choose between launching
// and focusing. `current` matters only for a shortcut, `chosen` only otherwise. A launch returns
// at once and doesn't close the switcher here; focusing closes it, places the window if needed and
// then asks for the focus.
std::expected<void, std::string> Daemon::activate_app(const std::string& id,
                                                      std::optional<WindowId> chosen,
                                                      bool as_shortcut,
                                                      std::optional<WindowId> current) {
    if (!config.switcher.enabled) return fail(shortcuts_off);
    auto app = find_app(id);
    if (!app) {
        // The entries may be older than the application's windows, so they are renewed and the id
        // is tried once more.
        refresh_switcher();
        app = find_app(id);
    }
    if (!app) return fail(app_not_found);

    std::vector<switcher::Window> listed = windows.switcher_windows();
    std::erase_if(listed,
                  [&](const switcher::Window& window) { return !app->matches(window.owner()); });
    switcher::order_windows(listed);

    const auto decision = as_shortcut ? switcher::shortcut_activation(listed, current.value_or(0))
                                      : switcher::activation(listed, chosen);
    if (!decision) return std::unexpected(decision.error());
    if (std::holds_alternative<switcher::Activation::Launch>(decision->value))
        return platform.panels().launch_app(id, *app);

    const WindowId target = std::get<switcher::Activation::Focus>(decision->value).id;
    // Looked up before anything is changed, so this failure leaves the focus and the switcher as
    // they were.
    const auto window = std::ranges::find(listed, target, &switcher::Window::id);
    if (window == listed.end()) return fail(switcher::window_closed);

    // A parked focus still waiting is dropped along with its timer, or it could compete with this
    // target later.
    focus.drop_parked();
    platform.cancel_timer(timer_id::parked_focus);
    windows.edit(target, [](WindowRecord& r) { r.placement.hidden_new = false; });
    // The keyboard isn't given back, because the target is about to take it.
    close_switcher(false);
    if (window->hidden) ax->send({ax::Request::Show{target}});
    // The window is placed before it is focused, so that it is on screen when it takes focus.
    const bool managed = model.manages(target);
    if (managed) model.focus_window(target);
    // For an unmanaged window `apply` runs only if its home workspace was switched to; otherwise
    // it goes straight to the focus request.
    if (managed || show_home_of(model, windows, target)) {
        focus.drop_wish();
        apply();
    }
    ax->send({ax::Request::Focus{target}});
    focus.ask(target, platform.now());
    return {};
}

void Daemon::close_switcher(bool give_back) {
    // Read first, because `SwitcherState::close` clears it.
    const auto before = switcher.opened_over();
    if (!switcher.close()) return;
    if (!give_back) return;
    // The panel held the keyboard; closing it leaves the focus nowhere until it is given.
    const auto target =
        before && windows.known(*before) ? before : window_under_pointer(platform, model, windows);
    if (!target) return;
    // A request through the accessibility thread could land after the panel opened again and
    // take the keyboard from it.
    if (platform.give_keyboard(*target)) return focus.handed(*target);
    // The direct way failed, so the accessibility thread is asked after all, and the focus is
    // recorded as asked for, not as handed over.
    ax->send({ax::Request::Focus{*target}});
    focus.ask(*target, platform.now());
}

} // namespace pallwick::mac::daemon
