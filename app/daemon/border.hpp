// The focus border: a click-through window of ours holding a rounded coloured outline, laid
// around the focused window and ordered directly above it.
#pragma once

#include "app/daemon/platform.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"

#include <memory>
#include <optional>

namespace pallwick::mac::daemon {

// The outline's frame around `rect`, kept within `area` (its display's work area, so that it
// never covers the bar's band or the status strip), in bottom-left coordinates against
// `main_height`, and its corner radius; sums in 64 bits, saturated. None when `rect` lies
// wholly outside `area`.
std::optional<BorderLook> border_look(Rect rect, Rect area, config::Colour colour, int32_t width,
                                      int32_t main_height, WindowId above);

class FocusBorder {
  public:
    // None when the platform cannot make the window.
    static std::optional<FocusBorder> create(Platform& platform);

    // Skips the platform entirely when nothing changed since the last show.
    void show(const BorderLook& look);
    void hide();
    bool shown() const { return shown_look_.has_value(); }

  private:
    explicit FocusBorder(std::unique_ptr<BorderWindow> window) : window_(std::move(window)) {}

    std::unique_ptr<BorderWindow> window_;
    std::optional<BorderLook> shown_look_;
};

} // namespace pallwick::mac::daemon
