// Panel windows over X11: override-redirect windows on the main connection (so the window
// manager's own lists never see them), with a 32-bit ARGB visual where the server has one.
// They paint on Expose from an image the owner fills, and report clicks, wheel steps, keys
// (through xkbcommon, as macOS key codes and event flags) and the loss of the keyboard.
#pragma once

#include "platform/painter.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pallwick::platform::canvas {

struct Key {
    uint32_t mac_code = 0xFFFF; // of the unshifted keysym; 0xFFFF when the table lacks it
    std::string text;           // the characters the key produced, as UTF-8
    uint64_t flags = 0; // event flags: Shift 1<<17, Control 1<<18, Option 1<<19, Command 1<<20
};

struct Handlers {
    // Paints the window, in points, on a transparent image of its whole size.
    std::function<void(Painter&)> draw;
    std::function<void(double x, double y)> click;       // button 1 up
    std::function<void(double x, double y)> right_click; // button 3 up
    // The pointer entering or moving over the window; during a grab, anywhere on screen.
    std::function<void(double x, double y)> motion;
    std::function<void()> leave;
    std::function<void(double dy, double dx)> wheel; // one line step per call
    std::function<void(const Key&)> key;
    std::function<void()> focus_out;
    // While it shows, another top-level window was mapped, unmapped, moved or restacked: it
    // may cover this one now. Heard once for all the changes the server reported together.
    std::function<void()> restacked;
    // Another client gave it a new size (a system tray that holds it), in points.
    std::function<void(double w, double h)> resized;
};

// The mapped windows that overlap what a window shows.
struct Cover {
    // The highest one stacked above it that holds an application's window: an ordinary window,
    // or a window manager's frame around one (some managers make theirs override-redirect);
    // 0 when none.
    uint32_t managed = 0;
    // Another override-redirect window stacked above it: a popup, a panel.
    bool overlay = false;
    // The lowest one in full screen, above or below it; 0 when none.
    uint32_t full_screen = 0;
    // Whether one in full screen lies beneath it.
    bool over_full_screen = false;
};

class Window {
  public:
    // Unmapped until `show`; `takes_keys` lets it receive the keyboard focus; an `opaque`
    // window keeps the screen's own visual even where a 32-bit one is offered.
    static std::expected<std::unique_ptr<Window>, std::string> create(bool takes_keys,
                                                                      bool opaque = false);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void set_handlers(Handlers handlers);
    // Global top-left points; X's 16-bit limits clamp.
    void move_resize(double x, double y, double w, double h);
    // Mapped and raised to the top of the stack.
    void show();
    // Restacked beneath every other window.
    void lower();
    // Restacked right above, or right beneath, `sibling`, another top-level window.
    void raise_above(uint32_t sibling);
    void lower_beneath(uint32_t sibling);
    // Asks the server; nothing covers an unmapped window.
    Cover cover() const;
    // Restacked right above the highest window of an application covering it, if any: above
    // what window managers place, still beneath popups and other overlays.
    void keep_above_windows();
    // Restacked as a menu bar stands: as `keep_above_windows`, but right beneath a window in
    // full screen. Left alone where it already stands so, as each restack is heard by the
    // others that follow the same rule.
    void keep_as_bar();
    // Where it is on screen now, in global top-left points, wherever its parent put it.
    std::optional<Box> placed() const;
    // Takes the pointer and keyboard, so a click anywhere (coordinates outside the window
    // included) and every key reach this window's handlers; false when another client has
    // them.
    bool grab();
    void ungrab();
    void focus();
    void hide();
    // Asks for a paint, which happens when the server reports the window exposed.
    void invalidate();
    // Paints a mapped window at once, without clearing it first.
    void repaint();
    // The window's name (WM_NAME), "pallwick panel" until set.
    void set_name(std::string_view name);
    bool mapped() const;
    bool focused() const;
    // Whether what it leaves unpainted shows the windows beneath: it has a 32-bit visual and
    // a compositing manager runs (one owns _NET_WM_CM_S{screen}); otherwise that shows black.
    bool see_through() const;
    uint32_t id() const;

    struct Impl;
    explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  private:
    std::shared_ptr<Impl> impl_;
};

} // namespace pallwick::platform::canvas
