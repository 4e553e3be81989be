// Everything the settings window knows, kept apart from its controls: the layouts and
// shortcuts being edited beside the ones last saved, the display choices, the application
// rows, the switcher, update and login-item settings, and the edits that write the
// configuration file under config.lock and ask the running window manager to reload.
#pragma once

#include "app/client/config_write.hpp"
#include "app/update/updater.hpp"
#include "core/config.hpp"
#include "core/config_edit.hpp"
#include "core/geometry.hpp"
#include "core/keys.hpp"
#include "core/model.hpp"
#include "core/protocol.hpp"
#include "core/switcher.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::mac::settings::model {

using config_edit::Layouts;
using config_edit::Shortcut;
using LayoutChange = config_edit::LayoutChange;
using Problems = std::vector<std::string>;

// A success text or a failure text, both meant for the status line.
using Outcome = std::expected<std::string, std::string>;

// One entry of the display popup.
struct MonitorChoice {
    std::string label;
    Rect frame;            // what the previews draw; 1920×1080 for a display not connected
    std::size_t entry = 0; // index into `layouts.monitors`
    friend bool operator==(const MonitorChoice&, const MonitorChoice&) = default;
};

// One row of the Apps tab.
struct AppRow {
    std::string id;
    std::string name;
    std::optional<std::size_t> windows; // only for rows the window manager listed
    std::optional<Hotkey> hotkey;       // bound to "app <id>"
    std::optional<switcher::App> app;   // the [apps] entry, when the file has one
    friend bool operator==(const AppRow&, const AppRow&) = default;
};

using config_write::Written;

// The fixed success texts of a reload.
inline constexpr std::string_view applied = "Saved and applied.";
inline constexpr std::string_view not_running =
    "Saved. pallwick isn't running; it'll use this when it starts.";

// The job of the update row: idle, checking, downloading and installing, installed.
enum class UpdateJob : uint8_t { idle = 0, checking = 1, installing = 2, installed = 3 };

struct Model {
    std::optional<std::size_t> selected_monitor;   // into `choices`; none: the shared defaults
    std::optional<std::size_t> selected_workspace; // into the list shown for the display
    std::optional<std::size_t> selected_shortcut;  // into `bindings`
    Layouts layouts;
    Layouts saved_layouts;
    std::vector<MonitorChoice> choices;
    std::vector<Shortcut> bindings;
    std::vector<Shortcut> saved_bindings;
    std::string status;
    config::Bar bar;
    std::string switcher_key; // printed hotkey of the `switcher` binding; empty when unbound
    std::vector<AppRow> apps;
    std::string apps_note;
    std::optional<std::string> selected_app;
    std::optional<updater::Manifest> found_release;
    std::optional<std::string> update_error;
    bool up_to_date = false;
    UpdateJob update_job = UpdateJob::idle;
    std::size_t preview_count = 3; // 1 to 9
    config::Switcher switcher;
    config::Updates updates;
    bool login_item = false;

    // ---- loading and reading ---------------------------------------------------------

    // Reads the configuration for these displays, choosing the display whose key is
    // `preferred`, else the primary one.
    static std::expected<Model, std::string> load(const std::vector<MonitorSpec>& displays,
                                                  std::optional<std::string_view> preferred);
    // The window manager's application list merged with [apps]; never fails.
    void load_apps(const config::Config& config);
    void take_config(const config::Config& config);
    bool is_dirty() const;
    LayoutSettings effective_layout() const;
    std::string update_status() const;
    // The `entry` of the selected choice, when the selection names one.
    std::optional<std::size_t> display_entry() const;
    // The workspace rows listed for the current display choice.
    const std::vector<config::WorkspaceSpec>& workspace_rows() const;

    // ---- editing the working copies (none writes the file) ---------------------------

    void select_workspace(std::optional<std::size_t> index);
    void change_layout(const LayoutChange& change);
    // `value` is held to 0..200.
    void set_gap(bool outer, int64_t value);
    // Back to what is saved, with no shortcut chosen.
    void revert();
    void delete_shortcut();
    // Replaces the selected row or appends one, when the editor takes the whole list.
    std::expected<void, Problems> apply_shortcut_fields(std::string_view key,
                                                        std::string_view command);
    // Re-reads the file and the application list.
    std::expected<void, std::string> refresh_saved();

    // ---- saving (save.cpp) -----------------------------------------------------------

    // Writes the working layouts and shortcuts; the status text, or the problems when
    // nothing was written.
    std::expected<std::string, Problems> save();
    // Takes the file's bindings when the user has no unsaved shortcut edits.
    void adopt_bindings(std::string_view text);

    // The edits written at once: the reload outcome, or why nothing was written.
    Outcome set_switcher_key(const Hotkey& hotkey);
    Outcome set_updates(bool check, bool install);
    Outcome set_switcher_enabled(std::string_view value);
    Outcome set_switcher_theme(std::string_view value);
    Outcome set_switcher_monitor(std::string_view value);
    Outcome toggle_readout(std::string_view key);
    // No hotkey removes the shortcut.
    Outcome assign_app_shortcut(std::string_view id, const std::optional<Hotkey>& hotkey);
    Outcome set_login_item(bool on);
};

// The running window manager's state; none when it cannot be had.
std::optional<StateView> fetch_state();
// The configuration file's text; the built-in default when there is none.
inline std::expected<std::string, std::string> read_config_text() {
    return config_write::read_text();
}
// The hotkey of the first binding that runs "app <id>".
std::optional<Hotkey> app_shortcut(const std::vector<config::Binding>& bindings,
                                   std::string_view id);

// ---- writing the file (save.cpp) ---------------------------------------------------

// Asks the window manager to reload: a fixed text as success, a formatted failure.
Outcome reload_daemon();
// "Not saved: " and the problems, one per line.
std::string join_save_errors(const Problems& problems);

using config_write::Edit;
using config_write::write_locked;
using WriteFailure = config_write::Failure;
// `write_locked` with problems joined into "Not saved: ...".
std::expected<Written, std::string> locked_edit(const Edit& edit);
// The full save's edit: the layouts written, then the shortcut edits merged.
Edit save_edit(const Layouts& layouts, const std::vector<Shortcut>& saved,
               const std::vector<Shortcut>& edited);

// Writes the layouts and the shortcut edits under config.lock. The new text; none with
// `problems` filled in; or an error text.
std::expected<std::optional<std::string>, std::string>
save_layouts(const Layouts& layouts, const std::vector<Shortcut>& saved,
             const std::vector<Shortcut>& edited, Problems& problems);

} // namespace pallwick::mac::settings::model
