// The status item on X, which has no menu bar: a small window of our own at the main
// display's top right showing the glyph and title, whose click opens the menu as a popup.
#pragma once

#include "app/bar/status.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace pallwick::mac::bar::status {

struct HostHooks {
    // The tag of the action row the user picked.
    std::function<void(int64_t tag)> chosen;
    // How far below the main display's top edge the item sits (the bar's band when the bar
    // is at the top there, else 0).
    std::function<double()> top;
};

// None when no window could be made.
std::unique_ptr<Host> x11_host(HostHooks hooks);

} // namespace pallwick::mac::bar::status
