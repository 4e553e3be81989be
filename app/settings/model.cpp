/*
 * Keeps the state that the settings window edits and shows. Model::load reads the config text once
 * and parses it three ways, for the layouts, the whole config and the shortcuts, and keeps saved
 * copies of the layouts and bindings; is_dirty compares against these and revert restores them.
 * Layout edits go through display_entry, which maps the selected display to its entry in the
 * layouts, or to none. The application list merges the running window manager's answer with the
 * applications in the config, and refresh_saved rebuilds it.
 */
#include "app/settings/model.hpp"

#include "app/client/autostart.hpp"
#include "app/client/ipc.hpp"
#include "app/client/paths.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace pallwick::mac::settings::model {
namespace {

// The area previewed for a display that is not connected.
constexpr Rect offline_frame{0, 0, 1920, 1080};

std::string printed(const Problems& problems) {
    return config::ConfigError{problems}.to_string();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The size is added unless the name already gives it, with x and × taken as the same. A 1920 by
// 1080 display named "Display 1920x1080" becomes "1: Display 1920x1080", and one named "Left"
// becomes "1: Left (1920×1080)".
std::string display_label(std::size_t number, const MonitorSpec& display) {
    const std::string size = fmt::format("{}\u00d7{}", display.rect.w, display.rect.h);
    if (replace_all(display.name, "x", "\u00d7").find(size) != std::string::npos)
        return fmt::format("{}: {}", number, display.name);
    return fmt::format("{}: {} ({})", number, display.name, size);
}

// Connected displays come first and in their given order, because the index from choose_display is
// later used as an index into these choices. Entries that no display was matched to follow as
// offline ones.
std::vector<MonitorChoice> build_choices(const std::vector<MonitorSpec>& displays,
                                         const config_edit::MonitorsLayout& read) {
    std::vector<MonitorChoice> out;
    for (std::size_t d = 0; d < displays.size() && d < read.monitor_index.size(); ++d)
        out.push_back({display_label(d + 1, displays[d]), displays[d].rect, read.monitor_index[d]});
    const auto& monitors = read.settings.monitors;
    for (std::size_t j = 0; j < monitors.size(); ++j) {
        if (std::ranges::find(read.monitor_index, j) != read.monitor_index.end()) continue;
        const auto& match = monitors[j].match;
        out.push_back(
            {fmt::format("Offline: {}", match ? *match : "positional monitor"), offline_frame, j});
    }
    return out;
}

std::optional<std::size_t> choose_display(const std::vector<MonitorSpec>& displays,
                                          std::optional<std::string_view> preferred) {
    // A preferred key that matches no display is not an error: the search goes on to the primary
    // one.
    if (preferred)
        for (std::size_t d = 0; d < displays.size(); ++d)
            if (displays[d].key == *preferred) return d;
    for (std::size_t d = 0; d < displays.size(); ++d)
        if (displays[d].primary) return d;
    return std::nullopt;
}

// The note above the application list when the window manager could not list them.
std::optional<std::string> apps_failure(const std::expected<Response, ipc::ClientError>& reply) {
    if (!reply) {
        if (std::holds_alternative<ipc::ClientError::NotRunning>(reply.error().value))
            return "pallwick isn't running, so only applications already in the config are "
                   "shown.";
        return fmt::format(
            "Couldn't list applications: {}. Only applications already in the config are shown.",
            reply.error().to_string());
    }
    if (!reply->ok)
        return fmt::format("The running pallwick can't list applications ({}). Only applications "
                           "already in the config are shown.",
                           reply->error.value_or("no reason given"));
    // None means that a reply arrived and is ok, which load_apps relies on before it reads the
    // data.
    return std::nullopt;
}

std::optional<std::size_t> window_count(const json::Value& value) {
    // Tested first, so a count above the range of int64_t is not read through that type. Negative
    // numbers and fractions give none.
    if (value.is_number_unsigned()) return value.get<std::size_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<std::size_t>(value.get<int64_t>());
    return std::nullopt;
}

std::optional<switcher::App> configured(const config::Config& config, const std::string& id) {
    const auto it = config.apps.find(id);
    if (it == config.apps.end()) return std::nullopt;
    return it->second;
}

} // namespace

std::optional<StateView> fetch_state() {
    const auto reply = ipc::request("state");
    // No reply, a refusal, missing data and data that does not convert all end in the same none.
    if (!reply || !reply->ok || !reply->data || reply->data->is_null()) return std::nullopt;
    auto state = state_view_from_value(*reply->data);
    if (!state) return std::nullopt;
    return std::move(*state);
}

std::optional<Hotkey> app_shortcut(const std::vector<config::Binding>& bindings,
                                   std::string_view id) {
    // Compared as the command's text, so an application "mail" needs a binding that prints as "app
    // mail"; the first match wins.
    const std::string wanted = fmt::format("app {}", id);
    for (const auto& binding : bindings)
        if (binding.command.to_string() == wanted) return binding.hotkey;
    return std::nullopt;
}

std::expected<Model, std::string> Model::load(const std::vector<MonitorSpec>& displays,
                                              std::optional<std::string_view> preferred) {
    auto text = read_config_text();
    if (!text) return std::unexpected(std::move(text.error()));
    const auto fix = [](const Problems& problems) {
        return std::unexpected(fmt::format("Fix {} before using Settings:\n{}",
                                           paths::config_file().string(), printed(problems)));
    };
    // All three readings must succeed before a Model is made, so a config with mistakes is
    // reported rather than edited.
    auto read = config_edit::read_for_monitors(*text, displays);
    if (!read) return fix(read.error());
    auto config = config::Config::parse(*text);
    if (!config) return fix(config.error().problems);
    auto bindings = config_edit::read_bindings(*text);
    if (!bindings) return fix(bindings.error());

    Model model;
    // Built before the settings are moved out of `read` below, because the offline choices are
    // made from them.
    model.choices = build_choices(displays, *read);
    model.selected_monitor = choose_display(displays, preferred);
    model.layouts = std::move(read->settings);
    model.saved_layouts = model.layouts;
    model.bindings = std::move(*bindings);
    model.saved_bindings = model.bindings;
    model.login_item = autostart::is_enabled();
    model.take_config(*config);
    model.load_apps(*config);
    return model;
}

void Model::load_apps(const config::Config& config) {
    const auto reply = ipc::request("apps");
    std::vector<AppRow> rows;
    // A failure does not stop the load: the loop over config.apps below still fills the list, and
    // the note tells the user why it is shorter.
    if (auto failure = apps_failure(reply)) {
        apps_note = std::move(*failure);
    } else {
        apps_note.clear();
        if (reply->data && reply->data->is_array())
            for (const auto& element : *reply->data) {
                if (!element.is_object()) continue;
                const auto id = element.find("id");
                if (id == element.end() || !id->is_string()) continue;
                AppRow row;
                row.id = id->get<std::string>();
                const auto name = element.find("name");
                row.name =
                    name != element.end() && name->is_string() ? name->get<std::string>() : row.id;
                if (const auto windows = element.find("windows"); windows != element.end())
                    row.windows = window_count(*windows);
                row.hotkey = app_shortcut(config.bindings, row.id);
                row.app = configured(config, row.id);
                rows.push_back(std::move(row));
            }
    }
    for (const auto& [id, app] : config.apps) {
        // An application the window manager reported is not added twice; its row already has its
        // config settings from configured().
        if (std::ranges::any_of(rows, [&](const AppRow& r) { return r.id == id; })) continue;
        rows.push_back({id, app.name.empty() ? id : app.name, std::nullopt,
                        app_shortcut(config.bindings, id), app});
    }
    // Stable, so among equal names the reported applications stay ahead of those known only from
    // the config.
    std::ranges::stable_sort(rows, {}, [](const AppRow& r) { return unicode::lower(r.name); });
    apps = std::move(rows);
    // The selection is an id, not a position, so it survives the new order and is dropped only
    // when its row is gone.
    if (selected_app &&
        std::ranges::none_of(apps, [&](const AppRow& r) { return r.id == *selected_app; }))
        selected_app.reset();
}

void Model::take_config(const config::Config& config) {
    bar = config.bar;
    switcher = config.switcher;
    updates = config.updates;
    // Cleared first, so that a config without a switcher binding leaves no old key behind; with
    // several such bindings the first one counts.
    switcher_key.clear();
    for (const auto& binding : config.bindings)
        if (binding.command.is<Command::Switcher>()) {
            switcher_key = binding.hotkey.to_string();
            break;
        }
}

bool Model::is_dirty() const {
    // Only layouts and bindings count; changes to the bar, the switcher or the updates do not make
    // the model dirty.
    return layouts != saved_layouts || bindings != saved_bindings;
}

std::optional<std::size_t> Model::display_entry() const {
    if (!selected_monitor || *selected_monitor >= choices.size()) return std::nullopt;
    return choices[*selected_monitor].entry;
}

const std::vector<config::WorkspaceSpec>& Model::workspace_rows() const {
    return layouts.workspaces_for(display_entry());
}

LayoutSettings Model::effective_layout() const {
    return layouts.effective(display_entry(), selected_workspace);
}

void Model::select_workspace(std::optional<std::size_t> index) {
    // An index past the current display's rows becomes no selection: with 3 rows, 2 is kept and 3
    // is dropped.
    selected_workspace = index && *index < workspace_rows().size() ? index : std::nullopt;
}

void Model::change_layout(const LayoutChange& change) {
    layouts.change(display_entry(), selected_workspace, change);
}

void Model::set_gap(bool outer, int64_t value) {
    // Clamped before narrowing to 32 bits: -5 becomes 0 and 500 becomes 200.
    const auto gap = static_cast<int32_t>(std::clamp<int64_t>(value, 0, 200));
    const auto entry = display_entry();
    // A display without an entry of its own changes the shared gaps instead.
    if (entry && *entry < layouts.monitors.size()) {
        auto& monitor = layouts.monitors[*entry];
        (outer ? monitor.outer_gap : monitor.inner_gap) = gap;
        return;
    }
    (outer ? layouts.outer_gap : layouts.inner_gap) = gap;
}

void Model::revert() {
    layouts = saved_layouts;
    bindings = saved_bindings;
    selected_shortcut.reset();
    // Checks the selected index again, since the restored layouts may have fewer workspaces than
    // the edited ones.
    select_workspace(selected_workspace);
}

void Model::delete_shortcut() {
    if (selected_shortcut && *selected_shortcut < bindings.size())
        bindings.erase(bindings.begin() + static_cast<std::ptrdiff_t>(*selected_shortcut));
    selected_shortcut.reset();
}

std::expected<void, Problems> Model::apply_shortcut_fields(std::string_view key,
                                                           std::string_view command) {
    const Shortcut row{std::string(unicode::trim(key)), std::string(unicode::trim(command))};
    // The edit is tried on a copy. write_bindings checks it against the config text as it is now
    // and its output is dropped; on failure the bindings and the selection stay as they were.
    auto candidate = bindings;
    if (selected_shortcut && *selected_shortcut < candidate.size())
        candidate[*selected_shortcut] = row;
    else
        candidate.push_back(row);
    const auto text = read_config_text();
    if (!text) return std::unexpected(Problems{text.error()});
    if (auto checked = config_edit::write_bindings(*text, candidate); !checked)
        return std::unexpected(std::move(checked.error()));
    bindings = std::move(candidate);
    selected_shortcut.reset();
    return {};
}

std::expected<void, std::string> Model::refresh_saved() {
    const auto text = read_config_text();
    if (!text) return std::unexpected(text.error());
    const auto config = config::Config::parse(*text);
    if (!config) return std::unexpected(config.error().to_string());
    // Reached only once the text has been read and parsed, so either failure above leaves the
    // model unchanged.
    take_config(*config);
    load_apps(*config);
    adopt_bindings(*text);
    return {};
}

std::string Model::update_status() const {
    // The order decides what is shown: an error hides a running job, a job hides a found release,
    // and a release hides the up-to-date text.
    if (update_error) return fmt::format("Update failed: {}", *update_error);
    switch (update_job) {
    case UpdateJob::checking:
        return "Checking for updates\u2026";
    case UpdateJob::installing:
        return "Downloading and verifying the update\u2026";
    case UpdateJob::installed:
        return "Update installed. pallwick is restarting.";
    case UpdateJob::idle:
        break;
    }
    if (found_release)
        return fmt::format("pallwick {} is available (this is {}).", found_release->version,
                           pallwick::version);
    if (up_to_date) return fmt::format("pallwick {} is up to date.", pallwick::version);
    return fmt::format("pallwick {}", pallwick::version);
}

} // namespace pallwick::mac::settings::model
