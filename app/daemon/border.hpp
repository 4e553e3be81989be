// The focus border: a click-through window of ours holding a rounded coloured outline, laid
// around the focused window and ordered directly above it.
#pragma once

#include "app/daemon/platform.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"

#include <memory>
#include <optional>

namespace pallwick::mac::daemon {

// The outline's frame around `rect` in bottom-left coordinates against `main_height`, and its
// corner radius; sums in 64 bits, saturated.
BorderLook border_look(Rect rect, config::Colour colour, int32_t width, int32_t main_height,
                       WindowId above);

class FocusBorder {
  public:
    // None when the platform cannot make the window.
    static std::optional<FocusBorder> create(Platform& platform);

    // Skips the platform entirely when nothing changed since the last show.
    void show(Rect rect, config::Colour colour, int32_t width, int32_t main_height, WindowId id);
    void hide();
    bool shown() const { return shown_; }

  private:
    explicit FocusBorder(std::unique_ptr<BorderWindow> window) : window_(std::move(window)) {}

    std::unique_ptr<BorderWindow> window_;
    bool shown_ = false;
    Rect rect_;
    int32_t width_ = 0;
    config::Colour colour_;
    WindowId above_ = 0;
    int32_t main_height_ = 0;
};

} // namespace pallwick::mac::daemon
