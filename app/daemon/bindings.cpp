// Registering the hotkeys of the key bindings, with what went wrong as problems for the user.
#include "app/client/logging.hpp"
#include "app/daemon/daemon.hpp"
#include "core/command.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace pallwick::mac::daemon {

void Daemon::register_hotkeys() {
    static const auto log = logging::logger("pallwick_app::mac::daemon");

    shortcut_panel.close();
    for (const auto ref : hotkey_refs)
        platform.unregister_hotkey(ref);
    hotkey_refs.clear();
    hotkey_commands.clear();
    hotkey_problems.clear();
    problem_keys.clear();

    const bool switcher_on = config.switcher.enabled;
    if (switcher_on && config.switcher.win_tap == config::WinTap::left)
        hotkey_problems.emplace_back("`win_tap = \"left\"` under [switcher] is Windows-only; on "
                                     "macOS the switcher opens with its key");

    const std::vector<MacKey> system = platform.system_shortcuts();
    // Ids are positions, so a binding that is skipped or refused still uses up its id.
    for (uint32_t id = 1; const config::Binding& binding : config.bindings) {
        const uint32_t n = id++;
        hotkey_commands.insert_or_assign(n, binding.command);
        if (!switcher_on && command::row(binding.command.kind()).facts.needs_switcher) continue;

        std::string problem;
        const auto registered = platform.register_hotkey(hotkey_refs, n, binding.hotkey);
        if (!registered) {
            problem = fmt::format("{}, so `{}` has no key", registered.error(), binding.command);
        } else if (const auto key = binding.hotkey.mac_key();
                   key && std::ranges::find(system, *key) != system.end()) {
            problem = fmt::format("{} is a macOS shortcut (System Settings > Keyboard > Keyboard "
                                  "Shortcuts), so `{}` may not get it",
                                  binding.hotkey, binding.command);
        } else {
            continue;
        }
        problem_keys.push_back(binding.hotkey);
        log->warn("{}", problem);
        hotkey_problems.push_back(std::move(problem));
    }
}

} // namespace pallwick::mac::daemon
