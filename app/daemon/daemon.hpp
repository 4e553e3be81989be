// The window manager's state, owned by the main thread, as a few parts beside the model and
// the configuration:
// - the system: platform, the accessibility link (ax) and the socket's inbox;
// - windows (windows.hpp): the per-window records, the accessibility thread's reports,
//   managing and forgetting windows;
// - placer (place.hpp): the displays, placing the plan, parking, the border and the stores;
// - the members with their own narrow interface: focus, drag, switcher, shortcut_panel,
//   bound (the hotkeys), writer (configuration edits) and subscriptions;
// - session: the configuration file's stamp and problem, the status bar, the update waiting,
//   power-off, counters, batch statistics and the quit flag.
// The handlers are free functions in the daemon's own files (router.cpp's commands, batch.cpp's
// events, tick.cpp's timers): their tables hand each the Daemon, and the work below them takes
// the parts it uses. What spans the parts stays here:
// the batch, apply (placing, then publishing the state), run, the switcher and application
// shortcuts, the configuration reload and edits, start-up's restore, shutdown and repair.
// run.cpp builds it, restores what the last run left, registers the hotkeys and installs
// handle_batch, repair and shutdown as its steps. Tests reach it through tests/support/daemon's
// fakes.
#pragma once

#include "app/ax/ax.hpp"
#include "app/client/available_update.hpp"
#include "app/client/channel.hpp"
#include "app/client/ipc.hpp"
#include "app/daemon/config_writers.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/event.hpp"
#include "app/daemon/focus.hpp"
#include "app/daemon/place.hpp"
#include "app/daemon/platform.hpp"
#include "app/daemon/shortcut_panel.hpp"
#include "app/daemon/subscriptions.hpp"
#include "app/daemon/supervise.hpp"
#include "app/daemon/switcher_state.hpp"
#include "app/daemon/windows.hpp"
#include "app/services/hotkeys.hpp"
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

// What the process keeps beside the windows.
struct Session {
    std::optional<std::filesystem::file_time_type> config_stamp;
    std::optional<std::string> config_problem;
    std::optional<supervise::Supervisor> bar;
    std::optional<std::string> bar_problem;
    std::shared_ptr<updater::AvailableUpdate> update;
    std::optional<Instant> power_off_at; // the session is ending: nothing is placed
    TickCounters counters;
    BatchStats batch_stats;
    bool quit = false;
};

class Daemon {
  public:
    explicit Daemon(Setup setup);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // --- the system ---
    Platform& platform;
    std::unique_ptr<AxLink> ax;
    Receiver<ipc::Inbound> inbox;

    // --- the model ---
    config::Config config;
    Model model;

    // --- the parts ---
    Focus focus;
    Drag drag{platform};
    SwitcherState switcher{platform};
    ShortcutPanel shortcut_panel{platform};
    Placer placer;
    Windows windows;
    BoundKeys bound;     // bindings.cpp
    ConfigWriter writer; // config_writers.cpp
    Subscriptions subscriptions;
    Session session;

    // --- the batch (batch.cpp) ---
    void handle_batch(std::vector<Event>& events, std::vector<Reply>& replies);
    // Places the plan and publishes the state; nothing while the session ends (place.cpp).
    void apply();

    // --- displays (displays.cpp) ---
    // The placer reads the displays; the keyboard then follows the model's focus.
    void refresh_monitors();

    // --- hotkeys (bindings.cpp) ---
    void register_hotkeys();

    // --- putting back what the last run left (restore.cpp) ---
    // `listed`: the events gathered while start-up listed the open windows.
    void restore(std::vector<ax::Event> listed);

    // --- shutdown (shutdown.cpp) ---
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
    void refresh_switcher();
    std::expected<void, std::string> open_switcher(bool settings);
    // Orders the panel out, ending a recording. `give_back`: nothing was chosen, so the
    // keyboard returns to the window that had it before, or to the one under the pointer.
    void close_switcher(bool give_back);
    std::expected<void, std::string> activate_app(const std::string& id,
                                                  std::optional<WindowId> chosen, bool as_shortcut,
                                                  std::optional<WindowId> current);

    // --- state (state.cpp) ---
    StateView state_view() const;

    // --- the key-binding reference panel (border.cpp) ---
    std::expected<void, std::string> show_shortcuts(const ShortcutAsk& how);

  private:
    std::optional<switcher::App> find_app(const std::string& id) const;
    void take_config_result(WriteResult written, std::vector<Reply>& replies);
    void publish();
};

// `exec`: runs the text with /bin/sh on its own thread and never waits for it.
void exec(const std::string& command_line);

} // namespace pallwick::mac::daemon
