// The bar's panels, one per display: built afresh on a settings or display change, placed
// and given their content on every refresh (a frame only when it moved), closed at the stop;
// the refresh also brings the status item up to date.
#pragma once

#include "app/bar/status.hpp"
#include "app/bar/view.hpp"
#include "core/model.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace pallwick::mac::bar::view {

// One borderless window showing a bar view.
class PanelWindow {
  public:
    virtual ~PanelWindow() = default;
    // `frame` in the bottom-left form, against the main display's height.
    virtual void set_frame(platform::Box frame) = 0;
    virtual void order_front() = 0;
    // Paints the view now; the window hands its pointer events to the same view.
    virtual void display(BarView& view) = 0;
};

// The window system's side of the panels and the status item.
class Screen {
  public:
    virtual ~Screen() = default;
    virtual std::vector<MonitorSpec> displays(const config::Bar& settings) = 0;
    virtual bool menu_bar_showing() = 0;
    // The main display's height, 0 without one.
    virtual double main_height() = 0;
    // None when no window could be made.
    virtual std::unique_ptr<PanelWindow> open_panel(platform::Box content, int64_t level,
                                                    platform::Rgba background) = 0;
    // `chosen` hears the tag of the menu row the user picked; `band` gives the bar's band on
    // the main display while it runs along its top, where the item then stands; `moved`
    // hears that the item went into a system tray or came back.
    virtual std::unique_ptr<status::Host>
    status_host(std::function<void(int64_t tag)> chosen,
                std::function<std::optional<platform::Box>()> band,
                std::function<void()> moved) = 0;
};

// One display's panel.
struct Bar {
    MonitorSpec monitor;
    std::unique_ptr<PanelWindow> panel;
    BarView view;
    bool placed = false;
    Rect frame;
};

// The view the bar program runs with: panels and status item over `screen`.
std::unique_ptr<View> panels(std::unique_ptr<Screen> screen);

// The screen of the X display: a panel is an opaque override-redirect window named
// "pallwick bar", one per RandR monitor.
std::unique_ptr<Screen> x11_screen();

// The band height the settings ask for: 0 counts as 1, a height beyond 32 bits as 30.
int32_t band_height(uint32_t height);

} // namespace pallwick::mac::bar::view
