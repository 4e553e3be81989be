// Telling the user's drags and resizes from an application moving its own tile.
#pragma once

#include "app/daemon/platform.hpp"
#include "core/geometry.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace pallwick::mac::daemon {

inline constexpr int64_t pointer_margin = 24;  // around a window, the pointer counts as on it
inline constexpr int64_t move_tolerance = 8;   // a size change within this is a move
inline constexpr int64_t top_edge_pull = 8;    // a drop this close below a top edge maximises
inline constexpr uint8_t max_replacements = 3; // an application's moves put back in a row
inline constexpr auto replacement_span = std::chrono::seconds(5);
inline constexpr uint32_t drag_poll_ms = 40;

// The point lies in `a` or `b` grown by 24 points on every side; sums in 64 bits.
bool pointer_near(Rect a, Rect b, int64_t px, int64_t py);

struct Retry;
// A correction shared by re-parking, drift, frame reports and full screen; false once three
// were made.
bool take_retry(std::optional<Retry>& retry, Instant now);

// The window being dragged, from the first move seen until the button comes up; the button is
// polled on its timer meanwhile.
class Drag {
  public:
    // What a drag came to once the button is up: the window and where it was before.
    struct Release {
        WindowId window = 0;
        std::optional<Rect> start;
    };

    explicit Drag(Platform& platform) : platform_(platform) {}

    std::optional<WindowId> window() const { return window_; }
    // The frame the window had when the drag began, when it had one on file.
    std::optional<Rect> start() const { return start_; }
    // Follows `id` in place of any other window.
    void begin(WindowId id, std::optional<Rect> start);
    // Stops following and polling; nothing when another window, or none, is followed.
    void end(WindowId id);
    // The poll: the drag once the button is up, which ends it; none while it is held.
    std::optional<Release> poll();

  private:
    void stop();

    Platform& platform_;
    std::optional<WindowId> window_;
    std::optional<Rect> start_;
};

} // namespace pallwick::mac::daemon
