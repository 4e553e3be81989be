// The focus border's window over X11: an override-redirect window in one colour, shaped to a
// rounded ring, with an empty input region so clicks fall through, stacked directly above
// one other top-level window. Also the one-pixel input window that takes the focus when
// the window manager activates itself.
#pragma once

#include "core/geometry.hpp"
#include "platform/x11.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace pallwick::platform::border {

// The rectangles covering a ring `line` wide inside a `width` x `height` box whose outer
// corners are rounded with `radius` (the inner corners with radius - line).
std::vector<Rect> ring(int32_t width, int32_t height, int32_t line, int32_t radius);

class Window {
  public:
    // On the main thread's connection; hidden until shown.
    static std::expected<Window, std::string> create();
    Window(Window&& other) noexcept;
    Window& operator=(Window&&) = delete;
    ~Window();

    // `frame` in root coordinates; `rgb` as 0xRRGGBB; `above`: a client window, whose top-level
    // ancestor the border is stacked right above.
    void show(Rect frame, uint32_t rgb, int32_t line, int32_t radius, uint32_t above);
    void hide();
    xcb_window_t id() const { return window_; }

  private:
    Window(x11::Connection* conn, xcb_window_t window) : conn_(conn), window_(window) {}

    x11::Connection* conn_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
};

// Gives the input focus to a 1x1 input-only window of this process, made on first use, so
// that no other application's window keeps it. Main thread only; false when X is out of reach.
bool focus_own_window();

} // namespace pallwick::platform::border
