/*
 * Turns command text into a Command and back by way of one table with a row for each kind. Parsing
 * splits the text into words, finds the row by its name, gives the remaining words to that row's
 * parser and checks the word count last; printing writes the row's name and lets its printer
 * append the arguments. A kind's number indexes both the table and the alternatives of
 * Command::Value, so the orders must agree, which static assertions check. Failures travel as
 * message strings in std::expected. Workspaces and monitors count from 1 in text and from 0 in a
 * Command.
 */
#include "core/command.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

namespace pallwick {

namespace {

// parse_number casts a uint64_t to std::size_t without a range check, which on a narrower type
// would cut a large number down to a different one.
static_assert(sizeof(std::size_t) >= sizeof(uint64_t), "indexes hold any 64-bit number");
using C = Command;
using Result = std::expected<Command, std::string>;
using Word = std::optional<std::string_view>;

// Returns the bare unexpected value, which converts to an expected of any payload type, so parsers
// with different results can share it. The format string is checked against its arguments at
// compile time.
template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(fmt::format(f, std::forward<Args>(args)...));
}

// g++ 12 has no std::expected::transform.
template <class R = Command, class T, class F>
std::expected<R, std::string> map_to(std::expected<T, std::string> e, F make) {
    // An error passes through unchanged and make is not called. Callers that want something other
    // than a Command must name R, as it cannot be deduced from make.
    if (!e) return std::unexpected(std::move(e.error()));
    return make(std::move(*e));
}

bool all_digits(std::string_view s) {
    // Compares characters directly, so the bytes of non-ASCII letters simply fail, where
    // std::isdigit would be undefined for a negative char.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "+"? digits, as an unsigned 64-bit number.
std::optional<uint64_t> parse_unsigned(std::string_view word) {
    // Only one plus is taken off, so "+5" reads as 5 while "++5" and a lone "+" fail the digit
    // check.
    if (word.starts_with('+')) word.remove_prefix(1);
    if (!all_digits(word)) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Digits alone can still be too large: 18446744073709551616 is one past the 64-bit range and
    // gives nullopt rather than a wrapped value.
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// ("+" | "-")? digits, as a signed 32-bit number.
std::optional<int32_t> parse_signed(std::string_view word) {
    const bool negative = word.starts_with('-');
    if (negative || word.starts_with('+')) word.remove_prefix(1);
    if (!all_digits(word)) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), magnitude);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    // A negative number may reach 2147483648, a positive one only 2147483647. Reading the
    // magnitude as 64 bits, and negating it in 64 bits below, lets -2147483648 through without
    // overflowing on the way.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                         : static_cast<int64_t>(magnitude));
}

std::optional<Cycle> cycle_word(Word word) {
    // A missing word and an unknown one look the same to the caller, so one that wants separate
    // messages must test the word first, as parse_focus does.
    if (!word) return std::nullopt;
    if (*word == "next") return Cycle::next;
    if (*word == "prev" || *word == "previous") return Cycle::prev;
    return std::nullopt;
}

std::expected<bool, std::string> follow_word(Word word) {
    // Absence is a valid answer here, matching Printer::follow, which prints nothing for false.
    // Any other word is an error rather than a silent false.
    if (!word) return false;
    if (*word == "follow") return true;
    return fail("expected `follow` or nothing, got `{}`", *word);
}

// The caller supplies the whole message for a missing word, so it can name its command; an unknown
// word gets the error of direction_from_str.
std::expected<Direction, std::string> direction_word(Word word, std::string_view missing) {
    if (!word) return std::unexpected(std::string(missing));
    return direction_from_str(*word);
}

std::expected<std::size_t, std::string> column_count(Word word) {
    if (!word) return fail("columns needs a number, 1 to 8");
    const auto n = parse_unsigned(*word);
    // The range is tested on the full 64-bit value before the cast. "0", "9" and "abc" share one
    // message, and "+3" is accepted as 3.
    if (!n || *n < 1 || *n > 8) return fail("`{}` is not a column count (1 to 8)", *word);
    return static_cast<std::size_t>(*n);
}

std::expected<int32_t, std::string> resize_step(Word word) {
    if (!word) return fail("resize needs a change such as +5 or -5");
    const auto n = parse_signed(*word);
    if (!n) return fail("`{}` is not a number such as +5 or -5", *word);
    // The sign is optional, so "5" equals "+5". "+60" and "-0" parse as numbers and fail here,
    // while a value beyond 32 bits is already refused above as not a number.
    if (*n == 0 || *n < -50 || *n > 50) return fail("resize takes -50 to +50, not 0");
    return *n;
}

std::expected<std::string, std::string> text_word(Word word, std::string_view missing) {
    if (!word) return std::unexpected(std::string(missing));
    // Copied because the word is a view into the text being parsed, which the finished Command may
    // outlive.
    return std::string(*word);
}

// The words of the trimmed text: the first few kept, all of them counted.
struct Words {
    // Three is the largest word limit in the table apart from exec, which reads the line instead.
    // A row allowing a fourth word would need more room here and possibly in Args.
    std::array<std::string_view, 3> first{};
    std::size_t count = 0;

    Word operator[](std::size_t i) const {
        // Words past the third are counted but not kept, so asking for one gives nullopt just like
        // a word that was not typed.
        if (i >= count || i >= first.size()) return std::nullopt;
        return first[i];
    }
};

Words split(std::string_view trimmed) {
    Words words;
    unicode::for_each_word(trimmed, [&](std::string_view w) {
        // The stored views point into the trimmed text itself; arguments_of depends on that to
        // work out where the rest of the line begins.
        if (words.count < words.first.size()) words.first[words.count] = w;
        ++words.count;
    });
    return words;
}

} // namespace

// The words after a kind's own words, and the line after them for exec.
struct command::Args {
    std::array<Word, 2> words{};
    // Begins right after the name, so it still has its leading space; parse_exec trims it.
    std::string_view rest;

    Word operator[](std::size_t i) const { return i < words.size() ? words[i] : std::nullopt; }
};

namespace {

using command::Args;
using command::Row;

template <class T> using Parsed = std::expected<T, std::string>;

// Appends arguments to the command text, one space before each.
struct Printer {
    // Refers to the caller's string, which already holds the command's name when a row's printer
    // runs, so the leading space of each argument separates it from what came before.
    std::string& out;

    void word(std::string_view w) const {
        out += ' ';
        out += w;
    }
    void number(std::size_t index) const {
        // Undoes the subtraction in parse_number: index 0 prints as " 1".
        fmt::format_to(std::back_inserter(out), " {}", index + 1);
    }
    void follow(bool f) const {
        if (f) word("follow");
    }

    void target(Direction d) const { word(to_str(d)); }
    void target(Cycle c) const { word(to_str(c)); }
    void target(Layout l) const { word(to_str(l)); }
    void target(command::Number n) const { number(n.index); }
    void target(command::Back) const { word("back"); }
    // Visiting picks the overload by the type of the alternative held, so each alternative of a
    // target variant needs an overload in this struct.
    template <class... Ts> void target(const std::variant<Ts...>& v) const {
        std::visit([this](const auto& t) { this->target(t); }, v);
    }
};

// How each kind with arguments reads and prints them, in table order.

Parsed<C::Focus> parse_focus(const Args& a) {
    if (!a[0]) return fail("focus needs a direction, next or prev");
    // next and prev are tried before the directions, which leaves direction_from_str to word the
    // error for anything unknown.
    if (const auto c = cycle_word(a[0])) return C::Focus{*c};
    return map_to<C::Focus>(direction_from_str(*a[0]), [](Direction d) { return C::Focus{d}; });
}
void print_focus(const C::Focus& c, const Printer& p) {
    p.target(c.target);
}

Parsed<C::Move> parse_move(const Args& a) {
    return map_to<C::Move>(direction_word(a[0], "move needs a direction"),
                           [](Direction d) { return C::Move{d}; });
}
void print_move(const C::Move& c, const Printer& p) {
    p.target(c.direction);
}

Parsed<C::Workspace> parse_workspace(const Args& a) {
    // A missing word compares unequal to "back" and also falls through cycle_word, so parse_number
    // is what reports it, as a missing workspace number.
    if (a[0] == "back") return C::Workspace{command::Back{}};
    if (const auto c = cycle_word(a[0])) return C::Workspace{*c};
    return map_to<C::Workspace>(command::parse_number(a[0], "workspace"),
                                [](std::size_t i) { return C::Workspace{command::Number{i}}; });
}
void print_workspace(const C::Workspace& c, const Printer& p) {
    p.target(c.target);
}

Parsed<C::WorkspaceAll> parse_workspace_all(const Args& a) {
    return map_to<C::WorkspaceAll>(command::parse_number(a[0], "workspace"),
                                   [](std::size_t i) { return C::WorkspaceAll{i}; });
}
void print_workspace_all(const C::WorkspaceAll& c, const Printer& p) {
    p.number(c.index);
}

Parsed<C::MoveToWorkspace> parse_move_to_workspace(const Args& a) {
    // Arguments are checked from left to right and the first wrong one is reported:
    // `move-to-workspace 0 fast` complains about 0 and does not get as far as fast.
    const auto index = command::parse_number(a[0], "workspace");
    if (!index) return std::unexpected(index.error());
    const auto follow = follow_word(a[1]);
    if (!follow) return std::unexpected(follow.error());
    return C::MoveToWorkspace{*index, *follow};
}
void print_move_to_workspace(const C::MoveToWorkspace& c, const Printer& p) {
    p.number(c.index);
    p.follow(c.follow);
}

Parsed<C::FocusMonitor> parse_focus_monitor(const Args& a) {
    return map_to<C::FocusMonitor>(command::parse_monitor_target(a[0]),
                                   [](MonitorTarget t) { return C::FocusMonitor{t}; });
}
void print_focus_monitor(const C::FocusMonitor& c, const Printer& p) {
    p.target(c.target);
}

Parsed<C::MoveToMonitor> parse_move_to_monitor(const Args& a) {
    const auto target = command::parse_monitor_target(a[0]);
    if (!target) return std::unexpected(target.error());
    const auto follow = follow_word(a[1]);
    if (!follow) return std::unexpected(follow.error());
    return C::MoveToMonitor{*target, *follow};
}
void print_move_to_monitor(const C::MoveToMonitor& c, const Printer& p) {
    p.target(c.target);
    p.follow(c.follow);
}

Parsed<C::Layout> parse_layout(const Args& a) {
    if (!a[0]) return fail("layout needs a name, next or prev");
    if (const auto c = cycle_word(a[0])) return C::Layout{*c};
    return map_to<C::Layout>(layout_from_str(*a[0]), [](Layout l) { return C::Layout{l}; });
}
void print_layout(const C::Layout& c, const Printer& p) {
    p.target(c.choice);
}

Parsed<C::Flip> parse_flip(const Args& a) {
    // A missing word and an unknown axis both end as nullopt and share the message below.
    const auto axis = a[0] ? enum_from_name<Axis>(*a[0]) : std::nullopt;
    if (!axis) return fail("flip needs horizontal or vertical");
    return C::Flip{*axis};
}
void print_flip(const C::Flip& c, const Printer& p) {
    p.word(to_str(c.axis));
}

Parsed<C::Columns> parse_columns(const Args& a) {
    return map_to<C::Columns>(column_count(a[0]), [](std::size_t n) { return C::Columns{n}; });
}
void print_columns(const C::Columns& c, const Printer& p) {
    // This is a count and not an index, so it is printed as it stands; Printer::number would turn
    // 3 columns into 4.
    fmt::format_to(std::back_inserter(p.out), " {}", c.count);
}

Parsed<C::Stack> parse_stack(const Args& a) {
    return map_to<C::Stack>(direction_word(a[0], "stack needs a direction"),
                            [](Direction d) { return C::Stack{d}; });
}
void print_stack(const C::Stack& c, const Printer& p) {
    p.target(c.direction);
}

Parsed<C::CycleStack> parse_cycle_stack(const Args& a) {
    const auto c = cycle_word(a[0]);
    if (!c) return fail("cycle-stack needs next or prev");
    return C::CycleStack{*c};
}
void print_cycle_stack(const C::CycleStack& c, const Printer& p) {
    p.target(c.cycle);
}

// "toggle-maximize app" is a row of its own; any other word after toggle-maximize is wrong.
Parsed<C::ToggleMaximize> parse_toggle_maximize(const Args& a) {
    // The row's limit of one word would refuse this as well, but from_str checks the limit only
    // after parsing, so this message, which names the wrong word, comes first.
    if (a[0]) return fail("toggle-maximize takes nothing or app, not `{}`", *a[0]);
    return C::ToggleMaximize{};
}

Parsed<C::Resize> parse_resize(const Args& a) {
    return map_to<C::Resize>(resize_step(a[0]), [](int32_t s) { return C::Resize{s}; });
}
void print_resize(const C::Resize& c, const Printer& p) {
    // The plus sign is written out for positive steps, so 5 prints as " +5", the form shown in the
    // help.
    fmt::format_to(std::back_inserter(p.out), " {:+}", c.step);
}

// The rest of the line, inner spacing kept.
Parsed<C::Exec> parse_exec(const Args& a) {
    // Works from the line instead of the split words, so "exec  ls   -l" keeps the three spaces
    // and gives "ls   -l". Nothing is left for "exec" alone.
    const auto line = unicode::trim(a.rest);
    if (line.empty()) return fail("exec needs a program");
    return C::Exec{std::string(line)};
}
void print_exec(const C::Exec& c, const Printer& p) {
    p.word(c.command_line);
}

Parsed<C::App> parse_app(const Args& a) {
    return map_to<C::App>(text_word(a[0], "app needs an application id (pallwick apps lists them)"),
                          [](std::string id) { return C::App{std::move(id)}; });
}
void print_app(const C::App& c, const Printer& p) {
    p.word(c.id);
}

Parsed<C::BindApp> parse_bind_app(const Args& a) {
    // Only the presence of both words is checked. Whether the id is known or the key is well
    // formed is not decided here.
    auto id = text_word(a[0], "bind-app needs an app id");
    if (!id) return std::unexpected(id.error());
    auto key = text_word(a[1], "bind-app needs a key or none");
    if (!key) return std::unexpected(key.error());
    return C::BindApp{std::move(*id), std::move(*key)};
}
void print_bind_app(const C::BindApp& c, const Printer& p) {
    p.word(c.id);
    p.word(c.key);
}

Parsed<C::SwitcherOption> parse_switcher_option(const Args& a) {
    // Field and value are passed on as text; an unknown field name still makes a valid Command.
    auto field = text_word(a[0], "switcher-option needs a field");
    if (!field) return std::unexpected(field.error());
    auto value = text_word(a[1], "switcher-option needs a value");
    if (!value) return std::unexpected(value.error());
    return C::SwitcherOption{std::move(*field), std::move(*value)};
}
void print_switcher_option(const C::SwitcherOption& c, const Printer& p) {
    p.word(c.field);
    p.word(c.value);
}

// Finds a kind's payload type by position, so CommandKind and Command::Value must list the kinds
// in the same order.
template <CommandKind K>
using Payload = std::variant_alternative_t<static_cast<std::size_t>(K), Command::Value>;

// Ignores whatever words it is given. Extra ones are caught afterwards by the row's limit:
// `promote now` has two words where one is allowed.
template <CommandKind K> Parsed<Payload<K>> no_arguments(const Args&) {
    return Payload<K>{};
}
template <CommandKind K> void print_nothing(const Payload<K>&, const Printer&) {}

// A row whose parser and printer are those of kind K's payload; a mismatch does not compile.
template <CommandKind K, auto parse = no_arguments<K>, auto print = print_nothing<K>>
constexpr Row row(std::string_view text, std::size_t most_words, command::Help help,
                  command::Facts facts = {}) {
    using T = Payload<K>;
    static_assert(std::is_same_v<decltype(parse(std::declval<const Args&>())), Parsed<T>>,
                  "the row's parser makes its kind's payload");
    static_assert(std::is_invocable_v<decltype(print), const T&, const Printer&>,
                  "the row's printer takes its kind's payload");
    // Parser and printer are template arguments, so the lambdas capture nothing and can become
    // plain function pointers in a constexpr row. The printing one dereferences get_if without a
    // test, so a row may only print commands of its own kind; to_string ensures this by choosing
    // the row through kind().
    return Row{
        K,
        text,
        most_words,
        [](const Args& args) -> Result {
            auto parsed = parse(args);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            return Command{std::move(*parsed)};
        },
        [](const Command& command, std::string& out) { print(*command.get_if<T>(), Printer{out}); },
        help,
        facts,
    };
}

using K = CommandKind;
using command::no_word_limit;

using command::Bindable;
using command::Facts;

// Questions for the window manager: they move nothing and are asked from the command line.
constexpr Facts query{.placement_free = true, .bindable = Bindable::no_command_line};
// Edits of the configuration file: a writer does the work, the reply waits for it.
constexpr Facts config_edit{.waits_for_writer = true, .bindable = Bindable::no_edit};

// Used for help text only; direction_from_str decides which words are accepted.
constexpr std::string_view directions = "left|right|up|down";

// The command table: the words that name each kind, its most words, how it reads and prints
// its arguments, its help and its facts.
constexpr std::array<Row, command::kind_count> table{
    row<K::focus, parse_focus, print_focus>(
        "focus", 2, {"left|right|up|down|next|prev", "focus the next window that way"}),
    row<K::move, parse_move, print_move>("move", 2,
                                         {directions, "move the focused window that way"}),
    row<K::promote>("promote", 1, {"", "swap the focused window with the main one"}),
    row<K::workspace, parse_workspace, print_workspace>("workspace", 2,
                                                        {"N|next|prev|back", "show a workspace"}),
    row<K::workspace_all, parse_workspace_all, print_workspace_all>(
        "workspace-all", 2, {"N", "show workspace N on every monitor"}),
    row<K::move_to_workspace, parse_move_to_workspace, print_move_to_workspace>(
        "move-to-workspace", 3, {"N [follow]", "move the focused window to workspace N"}),
    row<K::focus_monitor, parse_focus_monitor, print_focus_monitor>(
        "focus-monitor", 2, {"DIRECTION|next|prev|N", "focus another monitor"}),
    row<K::move_to_monitor, parse_move_to_monitor, print_move_to_monitor>(
        "move-to-monitor", 3,
        {"DIRECTION|next|prev|N [follow]", "move the focused window to another monitor"}),
    row<K::layout, parse_layout, print_layout>(
        "layout", 2,
        {"NAME|next|prev", "the workspace's layout: bsp, columns, rows, tall, grid, "
                           "scrolling"}),
    row<K::flip, parse_flip, print_flip>("flip", 2,
                                         {"horizontal|vertical", "mirror the workspace's layout"}),
    row<K::columns, parse_columns, print_columns>("columns", 2,
                                                  {"1-8", "how many columns the workspace shows"}),
    row<K::stack, parse_stack, print_stack>(
        "stack", 2, {directions, "stack the focused window onto the one that way"}),
    row<K::unstack>("unstack", 1, {"", "take the focused window out of its stack"}),
    row<K::cycle_stack, parse_cycle_stack, print_cycle_stack>(
        "cycle-stack", 2, {"next|prev", "show the next window of the focused stack"}),
    row<K::toggle_float>("toggle-float", 1, {"", "float the focused window, or tile it again"}),
    row<K::toggle_maximize, parse_toggle_maximize>(
        "toggle-maximize", 1, {"", "maximize the focused window, or put it back"}),
    row<K::toggle_maximize_app>(
        "toggle-maximize app", 2,
        {"", "open the focused application's windows maximized, or stop doing so"},
        {.waits_for_writer = true}),
    row<K::toggle_monocle>("toggle-monocle", 1,
                           {"", "show the workspace's windows one at a time, or all"}),
    row<K::toggle_pause>("toggle-pause", 1, {"", "pause tiling, or resume it"}),
    row<K::resize, parse_resize, print_resize>(
        "resize", 2, {"+N|-N", "grow or shrink the main window's share (1 to 50)"}),
    row<K::retile>("retile", 1, {"", "arrange every workspace again"}),
    row<K::close>("close", 1, {"", "close the focused window"}),
    row<K::minimize>("minimize", 1, {"", "minimize the focused window"}),
    row<K::exec, parse_exec, print_exec>("exec", no_word_limit,
                                         {"COMMAND", "run a command line in the shell"}),
    row<K::shortcuts>("shortcuts", 1, {"", "show the key bindings on screen until Esc"}),
    row<K::switcher>("switcher", 1, {"", "search applications and their windows"},
                     {.shows_in_switcher = true, .needs_switcher = true}),
    row<K::switcher_settings>("switcher-settings", 1,
                              {"", "the switcher's options and application shortcuts"},
                              {.shows_in_switcher = true}),
    row<K::apps>("apps", 1, {"", "list the switcher's applications and their ids as JSON"}, query),
    row<K::app, parse_app, print_app>("app", 2,
                                      {"ID", "switch to the application's next window, or open it"},
                                      {.shows_in_switcher = true, .needs_switcher = true}),
    row<K::bind_app, parse_bind_app, print_bind_app>(
        "bind-app", 3, {"ID KEY", "give an application a shortcut (`none` removes it)"},
        config_edit),
    row<K::switcher_option, parse_switcher_option, print_switcher_option>(
        "switcher-option", 3, {"FIELD VALUE", "set one of the switcher's options"}, config_edit),
    row<K::reload>("reload", 1, {"", "read the configuration file again"}),
    row<K::rescue>("rescue", 1, {"", "bring back windows stranded off-screen"}),
    row<K::quit>("quit", 1, {"", "stop the window manager (every window is put back in view)"}),
    row<K::state>("state", 1, {"", "the full state as JSON"}, query),
    row<K::ping>("ping", 1, {"", "check that the window manager answers"}, query),
    row<K::subscribe>("subscribe", 1, {"", "print the state as a JSON line whenever it changes"},
                      query),
};

// Row i is kind i; `row` checks that kind i is alternative i of Command::Value.
constexpr bool rows_in_kind_order() {
    // command::row() and to_str() index the table by the kind's number, so a row out of place
    // would answer for a different kind.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].kind != static_cast<CommandKind>(i)) return false;
    return true;
}
static_assert(rows_in_kind_order(), "one row per kind, in CommandKind order");

// The words that name each kind: one, or one and a qualifier ("toggle-maximize app").
struct Name {
    std::string_view head;
    std::string_view qualifier;

    // Tells arguments_of how many leading words belong to the name and must be skipped.
    std::size_t words() const { return qualifier.empty() ? 1 : 2; }
};

constexpr std::array<Name, command::kind_count> names = [] {
    std::array<Name, command::kind_count> out{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto text = table[i].text;
        // "toggle-maximize app" splits into head "toggle-maximize" and qualifier "app". Without a
        // space, find gives npos, substr keeps the whole text as head and the qualifier stays
        // empty.
        const auto space = text.find(' ');
        out[i].head = text.substr(0, space);
        if (space != std::string_view::npos) out[i].qualifier = text.substr(space + 1);
    }
    return out;
}();

// Every name reachable: distinct, single-spaced, within its own word limit.
constexpr bool names_fit() {
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [head, qualifier] = names[i];
        // find_row compares two words at most, so a qualifier with a space inside could not be
        // matched.
        if (head.empty() || qualifier.find(' ') != std::string_view::npos) return false;
        // The limit counts the name's own words too. A two-word name limited to 1 would be found
        // and then refused for having too many words.
        if (!qualifier.empty() && table[i].most_words < 2) return false;
        // Of two rows with the same text, find_row would return only the first, leaving the second
        // out of reach.
        for (std::size_t j = 0; j < i; ++j)
            if (table[j].text == table[i].text) return false;
    }
    return true;
}
static_assert(names_fit(), "each kind named by distinct words within its limit");

// The names in the order they are tried: the two-word names first, so that they win over
// their first word alone, then the rest in table order.
struct Lookup {
    Name name;
    // An index into table, needed because the order here differs from the table's.
    std::size_t row = 0;
};

constexpr std::array<Lookup, command::kind_count> lookup = [] {
    std::array<Lookup, command::kind_count> out{};
    std::size_t n = 0;
    // The first pass takes names with a qualifier, the second those without. A name fits exactly
    // one pass, so the array is filled completely and "toggle-maximize app" stands ahead of
    // "toggle-maximize".
    for (const bool qualified : {true, false})
        for (std::size_t i = 0; i < table.size(); ++i)
            if (names[i].qualifier.empty() != qualified) out[n++] = {names[i], i};
    return out;
}();

const Row* find_row(const Words& words) {
    const auto first = words.first[0];
    const auto second = words.count > 1 ? words.first[1] : std::string_view{};
    // The first match wins. `toggle-maximize app` stops at the two-word name, while
    // `toggle-maximize foo` passes it by and reaches the plain row, whose parser then rejects foo.
    for (const auto& [name, row] : lookup)
        if (first == name.head && (name.qualifier.empty() || second == name.qualifier))
            return &table[row];
    return nullptr;
}

// The words after the row's own, and the text after its last own word.
Args arguments_of(const Row& row, const Words& words, std::string_view trimmed) {
    const auto own = names[static_cast<std::size_t>(row.kind)].words();
    Args args;
    // Positions past the typed words give nullopt, which the parsers read as a missing argument.
    for (std::size_t i = 0; i < args.words.size(); ++i)
        args.words[i] = words[own + i];
    // The subtraction below is valid only because this word is a view into trimmed itself. For
    // "exec ls -l" the word starts at 0 and is 4 long, so rest is " ls -l".
    const auto last = words.first[own - 1];
    args.rest =
        trimmed.substr(static_cast<std::size_t>(last.data() - trimmed.data()) + last.size());
    return args;
}

} // namespace

namespace command {

std::expected<std::size_t, std::string> parse_number(std::optional<std::string_view> word,
                                                     std::string_view noun) {
    if (!word) return fail("missing {} number", noun);
    const auto n = parse_unsigned(*word);
    // Zero is refused because numbers count from 1, and subtracting 1 from it would wrap to a huge
    // index. "3" gives 2. No upper limit is applied, so whether that workspace or monitor exists
    // is left to the caller.
    if (!n || *n == 0) return fail("`{}` is not a {} number (1 or more)", *word, noun);
    return static_cast<std::size_t>(*n - 1);
}

std::expected<MonitorTarget, std::string>
parse_monitor_target(std::optional<std::string_view> word) {
    if (!word) return fail("missing monitor: a direction, next, prev or a number");
    // The number is tried last, so its error covers unknown words too: `focus-monitor foo` answers
    // that foo is not a monitor number.
    if (const auto c = cycle_word(word)) return *c;
    if (const auto d = enum_from_name<Direction>(*word)) return *d;
    return map_to<MonitorTarget>(parse_number(word, "monitor"),
                                 [](std::size_t i) { return MonitorTarget{Number{i}}; });
}

} // namespace command

const command::Row& command::row(CommandKind kind) {
    // Throws std::out_of_range for a value outside the enumeration, whereas to_str answers "?" for
    // one.
    return table.at(static_cast<std::size_t>(kind));
}

std::span<const command::Row> command::rows() {
    return table;
}

std::string_view to_str(CommandKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < table.size() ? table[index].text : std::string_view{"?"};
}

std::expected<Command, std::string> Command::from_str(std::string_view text) {
    // Messages quote the words back; text that is not UTF-8 has no words to quote.
    if (!unicode::is_valid_utf8(text)) return fail("command text is not valid UTF-8");
    const auto trimmed = unicode::trim(text);
    const Words words = split(trimmed);
    // From here on there is a first word, which find_row and the message below both take for
    // granted.
    if (words.count == 0) return fail("empty command");
    const Row* row = find_row(words);
    if (!row) return fail("`{}` is not a command", *words[0]);
    auto command = row->parse(arguments_of(*row, words, trimmed));
    // Checked after the arguments, so a wrong word is reported ahead of a surplus one: `workspace
    // 0 1` complains about 0, `workspace 2 1` about too many words.
    if (command && words.count > row->most_words) return fail("too many words in `{}`", trimmed);
    return command;
}

std::string Command::to_string() const {
    const auto& r = command::row(kind());
    std::string out(r.text);
    // The printer appends to the name already in out. A MoveToWorkspace with index 2 and follow
    // set becomes "move-to-workspace 3 follow", which from_str reads back as the same command.
    r.print(*this, out);
    return out;
}

} // namespace pallwick
