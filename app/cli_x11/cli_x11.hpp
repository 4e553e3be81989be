// The subcommands of `pallwick` that look at the screen: the Accessibility permission, the
// displays, the windows with their verdicts, and the rescue of stranded windows when no
// window manager runs. They live in the library `pallwick` opens only for them.
#pragma once

#include "app/ax/ax.hpp"
#include "app/client/store.hpp"
#include "core/model.hpp"
#include "core/rules.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace pallwick::mac::cli {

// One window as the accessibility thread listed it.
struct Listed {
    WindowFacts facts;
    ax::WindowId id = 0;
    Rect frame;
    ax::Pid pid = 0;
};

// The accessibility thread of one listing, and its events.
struct Session {
    const ax::Ax& ax;
    Receiver<ax::Event>& events;
};

inline constexpr auto listing_limit = std::chrono::seconds(10);

// Lists every window once, hands the rows to `handler` (which may still send requests), then
// stops the thread, which carries out what was sent first. The error text of a failed step.
std::expected<void, std::string>
with_windows(const std::function<void(Session&, std::vector<Listed>)>& handler,
             const ax::BackendFactory& backend = ax::x11_backend);

// `pallwick permissions`, `monitors`, `windows` and the rescue without a window manager:
// the exit code.
int check_permissions();
int list_monitors();
int list_windows();
int rescue_offline();
// The rescue on given displays and accessibility backend.
int rescue_offline_on(std::span<const MonitorSpec> displays, const ax::BackendFactory& backend);

// Three lines a display; with `terminal`, names and ids are made safe to show there.
std::string monitors_text(std::span<const MonitorSpec> displays, bool terminal);
// "tile", "tile, opens maximized", "float" or "ignore (reason)".
std::string verdict_text(const WindowFacts& facts, std::span<const rules::Rule> rules);
// One row of `pallwick windows`, without its line end.
std::string window_line(const Listed& row, std::span<const rules::Rule> rules, bool terminal);

// What the offline rescue does with the listed windows.
struct RescuePlan {
    std::vector<ax::Request> requests;
    std::size_t parked = 0;
    std::size_t off_screen = 0;
    // For each parked record put back: its index in the parked list and the window's id.
    std::vector<std::pair<std::size_t, ax::WindowId>> restored;
};

// Parked windows back to their saved frames, and stranded ones centred in `target`, shrunk
// to fit.
RescuePlan plan_rescue(std::span<const Listed> rows, std::span<const Parked> parked,
                       std::span<const Rect> displays, Rect target);

// The parked records still to keep: all but those whose window reported its new frame.
std::vector<Parked> still_parked(std::span<const Parked> parked, const RescuePlan& plan,
                                 const std::set<ax::WindowId>& placed);

// `pallwick run`: the window manager in this process, its log on the terminal too.
int run_window_manager(bool terminal);

} // namespace pallwick::mac::cli
