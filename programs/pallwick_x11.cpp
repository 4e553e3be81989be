// The subcommands of `pallwick` that need the window system, each run as
// `pallwick-x11 WORD`. `pallwick` starts this program in its own place only for one of them,
// so its other subcommands load no X library.
#include "app/cli/print.hpp"
#include "app/cli_x11/cli_x11.hpp"

#include <fmt/format.h>
#include <string_view>
#include <utility>

namespace cli = pallwick::mac::cli;

int main(int argc, char** argv) {
    using Entry = int (*)();
    const std::pair<std::string_view, Entry> entries[] = {
        {"run", [] { return cli::run_window_manager(true); }},
        {"windows", cli::list_windows},
        {"monitors", cli::list_monitors},
        {"permissions", cli::check_permissions},
        {"rescue", cli::rescue_offline},
    };
    const std::string_view word = argc == 2 ? argv[1] : "";
    for (const auto& [name, entry] : entries)
        if (name == word) return pallwick::cli::guarded(entry) == 0 ? 0 : 1;
    pallwick::cli::err(fmt::format("pallwick-x11: no subcommand \"{}\"", word));
    return 2;
}
