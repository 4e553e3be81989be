/*
 * Pins down the command language that the command line and the bindings share: what text is
 * accepted, what value it becomes, how that value prints and which message a bad text gets. One
 * table holds accepted texts with their value and canonical form, and a second holds refused texts
 * with their message; a loop runs through each. The accepted table also serves as the list of
 * kinds, so a new kind needs a line in it before these tests pass. The remaining tests cover the
 * kind numbering, broken or huge input, and the number and monitor parsers called on their own.
 */
#include "core/command.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace pallwick {
namespace {

using namespace std::string_literals;
using C = Command;
using command::Back;
using command::Number;

struct RoundTrip {
    // As a user might type it, with odd spacing, a plus sign, leading zeros or a long spelling
    // such as previous.
    std::string text;
    Command expected;
    // The one spelling that printing gives, whatever was typed. It must itself be a valid command,
    // since the loop below parses it again.
    std::string canonical;
};

// Workspaces and monitors are typed from 1 and stored from 0, so "workspace 3" holds 2 and the
// largest 64-bit number still fits as one less. Column counts are stored as typed. A resize always
// prints its sign, so 5 comes back as +5. Words may be parted by tabs and Unicode spaces such as
// U+3000 as well. The text after exec is different: the space around it is trimmed, but everything
// inside is kept, including double spaces and the no-break space.
const std::vector<RoundTrip> round_trips{
    {"focus left", C::Focus{Direction::left}, "focus left"},
    {"  focus \t left  ", C::Focus{Direction::left}, "focus left"},
    {"focus next", C::Focus{Cycle::next}, "focus next"},
    {"focus previous", C::Focus{Cycle::prev}, "focus prev"},
    {"move right", C::Move{Direction::right}, "move right"},
    {"promote", C::Promote{}, "promote"},
    {"workspace 3", C::Workspace{Number{2}}, "workspace 3"},
    {"workspace +3", C::Workspace{Number{2}}, "workspace 3"},
    {"workspace 03", C::Workspace{Number{2}}, "workspace 3"},
    {"workspace next", C::Workspace{Cycle::next}, "workspace next"},
    {"workspace previous", C::Workspace{Cycle::prev}, "workspace prev"},
    {"workspace back", C::Workspace{Back{}}, "workspace back"},
    {"workspace 18446744073709551615", C::Workspace{Number{18446744073709551614u}},
     "workspace 18446744073709551615"},
    {"workspace-all 1", C::WorkspaceAll{0}, "workspace-all 1"},
    {"move-to-workspace 3", C::MoveToWorkspace{2, false}, "move-to-workspace 3"},
    {"move-to-workspace 3 follow", C::MoveToWorkspace{2, true}, "move-to-workspace 3 follow"},
    {"focus-monitor up", C::FocusMonitor{Direction::up}, "focus-monitor up"},
    {"focus-monitor next", C::FocusMonitor{Cycle::next}, "focus-monitor next"},
    {"focus-monitor 1", C::FocusMonitor{Number{0}}, "focus-monitor 1"},
    {"move-to-monitor 2", C::MoveToMonitor{Number{1}, false}, "move-to-monitor 2"},
    {"move-to-monitor previous follow", C::MoveToMonitor{Cycle::prev, true},
     "move-to-monitor prev follow"},
    {"layout tall", C::Layout{Layout::tall}, "layout tall"},
    {"layout scrolling", C::Layout{Layout::scrolling}, "layout scrolling"},
    {"layout next", C::Layout{Cycle::next}, "layout next"},
    {"flip horizontal", C::Flip{Axis::horizontal}, "flip horizontal"},
    {"flip vertical", C::Flip{Axis::vertical}, "flip vertical"},
    {"columns 1", C::Columns{1}, "columns 1"},
    {"columns +8", C::Columns{8}, "columns 8"},
    {"stack down", C::Stack{Direction::down}, "stack down"},
    {"unstack", C::Unstack{}, "unstack"},
    {"cycle-stack next", C::CycleStack{Cycle::next}, "cycle-stack next"},
    {"cycle-stack previous", C::CycleStack{Cycle::prev}, "cycle-stack prev"},
    {"toggle-float", C::ToggleFloat{}, "toggle-float"},
    {"toggle-maximize", C::ToggleMaximize{}, "toggle-maximize"},
    {"toggle-maximize app", C::ToggleMaximizeApp{}, "toggle-maximize app"},
    {"toggle-maximize \u3000 app", C::ToggleMaximizeApp{}, "toggle-maximize app"},
    {"toggle-monocle", C::ToggleMonocle{}, "toggle-monocle"},
    {"toggle-pause", C::TogglePause{}, "toggle-pause"},
    {"resize 5", C::Resize{5}, "resize +5"},
    {"resize -5", C::Resize{-5}, "resize -5"},
    {"resize +50", C::Resize{50}, "resize +50"},
    {"resize -050", C::Resize{-50}, "resize -50"},
    {"retile", C::Retile{}, "retile"},
    {"close", C::Close{}, "close"},
    {"minimize", C::Minimize{}, "minimize"},
    {"exec   open  -a  Notes  ", C::Exec{"open  -a  Notes"}, "exec open  -a  Notes"},
    {"exec\u3000say \u00a0hi\u2029", C::Exec{"say \u00a0hi"}, "exec say \u00a0hi"},
    {"shortcuts", C::Shortcuts{}, "shortcuts"},
    {"switcher", C::Switcher{}, "switcher"},
    {"switcher-settings", C::SwitcherSettings{}, "switcher-settings"},
    {"apps", C::Apps{}, "apps"},
    {"app com.Example.Notes", C::App{"com.Example.Notes"}, "app com.Example.Notes"},
    {"bind-app notes none", C::BindApp{"notes", "none"}, "bind-app notes none"},
    {"bind-app Notes Alt+N", C::BindApp{"Notes", "Alt+N"}, "bind-app Notes Alt+N"},
    {"switcher-option Width 40", C::SwitcherOption{"Width", "40"}, "switcher-option Width 40"},
    {"reload", C::Reload{}, "reload"},
    {"rescue", C::Rescue{}, "rescue"},
    {"quit", C::Quit{}, "quit"},
    {"state", C::State{}, "state"},
    {"ping", C::Ping{}, "ping"},
    {"\u00a0subscribe\u205f", C::Subscribe{}, "subscribe"},
};

TEST(Command, ParsesPrintsAndParsesBack) {
    for (const auto& [text, expected, canonical] : round_trips) {
        SCOPED_TRACE(text);
        const auto parsed = Command::from_str(text);
        // Stops this text's checks on a failed parse, because the value is dereferenced right
        // after.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, expected);
        EXPECT_EQ(parsed->to_string(), canonical);
        // The fmt formatter is a second way to print a command and must agree with to_string.
        EXPECT_EQ(fmt::format("{}", *parsed), canonical);
        // Closes the circle: the canonical text has to give the same value as the text first
        // typed, so a printed command can be stored and read back without loss.
        EXPECT_EQ(Command::from_str(canonical), expected);
    }
}

// The set drops repeats, so its size is the number of different kinds the table reaches. A kind
// added without a line in the table leaves it one short of kind_count.
TEST(Command, TableCoversEveryKind) {
    std::set<CommandKind> kinds;
    for (const auto& rt : round_trips)
        kinds.insert(rt.expected.kind());
    EXPECT_EQ(kinds.size(), command::kind_count);
}

TEST(Command, EachKindReachesItsRow) {
    // Counting from 0 up to kind_count relies on the kinds being numbered without gaps.
    for (std::size_t i = 0; i < command::kind_count; ++i) {
        const auto kind = static_cast<CommandKind>(i);
        // A row must carry the kind it was asked for, so a table whose order has slipped against
        // the enum fails here and doesn't quietly give one command another's text and help.
        EXPECT_EQ(command::row(kind).kind, kind);
        EXPECT_EQ(to_str(kind), command::row(kind).text);
    }
    // A kind's text may be two words. This one shares its first word with toggle-maximize, so the
    // parser has to look at the second word to tell them apart.
    EXPECT_EQ(to_str(CommandKind::toggle_maximize_app), "toggle-maximize app");
    // The rest of an exec line belongs to the program, so no word count can be too high for it.
    EXPECT_EQ(command::row(CommandKind::exec).most_words, command::no_word_limit);
}

// Fixes a few positions by number, so inserting or moving a kind in the middle is noticed.
// Subscribe at 36 is the last of the 37 kinds that the table above names.
TEST(Command, KindsFollowTheirOrder) {
    EXPECT_EQ(Command{C::Focus{}}.kind(), CommandKind::focus);
    EXPECT_EQ(static_cast<int>(Command{C::ToggleMaximizeApp{}}.kind()), 16);
    EXPECT_EQ(static_cast<int>(Command{C::Subscribe{}}.kind()), 36);
    // Neither command has any fields, so only the kind can tell them apart. Equality must compare
    // it before the contents.
    EXPECT_NE(Command{C::Close{}}, Command{C::Quit{}});
    // Same kind and same workspace, so the follow flag alone must make them unequal.
    EXPECT_NE((Command{C::MoveToWorkspace{1, true}}), (Command{C::MoveToWorkspace{1, false}}));
}

struct Failure {
    // The text to refuse. Its outer spaces are left out when a message quotes the whole line, but
    // the inner ones stay, as with "subscribe  me".
    std::string text;
    // Compared in full, so a change of wording in the parser has to be made here too.
    std::string message;
};

// Words are judged from left to right, and surplus words are reported only once the earlier ones
// are good: "focus sideways now" complains of sideways, "focus left now" of too many words. Case
// matters both in command names and in arguments, so Focus, Left and App are refused. A workspace
// number too large for 64 bits gets the same message as one that isn't a number. For resize,
// values just beyond the 32-bit range, 2147483648 and -2147483649, are reported as not being
// numbers. An argument may have one sign at most, hence ++2 and +-5.
const std::vector<Failure> failures{
    {"", "empty command"},
    {" \t \u3000 ", "empty command"},
    {"Focus left", "`Focus` is not a command"},
    {"focusleft", "`focusleft` is not a command"},
    {"focus", "focus needs a direction, next or prev"},
    {"focus sideways", "`sideways` is not a direction (left, right, up, down)"},
    {"focus sideways now", "`sideways` is not a direction (left, right, up, down)"},
    {"focus Left", "`Left` is not a direction (left, right, up, down)"},
    {"focus left now", "too many words in `focus left now`"},
    {"move", "move needs a direction"},
    {"move next", "`next` is not a direction (left, right, up, down)"},
    {"promote now", "too many words in `promote now`"},
    {"workspace", "missing workspace number"},
    {"workspace 0", "`0` is not a workspace number (1 or more)"},
    {"workspace -1", "`-1` is not a workspace number (1 or more)"},
    {"workspace +", "`+` is not a workspace number (1 or more)"},
    {"workspace ++2", "`++2` is not a workspace number (1 or more)"},
    {"workspace 2x", "`2x` is not a workspace number (1 or more)"},
    {"workspace 18446744073709551616",
     "`18446744073709551616` is not a workspace number (1 or more)"},
    {"workspace 2 back", "too many words in `workspace 2 back`"},
    {"workspace-all", "missing workspace number"},
    {"workspace-all back", "`back` is not a workspace number (1 or more)"},
    {"move-to-workspace", "missing workspace number"},
    {"move-to-workspace 2 now", "expected `follow` or nothing, got `now`"},
    {"move-to-workspace 2 follow now", "too many words in `move-to-workspace 2 follow now`"},
    {"focus-monitor", "missing monitor: a direction, next, prev or a number"},
    {"focus-monitor middle", "`middle` is not a monitor number (1 or more)"},
    {"focus-monitor 0", "`0` is not a monitor number (1 or more)"},
    {"move-to-monitor", "missing monitor: a direction, next, prev or a number"},
    {"move-to-monitor 2 Follow", "expected `follow` or nothing, got `Follow`"},
    {"layout", "layout needs a name, next or prev"},
    {"layout spiral", "`spiral` is not a layout (bsp, columns, rows, tall, grid, scrolling)"},
    {"flip", "flip needs horizontal or vertical"},
    {"flip diagonal", "flip needs horizontal or vertical"},
    {"flip Vertical", "flip needs horizontal or vertical"},
    {"columns", "columns needs a number, 1 to 8"},
    {"columns 0", "`0` is not a column count (1 to 8)"},
    {"columns 9", "`9` is not a column count (1 to 8)"},
    {"columns -1", "`-1` is not a column count (1 to 8)"},
    {"columns 99999999999999999999", "`99999999999999999999` is not a column count (1 to 8)"},
    {"stack", "stack needs a direction"},
    {"cycle-stack", "cycle-stack needs next or prev"},
    {"cycle-stack left", "cycle-stack needs next or prev"},
    {"toggle-maximize window", "toggle-maximize takes nothing or app, not `window`"},
    {"toggle-maximize App", "toggle-maximize takes nothing or app, not `App`"},
    {"toggle-maximize window app", "toggle-maximize takes nothing or app, not `window`"},
    {"toggle-maximize app now", "too many words in `toggle-maximize app now`"},
    {"resize", "resize needs a change such as +5 or -5"},
    {"resize 0", "resize takes -50 to +50, not 0"},
    {"resize 51", "resize takes -50 to +50, not 0"},
    {"resize -51", "resize takes -50 to +50, not 0"},
    {"resize five", "`five` is not a number such as +5 or -5"},
    {"resize 2147483648", "`2147483648` is not a number such as +5 or -5"},
    {"resize -2147483649", "`-2147483649` is not a number such as +5 or -5"},
    {"resize +-5", "`+-5` is not a number such as +5 or -5"},
    {"resize 5 5", "too many words in `resize 5 5`"},
    {"exec", "exec needs a program"},
    {"exec   ", "exec needs a program"},
    {"app", "app needs an application id (pallwick apps lists them)"},
    {"app notes mail", "too many words in `app notes mail`"},
    {"bind-app", "bind-app needs an app id"},
    {"bind-app notes", "bind-app needs a key or none"},
    {"bind-app notes alt+n now", "too many words in `bind-app notes alt+n now`"},
    {"switcher-option", "switcher-option needs a field"},
    {"switcher-option width", "switcher-option needs a value"},
    {"quit now", "too many words in `quit now`"},
    {"  subscribe  me ", "too many words in `subscribe  me`"},
};

TEST(Command, RefusesWithTheMessageOfTheFirstProblem) {
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        const auto parsed = Command::from_str(text);
        // Must stop here if the text was accepted, since there is no error to read then. The
        // printed command shows what it was taken for.
        ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
        EXPECT_EQ(parsed.error(), message);
    }
}

TEST(Command, BadBytesAndHugeInputGetAMessage) {
    // The bytes are checked before the words, so the message is about the encoding and not about
    // the direction.
    EXPECT_EQ(Command::from_str("focus \xff").error(), "command text is not valid UTF-8");
    // Even the free text after exec must be valid. The bytes c0 80 are an overlong form of the
    // zero character, which UTF-8 forbids.
    EXPECT_EQ(Command::from_str("exec echo \xc0\x80").error(), "command text is not valid UTF-8");
    // The length 8 is given because a string built from the bare literal would end at the zero
    // byte and become a plain, valid quit. The zero byte is not a space, so all eight bytes form
    // one unknown word, and the message repeats it whole.
    EXPECT_EQ(Command::from_str(std::string("quit\0now", 8)).error(),
              "`quit\0now` is not a command"s);

    // Far beyond what any integer holds: the number must be refused without wrapping round, and
    // the message still quotes every digit.
    const std::string digits(100000, '9');
    EXPECT_EQ(Command::from_str("workspace " + digits).error(),
              "`" + digits + "` is not a workspace number (1 or more)");
    // The limit is on the value and not on the length. After 5000 zeros the number is 7, stored as
    // 6.
    EXPECT_EQ(Command::from_str("workspace " + std::string(5000, '0') + "7"),
              Command{C::Workspace{Number{6}}});
    // There is no length limit on a program line either, and nothing of it is cut off.
    const std::string long_line(100000, 'x');
    EXPECT_EQ(Command::from_str("exec " + long_line), Command{C::Exec{long_line}});
}

TEST(Command, NumberWordsAndMonitorTargets) {
    // The second argument only names the thing in the message, so workspaces and monitors can
    // share one parser. A missing word and a bad word get different messages.
    EXPECT_EQ(command::parse_number(std::nullopt, "monitor").error(), "missing monitor number");
    // The result is already counted from zero, so callers must not subtract 1 again: +0002 is 2
    // and gives 1.
    EXPECT_EQ(command::parse_number("+0002", "monitor"), 1u);
    EXPECT_EQ(command::parse_number("x", "monitor").error(),
              "`x` is not a monitor number (1 or more)");
    // A monitor can be named in three ways, and each must end up as its own type in the target: a
    // step through the list, a direction, or a number stored from zero.
    EXPECT_EQ(command::parse_monitor_target("prev"), MonitorTarget{Cycle::prev});
    EXPECT_EQ(command::parse_monitor_target("down"), MonitorTarget{Direction::down});
    EXPECT_EQ(command::parse_monitor_target("3"), MonitorTarget{Number{2}});
}

} // namespace
} // namespace pallwick
