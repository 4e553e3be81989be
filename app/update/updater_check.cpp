/*
 * Checks for releases again and again on a detached thread. spawn fills a Checker with the real
 * functions and gives it to check_loop, which sleeps, reads the settings, checks, and then
 * installs the release or publishes its version through the shared AvailableUpdate. Apart from
 * logging, the loop reaches the outside through the Checker and that shared object.
 */
#include "app/update/updater_check.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "core/config.hpp"

namespace pallwick::mac::updater {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::updater");
    return logger;
}

// Read anew for every pass; a configuration that can't be used leaves both on.
std::pair<bool, bool> read_settings() {
    const auto config = paths::load_config();
    if (!config) return {true, true};
    return {config->updates.check, config->updates.install};
}

} // namespace

void publish_available(AvailableUpdate& update, std::optional<std::string> version,
                       const std::function<void()>& wake) {
    if (update.change(std::move(version))) wake();
}

void check_loop(const SharedUpdate& update, const Checker& checker) {
    if (!checker.sleep(first_check_delay)) return;
    do {
        const auto [check_on, install_on] = checker.settings();
        // In a do-while loop, continue jumps to the condition, so a pass with checks turned off
        // still sleeps for check_interval instead of spinning.
        if (!check_on) continue;
        const auto found = checker.check();
        if (!found) {
            // A failed check leaves the published version as it was; only a check that finds
            // nothing newer clears it.
            log()->debug("update check failed: {}", found.error());
        } else if (!*found) {
            publish_available(*update, std::nullopt, checker.wake);
        } else if (!install_on) {
            publish_available(*update, (*found)->version, checker.wake);
        } else if (auto installed = checker.install(**found); !installed) {
            log()->warn("update to {} not installed: {}", (*found)->version, installed.error());
            // The release is offered as waiting, and the next pass tries to install it again if it
            // is still on offer.
            publish_available(*update, (*found)->version, checker.wake);
        }
    } while (checker.sleep(check_interval));
}

bool spawn(SharedUpdate update, std::function<void()> wake, bool release_keys) {
    if (!release_keys) {
        log()->info("no update checks: {}", no_release_keys);
        return false;
    }
    const Checker checker{
        .wake = std::move(wake),
        .settings = read_settings,
        .check = [] { return check(system::programs()); },
        .install = [](const Manifest& manifest) { return install_as(manifest, false); },
        .sleep =
            [](std::chrono::seconds pause) {
                std::this_thread::sleep_for(pause);
                return true;
            },
    };
    // The thread owns its copies of the shared pointer and the checker, because it is detached and
    // outlives this call.
    auto thread = threads::spawn(
        "updater", [update = std::move(update), checker] { check_loop(update, checker); });
    if (!thread) {
        log()->error("couldn't start the update checker: {}", thread.error());
        return false;
    }
    thread->detach();
    return true;
}

} // namespace pallwick::mac::updater
