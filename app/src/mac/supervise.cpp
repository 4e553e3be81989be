/*
 * Reports no problem from check and does nothing on stop.
 */
#include "app/mac/supervise.hpp"

namespace pallwick::mac::supervise {

std::optional<std::string> Supervisor::check() {
    return std::nullopt;
}

void Supervisor::stop() {}

} // namespace pallwick::mac::supervise
