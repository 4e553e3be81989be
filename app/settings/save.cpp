// Writing the configuration file from the settings window: every write holds config.lock,
// goes through the format-preserving editor, is read back before it replaces the file, and
// is followed by a reload of the running window manager.
#include "app/client/autostart.hpp"
#include "app/client/ipc.hpp"
#include "app/client/paths.hpp"
#include "app/settings/model.hpp"
#include "core/overloaded.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace pallwick::mac::settings::model {
namespace {

// Splitting must give back the whole text, so padding fails as well: " a" splits into "a", which
// differs from the input.
bool one_word(std::string_view text) {
    return !text.empty() && unicode::split_white_space(text) == std::vector{text};
}

std::string reply_error(const Response& reply) {
    return reply.error.value_or("");
}

// After a full save: the window manager's own problems (hotkeys it couldn't register...).
std::string checked_state() {
    // The file is already written and reloaded by now, so a failed query only changes the wording
    // of the status and isn't reported as a failed save.
    const auto reply = ipc::request("state");
    if (!reply)
        return fmt::format("Saved and reloaded; couldn't check shortcuts: {}",
                           reply.error().to_string());
    if (!reply->ok)
        return fmt::format("Saved and reloaded; couldn't check shortcuts: {}", reply_error(*reply));
    // A reply without data, or with data that can't be read as a state, counts as applied.
    if (!reply->data) return std::string(applied);
    const auto state = state_view_from_value(*reply->data);
    if (!state || state->problems.empty()) return std::string(applied);
    return fmt::format("Saved. {}", fmt::join(state->problems, "\n"));
}

} // namespace

std::string join_save_errors(const Problems& problems) {
    return fmt::format("Not saved: {}", fmt::join(problems, "\n"));
}

// Folds the two kinds of failure into one text: an error string passes through unchanged, while a
// list of problems gains the "Not saved: " prefix.
std::expected<Written, std::string> locked_edit(const Edit& edit) {
    auto written = write_locked(edit);
    if (written) return std::move(*written);
    return std::unexpected(
        std::visit(Overloaded{[](std::string& error) { return std::move(error); },
                              [](const Problems& problems) { return join_save_errors(problems); }},
                   written.error()));
}

// The returned edit holds references to all three arguments, so they must outlive it. The bindings
// are merged into the text that already has the new layouts, and a failure in either step is the
// edit's result.
Edit save_edit(const Layouts& layouts, const std::vector<Shortcut>& saved,
               const std::vector<Shortcut>& edited) {
    return [&layouts, &saved, &edited](std::string_view text) -> config_edit::Result<std::string> {
        auto with_layouts = config_edit::write(text, layouts);
        if (!with_layouts) return with_layouts;
        return config_edit::merge_bindings(*with_layouts, saved, edited);
    };
}

// Callers must tell three results apart: a text means written, an empty optional means the edit
// was refused and its problems were appended to the caller's list, and an error means any other
// failure.
std::expected<std::optional<std::string>, std::string>
save_layouts(const Layouts& layouts, const std::vector<Shortcut>& saved,
             const std::vector<Shortcut>& edited, Problems& problems) {
    auto written = write_locked(save_edit(layouts, saved, edited));
    if (written) return std::move(written->text);
    if (auto* error = std::get_if<std::string>(&written.error()))
        return std::unexpected(std::move(*error));
    auto& found = std::get<Problems>(written.error());
    problems.insert(problems.end(), found.begin(), found.end());
    return std::nullopt;
}

Outcome reload_daemon() {
    const auto reply = ipc::request("reload");
    if (!reply) {
        // A window manager that isn't running is a success, since the file is in place for its
        // next start. Other failures are errors even though the file has been written.
        if (std::holds_alternative<ipc::ClientError::NotRunning>(reply.error().value))
            return std::string(not_running);
        return std::unexpected(
            fmt::format("Saved, but couldn't apply: {}", reply.error().to_string()));
    }
    if (!reply->ok)
        return std::unexpected(
            fmt::format("Saved, but pallwick couldn't reload: {}", reply_error(*reply)));
    return std::string(applied);
}

void Model::adopt_bindings(std::string_view text) {
    // Unsaved shortcut edits win: both lists stay as they are, so the later save still merges the
    // edits against the list they were made from.
    if (bindings != saved_bindings) return;
    auto read = config_edit::read_bindings(text);
    // Equal bindings leave the selection alone; a changed list clears it, because the index could
    // now name another row.
    if (!read || *read == bindings) return;
    saved_bindings = *read;
    bindings = std::move(*read);
    selected_shortcut.reset();
}

std::expected<std::string, Problems> Model::save() {
    Problems problems;
    auto text = save_layouts(layouts, saved_bindings, bindings, problems);
    // Up to here the model is untouched, so a failed write leaves the user's edits and selection
    // in place to try again.
    if (!text) return std::unexpected(Problems{std::move(text.error())});
    if (!*text) return std::unexpected(std::move(problems));

    saved_layouts = layouts;
    // The shortcuts are read back from the written text, since the merge may differ from the
    // edited list. If they can't be read, the edited list itself becomes the saved one.
    if (auto read = config_edit::read_bindings(**text)) bindings = std::move(*read);
    saved_bindings = bindings;
    selected_shortcut.reset();
    if (const auto config = config::Config::parse(**text)) {
        take_config(*config);
        load_apps(*config);
    }
    const auto reloaded = reload_daemon();
    // A failed reload is returned as a value, not as problems, because problems tell the caller
    // that nothing was written.
    if (!reloaded) return reloaded.error();
    // Only a window manager that has just reloaded is asked for its state; the not-running text is
    // returned as it is.
    if (*reloaded != applied) return *reloaded;
    return checked_state();
}

namespace {

// The steps after a successful immediate write.
Outcome after_write(Model& model, const Written& written) {
    // The model takes the written configuration before the reload and whatever its outcome, so it
    // follows the file even when the window manager can't apply it.
    model.take_config(written.config);
    auto outcome = reload_daemon();
    model.load_apps(written.config);
    model.adopt_bindings(written.text);
    return outcome;
}

// Shared path of the settings that are written at once. If the write fails, the model is left
// alone and no reload is sent.
Outcome immediate(Model& model, const Edit& edit) {
    const auto written = locked_edit(edit);
    if (!written) return std::unexpected(written.error());
    return after_write(model, *written);
}

} // namespace

Outcome Model::set_switcher_key(const Hotkey& hotkey) {
    return immediate(
        *this, [&](std::string_view text) { return config_edit::assign_activation(text, hotkey); });
}

// Like the other setters built on immediate, this assigns no model field itself; the new values
// arrive through take_config once the file is written.
Outcome Model::set_updates(bool check, bool install) {
    return immediate(*this, [&](std::string_view text) {
        return config_edit::write_updates(text, check, install);
    });
}

Outcome Model::set_switcher_enabled(std::string_view value) {
    return immediate(*this, [&](std::string_view text) {
        return config_edit::switcher_option(text, "enabled", value);
    });
}

Outcome Model::set_switcher_theme(std::string_view value) {
    return immediate(*this, [&](std::string_view text) {
        return config_edit::switcher_option(text, "theme", value);
    });
}

Outcome Model::set_switcher_monitor(std::string_view value) {
    return immediate(*this, [&](std::string_view text) {
        return config_edit::switcher_option(text, "monitor", value);
    });
}

Outcome Model::toggle_readout(std::string_view key) {
    const auto* readout = config::bar_readout(key);
    if (!readout) return std::unexpected(fmt::format("Unknown bar readout: {}", key));
    // The new value is the opposite of what the model holds, not of what the file says: if the
    // model has the readout shown, false is written.
    const bool on = !(bar.*(readout->shown));
    return immediate(*this,
                     [&](std::string_view text) { return config_edit::bar_option(text, key, on); });
}

// Takes one of two routes. An application with an [apps] entry is changed in the file through
// immediate; one without goes to the running window manager as a bind-app request, where "none" as
// the hotkey removes the shortcut.
Outcome Model::assign_app_shortcut(std::string_view id, const std::optional<Hotkey>& hotkey) {
    const auto row = std::ranges::find(apps, id, &AppRow::id);
    if (row == apps.end()) return std::unexpected(std::string("Select an application first."));
    if (!row->app) {
        // The id came from the window manager's list; one that is not a single word would
        // make the request name something else.
        if (!one_word(id))
            return std::unexpected(
                fmt::format("{} isn't an application id pallwick can bind", unicode::quoted(id)));
        const auto reply =
            ipc::request(fmt::format("bind-app {} {}", id, hotkey ? hotkey->to_string() : "none"));
        if (!reply) return std::unexpected(reply.error().to_string());
        if (!reply->ok)
            return std::unexpected(reply->error.value_or("pallwick refused the shortcut"));
        // This route neither reloads nor refreshes the model, so the row keeps its old hotkey
        // until the list is loaded again.
        return std::string("Shortcut sent to pallwick.");
    }
    // Copied because row points into apps, which load_apps refills after the write.
    const switcher::App app = *row->app;
    return immediate(*this, [&](std::string_view text) {
        return config_edit::assign_app(text, id, app, hotkey);
    });
}

Outcome Model::set_login_item(bool on) {
    // The login item is set through autostart, without a configuration write or a reload.
    // login_item changes only after that succeeds, so on failure it keeps its former value.
    if (auto set = autostart::set(on); !set) return std::unexpected(std::move(set.error()));
    login_item = on;
    return std::string(on ? "pallwick will start when you log in."
                          : "pallwick won't start at login.");
}

} // namespace pallwick::mac::settings::model
