// The window manager's "updater" thread: it checks for a release on a timer, installs it when
// [updates] says so, and publishes the version it leaves waiting.
#pragma once

#include "app/client/system.hpp"
#include "app/update/updater.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pallwick::mac::updater {

using SharedUpdate = std::shared_ptr<AvailableUpdate>;

// What the checker's loop calls; `spawn` fills it with the window manager's own.
struct Checker {
    std::function<void()> wake;
    // `check` and `install` of [updates]; both on when the configuration can't be read.
    std::function<std::pair<bool, bool>()> settings;
    std::function<std::expected<std::optional<Manifest>, std::string>()> check;
    std::function<std::expected<void, std::string>(const Manifest&)> install;
    // Pauses; false ends the loop, which only tests ask for.
    std::function<bool(std::chrono::seconds)> sleep;
};

inline constexpr auto first_check_delay = std::chrono::seconds(30);
inline constexpr auto check_interval = std::chrono::seconds(21600);

// Starts the "updater" thread, which never ends before the process; `wake` wakes the window
// manager when the waiting version changes. False when it did not start, as in a build without
// release keys.
bool spawn(SharedUpdate update, std::function<void()> wake,
           bool release_keys = system::release_keys);
void check_loop(const SharedUpdate& update, const Checker& checker);
// Stores the waiting version and wakes the window manager, only when it changed.
void publish_available(AvailableUpdate& update, std::optional<std::string> version,
                       const std::function<void()>& wake);

} // namespace pallwick::mac::updater
