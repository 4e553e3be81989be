// What the suites that run the window manager beside other programs watch: the root and the
// windows, through a connection of the test's own whose waits read events; another window
// manager, Debian's openbox or i3, run for a test; and the window manager's state stream.
#pragma once

#include "core/protocol.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/x_client.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace pallwick::testing {

using Words = std::vector<uint32_t>;

// Watches the root's children and properties from the start; `watch` adds other windows.
class RootWatch {
  public:
    RootWatch();

    platform::x11::Connection& conn() { return conn_; }
    xcb_atom_t atom(std::string_view name) { return conn_.atom(name); }

    // Selects `mask` on `window`, in place of what was selected there.
    void watch(uint32_t window, uint32_t mask);
    // A property of 32-bit values; empty when it is absent or of another type.
    Words words(uint32_t window, std::string_view property, xcb_atom_t type);
    Words root(std::string_view property, xcb_atom_t type = XCB_ATOM_WINDOW);
    // The names of the properties the root carries.
    std::set<xcb_atom_t> root_properties();
    void drop_root_property(xcb_atom_t property);

    // _NET_ACTIVE_WINDOW, or 0.
    uint32_t active();
    // Whether _NET_CLIENT_LIST lists the window.
    bool listed(uint32_t window);
    // WM_STATE's state, or 0 when it has none.
    uint32_t wm_state(uint32_t window);
    bool shown(uint32_t window);
    bool exists(uint32_t window);
    // Whether some client holds the selection.
    bool owned(std::string_view selection);
    // Whether some client redirects the root's children, as a window manager does.
    bool redirected();
    // The client window of a process, or 0.
    uint32_t window_of(pid_t pid);

    // Starts a program and gives its client window once it shows and `ready` holds for it,
    // watched for its structure and properties from then on; 0 when that is not within 10 s.
    std::pair<Spawned, uint32_t> start_client(const std::vector<std::string>& argv,
                                              const std::function<bool(uint32_t)>& ready = {});

    // Reads events until `holds` is true; false when it is not within `limit`.
    bool until(const std::function<bool()>& holds,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    platform::x11::Connection conn_;
};

// Debian's "openbox" or "i3" on a minimal configuration written to `dir` (one desktop, new
// windows focused, a click focusing its window, no focus following the mouse), running once it
// holds WM_S0 and has adopted a window that was there before it. Ended when dropped, and what it
// added to the root goes with it, so that a suite's later tests find the root as it was.
class OtherWindowManager {
  public:
    OtherWindowManager(RootWatch& root, const std::string& name, const std::filesystem::path& dir);
    ~OtherWindowManager();
    OtherWindowManager(const OtherWindowManager&) = delete;
    OtherWindowManager& operator=(const OtherWindowManager&) = delete;

    bool running() const { return running_; }

  private:
    RootWatch& root_;
    std::set<xcb_atom_t> before_;
    std::optional<Spawned> process_;
    bool running_ = false;
};

// The window manager's state stream (`pallwick subscribe`).
class States {
  public:
    States();
    // Reads states until one satisfies `holds`; false when none does within the limit.
    bool until(const std::function<bool(const StateView&)>& holds,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    std::optional<Spawned> process_;
};

// The focused window of the workspace in view on the focused display, if any.
std::optional<int64_t> focused_in(const StateView& state);
// Whether any workspace holds the window.
bool holds_window(const StateView& state, uint32_t window);

} // namespace pallwick::testing
