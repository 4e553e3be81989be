// Running applications as the stand-in sees them: the distinct _NET_WM_PID values of the
// top-level client windows that are viewable or iconic, with the name and bundle id from
// WM_CLASS and the executable from /proc; and the application owning the focused window.
#pragma once

#include "platform/x11.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::platform::apps {

// One top-level client window that is viewable or iconic.
struct ClientWindow {
    xcb_window_t window = 0;
    int64_t pid = 0;      // 0 without _NET_WM_PID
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

// Top-level client windows in stacking order, bottom first.
std::vector<ClientWindow> client_windows(x11::Connection& conn);
// The process id of the client owning the active or focused window; 0 when none.
int32_t frontmost_pid(x11::Connection& conn);
// Groups client windows into applications; `proc` is the /proc folder to look processes up in.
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
