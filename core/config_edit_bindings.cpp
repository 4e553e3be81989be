// Edits of [bindings], [apps], [[rule]] maximize rules and the single options of [bar],
// [updates] and [switcher].
#include "core/config_edit.hpp"
#include "core/config_edit_detail.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace pallwick::config_edit {

using detail::fail;

namespace {

// The string entries of [bindings] (a table or an inline table) in document order.
std::vector<Shortcut> bindings_of(toml_doc::Document& doc) {
    auto root = doc.root();
    const auto kind = root.kind("bindings");
    // The kind is tested first because the table is dereferenced below without a check. A missing
    // [bindings] gives an empty list, not a problem.
    if (kind != toml_doc::Kind::table && kind != toml_doc::Kind::inline_table) return {};
    std::vector<Shortcut> out;
    for (auto& [key, command] : root.table("bindings")->strings())
        out.push_back({std::move(key), std::move(command)});
    return out;
}

void remove_command(std::vector<Shortcut>& list, std::string_view command) {
    // Drops every key bound to the command. The whole text must be equal, so removing "workspace
    // 1" leaves "workspace 10".
    std::erase_if(list, [&](const Shortcut& s) { return s.command == command; });
}

void remove_key(std::vector<Shortcut>& list, std::string_view key) {
    // Keys are compared as spelled, so "alt+shift+h" and "shift+alt+h" count as two different keys
    // here.
    std::erase_if(list, [&](const Shortcut& s) { return s.key == key; });
}

bool contains(const std::vector<Shortcut>& list, const Shortcut& shortcut) {
    return std::find(list.begin(), list.end(), shortcut) != list.end();
}

// Whether `list` holds `key` bound to a command other than `command`.
bool bound_elsewhere(const std::vector<Shortcut>& list, const Shortcut& shortcut) {
    return std::any_of(list.begin(), list.end(), [&](const Shortcut& s) {
        return s.key == shortcut.key && s.command != shortcut.command;
    });
}

// Kept entries stay where they stand, so the file's order may differ from the list's.
bool same_entries(std::vector<Shortcut> a, std::vector<Shortcut> b) {
    // Sorting both copies by key and then command makes order irrelevant, while a missing, extra
    // or doubled entry still counts as a difference.
    const auto less = [](const Shortcut& x, const Shortcut& y) {
        return std::tie(x.key, x.command) < std::tie(y.key, y.command);
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return a == b;
}

} // namespace

Result<std::vector<Shortcut>> read_bindings(std::string_view text) {
    // The whole configuration must be valid, though its value isn't used. The entries come from
    // the document instead, which has the keys as the user spelled them and leaves out the
    // defaults.
    if (auto config = detail::parse_config(text); !config)
        return std::unexpected(std::move(config.error()));
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return bindings_of(*doc);
}

Result<std::string> write_bindings(std::string_view text, const std::vector<Shortcut>& shortcuts) {
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto table = detail::need_table(doc->root(), "bindings", true, "`bindings` isn't a table");
    if (!table) return std::unexpected(std::move(table.error()));
    std::unordered_set<std::string> wanted;
    for (const auto& s : shortcuts)
        if (!wanted.insert(s.key).second) return fail(fmt::format("Duplicate shortcut: {}", s.key));
    // One pass each way, so that rewriting thousands of bindings stays quick.
    table->remove_if([&](std::string_view key) { return !wanted.contains(std::string(key)); });
    // Read after the removal, so it holds just the entries that are to stay.
    std::unordered_map<std::string, std::string> now;
    for (auto& [key, command] : table->strings())
        now.emplace(std::move(key), std::move(command));
    std::vector<std::pair<std::string, toml_doc::Scalar>> changed;
    // Only new or altered entries are passed on. If the file has a = x and b = y, and a = x, b = z
    // and c = w are wanted, then `changed` holds b and c, and the line of a is not touched.
    for (const auto& s : shortcuts)
        if (const auto it = now.find(s.key); it == now.end() || it->second != s.command)
            changed.emplace_back(s.key, s.command);
    table->replace_all(changed);
    auto written = detail::finish(text, *doc);
    if (!written) return written;
    // The entries are compared through a second document because the configuration's bindings
    // include the defaults and would not equal the given list.
    auto again = toml_doc::Document::parse(*written);
    if (!again || !same_entries(bindings_of(*again), shortcuts)) return detail::not_as_intended();
    return written;
}

// A three-way merge: the differences between `base` and `edited` are applied to what the file
// holds now. If the user moved "close" from alt+q to alt+w while the file gained alt+e, the result
// has alt+e and alt+w.
Result<std::string> merge_bindings(std::string_view text, const std::vector<Shortcut>& base,
                                   const std::vector<Shortcut>& edited) {
    auto current = read_bindings(text);
    if (!current) return std::unexpected(std::move(current.error()));
    for (const auto& old : base) {
        if (contains(edited, old)) continue;
        // The key now has a command the user never saw, so removing it would lose someone else's
        // change. A key that is already gone is no conflict.
        if (bound_elsewhere(*current, old))
            return fail(
                fmt::format("{} changed elsewhere; reopen settings before saving", old.key));
        remove_key(*current, old.key);
    }
    // Has to follow the removals. When alt+q goes from "close" to "reload", the old entry is
    // already gone by now; otherwise it would look like a conflict.
    for (const auto& wanted : edited) {
        if (contains(base, wanted)) continue;
        if (bound_elsewhere(*current, wanted))
            return fail(fmt::format("{} was assigned elsewhere; choose another key", wanted.key));
        // The file may already hold the same binding. Removing it first keeps write_bindings from
        // reporting a duplicate.
        remove_key(*current, wanted.key);
        current->push_back(wanted);
    }
    return write_bindings(text, *current);
}

namespace {

// The first binding of the configuration (defaults included) with this hotkey and a
// command other than `command`.
const config::Binding* taken_by_other(const config::Config& config, const Hotkey& hotkey,
                                      std::string_view command) {
    // Compares parsed hotkeys, so the spelling in the file doesn't matter. The pointer leads into
    // `config` and must not outlive it.
    for (const auto& b : config.bindings)
        if (b.hotkey == hotkey && b.command.to_string() != command) return &b;
    return nullptr;
}

bool reads_back(const config::Config& config, std::string_view id, const switcher::App& app) {
    const auto it = config.apps.find(std::string(id));
    if (it == config.apps.end()) return false;
    const auto& got = it->second;
    return got.name == app.name && got.launch == app.launch && got.path == app.path &&
           got.exe == app.exe && got.aumid == app.aumid && got.bundle == app.bundle;
}

} // namespace

// Works in two stages: the [apps] entry is written and printed first, then write_bindings puts the
// binding into that new text. A failure in either stage returns problems and no half-finished
// text.
Result<std::string> assign_app(std::string_view text, std::string_view id, const switcher::App& app,
                               const std::optional<Hotkey>& hotkey) {
    const std::string command = fmt::format("app {}", id);
    auto current = read_bindings(text);
    if (!current) return std::unexpected(std::move(current.error()));
    if (hotkey) {
        auto config = detail::parse_config(text);
        if (!config) return std::unexpected(std::move(config.error()));
        // A binding of this same application isn't a conflict, so saving it again with its present
        // hotkey works.
        if (const auto* other = taken_by_other(*config, *hotkey, command))
            return fail(fmt::format("{} is assigned to {}; choose another shortcut",
                                    hotkey->to_string(), other->command.to_string()));
    }
    // Clears all earlier bindings of the application, leaving it with one hotkey or, if none is
    // given, with none.
    remove_command(*current, command);
    if (hotkey) current->push_back({hotkey->to_string(), command});

    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // A missing [apps] stays implied by the entry's own header.
    auto apps = doc->root().kind("apps") == toml_doc::Kind::none
                    ? Result<toml_doc::Table>(doc->root().child("apps"))
                    : detail::need_table(doc->root(), "apps", true, "apps must be a table");
    if (!apps) return std::unexpected(std::move(apps.error()));
    auto entry = detail::need_table(*apps, id, true, "application must be a table");
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Each table row pairs a key name with a member of App. An empty text removes its key instead
    // of writing an empty string.
    for (const auto& field : switcher::app_fields) {
        const std::string& value = app.*field.field;
        if (value.empty())
            entry->remove(field.name);
        else
            entry->replace(field.name, value);
    }
    const auto entry_written = doc->print();
    // Checked against the user's text here, because write_bindings takes the intermediate text as
    // its original and would blame that for a syntax error.
    if (auto broken = detail::broken_by_edit(text, entry_written))
        return std::unexpected(std::move(*broken));
    auto written = write_bindings(entry_written, *current);
    if (!written) return written;

    // The entry must read back as the application given, whatever its id or texts hold.
    auto config = detail::parse_config(*written);
    if (!config) return std::unexpected(std::move(config.error()));
    if (!reads_back(*config, id, app)) return detail::not_as_intended();
    return written;
}

Result<std::string> assign_activation(std::string_view text, const Hotkey& hotkey) {
    constexpr std::string_view command = "switcher";
    auto config = detail::parse_config(text);
    if (!config) return std::unexpected(std::move(config.error()));
    // Pressing for the hotkey that already opens the switcher passes, since only other commands
    // count as taken.
    if (const auto* other = taken_by_other(*config, hotkey, command))
        return fail(fmt::format("{} is already assigned to {}", hotkey.to_string(),
                                other->command.to_string()));
    auto current = read_bindings(text);
    if (!current) return std::unexpected(std::move(current.error()));
    // Removing first also avoids a duplicate key when the new hotkey equals the old one in
    // spelling.
    remove_command(*current, command);
    current->push_back({hotkey.to_string(), std::string(command)});
    return write_bindings(text, *current);
}

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Only A to Z are folded; other letters must match exactly.
    return unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

// Whether the configuration's rules give the window the wanted maximize state.
bool gives(const config::Config& config, const WindowFacts& window, bool maximize) {
    // The first matching rule that sets `maximize` decides, and later ones have no say. Matching
    // rules without that key are passed over. With no deciding rule, the window counts as not
    // maximized.
    for (const auto& rule : config.rules)
        if (rule.maximize && rule.matches(window)) return *rule.maximize == maximize;
    return !maximize;
}

// A rule of exactly `maximize` and the match key, the match ignoring ASCII case.
bool is_own_rule(const toml_doc::Table& rule, std::string_view key, std::string_view value) {
    const auto keys = rule.keys();
    // A rule with a third key, such as `title`, is the user's more specific one and is left alone.
    if (keys.size() != 2 || !rule.get_bool("maximize")) return false;
    const auto text = rule.get_string(key);
    return text && iequals_ascii(*text, value);
}

} // namespace

// First takes away the application's own rules, then adds one only if the remaining rules don't
// already give the wanted state.
Result<std::string> app_maximize(std::string_view text, const WindowFacts& window, bool maximize) {
    const auto program = unicode::trim(window.exe);
    if (program.empty()) return fail("couldn't read the window's program name");
    if (iequals_ascii(program, "ApplicationFrameHost.exe"))
        return fail("Store apps all run as ApplicationFrameHost.exe; add a [[rule]] with this "
                    "app's title and maximize instead");
    if (auto config = detail::parse_config(text); !config)
        return std::unexpected(std::move(config.error()));
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // The bundle is preferred and the program name is the fallback, yet an empty program name is
    // refused above even if there is a bundle.
    const bool by_bundle = !window.bundle.empty();
    const std::string_view key = by_bundle ? "bundle" : "exe";
    const std::string& value = by_bundle ? window.bundle : window.exe;

    auto root = doc->root();
    if (root.kind("rule") == toml_doc::Kind::array_of_tables) {
        auto rules = *root.array_of_tables("rule");
        // Runs backwards because a removal shifts the later entries down. Removing index 2 moves 3
        // to 2, which has been visited already.
        for (std::size_t i = rules.size(); i-- > 0;)
            if (is_own_rule(rules.at(i), key, value)) rules.remove_at(i);
    }
    auto first = doc->print();
    auto config = detail::reread(text, first);
    if (!config) return std::unexpected(std::move(config.error()));
    // Turning maximize off usually ends here: with the own rule gone and no other asking for it,
    // no `maximize = false` has to be written.
    if (gives(*config, window, maximize)) return first;

    auto rules = detail::need_array(root, "rule", "`rule` isn't a list of tables");
    if (!rules) return std::unexpected(std::move(rules.error()));
    // Goes to the front because the first matching rule wins; at the end, an earlier rule could
    // still override it.
    auto rule = rules->prepend();
    rule.set(key, value);
    rule.set("maximize", maximize);
    auto second = doc->print();
    config = detail::reread(text, second);
    if (!config) return std::unexpected(std::move(config.error()));
    // The text can be valid while the rule fails to match the window, so the effect itself is
    // tested before the text is returned.
    if (!gives(*config, window, maximize)) return fail("the saved rule did not take effect");
    return second;
}

Result<std::string> bar_option(std::string_view text, std::string_view key, bool on) {
    // The lookup comes before any edit, and its member pointer is used again at the end to check
    // the very option that was written.
    const auto* readout = config::bar_readout(key);
    if (!readout) return fail(fmt::format("Unknown bar readout: {}", key));
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto bar = detail::need_table(doc->root(), "bar", false, "`bar` isn't a table");
    if (!bar) return std::unexpected(std::move(bar.error()));
    bar->set(key, on);
    return detail::finish(text, *doc, [&](const config::Config& config, std::string_view) {
        return config.bar.*(readout->shown) == on;
    });
}

Result<std::string> write_updates(std::string_view text, bool check, bool install) {
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto updates = detail::need_table(doc->root(), "updates", false, "`updates` isn't a table");
    if (!updates) return std::unexpected(std::move(updates.error()));
    updates->set("check", check);
    updates->set("install", install);
    // Both options are compared, so a text in which only one took effect is rejected.
    return detail::finish(text, *doc, [&](const config::Config& config, std::string_view) {
        return config.updates.check == check && config.updates.install == install;
    });
}

Result<std::string> switcher_option(std::string_view text, std::string_view key,
                                    std::string_view value) {
    auto doc = detail::open(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto table = detail::need_table(doc->root(), "switcher", true, "switcher must be a table");
    if (!table) return std::unexpected(std::move(table.error()));
    // Filled in by the branch for the given key, so that finish can test the one option that
    // changed.
    detail::MeaningCheck check;
    if (key == "enabled") {
        if (value != "true" && value != "false") return fail("enabled takes true or false");
        // The text becomes a TOML boolean; a quoted "true" would be a string.
        const bool on = value == "true";
        table->replace(key, on);
        check = [on](const config::Config& c, std::string_view) {
            return c.switcher.enabled == on;
        };
    } else if (key == "theme" || key == "monitor" || key == "win_tap") {
        // The name isn't checked here. An unknown one is caught in finish, either by the parser or
        // because the name read back differs from `value`.
        table->replace(key, std::string(value));
        check = [key, value](const config::Config& c, std::string_view) {
            const auto& s = c.switcher;
            const auto name = key == "theme"     ? to_str(s.theme)
                              : key == "monitor" ? to_str(s.monitor)
                                                 : to_str(s.win_tap);
            return name == value;
        };
    } else {
        return fail("switcher option must be enabled, theme, monitor or win_tap");
    }
    return detail::finish(text, *doc, check);
}

} // namespace pallwick::config_edit
