// The Daemon's construction and the batch handler: the events in order, then the end of the
// batch.
#include "app/client/logging.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/tick.hpp"
#include "app/daemon/timers.hpp"
#include "core/command.hpp"
#include "core/overloaded.hpp"

#include <utility>
#include <variant>

namespace pallwick::mac::daemon {

namespace {

// Adapts the concrete ax::Ax to the virtual AxLink the Daemon holds. It overrides `hold` and
// `release` too, because the base versions do nothing and requests sent between them would
// otherwise not be grouped.
class AxHandle final : public AxLink {
  public:
    explicit AxHandle(ax::Ax handle) : handle_(std::move(handle)) {}
    void send(ax::Request request) override { handle_.send(std::move(request)); }
    void stop(std::chrono::milliseconds timeout) override { handle_.stop(timeout); }
    void hold() override { handle_.hold(); }
    void release() override { handle_.release(); }

  private:
    ax::Ax handle_;
};

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// One call of the batch handler: the events in order, gathering what waits for the end.
struct BatchRun {
    Daemon& d;
    std::vector<Reply>& replies;
    // Both flags gather over the whole batch: a handler may raise them but must not lower what an
    // earlier event raised. handle_batch acts on them once, after the last event.
    bool place = false;
    bool switcher_stale = false;

    void on(const Event::Hotkey& e) {
        // Releases and the panel's Esc: the reference panel's business only.
        if (e.released || e.id == panel_escape_id) {
            d.shortcut_panel.on_key(e.id, e.released);
            return;
        }
        // Ids count from 1, so id 3 is bindings[2]. Id 0 has no binding, and subtracting 1 from it
        // would wrap round to a huge index.
        if (e.id == 0) return;
        const std::size_t p = e.id - 1;
        const auto& bindings = d.config.bindings;
        // While the switcher records a key, a press that is already bound reaches us as a hotkey.
        // It is passed on as the key being recorded, and its command does not run.
        if (d.switcher.shown() && d.platform.panels().switcher_recording()) {
            if (p < bindings.size())
                d.platform.panels().forward_hotkey_to_switcher(bindings[p].hotkey);
            return;
        }
        const auto found = d.bound.commands.find(e.id);
        if (found == d.bound.commands.end()) return;
        // Copied out of the map, so the command outlives a new registration of the hotkeys, which
        // clears `bound.commands`.
        const Command command = found->second;
        std::expected<void, std::string> outcome;
        if (p < bindings.size() && command.kind() == CommandKind::shortcuts) {
            const uint64_t mods = bindings[p].hotkey.modifiers;
            // From a hotkey the reference panel opens with the id and modifiers being held, which
            // the general `run` path has no way to pass on.
            outcome = d.show_shortcuts(ShortcutAsk{ShortcutAsk::Held{e.id, mods}});
        } else if (auto ran = d.run(command); !ran) {
            outcome = std::unexpected(std::move(ran.error()));
        }
        // A failure goes to the log, and to the switcher too for commands whose row says so.
        // Either way the batch still ends with a placement.
        if (!outcome) {
            log()->info("{}: {}", command.to_string(), outcome.error());
            if (command::row(command.kind()).facts.shows_in_switcher)
                d.switcher.warn(outcome.error());
        }
        place = true;
    }

    // The handler stands before `|| place` on purpose: the other way round, a flag already set
    // would short-circuit and the timer would be skipped.
    void on(const Event::Timer& e) { place = on_timer_event(d, e.id) || place; }

    void on(const Event::ShortcutsPage& e) {
        d.shortcut_panel.turn(e.input, d.config, d.bound.problem_keys);
    }

    void on(const Event::Switcher& e) {
        // Input that comes to no action ends here, without asking for a placement.
        const auto action = d.platform.panels().switcher_input(e.input);
        if (!action) return;
        const auto text = std::visit(
            Overloaded{
                [&](const panel::PanelAction::Activate& a) {
                    return d.activate_app(a.app, a.window, false, d.focus.asked());
                },
                [&](const panel::PanelAction::BindApp& a) { return d.bind_app(a.app, a.key); },
                [&](const panel::PanelAction::SetActivationKey& a) { return d.on_switcher(a.key); },
                [&](const panel::PanelAction::Option& a) {
                    return d.switcher_option(a.field, a.value);
                },
                [&](const panel::PanelAction::Close&) {
                    // A panel that lost the keyboard to another window leaves it there.
                    d.close_switcher(
                        !std::holds_alternative<SwitcherInput::Resigned>(e.input.value));
                    return std::expected<void, std::string>{};
                }},
            action->value);
        if (!text) d.switcher.warn(text.error());
        place = true;
    }

    // The displays are not read here: both panels close, the retries start again from 3 and the
    // timer brings the first read.
    void on(const Event::ScreensChanged&) {
        d.shortcut_panel.close();
        d.close_switcher(true);
        d.session.counters.screen_retries = 3;
        d.platform.start_timer(timer_id::screens, screens_first_ms, false);
    }

    void on(const Event::AppsChanged&) {
        d.ax->send(ax::Request{ax::Request::Refresh{false}});
        d.session.counters.app_refreshes = 3;
    }

    // Parked windows are brought back first; once `power_off_at` is set, `apply` places nothing
    // more.
    void on(const Event::PowerOff&) {
        d.placer.unpark_all();
        d.session.power_off_at = d.platform.now();
    }

    void on(const Event::Quit&) { d.session.quit = true; }

    // The order matters: window reports come first so that what follows sees current records, and
    // a finished save is taken before the inbox so that a command in this same batch can start the
    // next one.
    void on(const Event::EndOfBatch&) {
        take_ax_events();
        // `drain_catalog_events` comes first in the condition so that its events are taken off
        // even while the switcher is hidden.
        if (d.platform.panels().drain_catalog_events() && d.switcher.shown()) d.refresh_switcher();
        // take_config_results returns nothing, so the save flag going from true to false is what
        // shows that a result arrived and that the plan may have changed.
        const bool was_saving = d.writer.saving();
        d.take_config_results(replies);
        if (was_saving && !d.writer.saving()) place = true;
        take_inbox();
    }

    void take_ax_events() {
        while (auto event = d.windows.events.try_recv()) {
            // Read before the event is moved from below. Windows described or gone make the
            // switcher's list stale; the refresh waits for handle_batch, so ten reports cost one
            // refresh.
            const bool described = std::holds_alternative<ax::Event::Described>(event->value) ||
                                   std::holds_alternative<ax::Event::Gone>(event->value);
            switcher_stale = switcher_stale || described;
            place = d.windows.on_event(std::move(*event)) || place;
        }
    }

    void take_inbox() {
        while (auto message = d.inbox.try_recv()) {
            std::visit(Overloaded{[&](ipc::Inbound::Subscribe& s) { subscribe(std::move(s.slot)); },
                                  [&](ipc::Inbound::Command& c) { command(std::move(c)); }},
                       message->value);
        }
    }

    void subscribe(std::shared_ptr<slot::Slot> slot) {
        d.subscriptions.add(std::move(slot));
        // Asks for `apply`, which also publishes the state, even if nothing else in the batch
        // changed.
        place = true;
    }

    void command(ipc::Inbound::Command message) {
        const auto& facts = command::row(message.command.kind()).facts;
        Outcome outcome = d.run(message.command);
        if (!facts.placement_free) place = true;
        // The command succeeded but its write is still running, so the answer is held and
        // take_config_result sends it with the write's own outcome. A failed command is answered
        // with this batch.
        if (outcome && d.writer.saving() && facts.waits_for_writer) {
            d.writer.hold(std::move(message.reply));
            return;
        }
        replies.push_back(Reply{std::move(message.reply), std::move(outcome)});
    }
};

} // namespace

std::unique_ptr<AxLink> link(ax::Ax handle) {
    return std::make_unique<AxHandle>(std::move(handle));
}

// Members are initialised in the order daemon.hpp declares them: `config` is filled before `model`
// reads it, while `placer` is handed `windows` before that is constructed, so Placer's constructor
// must not use it yet.
Daemon::Daemon(Setup setup)
    : platform(*setup.platform), ax(std::move(setup.ax)), inbox(std::move(setup.inbox)),
      config(std::move(setup.config)), model(config),
      placer({platform, ax, model, config, windows, focus, drag}, setup.data_dir),
      windows({platform, model, config, placer, focus, drag, switcher},
              std::move(setup.ax_events)) {
    session.update = std::move(setup.update);
}

// Runs every event through the matching `on` overload, then refreshes the switcher and applies the
// plan at most once each, however many events asked for it.
void Daemon::handle_batch(std::vector<Event>& events, std::vector<Reply>& replies) {
    BatchRun batch{*this, replies};
    for (const Event& event : events)
        std::visit([&](const auto& e) { batch.on(e); }, event.value);
    if (batch.switcher_stale && switcher.shown()) refresh_switcher();
    if (batch.place) apply();
}

} // namespace pallwick::mac::daemon
