/*
 * Carries the switcher from queued input to a drawn panel. Canvas, icon and key-status callbacks
 * only post a message; switcher_input later turns it into an operation on the panel state, then
 * redraws and hands back what the panel asks for. Redrawing replaces the display list and the hit
 * regions together, so a click is tested against the layout last handed to the canvas. Catalogue
 * results wait in the worker until drain_catalog_events takes them, and a new catalogue, running
 * list or usage count reaches the panel's entries only through refresh_switcher_entries.
 */
#include "app/switcher/switcher_panel.hpp"

#include "app/client/logging.hpp"
#include "app/services/apps.hpp"
#include "core/keys.hpp"
#include "core/overloaded.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace pallwick::mac::switcher_panel {

// Decodes one character at a time but copies its original bytes, so kept text is never re-encoded.
// The loop advances by the decoded size, which must therefore be at least 1. Empty input, or input
// of control characters alone, gives an empty string.
std::string printable_text(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = unicode::char_at(text, pos);
        const bool keep = c.code >= 32 && !(c.code >= 127 && c.code <= 159) &&
                          !(c.code >= 0xF700 && c.code <= 0xF8FF);
        if (keep) out.append(text.substr(pos, c.size));
        pos += c.size;
    }
    return out;
}

// An application that is missing from the entries, or listed without windows, stays pending until
// its age reaches the limit: at 4.9 s it is kept, at exactly 5 s it goes.
void prune_pending_launches(PendingLaunches& pending, std::span<const switcher::Entry> entries,
                            LaunchClock::time_point now) {
    std::erase_if(pending, [&](const auto& launch) {
        if (now - launch.second >= launch_grace) return true;
        const auto entry = std::ranges::find(entries, launch.first, &switcher::Entry::id);
        return entry != entries.end() && !entry->windows.empty();
    });
}

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::switcher");
    return logger;
}

using K = panel::PanelKey;

// Key codes the panel knows by position rather than by the character they type.
enum Code : uint16_t {
    key_a = 0,
    key_p = 35,
    key_return = 36,
    key_k = 40,
    key_comma = 43,
    key_n = 45,
    key_tab = 48,
    key_delete = 51,
    key_escape = keys::key_escape,
    key_enter = 76,
    key_down = 125,
    key_up = 126,
};

// A press that leaves nothing printable, such as a function key, becomes Other, so the panel never
// gets an empty Text.
K text_or_other(const draw::KeyPress& press) {
    std::string text = printable_text(press.text);
    if (text.empty()) return K{K::Other{}};
    return K{K::Text{std::move(text)}};
}

double half_away(double v) {
    return std::round(v); // std::round rounds halves away from zero
}

} // namespace

// Picks the panel key by position first and falls back to the typed text, then builds the raw
// hotkey separately. Both are returned because the panel may need the hotkey even where the key
// alone means Other, as when a shortcut is being recorded.
MappedKey map_key(const draw::KeyPress& press) {
    const bool command = (press.mods & draw::mod_command) != 0;
    const bool control = (press.mods & draw::mod_control) != 0;
    const bool chord = command || control;
    const auto text_unless_chord = [&](K chorded) {
        return chord ? chorded : text_or_other(press);
    };
    const K key = [&]() -> K {
        switch (press.code) {
        case key_return:
        case key_enter:
            return K{K::Enter{}};
        case key_escape:
            return K{K::Escape{}};
        case key_tab:
            return K{K::Tab{(press.mods & draw::mod_shift) != 0}};
        case key_delete: {
            using Mode = K::Backspace::Mode;
            // Command or Control wins over Option: Option+Delete takes a word,
            // Command+Option+Delete takes everything.
            const Mode mode = chord                                  ? Mode::All
                              : (press.mods & draw::mod_option) != 0 ? Mode::Word
                                                                     : Mode::Character;
            return K{K::Backspace{mode}};
        }
        case key_up:
            return K{K::Up{}};
        case key_down:
            return K{K::Down{}};
        // P and N differ from the other letters in that Control alone makes them move the
        // selection. Command is tested first, so Command+Control+P is Other, not Up.
        case key_p:
            if (command) return K{K::Other{}};
            return control ? K{K::Up{}} : text_or_other(press);
        case key_n:
            if (command) return K{K::Other{}};
            return control ? K{K::Down{}} : text_or_other(press);
        case key_k:
            return text_unless_chord(K{K::Record{}});
        case key_comma:
            return text_unless_chord(K{K::Settings{}});
        case key_a:
            return text_unless_chord(K{K::SelectAll{}});
        default:
            return text_unless_chord(K{K::Other{}});
        }
    }();
    std::optional<Hotkey> raw = Hotkey::from_mac_key(press.code, 0);
    // Only the four modifier bits a hotkey knows are kept; other bits in the press would make it
    // unequal to a configured hotkey. This relies on the draw and keys masks using the same bits.
    if (raw) raw->modifiers = press.mods & (keys::alt | keys::ctrl | keys::shift | keys::cmd);
    return {key, raw};
}

// A work area at (0, 25) of 1440 x 875 gives 640 x 600 at x = 400 and y = 25 + round(137.5) = 163.
// The inner max keeps the size at 1 or more when the area is smaller than its margins: a width of
// 20 gives 1, not -12.
draw::R panel_frame(Rect work) {
    const double w = std::min(640.0, std::max(1.0, static_cast<double>(work.w) - 32));
    const double h = std::min(600.0, std::max(1.0, static_cast<double>(work.h) - 32));
    const double x = work.x + half_away((work.w - w) / 2);
    const double top = work.y + half_away((work.h - h) / 2);
    return {x, top, w, h};
}

SwitcherWindow::SwitcherWindow(Hooks hooks) : hooks_(std::move(hooks)) {}

// Does its work once and returns true at once afterwards. On failure window_ stays null, so the
// next opening tries again.
bool SwitcherWindow::create_window() {
    if (window_) return true;
    auto made = hooks_.new_panel(draw::R{0, 0, 640, 600});
    if (!made) {
        log()->warn("couldn't make the switcher's panel: {}", made.error());
        return false;
    }
    window_ = std::move(*made);
    window_->set_level(draw::panel_level);
    // The callbacks capture a copy of the hook rather than this object, so they touch no state of
    // the switcher whenever and on whichever thread they run.
    const auto post = hooks_.post;
    auto canvas =
        draw::Canvas::create([post](const draw::MouseInput& m) { post(SwitcherInput{m}); },
                             [post](const draw::KeyPress& k) { post(SwitcherInput{k}); });
    if (!icons_)
        icons_ = std::make_shared<draw::Icons>(
            draw::app_icon_loader(), [post] { post(SwitcherInput{SwitcherInput::IconsLanded{}}); });
    canvas->set_icons(icons_);
    window_->set_content(std::move(canvas));
    window_->on_resign_key([post] { post(SwitcherInput{SwitcherInput::Resigned{}}); });
    return true;
}

// Leaves the panel undrawn: its contents come with the next redraw_switcher, which needs open_ to
// be set. If the panel can't be made, nothing changes and the switcher stays closed.
void SwitcherWindow::open_switcher_panel(Rect work, int32_t main_height, bool settings,
                                         std::optional<int64_t> current) {
    if (!create_window()) return;
    const draw::R at = panel_frame(work);
    // Kept with its origin at zero because layout and clicks use the panel's own coordinates; only
    // the size matters here.
    frame_ = {0, 0, at.w, at.h};
    // The bottom-left form the panel takes: y counts up from the bottom of the main display.
    window_->set_frame({at.x, main_height - at.y - at.h, at.w, at.h}, main_height);
    dark_ = hooks_.system_dark();
    panel_.open(settings, current.value_or(0));
    open_ = true;
    // Cleared before the rescan, so whatever that scan reports is kept for this opening.
    problem_.reset();
    if (worker_) worker_->rescan();
    // A window's icon or an entry's file may have changed since it last showed.
    if (icons_) icons_->recheck();
    window_->make_key_and_order_front();
}

// Clearing open_ makes switcher_input drop messages still queued from this showing, including the
// loss of key status that ordering out can cause. The window and icons are kept for the next
// opening.
void SwitcherWindow::close() {
    open_ = false;
    panel_.cancel_recording();
    if (window_) window_->order_out();
}

void SwitcherWindow::stop_worker() {
    // Must come before the reset, since results still waiting go away with the worker. Saved
    // counts arriving here are also merged and handed back while it can still write them.
    drain_catalog_events();
    worker_.reset();
    if (icons_) icons_->stop();
}

std::expected<void, std::string> SwitcherWindow::record_use(const switcher::Window& window) {
    // Until the saved counts are in, writing would replace them with this run's alone.
    if (!usage_.record(window) || !usage_loaded_ || !worker_) return {};
    return app_catalog::publish_app_usage(worker_->usage(), usage_);
}

// Input reaching a closed panel is dropped. Otherwise every input ends in a redraw, including
// those that yield no action.
std::optional<panel::PanelAction> SwitcherWindow::switcher_input(const SwitcherInput& input) {
    if (!open_) return std::nullopt;
    const auto action = std::visit(
        Overloaded{[&](const draw::MouseInput& mouse) -> std::optional<panel::PanelAction> {
                       if (const auto* scroll =
                               std::get_if<draw::MouseInput::Scroll>(&mouse.value)) {
                           panel_.wheel(scroll->up);
                           return std::nullopt;
                       }
                       const auto& click = std::get<draw::MouseInput::Click>(mouse.value);
                       if (const panel::Hit* hit = hit_at(hits_, click.x, click.y))
                           return panel_.click(panel::Hit{*hit});
                       return std::nullopt;
                   },
                   [&](const SwitcherInput::IconsLanded&) -> std::optional<panel::PanelAction> {
                       if (draw::Canvas* canvas = window_ ? window_->content() : nullptr)
                           canvas->repaint();
                       return std::nullopt;
                   },
                   [&](const SwitcherInput::Resigned&) -> std::optional<panel::PanelAction> {
                       // The message was queued, so the panel may have become key again by now;
                       // closing then would dismiss a panel in use.
                       if (window_ && window_->is_key()) return std::nullopt;
                       return panel::PanelAction{panel::PanelAction::Close{}};
                   },
                   [&](const draw::KeyPress& press) -> std::optional<panel::PanelAction> {
                       const auto mapped = map_key(press);
                       log()->trace("switcher key {} code={} mods={}", unicode::quoted(press.text),
                                    press.code, press.mods);
                       return panel_.key(mapped.key, mapped.raw);
                   }},
        input.value);
    redraw_switcher();
    return action;
}

// Does nothing while closed, so callers may change panel state at any time and call this
// unconditionally. The system theme uses the value read at opening, so a change of appearance
// shows at the next one.
void SwitcherWindow::redraw_switcher() {
    if (!open_ || !window_) return;
    draw::Canvas* canvas = window_->content();
    if (!canvas) return;
    const bool dark = settings_.theme == config::SwitcherTheme::dark ||
                      (settings_.theme == config::SwitcherTheme::system && dark_);
    draw::Measure& measure = hooks_.measure ? *hooks_.measure : draw::text_measure();
    auto laid = layout_switcher_panel({.panel = panel_,
                                       .settings = settings_,
                                       .problem_keys = problem_keys_,
                                       .activation_label = activation_label_,
                                       .palette = dark ? dark_palette : light_palette,
                                       .width = frame_.w,
                                       .height = frame_.h},
                                      measure);
    hits_ = std::move(laid.hits);
    canvas->set(std::move(laid.list));
    canvas->dump("switcher");
}

void SwitcherWindow::show_switcher_status(std::string text) {
    panel_.set_status(std::move(text));
    redraw_switcher();
}

void SwitcherWindow::report(std::string text) {
    log()->warn("{}", text);
    // Copied before the text is moved into the status line; this copy outlives later status texts.
    problem_ = text;
    show_switcher_status(std::move(text));
}

// A repeat within the grace period returns success without renewing the time, so repeated presses
// can't extend it. Whole seconds are compared: 4.9 s counts as 4 and is ignored, 5.0 s launches
// again, matching prune_pending_launches.
std::expected<void, std::string> SwitcherWindow::launch_app(const std::string& id,
                                                            const switcher::App& app) {
    const auto now = hooks_.now();
    if (const auto pending = pending_.find(id);
        pending != pending_.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - pending->second) < launch_grace)
        return {};
    if (!worker_) return std::unexpected(std::string(Seam::launcher_unavailable));
    // Before the launch, so that its windows find it however soon they come.
    if (!app.bundle.empty()) apps::launches().note(app.bundle);
    if (auto queued = worker_->launch_path(id, app.launch); !queued) return queued;
    // Set only once the launch is queued, so a refused one can be retried at once. It also
    // overwrites an expired entry not yet pruned.
    pending_[id] = now;
    panel_.set_status(fmt::format("Opening {}…", app.name));
    redraw_switcher();
    return {};
}

// Takes results until none is waiting and never blocks. A new catalogue causes no redraw here; a
// true result tells the caller there may be something to refresh.
bool SwitcherWindow::drain_catalog_events() {
    if (!worker_) return false;
    bool any = false;
    while (auto message = worker_->results().try_recv()) {
        any = true;
        using M = app_catalog::CatalogMessage;
        std::visit(Overloaded{
                       [&](M::Catalog& c) { catalog_ = std::move(c.apps); },
                       [&](M::Launched& l) {
                           // A successful launch stays pending until a window appears or the grace
                           // period ends; a failed one is erased so the user can try again
                           // immediately.
                           if (l.outcome) return;
                           pending_.erase(l.id);
                           report(std::move(l.outcome.error()));
                       },
                       [&](M::SavedUsage& s) {
                           // After a failed read usage_loaded_ stays false, so this run's counts
                           // are never published over the saved file.
                           if (!s.history) {
                               report(std::move(s.history.error()));
                               return;
                           }
                           usage_.merge_saved(std::move(*s.history));
                           usage_loaded_ = true;
                           // Published straight away because uses recorded before the merge were
                           // counted but not written.
                           if (auto published =
                                   app_catalog::publish_app_usage(worker_->usage(), usage_);
                               !published)
                               report(std::move(published.error()));
                       },
                       [&](M::Problem& p) { report(std::move(p.text)); },
                   },
                   message->value);
    }
    return any;
}

std::vector<switcher::Entry>
SwitcherWindow::refresh_switcher_entries(const config::Config& config,
                                         std::span<const switcher::Window> windows,
                                         std::span<const Hotkey> problem_keys) {
    // Built before pruning, which needs each entry's windows to tell that a launch has arrived.
    auto entries =
        switcher::mac_entries(catalog_, config.apps, running_, windows, config.bindings, usage_);
    prune_pending_launches(pending_, entries, hooks_.now());
    panel_.set_entries(entries);
    settings_ = config.switcher;
    // Copied because later redraws, such as one after a key press, read them long after the
    // caller's span may be gone.
    problem_keys_.assign(problem_keys.begin(), problem_keys.end());
    // With several bindings for the switcher, the first in configuration order gives the label.
    const auto opener = std::ranges::find_if(config.bindings, [](const config::Binding& b) {
        return b.command.kind() == CommandKind::switcher;
    });
    activation_label_ = opener == config.bindings.end() ? "not assigned" : opener->hotkey.label();
    redraw_switcher();
    return entries;
}

// Replaces the whole list. The path serves as both launch target and path, so it is copied while
// name and bundle are moved.
void SwitcherWindow::set_running_apps(std::vector<apps::RunningApp> running) {
    running_.clear();
    running_.reserve(running.size());
    for (auto& app : running)
        running_.push_back(switcher::App{.name = std::move(app.name),
                                         .launch = app.path,
                                         .path = app.path,
                                         .bundle = std::move(app.bundle)});
}

// The hotkey goes in as the raw argument that map_key fills for canvas presses; Other keeps it
// from also acting as text or navigation.
void SwitcherWindow::forward_hotkey_to_switcher(const Hotkey& hotkey) {
    panel_.key(panel::PanelKey{panel::PanelKey::Other{}}, hotkey);
    redraw_switcher();
}

} // namespace pallwick::mac::switcher_panel
