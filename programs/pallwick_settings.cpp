// The settings window of `pallwick settings`. `pallwick` opens this library only for that
// subcommand, so its other subcommands load no window toolkit.
#include "app/cli/print.hpp"
#include "app/settings/settings.hpp"
#include "platform/toolkit/gtk_controls.hpp"

#include <exception>
#include <fmt/format.h>
#include <span>
#include <string>

extern "C" {
[[gnu::visibility("default")]] int pallwick_settings(std::size_t count, const std::string* words) {
    try {
        const auto toolkit = pallwick::platform::toolkit::make_gtk_toolkit();
        return pallwick::mac::settings::run(std::span(words, count), *toolkit);
    } catch (const std::exception& error) {
        pallwick::cli::err(fmt::format("pallwick settings: {}", error.what()));
        return 1;
    }
}
}
