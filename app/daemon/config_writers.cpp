// The configuration writers, and the reload that follows a save or a change of the file.
#include "app/daemon/config_writers.hpp"

#include "app/client/config_write.hpp"
#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/queue.hpp"
#include "core/config_edit.hpp"
#include "core/overloaded.hpp"

#include <fmt/format.h>
#include <string_view>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

constexpr std::string_view save_in_progress =
    "A settings save is in progress; try again when it finishes";
constexpr std::string_view activation_command = "switcher";

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// Leaves no key opening the switcher.
config_edit::Result<std::string> clear_activation(std::string_view text) {
    auto current = config_edit::read_bindings(text);
    if (!current) return std::unexpected(std::move(current.error()));
    // Drops every binding of the switcher command, however many there are, and writes the others
    // back.
    std::erase_if(*current,
                  [](const auto& shortcut) { return shortcut.command == activation_command; });
    return config_edit::write_bindings(text, *current);
}

// Turns the file's text into the edited text, without touching the file or the Daemon's state, so
// it can run on the writer thread.
config_edit::Result<std::string> apply_edit(std::string_view text, const ConfigEdit& edit) {
    return std::visit(Overloaded{
                          [&](const ConfigEdit::Maximize& e) {
                              return config_edit::app_maximize(text, e.window, e.maximize);
                          },
                          [&](const ConfigEdit::BindApp& e) {
                              return config_edit::assign_app(text, e.id, e.app, e.key);
                          },
                          [&](const ConfigEdit::SwitcherOption& e) {
                              return config_edit::switcher_option(text, e.field, e.value);
                          },
                          [&](const ConfigEdit::Activation& e) {
                              return e.key ? config_edit::assign_activation(text, *e.key)
                                           : clear_activation(text);
                          },
                      },
                      edit.value);
}

// The writer thread's work.
WriteResult write_edit(const ConfigEdit& edit) {
    // The edit is applied to the text write_locked hands over, not to the Daemon's `config`, which
    // belongs to the main thread.
    const auto written =
        config_write::write_locked([&](std::string_view text) { return apply_edit(text, edit); });
    if (written) return {};
    return std::unexpected(
        std::visit(Overloaded{[](const std::string& error) { return error; },
                              [](const config_write::Problems& problems) {
                                  return config::ConfigError{problems}.to_string();
                              }},
                   written.error()));
}

} // namespace

// Nothing but the stamp and the problem text changes until the file has loaded, so a broken file
// leaves the running configuration whole. After that the new `config` must be in place before the
// hotkeys, switcher, model and displays are brought up to date from it.
std::expected<void, std::string> Daemon::reload() {
    // Taken before reading, so a failed reload is not retried until the file changes again.
    session.config_stamp = paths::config_stamp();
    auto loaded = paths::load_config();
    if (!loaded) {
        log()->error("config not reloaded, keeping the previous one: {}", loaded.error());
        session.config_problem = fmt::format("config not reloaded: {}", loaded.error());
        return std::unexpected(std::move(loaded.error()));
    }

    auto& bar = session.bar;
    // Compared now, because the old bar settings are gone once `config` is replaced.
    const bool bar_changed = loaded->bar != config.bar;
    if (bar_changed && bar) {
        // A fresh supervisor forgets an earlier give-up along with the old bar.
        bar->stop();
        bar.emplace();
    }
    config = std::move(*loaded);
    if (bar) session.bar_problem = bar->check();
    windows.edit_all([](WindowId, WindowRecord& r) { r.unmanaged_logged = false; });
    session.config_problem.reset();
    // Also rebuilds `bound.problems`, which take_config_result reads after a save.
    register_hotkeys();
    // A switcher opened for its settings stays open even when it has just been disabled.
    if (!config.switcher.enabled && !switcher.for_settings()) switcher.close();
    refresh_switcher();
    model.apply_config(config);
    if (bar_changed) refresh_monitors(); // the work areas leave out the bar's band
    // Every shown window's frame is sent again; parked ones stay where they are.
    windows.edit_all([](WindowId, WindowRecord& r) {
        if (!r.placement.is(Applied::Kind::Parked)) r.placement.applied.reset();
    });
    log()->info("config reloaded");
    return {};
}

// Delegates so that both ends come from a single make_channel call.
ConfigWriter::ConfigWriter() : ConfigWriter(make_channel<WriteResult>()) {}

ConfigWriter::ConfigWriter(std::pair<Sender<WriteResult>, Receiver<WriteResult>> channel)
    : sender_(std::move(channel.first)), results_(std::move(channel.second)) {}

// One save at a time: a second is refused until `take` has returned the first one's result.
// `saving_` is set last, so a thread that could not start does not block later saves.
std::expected<void, std::string> ConfigWriter::start(ConfigEdit edit) {
    if (saving_) return std::unexpected(std::string(save_in_progress));
    auto thread = threads::spawn("config-writer", [sender = sender_, edit = std::move(edit)] {
        // Sent before the wake, so the main loop finds the result when it comes round. The thread
        // works on its own copies of the sender and the edit, which lets it be detached.
        sender.send(write_edit(edit));
        wake();
    });
    if (!thread)
        return std::unexpected(fmt::format("couldn't save the config: {}", thread.error()));
    thread->detach();
    saving_ = true;
    return {};
}

// A result kept by `wait` goes first, then the channel. A failed write ends the save just as a
// successful one does.
std::optional<WriteResult> ConfigWriter::take() {
    std::optional<WriteResult> result = std::exchange(arrived_, std::nullopt);
    if (!result) {
        auto received = results_.try_recv();
        if (!received) return std::nullopt;
        result = std::move(*received);
    }
    saving_ = false;
    return result;
}

// Does not end the save: `saving_` stays set until `take`. Calling again returns the same result
// at once, and the pointer is good until `take` empties `arrived_`.
const WriteResult* ConfigWriter::wait(std::chrono::milliseconds limit) {
    if (!arrived_)
        if (auto received = results_.recv_timeout(limit)) arrived_ = std::move(*received);
    return arrived_ ? &*arrived_ : nullptr;
}

std::expected<void, std::string> Daemon::bind_app(const std::string& id,
                                                  std::optional<Hotkey> key) {
    // Brings the entries up to date before the id is looked up; the entry's `app` then travels in
    // the edit.
    refresh_switcher();
    const switcher::Entry* entry = switcher.entry(id);
    if (!entry) return std::unexpected(std::string(app_not_found));
    return writer.start({ConfigEdit::BindApp{id, entry->app, std::move(key)}});
}

std::expected<void, std::string> Daemon::switcher_option(const std::string& field,
                                                         const std::string& value) {
    return writer.start({ConfigEdit::SwitcherOption{field, value}});
}

std::expected<void, std::string> Daemon::on_switcher(std::optional<Hotkey> key) {
    return writer.start({ConfigEdit::Activation{std::move(key)}});
}

void Daemon::take_config_results(std::vector<Reply>& replies) {
    while (auto result = writer.take())
        take_config_result(std::move(*result), replies);
}

void Daemon::take_config_result(WriteResult written, std::vector<Reply>& replies) {
    // Both are taken whatever the outcome, so that neither is left over for the next save to act
    // on or answer.
    const auto maximize = writer.take_maximize();
    auto reply = writer.take_reply();
    // A write that succeeded can still fail here, when the reload does; from then on it is treated
    // as a failure, though the file has been changed.
    WriteResult outcome = written ? reload() : std::move(written);

    if (outcome) {
        // The window may have gone while the write ran.
        if (maximize && model.manages(maximize->first)) {
            const auto [id, wanted] = *maximize;
            const WindowRecord* record = windows.find(id);
            // No record counts as not maximised: wanting true with no record makes one, wanting
            // false leaves things alone. Resetting `applied` has the frame sent again.
            if (wanted != (record && record->placement.maximized)) {
                Placement& placement = windows.record(id).placement;
                placement.maximized = wanted;
                placement.applied.reset();
                windows.prune(id);
            }
        }
        switcher.set_status("Saved and applied");
        // The save stands, but the user hears of the first hotkey problem, which replaces the
        // status just set. After a maximise edit, which binds no key, this is left out.
        if (!maximize && !bound.problems.empty())
            outcome = std::unexpected(fmt::format("Saved, but {}", bound.problems.front()));
    }

    if (!outcome) {
        // A maximise edit reports through the session's problem text, a save with a waiting reply
        // through the switcher's status beside the reply itself, and the rest as a switcher
        // warning.
        if (maximize) {
            log()->warn("{}", outcome.error());
            session.config_problem = outcome.error();
        } else if (reply) {
            switcher.set_status(outcome.error());
        } else {
            switcher.warn(outcome.error());
        }
    }

    if (!reply) return;
    // Starts as a success without data; the error is copied in if there was one.
    auto& sent = replies.emplace_back(Reply{std::move(*reply), Outcome(std::nullopt)});
    if (!outcome) sent.result = std::unexpected(outcome.error());
}

} // namespace pallwick::mac::daemon
