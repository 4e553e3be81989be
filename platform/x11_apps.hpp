// Running applications as the stand-in sees them: every top-level client window that is
// viewable or iconic belongs to one, keyed by its process id (from _NET_WM_PID, else the
// X-Resource extension's local client pid) or, for a client no process id can be had for, by
// an id of the X client itself. Name from WM_CLASS, executable from /proc; and the
// application owning the focused window.
#pragma once

#include "platform/x11.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::platform::apps {

// Ids of applications without a process id lie above every process id Linux hands out, so
// the two never meet; one stays the same for as long as its X client is connected.
inline constexpr int32_t first_pidless_id = 0x40000000;
inline bool is_pidless(int32_t id) {
    return id >= first_pidless_id;
}
// The pid-less id of the X client that created `window`, from its resource-id base.
int32_t pidless_id(uint32_t window, uint32_t resource_id_mask);

// The application id of a client window: its process id, else its X client's pid-less id.
// 0 only when the window is gone.
int32_t owner_of(x11::Connection& conn, xcb_window_t window);

// One top-level client window that is viewable or iconic.
struct ClientWindow {
    xcb_window_t window = 0;
    int64_t pid = 0;      // the owner's application id; 0 when the window went meanwhile
    std::string wm_class; // the class part of WM_CLASS
};

struct RunningApplication {
    int32_t pid = 0;
    std::string localized_name;
    std::string bundle_id;
    std::string bundle_path; // applications here have no bundle
    std::string executable_path;
    bool regular = true;     // it owns a client window, so it shows as an application
    bool terminated = false; // its process is gone while its window lingers
    bool hidden = false;     // X has no application hiding
};

struct Workspace {
    std::vector<RunningApplication> applications; // by process id
    int32_t frontmost_pid = 0;                    // 0 when no client window has the focus
};

// The client a top-level window stands for: itself, or the client inside a window manager's
// frame; an override-redirect window only through such a client. None when it holds none.
std::optional<xcb_window_t> client_in(x11::Connection& conn, xcb_window_t top,
                                      bool override_redirect);
// Top-level client windows in stacking order, bottom first; under a window manager that frames
// them, the clients inside its frames, ordinary or override-redirect.
std::vector<ClientWindow> client_windows(x11::Connection& conn);
// The application id of the client owning the active or focused window; 0 when none.
int32_t frontmost_pid(x11::Connection& conn);
// Groups client windows into applications; `proc` is the /proc folder to look processes up in
// (pid-less applications have no process there and are never taken for ended).
std::vector<RunningApplication> applications_from(const std::vector<ClientWindow>& windows,
                                                  const std::filesystem::path& proc = "/proc");

// The running applications over the calling thread's connection; empty when X cannot be reached.
Workspace read();

// Main thread only: calls `on_change` when a process's first client window appears, its last
// one goes, or the active window passes to another process (as `_NET_ACTIVE_WINDOW` says;
// without a window manager nobody keeps it). A token for stop_observing, or none when X
// cannot be reached.
std::optional<uint64_t> observe_changes(std::function<void()> on_change);
void stop_observing(uint64_t token);

} // namespace pallwick::platform::apps
