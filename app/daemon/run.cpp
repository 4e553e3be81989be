#include "app/daemon/run.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/daemon/listing.hpp"
#include "app/daemon/queue.hpp"
#include "app/daemon/timers.hpp"
#include "app/services/apps.hpp"
#include "app/services/hotkeys.hpp"
#include "app/services/monitors.hpp"
#include "app/services/runloop.hpp"
#include "app/services/signals.hpp"
#include "app/update/updater_check.hpp"
#include "core/config.hpp"
#include "core/version.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

constexpr uint32_t tick_interval_ms = 1000;

struct Observers {
    std::optional<monitors::ScreenObserver> screens;
    std::optional<apps::AppsObserver> applications;
};

// The notices the window manager follows for the rest of the process. The handles are never
// dropped: at exit the X connection they would stop them on may already be gone.
void observe_notifications() {
    static Observers& observers = *std::make_unique<Observers>().release();
    observers.screens =
        monitors::ScreenObserver::start([] { post(Event{Event::ScreensChanged{}}); });
    observers.applications = apps::AppsObserver::start([] { post(Event{Event::AppsChanged{}}); });
    if (!observers.screens || !observers.applications)
        log()->warn("couldn't watch the displays and applications");
}

// The wake-up source leaves the run loop again when start-up stops after it was added.
class WakeSource {
  public:
    explicit WakeSource(runloop::Source source) : source_(std::move(source)) {}
    WakeSource(const WakeSource&) = delete;
    WakeSource& operator=(const WakeSource&) = delete;
    ~WakeSource() {
        if (!kept_) source_.invalidate();
    }
    void keep() { kept_ = true; }

  private:
    runloop::Source source_;
    bool kept_ = false;
};

// Unless the log is shown on this terminal already, standard error gets what the log does, for a
// session keeps it (~/.xsession-errors) where no log is read.
void tell_session(bool terminal, const std::string& reason) {
    if (!terminal) std::fprintf(stderr, "%s\n", reason.c_str());
}

int stop_starting(bool terminal, int code, const std::string& reason) {
    log()->error("{}", reason);
    tell_session(terminal, reason);
    return code;
}

} // namespace

void notice_wake() {
    post(Event{Event::ScreensChanged{}});
}

void notice_power_off() {
    post(Event{Event::PowerOff{}});
}

int run(bool terminal, BadConfig bad_config) {
    const logging::Guard logs = logging::init(terminal, "pallwick");

    if (!runloop::is_main_thread())
        return stop_starting(terminal, 1, "the window manager must run on the main thread");

    // Held until the process ends: run never returns once the loop runs.
    const auto lock = paths::FileLock::acquire(paths::lock_file(), false);
    if (!lock) return stop_starting(terminal, 1, fmt::format("not starting: {}", lock.error()));
    if (!*lock) return stop_starting(terminal, 2, "pallwick is already running");
    // Only the lock's holder may take what a writer killed mid-write left behind.
    paths::remove_stale_temporaries();

    auto config = paths::load_config();
    std::optional<std::string> config_problem;
    if (!config) {
        if (bad_config == BadConfig::stop)
            return stop_starting(terminal, 1, fmt::format("not starting: {}", config.error()));
        config_problem =
            fmt::format("config not loaded, running on the built-in default: {}", config.error());
        log()->warn("{}", *config_problem);
        tell_session(terminal, *config_problem);
        config = config::Config::default_config();
    }
    log()->info("pallwick {} starting, config {}", version, paths::config_file().string());

    // Lives as long as the process, like the Daemon that refers to it.
    const std::unique_ptr<Platform> platform = x11_platform();
    // X has no permission prompt to show: being able to open the display is the permission.
    if (const auto reason = platform->untrusted())
        log()->warn("pallwick isn't allowed to control windows yet: {}", *reason);

    if (auto watching = signals::watch(note_signal); !watching)
        log()->error("{}; a signal will stop pallwick without putting windows back",
                     watching.error());

    // An X client has no Dock icon or menu bar to give up.

    const runloop::RunLoop loop = runloop::RunLoop::current();
    auto source = runloop::Source::add(loop, perform);
    if (!source) return stop_starting(terminal, 1, "couldn't set up the run loop");
    WakeSource wake_source(*source);
    set_wake_target(loop, *source);

    auto [ax_sender, ax_events] = make_channel<ax::Event>();
    auto accessibility = ax::Ax::spawn(std::move(ax_sender), wake);
    if (!accessibility) return stop_starting(terminal, 1, accessibility.error());

    auto [inbox_sender, inbox] = make_channel<ipc::Inbound>();
    if (auto served = ipc::serve(std::move(inbox_sender), wake); !served)
        return stop_starting(terminal, 1,
                             fmt::format("couldn't start the command socket: {}", served.error()));

    // The catalogue reads the saved usage while the open windows are listed. Should start-up
    // end early from here on, dropping the platform stops it after its last write.
    auto catalog = platform->panels().start_catalog();
    const auto update = std::make_shared<updater::AvailableUpdate>();
    // The model, the writers' channel, the window maps and the stores come with the Daemon.
    auto daemon = std::make_unique<Daemon>(Setup{
        .config = std::move(*config),
        .platform = platform.get(),
        .ax = link(std::move(*accessibility)),
        .ax_events = std::move(ax_events),
        .inbox = std::move(inbox),
        .data_dir = paths::data_dir(),
        .update = update,
    });
    daemon->session.config_stamp = paths::config_stamp();
    daemon->session.config_problem = std::move(config_problem);
    // Listed among the problems, so `pallwick status` says why the switcher can't launch.
    if (!catalog) daemon->switcher.warn(std::move(catalog.error()));

    hotkeys::set_hotkey_sink(post_hotkey);
    daemon->register_hotkeys();
    daemon->refresh_monitors();
    observe_notifications();

    daemon->ax->send(ax::Request{ax::Request::Refresh{.rescan = true}});
    daemon->ax->send(ax::Request{ax::Request::Sync{.token = listing_token}});
    daemon->restore(list_open_windows(daemon->windows.events, Clock::now() + listing_limit));

    platform->start_timer(timer_id::tick, tick_interval_ms, true);
    daemon->apply();
    daemon->session.bar_problem = daemon->session.bar.emplace().check();
    updater::spawn(update, wake);

    log()->info("managing {} windows on {} monitors", daemon->model.window_ids().size(),
                daemon->placer.monitors.size());
    install(std::move(daemon));
    wake_source.keep();
    // Whatever was queued during start-up, a signal included, makes up the first batch.
    wake();
    loop.run();
}

} // namespace pallwick::mac::daemon
