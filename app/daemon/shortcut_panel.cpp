/*
 * Opens, pages and closes the key-binding panel through the platform, keeping in `shown_` the
 * request it was opened for. `open` starts a repeating timer that serves `poll`. A panel that
 * belongs to a held key goes away when that hotkey is released or when a tick finds one of its
 * modifiers up; one opened by a command goes away on Esc. Each way out runs through `close`, which
 * frees the hotkey and the timer and resets the page state together.
 */
#include "app/daemon/shortcut_panel.hpp"

#include "app/daemon/timers.hpp"
#include "core/overloaded.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace pallwick::mac::daemon {

namespace {

constexpr uint32_t poll_ms = 30;

// macOS modifier flags and the hotkey bits they stand for.
constexpr std::pair<uint64_t, uint64_t> modifier_bits[] = {{keys::flag_command, keys::cmd},
                                                           {keys::flag_option, keys::alt},
                                                           {keys::flag_control, keys::ctrl},
                                                           {keys::flag_shift, keys::shift}};

// Flags outside the table drop out: command and shift held along with caps lock give just `cmd |
// shift`.
uint64_t held_modifiers(uint64_t flags) {
    uint64_t bits = 0;
    for (const auto& [flag, bit] : modifier_bits)
        if (flags & flag) bits |= bit;
    return bits;
}

} // namespace

std::expected<void, std::string> ShortcutPanel::open(Rect work, int32_t main_height,
                                                     const ShortcutAsk& how,
                                                     const config::Config& config,
                                                     const std::vector<Hotkey>& problem_keys) {
    // Frees the earlier panel's Esc hotkey and timer and resets the page to 0, even if the new
    // panel then fails to open.
    close();
    const auto pages =
        platform_.panels().open_shortcut_panel(work, main_height, how, config, problem_keys);
    if (!pages) return std::unexpected(pages.error());
    shown_ = how;
    pages_ = *pages;
    // Without a held key Esc closes it; when another program holds Esc the poll watches it.
    if (std::holds_alternative<ShortcutAsk::Command>(how.value))
        esc_failed_ = !platform_.register_hotkey(hotkeys_, panel_escape_id, escape_hotkey);
    platform_.start_timer(timer_id::shortcuts, poll_ms, true);
    return {};
}

void ShortcutPanel::close() {
    for (const auto ref : hotkeys_)
        platform_.unregister_hotkey(ref);
    hotkeys_.clear();
    if (shown_) {
        platform_.panels().close_shortcut_panel();
        platform_.cancel_timer(timer_id::shortcuts);
    }
    shown_.reset();
    esc_failed_ = false;
    pages_ = 0;
    page_ = 0;
}

void ShortcutPanel::on_key(uint32_t id, bool released) {
    if (!shown_) return;
    // While a key holds the panel open, Esc and other hotkeys are ignored.
    if (const auto* held = std::get_if<ShortcutAsk::Held>(&shown_->value)) {
        if (released && id == held->hotkey) close();
        return;
    }
    if (!released && id == panel_escape_id) close();
}

void ShortcutPanel::turn(const MouseInput& input, const config::Config& config,
                         const std::vector<Hotkey>& problem_keys) {
    // A panel that reports no pages has nothing to turn to.
    if (!shown_ || pages_ == 0) return;
    const std::size_t last = pages_ - 1;
    const std::size_t page = std::min(page_, last);
    // With 3 pages, a click on page 2 goes to 0, while scrolling down there stays on 2.
    page_ =
        std::visit(Overloaded{[&](const MouseInput::Click&) { return page == last ? 0 : page + 1; },
                              [&](const MouseInput::Scroll& s) {
                                  if (s.up) return page == 0 ? 0 : page - 1;
                                  return page == last ? last : page + 1;
                              }},
                   input.value);
    platform_.panels().render_shortcut_panel(page_, problem_keys, config);
}

void ShortcutPanel::poll() {
    if (!shown_) {
        platform_.cancel_timer(timer_id::shortcuts);
        return;
    }
    if (const auto* held = std::get_if<ShortcutAsk::Held>(&shown_->value)) {
        const uint64_t down = held_modifiers(platform_.modifier_flags());
        // The mask leaves the required modifiers that are up: cmd and alt required with only cmd
        // down leaves alt, so the panel closes. Extra modifiers held down make no difference.
        if ((held->modifiers & ~down) != 0) close();
        return;
    }
    if (esc_failed_ && platform_.key_down(keys::key_escape)) close();
}

} // namespace pallwick::mac::daemon
