// Stage two of reading a configuration: every check in its fixed order, collecting all
// problems; then rules converted, bindings sorted and parsed, and the default bindings added.

#include "core/config.hpp"

#include "core/command.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace pallwick::config {

namespace {

// Text that trims to nothing counts as blank, so a name made of spaces is refused like an empty
// one.
bool blank(std::string_view text) {
    return unicode::trim(text).empty();
}

// Both ends belong to the range. T is deduced from all three arguments, so callers whose value is
// not an int name T themselves to let plain literals convert.
template <class T> bool within(T value, T low, T high) {
    return value >= low && value <= high;
}

// Checks one Raw and builds the Config from it. The checks append to problems_ and carry on, so
// one run reports what is wrong across all sections. check_rules and check_bindings also collect
// their converted results, which config() hands over at the end.
class Checker {
  public:
    explicit Checker(const Raw& raw) : raw_(raw) {}

    // Callable only on an expiring Checker, because the lists are moved out of it.
    // add_default_bindings has to follow check_bindings, since it reads the bindings and keys
    // collected there.
    std::expected<Config, ConfigError> run() && {
        check_layout();
        check_workspaces(raw_.workspace, "[[workspace]]", problems_);
        check_border_and_bar();
        check_monitors();
        check_rules();
        check_apps();
        check_bindings();
        add_default_bindings();
        // A single problem discards the whole result. config() therefore runs only when every rule
        // and binding has been converted.
        if (!problems_.empty()) return std::unexpected(ConfigError{std::move(problems_)});
        return config();
    }

  private:
    void problem(std::string text) { problems_.push_back(std::move(text)); }

    void check_gap(std::string_view name, int32_t value) {
        if (!within(value, 0, 200)) problem(fmt::format("{} must be 0–200, found {}", name, value));
    }

    void check_layout() {
        const auto& layout = raw_.layout;
        // A NaN fails both comparisons, as it should.
        if (!(layout.main_ratio >= 0.1f && layout.main_ratio <= 0.9f))
            problem(fmt::format("layout.main_ratio must be 0.1–0.9, found {}", layout.main_ratio));
        if (!within<std::size_t>(layout.columns, 1, 8))
            problem(fmt::format("layout.columns must be 1–8, found {}", layout.columns));
        // The upper bound never drops below 1. With columns = 0 and min_columns = 1 only the
        // columns problem is reported, not a second one that follows from it.
        if (!within<std::size_t>(layout.min_columns, 1, std::max<std::size_t>(layout.columns, 1)))
            problem(fmt::format("layout.min_columns must be 1–{} (layout.columns), found {}",
                                layout.columns, layout.min_columns));
        check_gap("layout.outer_gap", layout.outer_gap);
        check_gap("layout.inner_gap", layout.inner_gap);
    }

    void check_border_and_bar() {
        if (!within<uint32_t>(raw_.border.width, 1, 32))
            problem(fmt::format("border.width must be 1–32, found {}", raw_.border.width));
        const auto& bar = raw_.bar;
        if (!within<uint32_t>(bar.height, 16, 96))
            problem(fmt::format("bar.height must be 16–96, found {}", bar.height));
        // Negated like the main_ratio check, so that a NaN is refused here too.
        if (!(bar.font_size >= 6.0f && bar.font_size <= 48.0f))
            problem(fmt::format("bar.font_size must be 6–48, found {}", bar.font_size));
        if (blank(bar.font)) problem("bar.font is empty");
    }

    void check_monitors() {
        for (std::size_t i = 0; i < raw_.monitor.size(); ++i) {
            const auto& entry = raw_.monitor[i];
            const auto label = fmt::format("[[monitor]] {}", i + 1);
            // Each display's list is checked on its own, so two displays may use the same
            // workspace name.
            check_workspaces(entry.workspace, label, problems_);
            if (entry.outer_gap) check_gap(fmt::format("{} outer_gap", label), *entry.outer_gap);
            if (entry.inner_gap) check_gap(fmt::format("{} inner_gap", label), *entry.inner_gap);
            if (entry.match && blank(*entry.match))
                problem(fmt::format("{}: match is empty", label));
        }
    }

    // The first failed check of a rule is its only problem.
    std::optional<std::string> rule_problem(const RawRule& rule, std::size_t number) const {
        const auto label = fmt::format("[[rule]] {}", number);
        if (!rule.exe && !rule.window_class && !rule.title && !rule.bundle)
            return fmt::format("{} needs at least one of exe, class, title or bundle", label);
        // The pointer is null when no workspace is given or when it is given by name, so only a
        // written number is tested for 0.
        if (const auto* n = rule.workspace ? std::get_if<std::size_t>(&*rule.workspace) : nullptr;
            n && *n == 0)
            return fmt::format("{}: workspace numbers start at 1", label);
        // An unset optional never equals a value, so a rule without a monitor passes.
        if (rule.monitor == std::size_t{0})
            return fmt::format("{}: monitor numbers start at 1", label);
        // This tests whether maximize is set, not its value: `maximize = false` is enough to give
        // a rule an effect.
        if (!rule.monitor && !rule.workspace && !rule.action && !rule.maximize)
            return fmt::format("{} needs an action, a workspace, a monitor or maximize", label);
        return std::nullopt;
    }

    // Call this only for a rule that rule_problem passed: the numbers are then at least 1, and
    // subtracting 1 cannot wrap around.
    static rules::Rule converted(const RawRule& raw) {
        const auto lowered = [](const std::optional<std::string>& pattern) {
            return pattern ? std::optional(unicode::lower(*pattern)) : std::nullopt;
        };
        rules::Rule rule{lowered(raw.exe),   lowered(raw.window_class),
                         lowered(raw.title), lowered(raw.bundle),
                         raw.action,         raw.maximize,
                         std::nullopt,       std::nullopt};
        if (raw.workspace) {
            // A number becomes a 0-based index, so 3 is stored as 2. The alternative is chosen by
            // position to keep it apart from the name.
            if (const auto* n = std::get_if<std::size_t>(&*raw.workspace))
                rule.workspace = rules::WorkspaceChoice(std::in_place_index<0>, *n - 1);
            else
                rule.workspace = rules::WorkspaceChoice(std::get<std::string>(*raw.workspace));
        }
        if (raw.monitor) rule.monitor = *raw.monitor - 1;
        // A rule that only names a place gets the action tile. An action that was written stays,
        // and a rule with maximize alone keeps its action unset.
        if (!rule.action && (raw.workspace || raw.monitor)) rule.action = rules::RuleAction::tile;
        return rule;
    }

    void check_rules() {
        for (std::size_t i = 0; i < raw_.rule.size(); ++i) {
            if (auto text = rule_problem(raw_.rule[i], i + 1))
                problem(std::move(*text));
            else
                rules_.push_back(converted(raw_.rule[i]));
        }
    }

    void check_apps() {
        for (const auto& [id, app] : raw_.apps) {
            // Plain ASCII ranges, independent of the locale: "my-app_2" passes, while an accented
            // letter fails because its UTF-8 bytes lie outside them.
            const bool id_ok = !id.empty() && std::ranges::all_of(id, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
            });
            if (!id_ok)
                problem(fmt::format(
                    "apps.{}: id must contain only letters, numbers, hyphens or underscores", id));
            const bool identified = !app.path.empty() || !app.exe.empty() || !app.aumid.empty() ||
                                    !app.bundle.empty() || app.is_internet_shortcut();
            // Any mix of these gaps gives one problem per app, in addition to a possible problem
            // with its id.
            if (blank(app.name) || blank(app.launch) || !identified)
                problem(fmt::format("apps.{}: needs name, launch and one of path, exe, aumid or "
                                    "bundle (or a .url launch with its URL in arguments)",
                                    id));
        }
    }

    // The first failed step of a binding is its only problem, except that a key and a
    // command that both fail to parse give one problem each.
    void check_binding(const std::string& key, const std::string& text) {
        const auto hotkey = Hotkey::parse_for(key, true);
        const auto command = Command::from_str(text);
        if (!hotkey) problem(fmt::format("bindings.\"{}\": {}", key, hotkey.error()));
        if (!command) problem(fmt::format("bindings.\"{}\": {}", key, command.error()));
        if (!hotkey || !command) return;
        // The command table decides which kinds can be bound, so a new kind needs only the right
        // value in its row.
        switch (command::row(command->kind()).facts.bindable) {
        case command::Bindable::no_edit:
            return problem(fmt::format("bindings.{}: configuration edits cannot be hotkeys", key));
        case command::Bindable::no_command_line:
            return problem(
                fmt::format("bindings.\"{}\": `{}` only works from the command line", key, text));
        case command::Bindable::yes:
            break;
        }
        // Looks in the apps as read, including those that check_apps refused, so a faulty app
        // entry does not cause a further problem for its binding.
        if (const auto* app = command->get_if<Command::App>(); app && !raw_.apps.contains(app->id))
            return problem(fmt::format("bindings.{}: application id is not in [apps]", key));
        // Keys are compared as parsed, so two different spellings of one hotkey collide here
        // although the map of raw bindings holds both.
        if (const auto [it, fresh] = seen_keys_.try_emplace(*hotkey, key); !fresh) {
            problem(fmt::format("bindings: \"{}\" and \"{}\" are the same key", key, it->second));
            // Remembers the latest spelling. If a, b and c all mean one key, the problems name a
            // with b, then b with c.
            it->second = key;
            return;
        }
        bindings_.push_back({*hotkey, *command});
    }

    // The map yields the bindings sorted by key text, not in file order. Hotkey ids count
    // positions in the resulting list, so they follow that order, with the defaults last.
    void check_bindings() {
        for (const auto& [key, text] : raw_.bindings)
            check_binding(key, text);
    }

    // Each default stays out when its command is bound already or its key is taken.
    void add_default_bindings() {
        static const std::array<std::pair<std::string_view, Command>, 3> defaults{{
            {"alt+/", Command::Shortcuts{}},
            {"alt+f", Command::ToggleMaximize{}},
            {"ctrl+alt+f", Command::ToggleMaximizeApp{}},
        }};
        for (const auto& [key, command] : defaults) {
            // The whole command is compared, whatever its key: binding `shortcuts` to another key
            // means alt+/ is not added.
            if (std::ranges::any_of(bindings_,
                                    [&](const Binding& b) { return b.command == command; }))
                continue;
            const auto hotkey = Hotkey::parse_for(key, true);
            if (!hotkey || seen_keys_.contains(*hotkey)) continue;
            // Recorded like a configured key, so a later default with the same hotkey would stay
            // out.
            seen_keys_.emplace(*hotkey, key);
            bindings_.push_back({*hotkey, command});
        }
    }

    // Empties rules_ and bindings_ by moving them, so it can run only once. The other sections are
    // copied, because raw_ is const.
    Config config() {
        Config config;
        config.bar = raw_.bar;
        config.workspaces = raw_.workspace;
        config.monitors = raw_.monitor;
        config.rules = std::move(rules_);
        config.bindings = std::move(bindings_);
        config.layout = raw_.layout;
        config.apps = raw_.apps;
        config.border = raw_.border;
        config.switcher = raw_.switcher;
        config.updates = raw_.updates;
        config.general = raw_.general;
        return config;
    }

    // Only a reference: the Raw must outlive the Checker.
    const Raw& raw_;
    std::vector<std::string> problems_;
    std::vector<rules::Rule> rules_;
    std::vector<Binding> bindings_;
    // The parsed key, with the spelling last seen for it, which the duplicate message quotes.
    std::map<Hotkey, std::string> seen_keys_;
};

} // namespace

std::string ConfigError::to_string() const {
    std::string out;
    for (const auto& text : problems) {
        if (!out.empty()) out += '\n';
        out += "- ";
        out += text;
    }
    return out;
}

void check_workspaces(std::span<const WorkspaceSpec> workspaces, std::string_view label,
                      std::vector<std::string>& problems) {
    // Too many workspaces is one problem of its own; the entries are still checked one by one
    // below.
    if (workspaces.size() > 20)
        problems.push_back(
            fmt::format("{}: at most 20 workspaces, found {}", label, workspaces.size()));
    // The views point into the caller's workspaces, which stay in place during the call.
    std::set<std::string_view> names;
    for (const auto& workspace : workspaces) {
        const auto check_count = [&](std::string_view key, const std::optional<std::size_t>& n) {
            if (n && !within<std::size_t>(*n, 1, 8))
                problems.push_back(fmt::format("{}: workspace `{}` {} must be 1–8, found {}", label,
                                               workspace.name, key, *n));
        };
        check_count("columns", workspace.columns);
        check_count("min_columns", workspace.min_columns);
        // A blank name is not added to the set, so two blank names give two "empty name" problems
        // and no duplicate. Other names must match exactly to count as used twice: "Web" and "web"
        // may both appear.
        if (blank(workspace.name))
            problems.push_back(fmt::format("{}: a workspace has an empty name", label));
        else if (!names.insert(workspace.name).second)
            problems.push_back(
                fmt::format("{}: workspace name `{}` is used twice", label, workspace.name));
    }
}

std::expected<Config, ConfigError> Config::parse(std::string_view text) {
    auto raw = parse_raw(text);
    // A text that cannot be read gives exactly one problem, and none of the checks run.
    if (!raw) {
        auto message = raw.error().to_string();
        return std::unexpected(ConfigError{{std::string(unicode::trim(message))}});
    }
    // The Checker refers to the local raw, which lives until run() has returned a Config with its
    // own copies.
    return Checker(*raw).run();
}

Config Config::default_config() {
    auto parsed = parse(default_text());
    // The fallback Config{} has no workspaces; monitor_settings then fills in the five default
    // ones.
    return parsed ? std::move(*parsed) : Config{};
}

// Works in two passes: entries with a match claim displays first, then entries without one fill
// the displays left over, in order. With displays "built-in" and "desk left", entry 0 without a
// match and entry 1 matching "Desk", the first pass gives display 1 entry 1 and the second gives
// display 0 entry 0.
std::vector<std::optional<std::size_t>>
Config::monitor_entries(std::span<const std::vector<std::string>> displays) const {
    std::vector<std::optional<std::size_t>> chosen(displays.size());
    std::vector<bool> used(monitors.size(), false);
    std::vector<std::vector<std::string>> lowered;
    lowered.reserve(displays.size());
    for (const auto& identities : displays) {
        auto& out = lowered.emplace_back();
        for (const auto& text : identities)
            out.push_back(unicode::lower(text));
    }
    for (std::size_t e = 0; e < monitors.size(); ++e) {
        if (!monitors[e].match) continue;
        used[e] = true; // a match that fits no display leaves the entry unused for good
        const auto needle = unicode::lower(*monitors[e].match);
        for (std::size_t d = 0; d < displays.size(); ++d) {
            const bool fits = std::ranges::any_of(lowered[d], [&](const std::string& id) {
                return id.find(needle) != std::string::npos;
            });
            // A claimed display is passed over, so two entries with the same match take two
            // similar displays, one each. The break keeps an entry to a single display.
            if (!chosen[d] && fits) {
                chosen[d] = e;
                break;
            }
        }
    }
    // Moves only forward, since a used entry never becomes free again.
    std::size_t next = 0;
    for (auto& entry : chosen) {
        if (entry) continue;
        while (next < monitors.size() && used[next])
            ++next;
        // No entries are left, so the remaining displays stay without one.
        if (next == monitors.size()) break;
        used[next] = true;
        entry = next;
    }
    return chosen;
}

MonitorSettings Config::monitor_settings(const MonitorEntry* entry) const {
    MonitorSettings settings;
    // The entry's own list replaces the general one entirely; the two are never merged.
    const auto& source = entry && !entry->workspace.empty() ? entry->workspace : workspaces;
    // Iterates over copies, so filling in the layout leaves the Config unchanged and each copy can
    // be moved into the result.
    for (auto workspace : source) {
        if (!workspace.layout) workspace.layout = layout.layout;
        settings.workspaces.push_back(std::move(workspace));
    }
    if (settings.workspaces.empty()) settings.workspaces = default_workspaces(*this);
    if (entry) settings.single_window_padding = entry->single_window_padding;
    // A gap of 0 in the entry counts as set: with layout.outer_gap at 4, an entry's 0 gives 0.
    settings.outer_gap = entry && entry->outer_gap ? *entry->outer_gap : layout.outer_gap;
    settings.inner_gap = entry && entry->inner_gap ? *entry->inner_gap : layout.inner_gap;
    return settings;
}

std::vector<WorkspaceSpec> default_workspaces(std::optional<Layout> layout) {
    std::vector<WorkspaceSpec> workspaces;
    for (const char* name : {"1", "2", "3", "4", "5"}) {
        WorkspaceSpec workspace;
        workspace.name = name;
        workspace.layout = layout;
        workspaces.push_back(std::move(workspace));
    }
    return workspaces;
}

std::vector<WorkspaceSpec> default_workspaces(const Config& config) {
    return default_workspaces(std::optional(config.layout.layout));
}

uint32_t drag_modifier(std::span<const Binding> bindings) {
    uint32_t chosen = keys::alt;
    std::ptrdiff_t most = 0;
    for (const uint32_t modifier : {keys::alt, keys::cmd, keys::ctrl}) {
        // A binding counts for each modifier it holds, so ctrl+alt+f adds one to both ctrl and
        // alt.
        const auto held = std::ranges::count_if(bindings, [modifier](const Binding& b) {
            return (b.hotkey.modifiers & modifier) != 0;
        });
        // Only a strictly higher count replaces the choice. With alt+f, ctrl+alt+f and ctrl+g, alt
        // and ctrl both reach 2 and alt stays; a count of 0 never wins.
        if (held <= most) continue;
        most = held;
        chosen = modifier;
    }
    return chosen;
}

} // namespace pallwick::config
