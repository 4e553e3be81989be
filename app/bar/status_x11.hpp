// The status item on X, which has no menu bar: a small window of our own showing the glyph
// and title, whose click opens the menu as a popup. While the desktop runs a system tray it
// is docked there (XEmbed), at the size the tray gives; otherwise it stands at the main
// display's top right, in the bar's band or the strip kept for it, above the windows the
// window manager places, below popups and other overlays and beneath a window in full screen.
// The menu and tooltips open away from the display edge the item is near.
#pragma once

#include "app/bar/status.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pallwick::mac::bar::status {

struct HostHooks {
    // The tag of the action row the user picked.
    std::function<void(int64_t tag)> chosen;
    // The bar's band on the main display while it runs along its top, in global points.
    std::function<std::optional<platform::Box>()> band;
    // It went into a system tray or came back: the end of the band it takes changed.
    std::function<void()> moved;
};

// None when no window could be made.
std::unique_ptr<Host> x11_host(HostHooks hooks);

} // namespace pallwick::mac::bar::status
