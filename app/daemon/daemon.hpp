// The window manager's state, owned by the main thread: the model and configuration, the
// accessibility link, the per-window records, the socket's inbox and subscribers, the stores,
// hotkeys, panels, the focus border, counters and batch statistics; and the operations that
// place windows, follow drags and publish the state.
//
// The handlers are free functions in the daemon's own files (router.cpp's commands, batch.cpp's
// events, windows.cpp's accessibility events, tick.cpp's timers), so what they reach is public:
// - the model: config, model, monitors, config_stamp, reload;
// - the system: platform, ax, ax_events, inbox, and the status bar (bar, bar_problem);
// - the windows: the per-window records (windows and the maps over it), manage, forget,
//   not_answering, focus_reports;
// - the members with their own narrow interface: focus, drag, switcher, shortcut_panel,
//   writer, subscriptions, bound (the hotkeys), counters, batch_stats;
// - placement: apply, park_spot, restore_frame, repark, stranded, off_screen,
//   display_frames, home_area, border_on, on_frame, on_release;
// - what commands and events come to: run, activate_app, open_switcher,
//   close_switcher, refresh_switcher, switcher_context, switcher_window, show_shortcuts,
//   state_view, the configuration edits, unpark_all, power_off_at and quit.
// run.cpp builds it, restores what the last run left, registers the hotkeys and installs
// handle_batch, repair and shutdown as its steps. Tests reach it through tests/support/daemon's
// fakes; config_problem, the stores (parked, layout), update, border, place and update_border
// are public only for them.
#pragma once

#include "app/ax/ax.hpp"
#include "app/client/channel.hpp"
#include "app/client/ipc.hpp"
#include "app/client/store.hpp"
#include "app/daemon/border.hpp"
#include "app/daemon/config_writers.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/event.hpp"
#include "app/daemon/focus.hpp"
#include "app/daemon/platform.hpp"
#include "app/daemon/records.hpp"
#include "app/daemon/shortcut_panel.hpp"
#include "app/daemon/subscriptions.hpp"
#include "app/daemon/supervise.hpp"
#include "app/daemon/switcher_state.hpp"
#include "app/services/hotkeys.hpp"
#include "app/update/updater.hpp"
#include "core/config.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/protocol.hpp"
#include "core/switcher.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pallwick::mac::daemon {

// The accessibility thread as the window manager reaches it; tests record instead.
class AxLink {
  public:
    virtual ~AxLink() = default;
    // Dropped silently when the thread has ended.
    virtual void send(ax::Request request) = 0;
    virtual void stop(std::chrono::milliseconds timeout) = 0;
    // What is sent from `hold` to `release` reaches the thread together.
    virtual void hold() {}
    virtual void release() {}
};

std::unique_ptr<AxLink> link(ax::Ax handle);

// What a command comes to: data or nothing on success, a text on failure.
using Outcome = std::expected<std::optional<json::Value>, std::string>;

// One command's answer, sent after its batch.
struct Reply {
    ipc::Answer answer;
    Outcome result;
};

struct BatchStats {
    uint64_t batches = 0;
    uint64_t slow = 0; // over 50 ms
    Clock::duration total{};
    Clock::duration slowest{};
};

// The key bindings as registered: each hotkey id's command, the registrations to free, and what
// could not be bound (the texts listed among the problems, the keys the panels mark).
struct BoundKeys {
    std::unordered_map<uint32_t, Command> commands; // ids are the bindings' positions from 1
    std::vector<hotkeys::HotkeyRef> refs;
    std::vector<std::string> problems;
    std::vector<Hotkey> problem_keys;

    // Frees every registration; the commands stay.
    void release(Platform& platform);
};

// The tick's count, and the reads still owed after the displays or the applications changed.
struct TickCounters {
    uint64_t ticks = 0;
    uint32_t screen_retries = 0;
    uint32_t app_refreshes = 0;
};

// The answer when no application has the id asked for.
inline constexpr std::string_view app_not_found =
    "Application not found; `pallwick apps` lists the ids";

// What start-up hands the Daemon.
struct Setup {
    config::Config config;
    Platform* platform = nullptr; // outlives the Daemon
    std::unique_ptr<AxLink> ax;
    Receiver<ax::Event> ax_events;
    Receiver<ipc::Inbound> inbox;
    std::filesystem::path data_dir; // holds parked.json and layout.json
    std::shared_ptr<updater::AvailableUpdate> update;
};

class Daemon {
  public:
    explicit Daemon(Setup setup);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // --- model ---
    config::Config config;
    Model model;
    std::optional<std::filesystem::file_time_type> config_stamp;
    std::optional<std::string> config_problem;
    std::vector<MonitorSpec> monitors;

    // --- system ---
    Platform& platform;
    std::unique_ptr<AxLink> ax;
    Receiver<ax::Event> ax_events;

    // --- one record per window (records.hpp); each field reads as a map or set of its own ---
    WindowTable windows;
    RecordMap<&WindowRecord::known> known{windows};
    RecordMap<&WindowRecord::away> away{windows};
    RecordMap<&Placement::applied> applied{windows};
    RecordMap<&Placement::settled> settled{windows};
    RecordSet<&Placement::maximized> maximized{windows};
    RecordSet<&Placement::open_maximized> open_maximized{windows};
    RecordMap<&WindowRecord::unparking> unparking{windows};
    RecordMap<&Placement::retry> retries{windows};
    RecordSet<&Placement::hidden_new> hidden_new{windows};
    RecordSet<&Placement::verify> verify_queue{windows};
    RecordMap<&Placement::min_size_tries> min_size_tries{windows};
    RecordSet<&WindowRecord::unmanaged_logged> unmanaged_logged{windows};
    RecordMap<&WindowRecord::layout_home> layout_homes{windows};
    RecordMap<&WindowRecord::focus_order> focus_order{windows};
    RecordSet<&Placement::settling> new_windows{windows};
    RecordSet<&Placement::drifted> drifted{windows};
    Focus focus;
    Drag drag{platform};
    std::unordered_map<uint32_t, std::pair<std::string, Instant>> not_answering;

    // --- socket ---
    Receiver<ipc::Inbound> inbox;
    Subscriptions subscriptions;

    // --- configuration edits (config_writers.cpp) ---
    ConfigWriter writer;

    // --- stores ---
    Store<Parked> parked;
    Store<Assignment> layout;

    // --- hotkeys (bindings.cpp) ---
    BoundKeys bound;

    // --- panels ---
    SwitcherState switcher{platform};
    ShortcutPanel shortcut_panel{platform};

    // --- focus border ---
    std::optional<FocusBorder> border;

    // --- status bar ---
    std::optional<supervise::Supervisor> bar;
    std::optional<std::string> bar_problem;

    // --- update, power-off, counters ---
    std::shared_ptr<updater::AvailableUpdate> update;
    std::optional<Instant> power_off_at; // the session is ending
    TickCounters counters;

    BatchStats batch_stats;
    bool quit = false;

    // --- the batch (batch.cpp) and the periodic tick (tick.cpp) ---
    void handle_batch(std::vector<Event>& events, std::vector<Reply>& replies);

    // --- accessibility events and managing windows (windows.cpp) ---
    // True when a placement must follow.
    bool on_ax_event(ax::Event event);
    // True when the window was added to the model.
    bool manage(WindowId id);
    // Ends the window's placement record and takes it from the model; true when the model
    // changed. What was heard of the window stays until it is gone.
    bool forget(WindowId id);

    // --- displays (displays.cpp) ---
    void refresh_monitors();

    // --- hotkeys (bindings.cpp) ---
    void register_hotkeys();

    // --- putting back what the last run left (restore.cpp) ---
    // `listed`: the events gathered while start-up listed the open windows.
    void restore(std::vector<ax::Event> listed);

    // --- shutdown (shutdown.cpp) ---
    void unpark_all();
    void shutdown();
    void repair();

    // --- commands (router.cpp) ---
    Outcome run(const Command& command);

    // --- configuration reload and edits (config_writers.cpp) ---
    std::expected<void, std::string> reload();
    // Each starts a writer (success) or fails at once with the text.
    std::expected<void, std::string> bind_app(const std::string& id, std::optional<Hotkey> key);
    std::expected<void, std::string> switcher_option(const std::string& field,
                                                     const std::string& value);
    std::expected<void, std::string> on_switcher(std::optional<Hotkey> key);
    // The writers' results waiting at the end of a batch; held replies go to `replies`.
    void take_config_results(std::vector<Reply>& replies);

    // --- the switcher and application shortcuts (switching.cpp) ---
    // The display the switcher serves, with that display's shown workspace.
    struct SwitcherContext {
        std::size_t monitor = 0;
        std::optional<std::size_t> workspace; // none when `monitor` names no display
    };
    uint64_t focus_reports = 0; // the last place given
    SwitcherContext switcher_context() const;
    // None when the window is not known or the switcher may not list it.
    std::optional<switcher::Window> switcher_window(WindowId id,
                                                    const SwitcherContext& context) const;
    void refresh_switcher();
    std::expected<void, std::string> open_switcher(bool settings);
    // Orders the panel out, ending a recording. `give_back`: nothing was chosen, so the
    // keyboard returns to the window that had it before, or to the one under the pointer.
    void close_switcher(bool give_back);
    std::expected<void, std::string> activate_app(const std::string& id,
                                                  std::optional<WindowId> chosen, bool as_shortcut,
                                                  std::optional<WindowId> current);

    // --- placement (place.cpp) ---
    void apply();
    // A move to a parking spot is held until apply() has the window's record on file.
    void place(WindowId id, const Target& target);
    std::optional<Point> park_spot(WindowId id, int32_t width) const;
    Rect restore_frame(Rect saved, WindowId id) const;
    void repark(WindowId id);

    // --- state (state.cpp) ---
    StateView state_view() const;

    // --- drags (drag.cpp) ---
    bool on_frame(WindowId id, Rect frame);
    // The drop at the end of a drag; true when a placement is to follow.
    bool on_release(const Drag::Release& release);

    // --- border (border.cpp) ---
    void update_border(const Plan& plan);
    std::expected<void, std::string> show_shortcuts(const ShortcutAsk& how);

    // The frames of the displays as last read.
    std::vector<Rect> display_frames() const;
    // In a parking corner or off every display; never while no display is known.
    bool off_screen(Rect frame) const;
    // True when the window's last known frame is off screen: in a corner or off every display.
    bool stranded(WindowId id) const;
    // The work area of the window's display: its monitor, else where the last run had it, else
    // the primary display; none without displays.
    std::optional<Rect> home_area(WindowId id) const;
    bool border_on() const;

  private:
    std::filesystem::path data_dir; // holds parked.json and layout.json
    // Moves to parking spots, held by place() until the windows' records are on file.
    std::vector<ax::Request> parking;

    std::optional<switcher::App> find_app(const std::string& id) const;
    // The system's main display (frame at the origin) and the primary one (marked, else first).
    const MonitorSpec* main_display() const;
    const MonitorSpec* primary_display() const;
    // The model's monitor holding the window, when it is still connected.
    const Monitor* monitor_of(WindowId id) const;

    void take_config_result(WriteResult written, std::vector<Reply>& replies);
    void apply_focus(const Plan& plan);
    void drop_unplanned(const Plan& plan);
    void save_parked();
    void save_stores();
    void send_parking();
    void publish();
    void send(ax::Request request) { ax->send(std::move(request)); }
};

// `exec`: runs the text with /bin/sh on its own thread and never waits for it.
void exec(const std::string& command_line);

} // namespace pallwick::mac::daemon
