// The placement part of the window manager: the displays as last read, the model's plan turned
// into accessibility requests for only what changed (tiles, frames shown, parking spots, the
// focus and the border), the windows brought back from parking, and the stores that let the
// next run put back what this one parked or placed.
#pragma once

#include "app/ax/ax.hpp"
#include "app/client/store.hpp"
#include "app/daemon/border.hpp"
#include "app/daemon/platform.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/model.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pallwick::mac::daemon {

class AxLink;
class Drag;
class Focus;
class Windows;

class Placer {
  public:
    // The parts it works with are the Daemon's, which outlive it.
    struct Parts {
        Platform& platform;
        const std::unique_ptr<AxLink>& ax; // the Daemon's, which tests replace
        Model& model;
        const config::Config& config;
        Windows& windows;
        Focus& focus;
        const Drag& drag;
    };

    // The stores are parked.json and layout.json in `data_dir`.
    Placer(Parts parts, const std::filesystem::path& data_dir);
    Placer(const Placer&) = delete;
    Placer& operator=(const Placer&) = delete;

    // --- the displays (displays.cpp) ---
    // As last read.
    std::vector<MonitorSpec> monitors;
    // Reads the displays into the model; every window is placed again and parked ones move to
    // the new arrangement's corners.
    void refresh_monitors();
    std::vector<Rect> display_frames() const;
    // In a parking corner or off every display; never while no display is known.
    bool off_screen(Rect frame) const;
    // True when the window's last known frame is off screen: in a corner or off every display.
    bool stranded(WindowId id) const;
    // The work area of the window's display: its monitor, else where the last run had it, else
    // the main display; none without displays.
    std::optional<Rect> home_area(WindowId id) const;
    // The system's main display, where coordinates start: the one marked primary, else the
    // first; none without displays.
    const MonitorSpec* main_display() const;

    // --- placing ---
    // The plan's requests, the focus, the border and the stores.
    void apply();
    // A move to a parking spot is held until apply() has the window's record on file.
    void place(WindowId id, const Target& target);
    std::optional<Point> park_spot(WindowId id, int32_t width) const;
    Point park_spot_on(Rect display, int32_t width) const;
    Rect restore_frame(Rect saved, WindowId id) const;
    void repark(WindowId id);
    // Every parked window, and every one to be seen that is off screen, is sent back
    // (shutdown.cpp).
    void unpark_all();
    void update_border(const Plan& plan); // border.cpp
    // Full-screen windows cover their display while their workspace shows, and leave with it
    // (full_screen.cpp).
    void place_full_screen();
    // A full-screen window reported away from where it belongs (a tile sent before the manager
    // heard of its full screen, its application moving it) goes back over its display, or to
    // its parking spot, three times at most.
    void keep_full_screen(WindowId id, Rect frame);
    // After a display change, parked full-screen windows move to the new corners.
    void refit_full_screen();
    void save_stores();

    // --- the stores and the border ---
    Store<Parked> parked;
    Store<Assignment> layout;
    std::optional<FocusBorder> border;
    const std::filesystem::path data_dir;

  private:
    // The model's monitor holding the window, when it is still connected.
    const Monitor* monitor_of(WindowId id) const;
    void apply_focus(bool active, std::optional<WindowId> focused);
    void drop_unplanned(const Plan& plan);
    void save_parked();
    void send_parking();
    void send(ax::Request request);

    Parts parts_;
    // Moves to parking spots, held by place() until the windows' records are on file.
    std::vector<ax::Request> parking_;
};

} // namespace pallwick::mac::daemon
