// Edits of the configuration text that keep everything they do not name: the layouts of
// displays and workspaces that the settings window edits, and the bindings, application
// entries, maximize rules and single options. Each takes the text and returns the new text
// (checked by reading it again) or the problems; none touches the disk.
#pragma once

#include "core/config.hpp"
#include "core/keys.hpp"
#include "core/layout.hpp"
#include "core/model.hpp"
#include "core/rules.hpp"
#include "core/switcher.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pallwick::config_edit {

using Problems = std::vector<std::string>;
template <class T> using Result = std::expected<T, Problems>;

// One [[monitor]] entry as the settings window edits it.
struct MonitorLayout {
    std::vector<config::WorkspaceSpec> workspaces; // empty: the display uses the shared list
    std::optional<std::string> match;
    std::optional<int32_t> outer_gap;
    std::optional<int32_t> inner_gap;
    friend bool operator==(const MonitorLayout&, const MonitorLayout&) = default;
};

// One change made in the settings window.
struct LayoutChange {
    struct Layout {
        std::optional<pallwick::Layout> layout; // none: drop a workspace's own layout
    };
    struct Columns {
        std::size_t count = 0;
    };
    struct MinColumns {
        std::size_t count = 0;
    };
    struct Align {
        pallwick::Align align = pallwick::Align::left;
    };
    struct RowsFrom {
        pallwick::RowsFrom rows_from = pallwick::RowsFrom::left;
    };
    // Back to the shared settings.
    struct SharedDefaults {};

    std::variant<Layout, Columns, MinColumns, Align, RowsFrom, SharedDefaults> value;
};

// Every layout setting of the file: the shared workspace list, the displays' entries, and
// the [layout] defaults the settings window edits.
struct Layouts {
    std::vector<config::WorkspaceSpec> workspaces; // the shared list; never empty after read
    std::vector<MonitorLayout> monitors;
    LayoutSettings defaults;
    int32_t outer_gap = 4;
    int32_t inner_gap = 8;

    // The display's own list when it has one, else the shared list.
    const std::vector<config::WorkspaceSpec>&
    workspaces_for(std::optional<std::size_t> monitor) const;
    // The settings in force for a selection: a display's (its first workspace's) or the
    // shared defaults, for every workspace or one.
    LayoutSettings effective(std::optional<std::size_t> monitor,
                             std::optional<std::size_t> workspace) const;
    // Indexes outside their lists change nothing.
    void change(std::optional<std::size_t> monitor, std::optional<std::size_t> workspace,
                const LayoutChange& change);

    friend bool operator==(const Layouts&, const Layouts&) = default;
};

struct MonitorsLayout {
    Layouts settings;
    std::vector<std::size_t> monitor_index; // per connected display, an index into `monitors`
};

Result<Layouts> read(std::string_view text);
// Ties each connected display to a [[monitor]] entry, adding one for each display no entry
// takes, and gives every display a match text that names it alone.
Result<MonitorsLayout> read_for_monitors(std::string_view text,
                                         const std::vector<MonitorSpec>& displays);
Result<std::string> write(std::string_view text, const Layouts& settings);

// One entry of [bindings]: its key as written (not normalised) and its command text.
struct Shortcut {
    std::string key;
    std::string command;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

Result<std::vector<Shortcut>> read_bindings(std::string_view text);
// `shortcuts` is the whole wanted content of [bindings].
Result<std::string> write_bindings(std::string_view text, const std::vector<Shortcut>& shortcuts);
// Saves the user's changes from `base` to `edited` over what the file holds now.
Result<std::string> merge_bindings(std::string_view text, const std::vector<Shortcut>& base,
                                   const std::vector<Shortcut>& edited);
// Writes the [apps.<id>] entry and binds `hotkey` to "app <id>" (no hotkey: unbinds it).
Result<std::string> assign_app(std::string_view text, std::string_view id, const switcher::App& app,
                               const std::optional<Hotkey>& hotkey);
// Makes `hotkey` the one binding of `switcher`.
Result<std::string> assign_activation(std::string_view text, const Hotkey& hotkey);
// Makes the window's application open maximized (or not) through a [[rule]] of its own.
Result<std::string> app_maximize(std::string_view text, const WindowFacts& window, bool maximize);
// One of the bar's readouts on or off.
Result<std::string> bar_option(std::string_view text, std::string_view key, bool on);
Result<std::string> write_updates(std::string_view text, bool check, bool install);
Result<std::string> switcher_option(std::string_view text, std::string_view key,
                                    std::string_view value);

} // namespace pallwick::config_edit
