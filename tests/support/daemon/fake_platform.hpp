// The window manager's platform seam and accessibility link as fakes: a clock that moves when
// told, a scripted pointer and button, a record of warps, activations, the focus told after a
// placement, timers, border-window calls and panels, and a recorder of the accessibility
// requests; plus a Daemon built on them.
#pragma once

#include "app/daemon/daemon.hpp"
#include "app/daemon/queue.hpp"
#include "tests/support/temp_files.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pallwick::testing {

class FakePlatform final : public mac::daemon::Platform {
  public:
    mac::daemon::Instant clock{};
    std::optional<Point> pointer_at;
    bool button = false;
    uint64_t modifiers = 0;
    std::optional<std::string> untrusted_reason; // none: trusted
    std::vector<MonitorSpec> displays;
    std::vector<Point> warps;
    int activations = 0;
    std::optional<WindowId> chosen;       // the last focus the placement told
    bool keyboard_on_nothing = false;     // so the focus told takes the keyboard
    bool window_server = false;           // as with no other window manager
    std::vector<WindowId> keyboard_given; // by the window server, at once
    // Running timers by id: interval and repeat flag.
    std::map<std::uintptr_t, std::pair<uint32_t, bool>> timers;
    // "show 94,424 812x612 width 6 radius 18 colour ae95c7 above 7", "create", "order out".
    std::vector<std::string> border_calls;
    std::vector<std::pair<Rect, int32_t>> panel_opens; // work area, main height
    int panel_closes = 0;
    std::size_t panel_pages = 1;              // what the reference panel reports
    std::optional<std::string> panel_refusal; // why it could not be shown
    // Hotkeys the system refuses, with its message; the system's own shortcuts; what is
    // registered now, by reference serial: (hotkey id, key).
    std::map<Hotkey, std::string> refused;
    std::vector<MacKey> shortcuts;
    std::map<uint64_t, std::pair<uint64_t, Hotkey>> registered;
    uint32_t drag_modifier = 0; // last set
    // The switcher's side of the panels: the catalogue and entries it answers with, a launch
    // refusal, and its calls in order: "open 0,0 800x600 main 600 normal current 7", "close",
    // "refresh 3" (windows handed over), "launch app-id".
    switcher::AppMap catalog;
    std::vector<switcher::Entry> switcher_entries;
    std::optional<std::string> launch_refusal;
    std::vector<std::string> switcher_calls;
    std::set<uint32_t> keys_down; // macOS key codes
    // The panels' other calls: "close shortcuts", "render page 2", "forward cmd+a",
    // "close switcher", "switcher input", "start catalog", "stop catalog".
    std::vector<std::string> panel_calls;
    bool recording = false;
    // What the switcher's panel answers to its next inputs, in order; none when used up.
    std::deque<std::optional<panel::PanelAction>> switcher_actions;
    int catalog_results = 0; // results the next drain takes
    // The catalogue: why it cannot start, every focused window handed over as a use (with its
    // stamp), the counts those make, and why handing them to the writer fails.
    std::optional<std::string> catalog_refusal;
    std::vector<switcher::Window> uses;
    switcher::UsageHistory usage;
    std::optional<std::string> usage_refusal;

    void advance(std::chrono::milliseconds by) { clock += by; }

    mac::daemon::Instant now() override { return clock; }
    std::optional<Point> pointer() override { return pointer_at; }
    bool left_button_down() override { return button; }
    bool key_down(uint32_t code) override { return keys_down.contains(code); }
    uint64_t modifier_flags() override { return modifiers; }
    void warp(Point to) override { warps.push_back(to); }
    void activate_self() override { ++activations; }
    bool focus_chosen(std::optional<WindowId> window) override {
        chosen = window;
        return window && std::exchange(keyboard_on_nothing, false);
    }
    bool give_keyboard(WindowId window) override {
        if (!window_server) return false;
        keyboard_given.push_back(window);
        return true;
    }
    bool serves_windows() override { return window_server; }
    std::optional<std::string> untrusted() override { return untrusted_reason; }
    std::vector<MonitorSpec> enumerate(const config::Bar*) override { return displays; }
    std::expected<void, std::string> register_hotkey(std::vector<mac::hotkeys::HotkeyRef>& refs,
                                                     uint64_t id, const Hotkey&) override;
    void unregister_hotkey(mac::hotkeys::HotkeyRef ref) override { registered.erase(ref.serial); }
    void set_drag_modifier(uint32_t modifiers) override { drag_modifier = modifiers; }
    std::vector<MacKey> system_shortcuts() override { return shortcuts; }
    void start_timer(std::uintptr_t id, uint32_t milliseconds, bool repeat) override {
        timers.insert_or_assign(id, std::pair{milliseconds, repeat});
    }
    void cancel_timer(std::uintptr_t id) override { timers.erase(id); }
    std::unique_ptr<mac::daemon::BorderWindow> create_border() override;
    mac::daemon::Panels& panels() override;

  private:
    std::unique_ptr<mac::daemon::Panels> panels_;
    uint64_t next_serial_ = 0;
};

// Keeps every request the daemon sends, in order.
class AxRecorder final : public mac::daemon::AxLink {
  public:
    std::vector<mac::ax::Request> requests;
    bool stopped = false;

    void send(mac::ax::Request request) override { requests.push_back(std::move(request)); }
    void stop(std::chrono::milliseconds) override { stopped = true; }

    // One line per request: "SetFrame 7 10,20 400x300", "Move 7 10,20", "Focus 7", ...
    std::vector<std::string> lines() const;
    // The lines since the last take, which forgets them.
    std::vector<std::string> take();
};

std::string request_text(const mac::ax::Request& request);

// What a test runs in place of the Daemon's own batch, repair or shutdown: each, when set,
// runs instead.
struct Scripted {
    std::function<void(mac::daemon::Daemon&, std::vector<mac::daemon::Event>&,
                       std::vector<mac::daemon::Reply>&)>
        handle_batch;
    std::function<void(mac::daemon::Daemon&)> repair;
    std::function<void(mac::daemon::Daemon&)> shutdown;
};

// A Daemon on the fakes, with its stores in a scratch folder and its channels' other ends.
struct DaemonRig {
    TempDir dir{"pallwick-daemon"};
    FakePlatform platform;
    AxRecorder* ax = nullptr; // owned by the daemon
    Sender<mac::ax::Event> ax_events;
    Sender<mac::ipc::Inbound> inbox;
    // Installed with the Daemon: what a test sets here runs in place of its own steps.
    std::shared_ptr<Scripted> scripted = std::make_shared<Scripted>();
    std::unique_ptr<mac::daemon::Daemon> owned;
    mac::daemon::Daemon* daemon = nullptr; // stays valid when `owned` moves into the cell

    explicit DaemonRig(config::Config config = {});
    // Puts the Daemon in the main thread's cell, its batches running `scripted`.
    void install();
    // Sets the displays on the daemon, the model (with `workspaces` each) and the platform.
    void set_displays(std::vector<MonitorSpec> specs, std::size_t workspaces = 3);
    // A described window: known with this frame and pid 100, resizable.
    void describe(WindowId id, Rect frame);
    // Described, then managed on monitor `monitor`'s active workspace.
    void manage(WindowId id, std::size_t monitor, bool floating = false,
                Rect frame = {0, 0, 400, 300});
    // The window's record; an empty one when the daemon keeps nothing of it.
    const mac::daemon::WindowRecord& record(WindowId id) const;
    // The windows whose records pass `has`, in order.
    std::vector<WindowId>
    with(const std::function<bool(const mac::daemon::WindowRecord&)>& has) const;
};

} // namespace pallwick::testing
