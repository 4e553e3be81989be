/*
 * Implements two commands that print their result and return 0 for success or 1 for failure.
 * update_now runs check and then install_as, stopping at the first error; verify_file reports what
 * verify_signature finds.
 */
#include "app/cli/print.hpp"
#include "app/update/updater.hpp"
#include "core/version.hpp"

#include <fmt/format.h>

namespace pallwick::mac::updater {

int update_now(const Host& host) {
    // Nothing is fetched, so nothing is said of checking.
    if (!host.release_keys) {
        cli::err(no_release_keys);
        return 1;
    }
    cli::out(fmt::format("pallwick {}; checking {}", version, manifest_url()));
    const auto found = check(host.programs, host.release_keys);
    if (!found) {
        cli::err(found.error());
        return 1;
    }
    // The outer value says that the check worked, the inner one whether there is a newer release;
    // having none is a success.
    if (!*found) {
        cli::out("up to date");
        return 0;
    }
    const auto& manifest = **found;
    cli::out(fmt::format("installing {}", manifest.version));
    // The true marks a caller outside the window manager, so install_as restarts a running one
    // itself and returns only after that.
    if (auto installed = install_as(manifest, true, host); !installed) {
        cli::err(installed.error());
        return 1;
    }
    cli::out(fmt::format("installed {}; if pallwick was running, it has been restarted",
                         manifest.version));
    return 0;
}

int verify_file(const std::string& path, const system::Programs& programs) {
    if (auto verified = verify_signature(programs, path); !verified) {
        cli::err(fmt::format("{}: {}", path, verified.error()));
        return 1;
    }
    cli::out(
        fmt::format("{}: signed by Developer ID team {} and notarized", path, system::team_id));
    return 0;
}

} // namespace pallwick::mac::updater
