// The seam between the bar's main loop and what it draws: the panels, the status item and
// their theme. The readout texts the panels show live here as well.
#pragma once

#include "app/mac/bar/bar.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pallwick::mac::bar::view {

class View {
  public:
    virtual ~View() = default;
    // Fonts and colours from the `[bar]` settings.
    virtual void make_theme(const config::Bar& settings) = 0;
    virtual void create_status(BarState& state) = 0;
    // Panels built afresh for the displays, then refreshed.
    virtual void rebuild_panels(BarState& state) = 0;
    virtual void refresh(BarState& state) = 0;
    // The next clock tick, just after the coming minute boundary.
    virtual void arm_clock(BarState& state) = 0;
    // Whether the status item is on screen.
    virtual bool icon_shown(const BarState& state) = 0;
    // Closes everything, logs "bar stopped" and flushes the log.
    virtual void stop(BarState& state) = 0;
};

// Until the panels are drawn: keeps the clock ticking and stops tidily.
std::unique_ptr<View> minimal();

// How long from `now` until 20 ms past the next minute boundary.
std::chrono::milliseconds until_next_tick(std::chrono::system_clock::time_point now);

struct Readout {
    std::string text;
    bool dim = false;

    friend bool operator==(const Readout&, const Readout&) = default;
};

// The readouts from the panel's right edge leftwards, at the wall-clock time `now`.
std::vector<Readout> readout_texts(const config::Bar& settings, const pallwick::bar::Sample& sample,
                                   const pallwick::bar::Clock& now);
// The same at the local time now.
std::vector<Readout> readout_texts(const config::Bar& settings,
                                   const pallwick::bar::Sample& sample);

// The local wall clock, any field too large for 16 bits as 0.
pallwick::bar::Clock local_clock();

} // namespace pallwick::mac::bar::view
