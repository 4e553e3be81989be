// The windows part of the window manager: one record per window from its first report to its
// end, the accessibility thread's reports that fill them, managing a window (the rules, its
// home, the model) and forgetting it, frames and drags judged against what was placed, and
// each window as the switcher lists it.
#pragma once

#include "app/ax/ax.hpp"
#include "app/client/channel.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/platform.hpp"
#include "app/daemon/records.hpp"
#include "core/config.hpp"
#include "core/model.hpp"
#include "core/switcher.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

class Focus;
class Placer;
class SwitcherState;

// The display the switcher serves, with that display's shown workspace.
struct SwitcherContext {
    std::size_t monitor = 0;
    std::optional<std::size_t> workspace; // none when `monitor` names no display
};

// An application that stopped answering, by pid: its name and since when.
using NotAnswering = std::unordered_map<uint32_t, std::pair<std::string, Instant>>;

class Windows {
  public:
    // The parts it works with are the Daemon's, which outlive it.
    struct Parts {
        Platform& platform;
        Model& model;
        const config::Config& config;
        Placer& placer;
        Focus& focus;
        Drag& drag;
        SwitcherState& switcher;
    };

    Windows(Parts parts, Receiver<ax::Event> events);
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // --- the records: one per window the manager keeps anything of, never an empty one ---
    // Null when nothing is kept of the window.
    const WindowRecord* find(WindowId id) const;
    WindowRecord* find(WindowId id);
    // The window's last description; null when there is none.
    const Known* known(WindowId id) const;
    // The record, made when the window has none. Making one while looping over the table
    // invalidates the loop: collect first, then write.
    WindowRecord& record(WindowId id);
    // Drops the window's record when nothing is left in it.
    void prune(WindowId id);
    // `change(record)` on the window's record when it has one, which goes if left empty.
    template <class F> void edit(WindowId id, F&& change) {
        const auto at = table_.find(id);
        if (at == table_.end()) return;
        change(at->second);
        if (at->second.empty()) table_.erase(at);
    }
    // `change(id, record)` on every record; those left empty go.
    template <class F> void edit_all(F&& change) {
        for (auto at = table_.begin(); at != table_.end();) {
            change(std::as_const(at->first), at->second);
            at = at->second.empty() ? table_.erase(at) : std::next(at);
        }
    }
    WindowTable::const_iterator begin() const { return table_.begin(); }
    WindowTable::const_iterator end() const { return table_.end(); }
    std::size_t size() const { return table_.size(); }

    // --- the accessibility thread's reports ---
    Receiver<ax::Event> events;
    NotAnswering not_answering;

    // True when a placement must follow.
    bool on_event(ax::Event event);
    // True when the window was added to the model.
    bool manage(WindowId id);
    // Ends the window's placement record and takes it from the model; true when the model
    // changed. What was heard of the window stays until it is gone.
    bool forget(WindowId id);
    // A frame reported, judged against what was placed (drag.cpp); true when a placement or
    // the border must follow.
    bool on_frame(WindowId id, Rect frame);
    // The drop at the end of a drag; true when a placement is to follow.
    bool on_release(const Drag::Release& release);

    // --- full-screen windows, out of the model as in a Space of their own (full_screen.cpp) ---
    // The window you are in: a full-screen window on the focused display's shown workspace,
    // which focuses no window of its own. None under another window manager.
    std::optional<WindowId> full_screen_focus() const;

    // --- the windows as the switcher lists them (switching.cpp) ---
    SwitcherContext switcher_context() const;
    // None when the window is not known or the switcher may not list it.
    std::optional<switcher::Window> switcher_window(WindowId id,
                                                    const SwitcherContext& context) const;
    // Every window the switcher may list, served for the current context.
    std::vector<switcher::Window> switcher_windows() const;

  private:
    bool on_described(const ax::Event::Described& e);
    bool on_gone(WindowId id);
    bool on_placed(const ax::Event::Placed& e);
    bool on_verified(const ax::Event::Verified& e);
    bool on_focused(std::optional<WindowId> window);
    bool on_busy(const ax::Event::Busy& e);
    void note_focus(WindowId id, const SwitcherContext& context);
    // Out of the model in full screen, its place kept at `home`.
    void hold_full_screen(WindowId id, Home home, bool floating);
    // Described out of full screen, or minimised in it: it is held no more. True when the
    // model's focus changed.
    bool leave_full_screen(WindowRecord& record, const WindowFacts& facts);
    // A full-screen window with the keyboard becomes the window you are in: its workspace,
    // shown, focuses none of its own until it leaves. True when the model changed.
    bool enter_full_screen(WindowId id);
    // Closed, minimised or back in the tiling, it leaves its workspace's focus to the window
    // that had it, else to the first one; true when the model changed.
    bool focus_behind(const WindowRecord& record);

    Parts parts_;
    WindowTable table_;
    uint64_t focus_reports_ = 0; // the last place in the focus order given
};

// The focus border is drawn: turned on and wide enough to see.
bool border_on(const config::Config& config);
// The window says it is in full screen, and is not minimised.
bool full_screen(const WindowFacts& facts);
// Held out of the model in full screen with its place kept, neither minimised nor closed.
bool in_full_screen(const WindowRecord& record);
// The rules' verdict with full screen set aside: a window in it is managed as it would be out
// of it.
Verdict full_screen_aside(const WindowFacts& facts, std::span<const rules::Rule> rules);
// Where a window held in full screen belongs: its home's display and workspace, or, while that
// display is absent, the main display's workspace of the same number, where the model puts a
// gone display's windows. None without displays.
std::optional<Place> full_screen_place(const Model& model, const Home& home);

} // namespace pallwick::mac::daemon
