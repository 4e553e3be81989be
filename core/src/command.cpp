/*
 * Turns one line of command text into a Command and a Command back into text. `from_str` checks
 * the encoding, trims, splits into words and looks up the kind by the first word;
 * `parse_arguments` then builds the value, except for exec, which reads the raw line. The word
 * count is compared with the limit only after the arguments have parsed, so a bad argument is
 * reported ahead of a surplus word. Failures travel as message strings inside std::expected. In
 * the other direction `to_string` writes the command word and ArgumentPrinter appends the
 * arguments; workspace and monitor numbers count from 1 in text and from 0 in the values.
 */
#include "core/command.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

namespace pallwick {

namespace {

// `parse_number` casts a parsed uint64_t to std::size_t without a range check, so a narrower
// std::size_t would silently cut a large number short.
static_assert(sizeof(std::size_t) >= sizeof(uint64_t), "indexes hold any 64-bit number");
// Picks the alternative of Command::Value whose index equals the enumerator's number. The checks
// below pin the enum and the variant to the same order at three points, so an entry added to only
// one of them ahead of `subscribe` shifts the rest and fails to compile.
template <CommandKind K>
using Alternative = std::variant_alternative_t<static_cast<std::size_t>(K), Command::Value>;
static_assert(std::is_same_v<Alternative<CommandKind::layout>, Command::Layout>);
static_assert(std::is_same_v<Alternative<CommandKind::exec>, Command::Exec>);
static_assert(std::is_same_v<Alternative<CommandKind::subscribe>, Command::Subscribe>);

using Result = std::expected<Command, std::string>;
using Word = std::optional<std::string_view>;

// The std::unexpected converts to std::expected<T, std::string> for whichever T the caller
// returns, so parsers of different types share this helper.
template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(fmt::format(f, std::forward<Args>(args)...));
}

// g++ 12 has no std::expected::transform.
template <class R = Command, class T, class F>
std::expected<R, std::string> map_to(std::expected<T, std::string> e, F make) {
    // `make` runs only on success; an error message passes through unchanged. R must be spelled
    // out when the result is not a Command, as `parse_monitor_target` does.
    if (!e) return std::unexpected(std::move(e.error()));
    return make(std::move(*e));
}

// Empty text gives false, so both number parsers refuse a sign with nothing after it; a second
// sign, as in `+-5`, fails here too.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "+"? digits, as an unsigned 64-bit number.
std::optional<uint64_t> parse_unsigned(std::string_view word) {
    if (word.starts_with('+')) word.remove_prefix(1);
    if (!all_digits(word)) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // A number past 18446744073709551615 sets `ec`, so it gives none instead of wrapping.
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
    // The negative side reaches one further: -2147483648 is accepted, +2147483648 is not.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit) return std::nullopt;
    // Negating in 64 bits matters for a magnitude of 2147483648, which does not fit a positive
    // int32_t.
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                         : static_cast<int64_t>(magnitude));
}

// None stands for a missing word as well as for any other word, so callers can go on to try
// another reading or give their own message.
std::optional<Cycle> cycle_word(Word word) {
    if (!word) return std::nullopt;
    if (*word == "next") return Cycle::next;
    if (*word == "prev" || *word == "previous") return Cycle::prev;
    return std::nullopt;
}

// A missing word means false and is no error, which keeps the third word of the two move-to
// commands optional.
std::expected<bool, std::string> follow_word(Word word) {
    if (!word) return false;
    if (*word == "follow") return true;
    return fail("expected `follow` or nothing, got `{}`", *word);
}

std::expected<Direction, std::string> direction_word(Word word, std::string_view missing) {
    // Wrapped directly because `fail` wants a format string known at compile time, while this text
    // arrives at run time.
    if (!word) return std::unexpected(std::string(missing));
    return direction_from_str(*word);
}

std::expected<std::size_t, std::string> column_count(Word word) {
    if (!word) return fail("columns needs a number, 1 to 8");
    const auto n = parse_unsigned(*word);
    // The range is checked before the cast. A leading plus is allowed, so `+3` gives 3, while `0`,
    // `9` and `-1` are refused.
    if (!n || *n < 1 || *n > 8) return fail("`{}` is not a column count (1 to 8)", *word);
    return static_cast<std::size_t>(*n);
}

std::expected<int32_t, std::string> resize_step(Word word) {
    if (!word) return fail("resize needs a change such as +5 or -5");
    const auto n = parse_signed(*word);
    if (!n) return fail("`{}` is not a number such as +5 or -5", *word);
    // Zero parses as a number but is refused here, as are 51 and -51. The sign is optional, so `5`
    // means +5.
    if (*n == 0 || *n < -50 || *n > 50) return fail("resize takes -50 to +50, not 0");
    return *n;
}

// Copies the word, since the resulting Command may outlive the text it was parsed from. The
// content is not checked, so any word passes as an id, key, field or value.
std::expected<std::string, std::string> text_word(Word word, std::string_view missing) {
    if (!word) return std::unexpected(std::string(missing));
    return std::string(*word);
}

// The words of the trimmed text: the first few kept, all of them counted.
struct Words {
    // These are views, not copies, so they are usable only while the command text is alive. Three
    // slots match the largest value `word_limit` returns.
    std::array<std::string_view, 3> first{};
    std::size_t count = 0;

    // A fourth word reads as missing even when it was typed, so surplus words show only in
    // `count`.
    Word operator[](std::size_t i) const {
        if (i >= count || i >= first.size()) return std::nullopt;
        return first[i];
    }
};

Words split(std::string_view trimmed) {
    Words words;
    unicode::for_each_word(trimmed, [&](std::string_view w) {
        // Storage stops at three words but counting goes on: five words leave three kept and a
        // count of 5.
        if (words.count < words.first.size()) words.first[words.count] = w;
        ++words.count;
    });
    return words;
}

// Most words a kind accepts, its command word included.
std::size_t word_limit(CommandKind kind) {
    switch (kind) {
    case CommandKind::move_to_workspace:
    case CommandKind::move_to_monitor:
    case CommandKind::bind_app:
    case CommandKind::switcher_option:
        return 3;
    case CommandKind::focus:
    case CommandKind::move:
    case CommandKind::workspace:
    case CommandKind::workspace_all:
    case CommandKind::focus_monitor:
    case CommandKind::layout:
    case CommandKind::flip:
    case CommandKind::columns:
    case CommandKind::stack:
    case CommandKind::cycle_stack:
    // Listed with a limit of 2 because this kind is typed as two words, the second being `app`.
    case CommandKind::toggle_maximize_app:
    case CommandKind::resize:
    case CommandKind::app:
        return 2;
    // A new kind that takes an argument must be listed above, otherwise a correct argument is
    // refused as one word too many.
    default:
        return 1;
    }
}

// Reads the arguments of `kind` from words[1...]; the word count is checked afterwards.
Result parse_arguments(CommandKind kind, const Words& w) {
    using C = Command;
    const Word arg = w[1];
    switch (kind) {
    case CommandKind::focus: {
        if (!arg) return fail("focus needs a direction, next or prev");
        // The cycle words are tried first; whatever is left goes to `direction_from_str`, whose
        // message is the one reported.
        if (const auto c = cycle_word(arg)) return C::Focus{*c};
        return map_to(direction_from_str(*arg), [](Direction d) { return C{C::Focus{d}}; });
    }
    case CommandKind::move:
        return map_to(direction_word(arg, "move needs a direction"),
                      [](Direction d) { return C{C::Move{d}}; });
    case CommandKind::promote:
        return C::Promote{};
    case CommandKind::workspace: {
        // An empty optional compares unequal to the literal, so a missing word falls through to
        // `parse_number`, which reports it as missing.
        if (arg == "back") return C::Workspace{command::Back{}};
        if (const auto c = cycle_word(arg)) return C::Workspace{*c};
        return map_to(command::parse_number(arg, "workspace"),
                      [](std::size_t i) { return C{C::Workspace{command::Number{i}}}; });
    }
    case CommandKind::workspace_all:
        return map_to(command::parse_number(arg, "workspace"),
                      [](std::size_t i) { return C{C::WorkspaceAll{i}}; });
    case CommandKind::move_to_workspace: {
        const auto index = command::parse_number(arg, "workspace");
        // Arguments are checked from left to right: with a number of 0 and a wrong third word, the
        // number is what gets reported.
        if (!index) return std::unexpected(index.error());
        const auto follow = follow_word(w[2]);
        if (!follow) return std::unexpected(follow.error());
        return C::MoveToWorkspace{*index, *follow};
    }
    case CommandKind::focus_monitor:
        return map_to(command::parse_monitor_target(arg),
                      [](MonitorTarget t) { return C{C::FocusMonitor{t}}; });
    case CommandKind::move_to_monitor: {
        const auto target = command::parse_monitor_target(arg);
        if (!target) return std::unexpected(target.error());
        const auto follow = follow_word(w[2]);
        if (!follow) return std::unexpected(follow.error());
        return C::MoveToMonitor{*target, *follow};
    }
    case CommandKind::layout: {
        if (!arg) return fail("layout needs a name, next or prev");
        if (const auto c = cycle_word(arg)) return C::Layout{*c};
        return map_to(layout_from_str(*arg), [](Layout l) { return C{C::Layout{l}}; });
    }
    case CommandKind::flip: {
        // A missing word and an unknown axis both end up as none and share one message.
        const auto axis = arg ? enum_from_name<Axis>(*arg) : std::nullopt;
        if (!axis) return fail("flip needs horizontal or vertical");
        return C::Flip{*axis};
    }
    case CommandKind::columns:
        return map_to(column_count(arg), [](std::size_t n) { return C{C::Columns{n}}; });
    case CommandKind::stack:
        return map_to(direction_word(arg, "stack needs a direction"),
                      [](Direction d) { return C{C::Stack{d}}; });
    case CommandKind::unstack:
        return C::Unstack{};
    case CommandKind::cycle_stack: {
        const auto c = cycle_word(arg);
        if (!c) return fail("cycle-stack needs next or prev");
        return C::CycleStack{*c};
    }
    case CommandKind::toggle_float:
        return C::ToggleFloat{};
    // Both maximize commands are told apart here by the argument, not by `kind`: no argument gives
    // ToggleMaximize, `app` gives ToggleMaximizeApp.
    case CommandKind::toggle_maximize:
    case CommandKind::toggle_maximize_app:
        if (!arg) return C::ToggleMaximize{};
        if (*arg == "app") return C::ToggleMaximizeApp{};
        return fail("toggle-maximize takes nothing or app, not `{}`", *arg);
    case CommandKind::toggle_monocle:
        return C::ToggleMonocle{};
    case CommandKind::toggle_pause:
        return C::TogglePause{};
    case CommandKind::resize:
        return map_to(resize_step(arg), [](int32_t s) { return C{C::Resize{s}}; });
    case CommandKind::retile:
        return C::Retile{};
    case CommandKind::close:
        return C::Close{};
    case CommandKind::minimize:
        return C::Minimize{};
    case CommandKind::exec: // the caller reads it from the raw text
        return fail("exec needs a program");
    case CommandKind::shortcuts:
        return C::Shortcuts{};
    case CommandKind::switcher:
        return C::Switcher{};
    case CommandKind::switcher_settings:
        return C::SwitcherSettings{};
    case CommandKind::apps:
        return C::Apps{};
    case CommandKind::app:
        return map_to(text_word(arg, "app needs an application id (pallwick apps lists them)"),
                      [](std::string id) { return C{C::App{std::move(id)}}; });
    case CommandKind::bind_app: {
        auto id = text_word(arg, "bind-app needs an app id");
        if (!id) return std::unexpected(id.error());
        auto key = text_word(w[2], "bind-app needs a key or none");
        if (!key) return std::unexpected(key.error());
        return C::BindApp{std::move(*id), std::move(*key)};
    }
    case CommandKind::switcher_option: {
        auto field = text_word(arg, "switcher-option needs a field");
        if (!field) return std::unexpected(field.error());
        auto value = text_word(w[2], "switcher-option needs a value");
        if (!value) return std::unexpected(value.error());
        return C::SwitcherOption{std::move(*field), std::move(*value)};
    }
    case CommandKind::reload:
        return C::Reload{};
    case CommandKind::rescue:
        return C::Rescue{};
    case CommandKind::quit:
        return C::Quit{};
    case CommandKind::state:
        return C::State{};
    case CommandKind::ping:
        return C::Ping{};
    case CommandKind::subscribe:
        return C::Subscribe{};
    }
    // Each case above returns, so this is reached only by a kind that has no case.
    return fail("`{}` is not a command", to_str(kind));
}

// Works on the raw text rather than on the split words, so spacing inside the command line
// survives: `exec foo   --bar` keeps its three spaces. Only the ends are trimmed, and no word
// limit applies.
Result parse_exec(std::string_view trimmed) {
    // The command word is exactly "exec", so the line starts after its four bytes.
    const auto line = unicode::trim(trimmed.substr(4));
    if (line.empty()) return fail("exec needs a program");
    return Command::Exec{std::string(line)};
}

// Appends the arguments of each kind to the command word.
struct ArgumentPrinter {
    // A reference, so the const methods can still append and the text lands in the caller's
    // string, which must outlive the printer.
    std::string& out;

    void word(std::string_view w) const {
        out += ' ';
        out += w;
    }
    // Undoes the subtraction in `parse_number`: index 0 is written as 1.
    void number(std::size_t index) const {
        fmt::format_to(std::back_inserter(out), " {}", index + 1);
    }
    void follow(bool f) const {
        // False writes nothing, which `follow_word` reads back as false.
        if (f) word("follow");
    }

    void target(Direction d) const { word(to_str(d)); }
    void target(Cycle c) const { word(to_str(c)); }
    void target(Layout l) const { word(to_str(l)); }
    void target(command::Number n) const { number(n.index); }
    void target(command::Back) const { word("back"); }
    // Unpacks a target variant and calls the overload for the alternative it holds, so a new
    // alternative needs an overload of its own.
    template <class... Ts> void target(const std::variant<Ts...>& v) const {
        std::visit([this](const auto& t) { target(t); }, v);
    }

    template <CommandKind K> void operator()(const command::NoArgs<K>&) const {}
    void operator()(const Command::Focus& c) const { target(c.target); }
    void operator()(const Command::Move& c) const { target(c.direction); }
    void operator()(const Command::Workspace& c) const { target(c.target); }
    void operator()(const Command::WorkspaceAll& c) const { number(c.index); }
    void operator()(const Command::MoveToWorkspace& c) const {
        number(c.index);
        follow(c.follow);
    }
    void operator()(const Command::FocusMonitor& c) const { target(c.target); }
    void operator()(const Command::MoveToMonitor& c) const {
        target(c.target);
        follow(c.follow);
    }
    void operator()(const Command::Layout& c) const { target(c.choice); }
    void operator()(const Command::Flip& c) const { word(to_str(c.axis)); }
    // This is a count and not an index, so it is written as it stands, without the 1 that `number`
    // adds.
    void operator()(const Command::Columns& c) const {
        fmt::format_to(std::back_inserter(out), " {}", c.count);
    }
    void operator()(const Command::Stack& c) const { target(c.direction); }
    void operator()(const Command::CycleStack& c) const { target(c.cycle); }
    void operator()(const Command::Resize& c) const {
        // The format always writes a sign, so 5 becomes `+5`, a form `parse_signed` accepts.
        fmt::format_to(std::back_inserter(out), " {:+}", c.step);
    }
    void operator()(const Command::Exec& c) const { word(c.command_line); }
    void operator()(const Command::App& c) const { word(c.id); }
    void operator()(const Command::BindApp& c) const {
        word(c.id);
        word(c.key);
    }
    void operator()(const Command::SwitcherOption& c) const {
        word(c.field);
        word(c.value);
    }
};

} // namespace

namespace command {

std::expected<std::size_t, std::string> parse_number(std::optional<std::string_view> word,
                                                     std::string_view noun) {
    if (!word) return fail("missing {} number", noun);
    const auto n = parse_unsigned(*word);
    // Zero has to be refused before the subtraction below, which would wrap it to the largest
    // index. So `3` gives 2 and `1` gives 0. There is no upper bound here; whether such a
    // workspace or monitor exists is left to the caller.
    if (!n || *n == 0) return fail("`{}` is not a {} number (1 or more)", *word, noun);
    return static_cast<std::size_t>(*n - 1);
}

std::expected<MonitorTarget, std::string>
parse_monitor_target(std::optional<std::string_view> word) {
    if (!word) return fail("missing monitor: a direction, next, prev or a number");
    // Cycle words come first, then directions, then numbers. An unknown word therefore ends in
    // `parse_number` and is reported as not being a monitor number.
    if (const auto c = cycle_word(word)) return *c;
    if (const auto d = enum_from_name<Direction>(*word)) return *d;
    return map_to<MonitorTarget>(parse_number(word, "monitor"),
                                 [](std::size_t i) { return MonitorTarget{Number{i}}; });
}

} // namespace command

std::expected<Command, std::string> Command::from_str(std::string_view text) {
    // Messages quote the words back; text that is not UTF-8 has no words to quote.
    if (!unicode::is_valid_utf8(text)) return fail("command text is not valid UTF-8");
    const auto trimmed = unicode::trim(text);
    const Words words = split(trimmed);
    if (words.count == 0) return fail("empty command");
    // Safe to dereference because the count was just found to be above zero.
    const auto head = *words[0];
    const auto kind = enum_from_name<CommandKind>(head);
    // This kind has a name of its own in the enum but is refused as a first word; it is reached
    // through the maximize command with the argument `app`.
    if (!kind || *kind == CommandKind::toggle_maximize_app)
        return fail("`{}` is not a command", head);
    // Has to leave before the general path, where the split words have lost their spacing and the
    // word limit would refuse a program with arguments.
    if (*kind == CommandKind::exec) return parse_exec(trimmed);
    auto command = parse_arguments(*kind, words);
    // The limit comes from the command that was built, not from the kind that was typed. A
    // maximize command followed by `app` has two words, which the limit of the typed kind, 1,
    // would refuse.
    if (command && words.count > word_limit(command->kind()))
        return fail("too many words in `{}`", trimmed);
    return command;
}

std::string Command::to_string() const {
    std::string out(to_str(kind()));
    std::visit(ArgumentPrinter{out}, value);
    return out;
}

} // namespace pallwick
