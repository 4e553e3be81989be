// `pallwick update` and `pallwick verify PATH`. `pallwick` opens this library only to run
// one of them, so its other subcommands never load the digest's cryptography library.
#include "app/cli/print.hpp"
#include "app/update/updater.hpp"

using pallwick::cli::guarded;

namespace updater = pallwick::mac::updater;

extern "C" {
[[gnu::visibility("default")]] int pallwick_update() {
    return guarded([] { return updater::update_now(); });
}
[[gnu::visibility("default")]] int pallwick_verify(const char* path) {
    return guarded([&] { return updater::verify_file(path); });
}
}
