// Registering the hotkeys of the key bindings, with what went wrong as problems for the user.
#include "app/client/logging.hpp"
#include "app/daemon/daemon.hpp"
#include "core/command.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace pallwick::mac::daemon {

// Clearing the list makes a second call harmless: no registration is freed twice.
void BoundKeys::release(Platform& platform) {
    for (const auto ref : refs)
        platform.unregister_hotkey(ref);
    refs.clear();
}

// Starts from nothing each time, so it can run again after every reload. The old registrations are
// freed before the new ones are made, as most keys are likely to be the same.
void Daemon::register_hotkeys() {
    static const auto log = logging::logger("pallwick_app::mac::daemon");

    shortcut_panel.close();
    bound.release(platform);
    bound.commands.clear();
    bound.problems.clear();
    bound.problem_keys.clear();

    const bool switcher_on = config.switcher.enabled;
    if (switcher_on && config.switcher.win_tap == config::WinTap::left)
        bound.problems.emplace_back("`win_tap = \"left\"` under [switcher] is Windows-only; "
                                    "here the switcher opens with its key");

    const std::vector<MacKey> system = platform.system_shortcuts();
    // Ids are positions, so a binding that is skipped or refused still uses up its id.
    for (uint32_t id = 1; const config::Binding& binding : config.bindings) {
        // With three bindings of which the second is refused, the third still gets id 3, and the
        // hotkey handler finds it at bindings[2].
        const uint32_t n = id++;
        bound.commands.insert_or_assign(n, binding.command);
        // Left without a key and without a problem: the switcher being off is the user's choice.
        if (!switcher_on && command::row(binding.command.kind()).facts.needs_switcher) continue;

        std::string problem;
        // Two kinds of problem: a refused key has no registration, while one that clashes with a
        // system shortcut stays registered and is reported because it may not arrive.
        const auto registered = platform.register_hotkey(bound.refs, n, binding.hotkey);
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
        bound.problem_keys.push_back(binding.hotkey);
        // Logged before the text is moved into the list.
        log->warn("{}", problem);
        bound.problems.push_back(std::move(problem));
    }
    platform.set_drag_modifier(config::drag_modifier(config.bindings));
}

} // namespace pallwick::mac::daemon
