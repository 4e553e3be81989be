// The order in which the start manages the windows it found: first those the last run's layout
// lists, in its order, then the rest display by display, left to right and top to bottom.
#pragma once

#include "app/daemon/records.hpp"
#include "core/model.hpp"
#include "core/rules.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace pallwick::mac::daemon {

// `listed`: a window's place in the layout file. Windows the rules ignore, full screen set
// aside, are left out.
std::vector<WindowId> manage_order(const std::unordered_map<WindowId, Known>& known,
                                   const std::unordered_map<WindowId, uint32_t>& listed,
                                   const Model& model, std::span<const rules::Rule> rules);

} // namespace pallwick::mac::daemon
