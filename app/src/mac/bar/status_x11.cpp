/*
 * Supplies a null host whatever hooks it is given, so a caller must test the pointer before using
 * it.
 */
#include "app/mac/bar/status_x11.hpp"

namespace pallwick::mac::bar::status {

std::unique_ptr<Host> x11_host(HostHooks) {
    return nullptr;
}

} // namespace pallwick::mac::bar::status
