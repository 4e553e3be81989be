// The settings window of `pallwick settings`, run as `pallwick-settings WORDS...`. `pallwick`
// starts this program in its own place only for that subcommand, so its other subcommands
// load no window toolkit.
#include "app/cli/print.hpp"
#include "app/settings/settings.hpp"
#include "platform/toolkit/gtk_controls.hpp"

#include <exception>
#include <fmt/format.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        const auto toolkit = pallwick::platform::toolkit::make_gtk_toolkit();
        return pallwick::mac::settings::run(words, *toolkit) == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        pallwick::cli::err(fmt::format("pallwick settings: {}", error.what()));
        return 1;
    }
}
