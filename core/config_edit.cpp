/*
 * Turns the layout part of a configuration text into a plain value, applies changes to that value
 * and writes it back into the text. Reading goes through the checked configuration, while writing
 * edits a TOML document, so that whatever isn't named keeps its place. Between the two, a Layouts
 * value holds the state, and changing it touches no text. Every write ends in detail::finish,
 * which prints the document, reads the print again as a configuration and compares its meaning
 * before handing it out. A failing step returns problems instead of a text, so the caller still
 * has the old one. The detail helpers also serve the edits of bindings, rules and single options.
 */
#include "core/config_edit.hpp"

#include "core/config_edit_detail.hpp"
#include "core/overloaded.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace pallwick::config_edit {

namespace detail {

// Checks TOML syntax only. A text that opens here can still be a bad configuration, which shows
// when finish or reread parses the result.
Result<toml_doc::Document> open(std::string_view text) {
    auto doc = toml_doc::Document::parse(text);
    if (!doc) return fail(doc.error());
    return std::move(*doc);
}

Result<config::Config> parse_config(std::string_view text) {
    auto config = config::Config::parse(text);
    if (!config) return std::unexpected(std::move(config.error().problems));
    return std::move(*config);
}

// With `allow_inline` false, a table written as `layout = { ... }` is refused with the same
// message as a value that is no table at all.
Result<toml_doc::Table> need_table(toml_doc::Table parent, std::string_view key, bool allow_inline,
                                   std::string_view message) {
    auto table = parent.table(key);
    if (!table || (!allow_inline && table->is_inline())) return fail(std::string(message));
    return *table;
}

Result<toml_doc::ArrayOfTables> need_array(toml_doc::Table parent, std::string_view key,
                                           std::string_view message) {
    auto array = parent.array_of_tables(key);
    if (!array) return fail(std::string(message));
    return *array;
}

// Decides whom to blame for an edited text that is not valid TOML. Nothing is returned when the
// edited text is valid. Otherwise the original's own problems come first, if it has any, and the
// general message is left for an original that was fine.
std::optional<Problems> broken_by_edit(std::string_view original, std::string_view edited) {
    if (!toml_doc::validate(edited)) return std::nullopt;
    if (auto config = parse_config(original); !config) return std::move(config.error());
    return Problems{"couldn't fit the change into the configuration as it is written; nothing "
                    "was changed"};
}

Result<config::Config> reread(std::string_view original, std::string_view edited) {
    auto config = parse_config(edited);
    // A text the TOML reader refuses gives exactly one problem; more come from the checks.
    if (config || config.error().size() > 1) return config;
    // A single problem may be a syntax error or one failed check. Only the syntax error is
    // replaced here; a failed check, such as one value out of range, falls through and is returned
    // as it is.
    if (auto broken = broken_by_edit(original, edited)) return std::unexpected(std::move(*broken));
    return config;
}

// The last step of an edit. The string that is checked is the very string returned, so nothing may
// change the document's text after this.
Result<std::string> finish(std::string_view original, const toml_doc::Document& doc,
                           const MeaningCheck& keeps_meaning) {
    auto text = doc.print();
    auto config = reread(original, text);
    if (!config) return std::unexpected(std::move(config.error()));
    // The callback may be empty, as when write_bindings calls; then only the validity of the text
    // is tested here and the caller compares the content itself.
    if (keeps_meaning && !keeps_meaning(*config, text)) return detail::not_as_intended();
    return text;
}

// TOML integers are signed 64-bit, so a larger count would turn negative in the cast. 3 gives 3,
// while 2^63 gives 0, which then can't pass the comparison in reads_back.
int64_t count_value(std::size_t count) {
    return count > static_cast<std::size_t>(std::numeric_limits<int64_t>::max())
               ? 0
               : static_cast<int64_t>(count);
}

} // namespace detail

using config::WorkspaceSpec;
using detail::fail;

// ---- the value the settings window edits ----

const std::vector<WorkspaceSpec>&
Layouts::workspaces_for(std::optional<std::size_t> monitor) const {
    // No display, an index past the end and a display without workspaces of its own all lead to
    // the shared list. The reference points into this object, so it lasts only until that list is
    // changed.
    if (monitor && *monitor < monitors.size() && !monitors[*monitor].workspaces.empty())
        return monitors[*monitor].workspaces;
    return workspaces;
}

LayoutSettings Layouts::effective(std::optional<std::size_t> monitor,
                                  std::optional<std::size_t> workspace) const {
    const std::vector<WorkspaceSpec>* list = nullptr;
    // A display selected without a workspace is represented by its first one, position 0.
    std::size_t position = workspace.value_or(0);
    if (monitor)
        list = &workspaces_for(monitor);
    else if (workspace)
        list = &workspaces;
    // Without a display or a workspace there is no list, and the plain defaults apply. The same
    // happens past the end: workspace index 3 in a list of 2 gives the defaults.
    if (!list || position >= list->size()) return LayoutOverrides{}.resolve(defaults);
    return (*list)[position].resolve(defaults);
}

namespace {

void change_workspace(WorkspaceSpec& ws, const Layouts& shared, bool on_monitor,
                      const LayoutChange& change) {
    std::visit(Overloaded{
                   [&](const LayoutChange::Layout& c) { ws.layout = c.layout; },
                   [&](const LayoutChange::Columns& c) {
                       ws.columns = c.count;
                       // Keeps the minimum from exceeding the new count. With no own minimum, a
                       // shared minimum of 3 and a count of 2, the workspace gets its own minimum
                       // of 2. With a shared minimum of 1 it stays unset and goes on following the
                       // defaults.
                       if (ws.min_columns.value_or(shared.defaults.min_columns) > c.count)
                           ws.min_columns = c.count;
                   },
                   [&](const LayoutChange::MinColumns& c) {
                       // The minimum yields to the column count, never the other way round: asking
                       // for 5 with a shared count of 2 stores 2.
                       ws.min_columns =
                           std::min(c.count, ws.columns.value_or(shared.defaults.columns));
                   },
                   [&](const LayoutChange::Align& c) { ws.align = c.align; },
                   [&](const LayoutChange::RowsFrom& c) { ws.rows_from = c.rows_from; },
                   [&](const LayoutChange::SharedDefaults&) {
                       // A display's workspace falls back to the shared workspace of the same
                       // name, and the first one found counts. With no such name, or when the
                       // shared list itself is edited, all overrides are dropped.
                       const auto it =
                           std::find_if(shared.workspaces.begin(), shared.workspaces.end(),
                                        [&](const WorkspaceSpec& s) { return s.name == ws.name; });
                       // Assigning through the base type replaces only the overrides; the
                       // workspace keeps its name.
                       LayoutOverrides& own = ws;
                       own = on_monitor && it != shared.workspaces.end()
                                 ? static_cast<const LayoutOverrides&>(*it)
                                 : LayoutOverrides{};
                   },
               },
               change.value);
}

void change_shared(LayoutSettings& s, const LayoutChange& change) {
    std::visit(Overloaded{
                   [&](const LayoutChange::Layout& c) {
                       // The defaults have nothing beneath them to fall back to, so a change
                       // without a layout leaves the present one.
                       if (c.layout) s.layout = *c.layout;
                   },
                   [&](const LayoutChange::Columns& c) {
                       s.columns = c.count;
                       // Going from 3 columns with a minimum of 3 down to 2 columns lowers the
                       // minimum to 2 as well.
                       s.min_columns = std::min(s.min_columns, c.count);
                   },
                   [&](const LayoutChange::MinColumns& c) { s.min_columns = c.count; },
                   [&](const LayoutChange::Align& c) { s.align = c.align; },
                   [&](const LayoutChange::RowsFrom& c) { s.rows_from = c.rows_from; },
                   [&](const LayoutChange::SharedDefaults&) {},
               },
               change.value);
}

void change_list(std::vector<WorkspaceSpec>& list, std::optional<std::size_t> workspace,
                 const Layouts& shared, bool on_monitor, const LayoutChange& change) {
    if (!workspace) {
        for (auto& ws : list)
            change_workspace(ws, shared, on_monitor, change);
        return;
    }
    if (*workspace < list.size()) change_workspace(list[*workspace], shared, on_monitor, change);
}

} // namespace

void Layouts::change(std::optional<std::size_t> monitor, std::optional<std::size_t> workspace,
                     const LayoutChange& change) {
    if (!monitor) {
        if (workspace)
            change_list(workspaces, workspace, *this, false, change);
        else
            change_shared(defaults, change);
        return;
    }
    if (*monitor >= monitors.size()) return;
    auto& display = monitors[*monitor];
    // Must come before the shared list is copied below. Emptying the display's list and gaps is
    // what makes it follow the shared settings again.
    if (!workspace && std::holds_alternative<LayoutChange::SharedDefaults>(change.value)) {
        display.workspaces.clear();
        display.outer_gap.reset();
        display.inner_gap.reset();
        return;
    }
    // The first change to a display gives it a full copy of the shared list. With seven shared
    // workspaces and a change to index 2, the display gets seven of its own, of which one differs.
    if (display.workspaces.empty()) display.workspaces = workspaces;
    // The list is edited on a copy so that SharedDefaults reads the shared list unchanged.
    auto list = display.workspaces;
    change_list(list, workspace, *this, true, change);
    display.workspaces = std::move(list);
}

// ---- reading ----

namespace {

std::vector<WorkspaceSpec> shared_list(const config::Config& config) {
    // Unset layouts: writing the list back must not pin each workspace to [layout].
    if (config.workspaces.empty()) return config::default_workspaces(std::nullopt);
    return config.workspaces;
}

Layouts settings_of(const config::Config& config) {
    Layouts s;
    s.workspaces = shared_list(config);
    // Entries keep the file's order, so an index into `monitors` is also the index of the
    // [[monitor]] entry. read_for_monitors and write depend on that.
    for (const auto& entry : config.monitors)
        s.monitors.push_back(MonitorLayout{.workspaces = entry.workspace,
                                           .match = entry.match,
                                           .outer_gap = entry.outer_gap,
                                           .inner_gap = entry.inner_gap});
    s.defaults = config.layout;
    s.outer_gap = config.layout.outer_gap;
    s.inner_gap = config.layout.inner_gap;
    return s;
}

// A text names a display alone when exactly one display has an identity containing it.
bool names_one(std::string_view text, const std::vector<std::vector<std::string>>& lowered) {
    const auto needle = unicode::lower(text);
    // An empty text is contained in every identity, so it can't single out a display.
    if (needle.empty()) return false;
    const auto holders = std::count_if(lowered.begin(), lowered.end(), [&](const auto& ids) {
        // A display counts once, however many of its identities contain the text. With the
        // identities {"panel", "a1"} and {"panel", "b2"}, "panel" has two holders and fails, while
        // "b2" has one.
        return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
            return id.find(needle) != std::string::npos;
        });
    });
    return holders == 1;
}

std::optional<std::string> match_text(const MonitorSpec& display,
                                      const std::vector<std::vector<std::string>>& lowered) {
    if (names_one(display.key, lowered)) return display.key;
    // When the key is shared, the identities are tried from last to first. Two displays with equal
    // identities end with no text at all.
    for (auto it = display.identity.rbegin(); it != display.identity.rend(); ++it)
        if (names_one(*it, lowered)) return *it;
    return std::nullopt;
}

} // namespace

Result<Layouts> read(std::string_view text) {
    auto config = detail::parse_config(text);
    if (!config) return std::unexpected(std::move(config.error()));
    return settings_of(*config);
}

Result<MonitorsLayout> read_for_monitors(std::string_view text,
                                         const std::vector<MonitorSpec>& displays) {
    auto config = detail::parse_config(text);
    if (!config) return std::unexpected(std::move(config.error()));
    MonitorsLayout out{settings_of(*config), {}};
    std::vector<std::vector<std::string>> identities;
    std::vector<std::vector<std::string>> lowered;
    for (const auto& display : displays) {
        identities.push_back(display.identity);
        auto& ids = lowered.emplace_back();
        for (const auto& id : display.identity)
            ids.push_back(unicode::lower(id));
    }
    // Both identity lists are complete before this point, because a text is unique only when
    // compared with every display, including those later in the list.
    const auto entries = config->monitor_entries(identities);
    auto& monitors = out.settings.monitors;
    for (std::size_t d = 0; d < std::min(displays.size(), entries.size()); ++d) {
        auto match = match_text(displays[d], lowered);
        if (!match)
            return fail(fmt::format("Cannot uniquely identify monitor {}", displays[d].name));
        if (entries[d] && *entries[d] < monitors.size()) {
            // Replaces the match text the entry had, but only in the returned value; the file
            // changes when that is written.
            monitors[*entries[d]].match = std::move(*match);
            out.monitor_index.push_back(*entries[d]);
        } else {
            // With one entry in the file and two displays, of which the first takes it, the second
            // gets a new entry at index 1, and `monitor_index` becomes {0, 1}.
            monitors.push_back(MonitorLayout{
                .workspaces = {}, .match = std::move(*match), .outer_gap = {}, .inner_gap = {}});
            out.monitor_index.push_back(monitors.size() - 1);
        }
    }
    return out;
}

// ---- writing ----

namespace {

template <class E>
void set_or_remove_name(toml_doc::Table t, std::string_view key, const std::optional<E>& value) {
    // An unset value has to remove the key. Leaving it would keep the old override in force.
    if (value)
        t.set(key, std::string(to_str(*value)));
    else
        t.remove(key);
}

void set_or_remove_count(toml_doc::Table t, std::string_view key,
                         const std::optional<std::size_t>& value) {
    if (value)
        t.set(key, detail::count_value(*value));
    else
        t.remove(key);
}

void set_or_remove_gap(toml_doc::Table t, std::string_view key,
                       const std::optional<int32_t>& value) {
    if (value)
        t.set(key, int64_t{*value});
    else
        t.remove(key);
}

Result<void> write_workspaces(toml_doc::Table table, const std::vector<WorkspaceSpec>& list) {
    auto array = detail::need_array(table, "workspace", "`workspace` isn't a list of tables");
    if (!array) return std::unexpected(std::move(array.error()));
    // Tables are reused by position and dropped from the end: going from 7 to 5 removes index 6,
    // then 5. Keys that aren't written below therefore stay with the position, not with the
    // workspace's name.
    while (array->size() > list.size())
        array->remove_at(array->size() - 1);
    while (array->size() < list.size())
        array->append();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto t = array->at(i);
        const auto& ws = list[i];
        t.set("name", ws.name);
        set_or_remove_name(t, "layout", ws.layout);
        set_or_remove_count(t, "columns", ws.columns);
        set_or_remove_count(t, "min_columns", ws.min_columns);
        set_or_remove_name(t, "align", ws.align);
        set_or_remove_name(t, "rows_from", ws.rows_from);
    }
    return {};
}

bool reads_back(const config::Config& config, const Layouts& wanted) {
    const auto got = settings_of(config);
    // The file may hold more [[monitor]] entries than wanted, since write doesn't remove surplus
    // ones. The size test also keeps std::equal from running past the end of `got.monitors`.
    if (got.workspaces != wanted.workspaces || got.defaults != wanted.defaults ||
        got.outer_gap != wanted.outer_gap || got.inner_gap != wanted.inner_gap ||
        got.monitors.size() < wanted.monitors.size())
        return false;
    return std::equal(wanted.monitors.begin(), wanted.monitors.end(), got.monitors.begin());
}

} // namespace

Result<std::string> write(std::string_view text, const Layouts& settings) {
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto root = doc->root();

    auto layout = detail::need_table(root, "layout", false, "`layout` isn't a table");
    if (!layout) return std::unexpected(std::move(layout.error()));
    const auto& defaults = settings.defaults;
    layout->set("default", std::string(to_str(defaults.layout)));
    layout->set("columns", detail::count_value(defaults.columns));
    layout->set("min_columns", detail::count_value(defaults.min_columns));
    layout->set("align", std::string(to_str(defaults.align)));
    layout->set("rows_from", std::string(to_str(defaults.rows_from)));
    // The gaps come from their own fields in `settings`, not from `defaults`, and reads_back
    // compares those fields.
    layout->set("outer_gap", int64_t{settings.outer_gap});
    layout->set("inner_gap", int64_t{settings.inner_gap});

    if (auto written = write_workspaces(root, settings.workspaces); !written)
        return std::unexpected(std::move(written.error()));

    if (!settings.monitors.empty()) {
        auto monitors = detail::need_array(root, "monitor", "`monitor` isn't a list of tables");
        if (!monitors) return std::unexpected(std::move(monitors.error()));
        // The list only grows here. Entries past the end of `settings.monitors` stay as they were.
        while (monitors->size() < settings.monitors.size())
            monitors->append();
        for (std::size_t i = 0; i < settings.monitors.size(); ++i) {
            auto t = monitors->at(i);
            const auto& m = settings.monitors[i];
            if (m.match)
                t.set("match", *m.match);
            else
                t.remove("match");
            set_or_remove_gap(t, "outer_gap", m.outer_gap);
            set_or_remove_gap(t, "inner_gap", m.inner_gap);
            // No workspaces means that the display uses the shared list, which the file expresses
            // by having no `workspace` key in the entry.
            if (m.workspaces.empty()) {
                t.remove("workspace");
            } else if (auto written = write_workspaces(t, m.workspaces); !written) {
                return std::unexpected(std::move(written.error()));
            }
        }
    }
    return detail::finish(text, *doc, [&](const config::Config& config, std::string_view) {
        return reads_back(config, settings);
    });
}

} // namespace pallwick::config_edit
