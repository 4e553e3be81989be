/*
 * Passes each request on to the switcher panel and records it, so the rest of the window manager
 * can read the state without asking the panel. Opening doesn't load entries: they stay those of
 * the last `refresh` until the next one. The work area and the settings flag outlive `close`.
 */
#include "app/daemon/switcher_state.hpp"

#include "app/client/logging.hpp"

#include <algorithm>
#include <utility>

namespace pallwick::mac::daemon {

// The pointer holds only until `refresh` replaces the entries.
const switcher::Entry* SwitcherState::entry(std::string_view id) const {
    const auto found = std::ranges::find(entries_, id, &switcher::Entry::id);
    return found == entries_.end() ? nullptr : &*found;
}

void SwitcherState::open(Rect work, int32_t main_height, bool settings,
                         std::optional<WindowId> over) {
    platform_.panels().open_switcher_panel(work, main_height, settings, over);
    shown_ = true;
    settings_ = settings;
    area_ = work;
    opened_over_ = over;
    last_message_.reset(); // listed as a problem only until the next opening
}

bool SwitcherState::close() {
    // The flag is cleared before the platform call, so closing twice reaches the panel once.
    if (!std::exchange(shown_, false)) return false;
    platform_.panels().close_switcher();
    opened_over_.reset();
    return true;
}

void SwitcherState::refresh(const config::Config& config, std::span<const switcher::Window> windows,
                            std::span<const Hotkey> problem_keys) {
    entries_ = platform_.panels().refresh_switcher_entries(config, windows, problem_keys);
}

void SwitcherState::warn(std::string text) {
    static const auto log = logging::logger("pallwick_app::mac::switcher");
    log->warn("{}", text);
    set_status(text);
    last_message_ = std::move(text);
}

void SwitcherState::set_status(std::string text) {
    platform_.panels().show_switcher_status(text);
    status_ = std::move(text);
}

} // namespace pallwick::mac::daemon
