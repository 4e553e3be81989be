// Displays from RandR 1.5 monitors, reported as the screen list and the active-display list
// describe them: screens with bottom-left frames (the main display's first), active displays
// (outputs with a CRTC) with top-left bounds, and identity from EDID. Also tells of changes to the
// arrangement and to the work area, and keeps the global coordinate origin: the main display's
// top-left corner, wherever it lies in the root.
#pragma once

#include "core/geometry.hpp"
#include "platform/x11.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <xcb/randr.h>

namespace pallwick::platform::displays {

// --- what RandR says ---

struct RandrMonitor {
    std::string name;
    bool primary = false;
    Rect rect;
    std::vector<uint32_t> outputs;
};

struct RandrOutput {
    uint32_t id = 0;
    std::optional<Rect> crtc; // present while the output shows something
    std::string edid;         // raw bytes, empty when the output has none
};

struct RandrReading {
    std::vector<RandrMonitor> monitors;
    std::vector<RandrOutput> outputs;
    std::optional<Rect> workarea; // _NET_WORKAREA of the current desktop
};

// --- the same in the shapes of the screen and display calls ---

struct Frame {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct Screen {
    std::string localized_name;
    Frame frame;   // bottom-left origin, y up, against the first screen's height
    Frame visible; // the frame less what panels and docks reserve
    // The device description's screen number entry; absent when the screen has no output.
    std::optional<int64_t> screen_number;
};

struct ActiveDisplay {
    uint32_t id = 0;
    Frame bounds; // top-left origin, y down
};

struct Hardware {
    uint32_t vendor = 0;
    uint32_t model = 0;
    uint32_t serial = 0;
};

struct Reading {
    // The main display's first: the one whose top-left corner is the global origin.
    std::vector<Screen> screens;
    std::optional<std::vector<ActiveDisplay>> active; // none when the query failed
    std::map<uint32_t, Hardware> hardware;            // by display id; absent without EDID
    bool menu_bar_autohides = false;                  // X has no menu bar to hide
    // A system tray runs (one owns _NET_SYSTEM_TRAY_S{screen}): the status item docks there.
    bool system_tray = false;
};

// Builds the screen and display view of a RandR reading, in global coordinates.
Reading reading_from(const RandrReading& randr);
// Vendor, model and serial numbers from an EDID block; none when it is not one.
std::optional<Hardware> hardware_from_edid(std::string_view edid);
// The display product name of an EDID block, or empty.
std::string name_from_edid(std::string_view edid);

// Reads the connection's RandR monitors, outputs and work area, in root coordinates.
RandrReading read_randr(x11::Connection& conn);
// Reads the displays over the main thread's connection; empty when X cannot be reached.
Reading read();

// How many times read() has found the global origin moved. X tells of no change to its
// monitors alone (`xrandr --setmonitor`), so a reader that keeps the origin asks this before it
// counts a position from it.
uint64_t origin_moves();

// --- the global coordinate origin ---
// Global coordinates are root coordinates less the root position of the main display: the
// primary monitor, else the one that comes first top to bottom, then left to right. Every
// position read from X is moved by it, every position written or warped to is moved back.

Point origin_of(const std::vector<RandrMonitor>& monitors);
// The monitors of a GetMonitors reply, without their names (an atom lookup each).
std::vector<RandrMonitor> monitors_from(const xcb_randr_get_monitors_reply_t& reply);
// Over `conn`; (0,0) without RandR monitors. None when the server does not answer.
std::optional<Point> read_origin(x11::Connection& conn);
// The same asked and read back apart, so the wait can be shared with other requests.
std::optional<xcb_randr_get_monitors_cookie_t> ask_origin(x11::Connection& conn);
std::optional<Point> take_origin(x11::Connection& conn,
                                 std::optional<xcb_randr_get_monitors_cookie_t> asked);

// Calls `on_change` on the main thread each time the arrangement or the work area changes;
// returns a token for stop_observing, or none when X cannot be reached.
std::optional<uint64_t> observe_changes(std::function<void()> on_change);
void stop_observing(uint64_t token);

} // namespace pallwick::platform::displays
