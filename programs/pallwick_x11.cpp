// The subcommands of `pallwick` that need the window system. `pallwick` opens this library
// only to run one of them, so its other subcommands load no X library.
#include "app/cli/print.hpp"
#include "app/cli_x11/cli_x11.hpp"

using pallwick::cli::guarded;

namespace cli = pallwick::mac::cli;

extern "C" {
[[gnu::visibility("default")]] int pallwick_run() {
    return guarded([] { return cli::run_window_manager(true); });
}
[[gnu::visibility("default")]] int pallwick_windows() {
    return guarded(cli::list_windows);
}
[[gnu::visibility("default")]] int pallwick_monitors() {
    return guarded(cli::list_monitors);
}
[[gnu::visibility("default")]] int pallwick_permissions() {
    return guarded(cli::check_permissions);
}
[[gnu::visibility("default")]] int pallwick_rescue() {
    return guarded(cli::rescue_offline);
}
}
