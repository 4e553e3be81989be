// The window manager as a background process. Of its arguments only `--session` means
// something: the X session's entry gives it, so that a broken file at login leaves the session.
#include "app/daemon/run.hpp"

#include <algorithm>
#include <span>
#include <string_view>

int main(int argc, char** argv) {
    using pallwick::mac::daemon::BadConfig;
    const std::span<char*> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    const bool session =
        std::ranges::any_of(args, [](std::string_view arg) { return arg == "--session"; });
    return pallwick::mac::daemon::run(false, session ? BadConfig::run_default : BadConfig::stop);
}
