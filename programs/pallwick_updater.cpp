// `pallwick update` and `pallwick verify PATH`, run as `pallwick-updater update` and
// `pallwick-updater verify PATH`. `pallwick` starts this program in its own place only for
// them, so its other subcommands never load the digest's cryptography library.
#include "app/cli/print.hpp"
#include "app/update/updater.hpp"

#include <fmt/format.h>
#include <string_view>

using pallwick::cli::guarded;

namespace updater = pallwick::mac::updater;

int main(int argc, char** argv) {
    const std::string_view word = argc >= 2 ? argv[1] : "";
    if (word == "update" && argc == 2)
        return guarded([] { return updater::update_now(); }) == 0 ? 0 : 1;
    if (word == "verify" && argc == 3)
        return guarded([&] { return updater::verify_file(argv[2]); }) == 0 ? 0 : 1;
    pallwick::cli::err(fmt::format("pallwick-updater: no subcommand \"{}\"", word));
    return 2;
}
