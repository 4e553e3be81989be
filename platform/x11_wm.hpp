// The window server's part that X leaves to a window manager, taken on while no other window
// manager runs: a new window of the active or just launched application takes the focus, the
// keyboard never stays on nothing when the window holding it goes, applications' requests
// (activate, full screen, close, minimise, move or resize with the pointer) are answered, a
// client mapping its minimised window has it back as activation would, a click gives a window
// the keyboard, a window comes forward with its dialogs above it (an open modal one taking its
// keyboard), a modifier held with the left or right button moves or resizes a window (a
// full-screen one stays), and the root carries the EWMH properties other tools read. It never
// redirects the root's substructure: what it does takes effect as a client's own request would.
#pragma once

#include "core/geometry.hpp"
#include "platform/x11.hpp"

#include <cstdint>
#include <limits>
#include <memory>

namespace pallwick::platform::wm {

// The edges a pointer drag takes along, in _NET_WM_MOVERESIZE's order; `move` takes the whole
// window.
enum class Grip : uint8_t {
    top_left,
    top,
    top_right,
    right,
    bottom_right,
    bottom,
    bottom_left,
    left,
    move
};

struct Limits {
    int32_t min_w = 1;
    int32_t min_h = 1;
    int32_t max_w = std::numeric_limits<int32_t>::max();
    int32_t max_h = std::numeric_limits<int32_t>::max();
};

// The frame of a window dragged from `start` by (dx, dy): moved whole, or resized at the gripped
// edges within `limits` while the opposite edges stay put.
Rect dragged(Rect start, int32_t dx, int32_t dy, Grip grip, Limits limits);
// The corner of `frame` nearest to the point, which a resize with the pointer takes along.
Grip nearest_corner(Rect frame, int32_t x, int32_t y);

// Another window manager runs: a live _NET_SUPPORTING_WM_CHECK window that is not this process's,
// or a client redirecting the root's substructure.
bool other_manager_runs(x11::Connection& conn);
// Whether `window` is the check window this process publishes.
bool is_own_check(uint32_t window);
// Whether this process moves or resizes a window with the pointer now. Whichever button does
// it, it holds the window as the left button holds a window's edge on macOS.
bool holds_window();

class Server {
  public:
    // Serves on the main thread's connection; none when X is out of reach or another window
    // manager runs. It stands down by itself when another one takes over later, and dropping
    // it takes back what it published and maps the minimised windows back, which nothing
    // else would show.
    static std::unique_ptr<Server> start();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The window the window manager focuses (0: none). X leaves the keyboard on nothing (the
    // root, PointerRoot or None) when the window holding it goes: then this window takes it, a
    // closed dialog's owner before it, and the check window where neither can. A window that
    // takes no input is given it as activation gives it. True when the keyboard was on nothing
    // or on the check window and `window` took it now.
    bool focus_chosen(uint32_t window);
    // Brings the window forward with the keyboard now, on the connection the panels take it on,
    // so that a panel opened after it keeps the keyboard; false when the window cannot have it
    // or the server no longer serves.
    bool give_keyboard(uint32_t window);
    // The check window takes the keyboard, so that no other window keeps it; false once the
    // server no longer serves.
    bool take_keyboard();
    // False once another window manager took over.
    bool serving() const;
    // The modifiers, as Carbon masks like a hotkey's, that held with the left button move a
    // window and with the right one resize it; none is ignored, as every click would be taken.
    void set_drag_modifier(uint32_t modifiers);

    struct State;
    explicit Server(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
};

} // namespace pallwick::platform::wm
