// The window manager's own record of each window, beside the model, all in one map: what the
// accessibility thread last described, where a window out of sight belongs, what was last
// asked of a window and the rest of its placement; plus the tolerance by which a reported
// frame counts as where it was put.
#pragma once

#include "core/geometry.hpp"
#include "core/model.hpp"
#include "core/rules.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace pallwick::mac::daemon {

// The last description of a window, managed or not.
struct Known {
    WindowFacts facts;
    Rect frame;
    uint32_t pid = 0;

    friend bool operator==(const Known&, const Known&) = default;
};

// Moves that did not land yet: how many were sent again, and when the next may go.
struct Retry {
    uint8_t count = 0;
    std::chrono::steady_clock::time_point at;

    friend bool operator==(const Retry&, const Retry&) = default;
};

// A window in full screen: it covers its home's display while that workspace shows.
struct FullScreen {
    std::optional<Rect> covers; // the display frame it was last given
    std::optional<Retry> retry; // that frame sent again after it took another
    // While it is the window you are in: the window its workspace focused until then.
    std::optional<WindowId> covered;

    friend bool operator==(const FullScreen&, const FullScreen&) = default;
};

// A managed window that went out of sight, so that it comes back to its place.
struct Away {
    std::optional<Home> home;
    bool floating = false;
    std::optional<Rect> parked; // the frame to restore, when it was parked as it left or since
    std::optional<FullScreen> full_screen; // out of sight in full screen, not minimised

    friend bool operator==(const Away&, const Away&) = default;
};

// What was last asked of a window: a tile frame, shown where it is, or parked.
struct Applied {
    enum class Kind : uint8_t { Tiled, Shown, Parked };
    Kind kind = Kind::Shown;
    Rect rect; // the tile (Tiled) or the frame to restore (Parked)

    static Applied tiled(Rect r) { return {Kind::Tiled, r}; }
    static Applied shown() { return {Kind::Shown, {}}; }
    static Applied parked(Rect restore) { return {Kind::Parked, restore}; }

    friend bool operator==(const Applied&, const Applied&) = default;
};

// Every edge (left, top, right, bottom) within 2 points; sums in 64 bits.
bool near_equal(Rect a, Rect b);

// Where the last run had a window, until the window claims it.
struct LayoutHome {
    std::string monitor;
    std::size_t workspace = 0;
    bool floating = false;

    friend bool operator==(const LayoutHome&, const LayoutHome&) = default;
};

// What the window manager keeps of a window while the model manages it; `forget` ends it
// whole when the model lets the window go.
struct Placement {
    std::optional<Applied> applied;
    std::optional<Rect> settled; // where it came to rest after a tile frame was sent
    std::optional<Retry> retry;
    std::optional<uint32_t> min_size_tries;
    bool verify = false;         // its frame is to be read back on the next check
    bool maximized = false;      // shown over its workspace's whole area
    bool open_maximized = false; // a rule maximises it once it is placed
    bool open_centred = false;   // floating and placed by nobody: centred once it is placed
    bool hidden_new = false;     // new and kept out of sight until it is focused
    bool settling = false;       // new: its tile is sent again once it has settled
    bool drifted = false;        // found off its tile at the last check

    // What was last asked of the window is of this kind.
    bool is(Applied::Kind kind) const { return applied && applied->kind == kind; }

    friend bool operator==(const Placement&, const Placement&) = default;
};

// Everything the window manager keeps of one window, from the first report to its end.
struct WindowRecord {
    std::optional<Known> known;
    std::optional<Away> away;
    std::optional<Rect> unparking; // on its way back from a parking spot to this frame
    std::optional<LayoutHome> layout_home;
    std::optional<uint64_t> focus_order; // higher is more recently focused
    bool unmanaged_logged = false;
    Placement placement;

    // A record with nothing in it goes.
    bool empty() const { return *this == WindowRecord{}; }

    friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

using WindowTable = std::unordered_map<WindowId, WindowRecord>;

} // namespace pallwick::mac::daemon
