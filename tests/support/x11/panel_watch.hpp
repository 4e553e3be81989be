// Waits on what an on-screen panel does, as a user would see it: override-redirect windows
// mapped and unmapped on the root, where the keyboard focus goes, and files written into a
// render folder. Every wait is on X or inotify events, up to a time limit.
#pragma once

#include "core/geometry.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace pallwick::testing {

// The root's viewable children, bottom to top, and whether each is override-redirect.
std::vector<std::pair<xcb_window_t, bool>> viewable_children(xcb_connection_t* c,
                                                             xcb_window_t root);

class PanelWatch {
  public:
    PanelWatch();
    ~PanelWatch();
    PanelWatch(const PanelWatch&) = delete;
    PanelWatch& operator=(const PanelWatch&) = delete;

    // The next panel (an override-redirect window named "pallwick panel") mapped; none within
    // the limit.
    std::optional<xcb_window_t> mapped(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same for a window of another name ("pallwick status item", "pallwick status menu").
    std::optional<xcb_window_t> mapped(std::string_view name,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));
    struct Named {
        xcb_window_t window = XCB_NONE;
        Rect frame;
    };
    // The viewable override-redirect windows of that name ("pallwick bar"), left to right.
    std::vector<Named> named(std::string_view name);
    // The viewable top-level window whose WM_CLASS class is `wm_class` (a program's: "XCalc"),
    // once one overlaps `window`.
    std::optional<xcb_window_t> over(xcb_window_t window, std::string_view wm_class,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The viewable windows stacked above the window that overlap it; with `managed`, only
    // those that are not override-redirect (overlays such as the focus border left out).
    std::vector<xcb_window_t> above(xcb_window_t window, bool managed = false);
    // Whether no managed window is stacked above the window, or none is within the limit (a
    // window raised over it is answered by raising it again, a moment later).
    bool on_top(xcb_window_t window, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool unmapped(xcb_window_t window, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the keyboard focus is on the window, or reaches it within the limit.
    bool focused(xcb_window_t window, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Window centre in root coordinates.
    std::pair<int, int> centre(xcb_window_t window);
    // The window's pixel at (x, y) as the server keeps it: 0xAARRGGBB in a 32-bit window,
    // 0xRRGGBB otherwise; none when it cannot be read.
    std::optional<uint32_t> pixel(xcb_window_t window, int x, int y);
    // Whether `holds` is true, or comes true within the limit; asked again at each event and
    // every 50 ms (a paint sends no event to another client).
    bool until(const std::function<bool()>& holds,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether this client may grab Escape alone, that is nobody else holds it.
    bool escape_free();

  private:
    template <class F> bool next(std::chrono::milliseconds limit, F wanted);
    std::vector<std::pair<xcb_window_t, bool>> viewable() { return viewable_children(c_, root_); }
    std::string name(xcb_window_t window);
    xcb_window_t input_focus();

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// Waits for a file to be written into a folder, or renamed into it as atomic writes do.
class FolderWatch {
  public:
    explicit FolderWatch(const std::filesystem::path& dir);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool written(const std::string& name,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    int fd_;
    std::set<std::string> seen_;
};

} // namespace pallwick::testing
