/*
 * Checks the text that the pallwick command line prints and the small parsers behind it, mostly by
 * comparing whole strings. A hand-built state feeds the status tests, while tables of input and
 * wanted result drive the tests for terminal text, counts, bundles and entry paths. The autostart
 * tests work through environment variables and a temporary folder, and the longest of them needs
 * its steps in the order given, since each one starts from the files the last one left. The usage
 * test walks the command table, so a command added there must also appear in the help text.
 */
#include "app/cli/cli.hpp"
#include "app/cli/config.hpp"
#include "app/cli/control.hpp"
#include "app/cli/print.hpp"
#include "app/cli/send.hpp"
#include "app/cli/status.hpp"
#include "app/client/autostart.hpp"
#include "core/command.hpp"
#include "tests/support/temp_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace pallwick::cli {
namespace {

using namespace std::chrono_literals;

// Takes the program before the title, while WindowView stores the title first. Both are strings,
// so swapping them in the braces would still compile and only show up as wrong expected text.
WindowView window(int64_t id, std::string exe, std::string title, bool floating = false) {
    return WindowView{id, std::move(title), std::move(exe), "", floating, std::nullopt};
}

// Two displays: the first with an empty active workspace, a listed inactive one without a
// focused window and an empty inactive one; the second focused, its active workspace in
// monocle with a focused and a floating window.
StateView sample_state() {
    StateView state;
    state.paused = true;
    // Counted from zero, so 1 is the second display, which the status text marks with a star and
    // calls monitor 2.
    state.focused_monitor = 1;
    MonitorView built_in{"Built-in", "Built-in", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 0, {}};
    built_in.workspaces = {
        {"1", Layout::bsp, 2, false, std::nullopt, {}},
        {"2", Layout::columns, 3, false, std::nullopt, {window(4, "Mail", "Inbox")}},
        {"3", Layout::rows, 2, false, std::nullopt, {}},
    };
    // The key and the readable name differ here, unlike on the first display, so the expected line
    // proves which of them goes in the parentheses. The 1 after the empty area picks the second
    // workspace, web, as the active one.
    MonitorView dell{"DELL#2", "DELL U2720Q", {1440, -200, 2560, 1440}, {}, 1, {}};
    dell.workspaces = {
        {"1", Layout::bsp, 2, false, std::nullopt, {}},
        {"web",
         Layout::tall,
         2,
         true,
         7,
         {window(7, "Terminal", "zsh"), window(8, "Notes", "a\x1b[31mb\nc", true)}},
    };
    state.monitors = {built_in, dell};
    state.problems = {"alt+h is taken", "Busy.app isn't answering"};
    return state;
}

// An empty workspace is listed only while it is active: workspace 1 of the first display appears,
// but its workspace 3 and the second display's workspace 1 don't. A named workspace shows its
// position and then its name, as in "2 web". The star before Terminal comes from the focused id 7,
// and Mail has none because its workspace holds no focused id.
TEST(CliStatus, PrintsDisplaysWorkspacesWindowsAndProblems) {
    EXPECT_EQ(status_text(sample_state(), false),
              "tiling is PAUSED (toggle-pause to resume)\n"
              " monitor 1 Built-in (Built-in) 1440x900 at 0,0\n"
              "  >1 1 [bsp]\n"
              "   2 2 [columns]\n"
              "       Mail - Inbox\n"
              "*monitor 2 DELL U2720Q (DELL#2) 2560x1440 at 1440,-200\n"
              "  >2 web [tall, monocle]\n"
              "     * Terminal - zsh\n"
              "       Notes - a\x1b[31mb\nc (floating)\n"
              "! alt+h is taken\n"
              "! Busy.app isn't answering\n");
}

// With the terminal flag on, the escape and the newline each become one replacement character, so
// the title stays on its own line. The harmless rest of the sequence, [31m, is left as ordinary
// text.
TEST(CliStatus, OnATerminalControlCharactersInTitlesAreReplaced) {
    const auto text = status_text(sample_state(), true);
    EXPECT_NE(text.find("       Notes - a\uFFFD[31mb\uFFFDc (floating)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// With no pause, displays or problems there is not even a heading or a line end.
TEST(CliStatus, EmptyStatePrintsNothing) {
    EXPECT_EQ(status_text(StateView{}, false), "");
}

TEST(CliPrint, ForTerminalReplacesControlsAndBadBytes) {
    // Replacement goes by character where the bytes decode and by byte where they don't. The pair
    // c2 9b is the single control character U+009B and gives one mark, while ff and fe are each
    // invalid and give two. That literal is split because a hex escape would otherwise swallow the
    // digits 31 that follow it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"é ü 漢字 🙂", "é ü 漢字 🙂"},
        {"a\nb\tc\rd", "a\uFFFDb\uFFFDc\uFFFDd"},
        {"\x1b]0;owned\x07", "\uFFFD]0;owned\uFFFD"},
        {"\x7f", "\uFFFD"},
        {"\xc2\x9b"
         "31m",
         "\uFFFD"
         "31m"},
        {"\xff\xfe", "\uFFFD\uFFFD"},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(for_terminal(in), want) << in;
    // Without the terminal flag the text passes through unchanged, so a script reading the output
    // gets the real newline.
    EXPECT_EQ(shown("a\nb", false), "a\nb");
}

// Width is counted in characters, not bytes: "éé" takes four bytes but two places, so a width of 3
// adds one space. Text that is already too long is returned whole, never cut.
TEST(CliPrint, PadsByCharacters) {
    EXPECT_EQ(pad_right("ab", 4), "ab  ");
    EXPECT_EQ(pad_right("éé", 3), "éé ");
    EXPECT_EQ(pad_right("longer", 3), "longer");
    EXPECT_EQ(pad_left("12", 4), "  12");
}

TEST(CliBindings, HotkeysArePaddedToTheLongest) {
    // Both results are dereferenced without a check, so the keys and commands given here must be
    // ones that parse.
    const auto binding = [](std::string_view key, std::string_view command) {
        return config::Binding{*Hotkey::from_str(key), *Command::from_str(command)};
    };
    const std::vector<config::Binding> bindings{binding("alt+h", "focus left"),
                                                binding("alt+shift+1", "move-to-workspace 1")};
    // The command column starts two spaces after the longest key. Alt+Shift+1 has 11 characters,
    // so Alt+H, with 5, is followed by 8 spaces. Keys come out in their canonical spelling, not as
    // they were typed.
    EXPECT_EQ(bindings_text(bindings), "Alt+H        focus left\n"
                                       "Alt+Shift+1  move-to-workspace 1\n");
    EXPECT_EQ(bindings_text({}), "");
}

// The largest 64-bit value is accepted and the next one up is refused instead of wrapping round to
// 0. Leading zeros are fine, but the value must be above zero, so +0 fails like 0. Only ASCII
// digits count: the Arabic digit three in the last case is refused.
TEST(CliBench, CountsAreDigitsWithOnePlusAboveZero) {
    const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
        {"1", 1},
        {"+7", 7},
        {"007", 7},
        {"200", 200},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"0", std::nullopt},
        {"+0", std::nullopt},
        {"-3", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"1x", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1.5", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_bench_count(text), want) << text;
}

// The index is the fraction of the last index, rounded. For 200 samples the median is 199 × 0.5 =
// 99.5, which gives 100, and the 0.9 point is 179.1, which gives 179. A fraction of 1.0 lands on
// the last sample, and a single sample is the answer to them all.
TEST(CliBench, PercentilesRoundHalvesAwayFromZero) {
    EXPECT_EQ(percentile_index(200, 0.5), 100u);
    EXPECT_EQ(percentile_index(200, 0.9), 179u);
    EXPECT_EQ(percentile_index(200, 0.99), 197u);
    EXPECT_EQ(percentile_index(200, 1.0), 199u);
    EXPECT_EQ(percentile_index(4, 0.5), 2u);
    for (const double f : {0.5, 0.9, 0.99, 1.0})
        EXPECT_EQ(percentile_index(1, f), 0u);

    const std::vector<std::chrono::nanoseconds> one{1'500'000ns};
    EXPECT_EQ(bench_line("ping", one),
              "ping        n=1  p50 1.500 ms  p90 1.500 ms  p99 1.500 ms  max 1.500 ms");
    // Two samples make the rounding visible: 1 × 0.5 goes up to index 1, so even the median is the
    // slower sample. Its 2 s and 1,234,567 ns make 2001.234567 ms, printed to three places as
    // 2001.235.
    const std::vector<std::chrono::nanoseconds> two{250ns, 2s + 1'234'567ns};
    EXPECT_EQ(
        bench_line("focus next", two),
        "focus next  n=2  p50 2001.235 ms  p90 2001.235 ms  p99 2001.235 ms  max 2001.235 ms");
}

TEST(CliSend, DataIsIndentedWithSortedKeys) {
    // The keys arrive as b, a, c and y, x, so the output can't be sorted by accident. Empty
    // containers stay on one line, é is written as itself, and no line end follows the last brace.
    const auto value = json::Value::parse(R"({"b":[],"a":{"y":[true,null],"x":"é"},"c":{}})");
    EXPECT_EQ(indented(value), "{\n"
                               "  \"a\": {\n"
                               "    \"x\": \"é\",\n"
                               "    \"y\": [\n"
                               "      true,\n"
                               "      null\n"
                               "    ]\n"
                               "  },\n"
                               "  \"b\": [],\n"
                               "  \"c\": {}\n"
                               "}");
}

// The search climbs from the program and stops at the first folder ending in .app, so an app
// nested in another yields the inner one. The ending is matched exactly: .APP and .apps don't
// count. A path that isn't absolute works too.
TEST(CliStart, TheNearestAppFolderIsTheBundle) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/Applications/Pallwick.app/Contents/MacOS/pallwick", "/Applications/Pallwick.app"},
        {"/x/Outer.app/Contents/Inner.app/Contents/MacOS/pallwick",
         "/x/Outer.app/Contents/Inner.app"},
        {"/usr/local/bin/pallwick", std::nullopt},
        {"/x/Pallwick.APP/pallwick", std::nullopt},
        {"/x/Pallwick.apps/pallwick", std::nullopt},
        {"relative.app/pallwick", "relative.app"},
    };
    for (const auto& [program, bundle] : cases) {
        const auto found = enclosing_bundle(program);
        // The found path is turned into an optional string so that both sides have the same type
        // and a missing bundle compares equal to nullopt.
        EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, bundle) << program;
    }
}

// XDG_CONFIG_HOME is used only when it is an absolute path. Unset, empty or relative, it gives way
// to .config under HOME, and with no HOME either the path starts at the current folder.
TEST(CliAutostart, EntryPathFollowsTheConfigurationHome) {
    struct Case {
        std::optional<std::string> home, config;
        std::string path;
    };
    const Case cases[] = {
        {"/home/someone", "/cfg", "/cfg/autostart/pallwick.desktop"},
        {"/home/someone", std::nullopt, "/home/someone/.config/autostart/pallwick.desktop"},
        {"/home/someone", "", "/home/someone/.config/autostart/pallwick.desktop"},
        {"/home/someone", "relative", "/home/someone/.config/autostart/pallwick.desktop"},
        {std::nullopt, std::nullopt, "./.config/autostart/pallwick.desktop"},
    };
    testing::EnvGuard env;
    for (const auto& c : cases) {
        // Both variables are set in each round, so a case can't inherit a value from the one
        // before it.
        env.set("HOME", c.home);
        env.set("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(mac::autostart::entry_path(), c.path) << c.config.value_or("(unset)");
    }
}

TEST(CliAutostart, EntryQuotesAnyProgramPath) {
    EXPECT_EQ(mac::autostart::desktop_entry("/opt/pallwick/bin/pallwickd"), R"([Desktop Entry]
Type=Application
Name=Pallwick
Comment=Starts the pallwick window manager
Exec="/opt/pallwick/bin/pallwickd"
TryExec=/opt/pallwick/bin/pallwickd
)");
    // Quoted for Exec (quote, backquote, dollar and backslash escaped, % doubled), then
    // escaped as every value is (backslashes doubled, a line end written \n).
    const auto entry = mac::autostart::desktop_entry("/R&D \"x\" $HOME `id` 50% a\\b\nc/pallwickd");
    // The two layers of escaping add up. A quote first becomes \" and then \\", and the single
    // backslash in a\b becomes two for Exec and then four as a value. The line end outside the raw
    // string is a real one, which proves that the path's own newline did not split the entry.
    EXPECT_NE(entry.find(R"(Exec="/R&D \\"x\\" \\$HOME \\`id\\` 50%% a\\\\b\nc/pallwickd")"
                         "\n"),
              std::string::npos)
        << entry;
    // TryExec is not a command line, so it gets only the second layer: quotes, dollar, backquotes
    // and percent stay as they are, and the backslash is doubled once.
    EXPECT_NE(entry.find(R"(TryExec=/R&D "x" $HOME `id` 50% a\\b\nc/pallwickd)"
                         "\n"),
              std::string::npos)
        << entry;
}

TEST(CliAutostart, SetWritesAndRemovesAndNeedsTheDaemon) {
    testing::TempDir dir("pallwick-autostart");
    testing::EnvGuard env;
    env.set("HOME", dir.path().string());
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const auto daemon = dir.path() / "bin" / "pallwickd";
    const auto entry = dir.path() / "config" / "autostart" / "pallwick.desktop";
    const auto other = entry.parent_path() / "other.desktop";

    // Turning autostart on checks for the daemon before it writes, so a refusal leaves no entry
    // behind.
    const auto missing = mac::autostart::set_for(true, daemon);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), daemon.string() + " is missing; reinstall pallwick");
    EXPECT_FALSE(mac::autostart::is_enabled());
    EXPECT_FALSE(std::filesystem::exists(entry));

    std::filesystem::create_directories(daemon.parent_path());
    // An empty file will do, since only the presence of the daemon matters here.
    testing::write_file(daemon, "");
    ASSERT_TRUE(mac::autostart::set_for(true, daemon));
    // Turning it on a second time over an existing entry succeeds as well.
    ASSERT_TRUE(mac::autostart::set_for(true, daemon));
    EXPECT_TRUE(mac::autostart::is_enabled());
    EXPECT_EQ(testing::read_file(entry), mac::autostart::desktop_entry(daemon));
    // The entry is the whole login item: a session reads nothing else.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Library"));

    // The entry gone by hand is off, as the session sees it.
    std::filesystem::remove(entry);
    EXPECT_FALSE(mac::autostart::is_enabled());
    ASSERT_TRUE(mac::autostart::set_for(true, daemon));

    testing::write_file(other, "[Desktop Entry]\n");
    // The daemon goes first to show that turning autostart off doesn't need it; otherwise a
    // half-removed installation could never drop its entry.
    std::filesystem::remove(daemon);
    EXPECT_TRUE(mac::autostart::set_for(false, daemon));
    EXPECT_FALSE(mac::autostart::is_enabled());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(std::filesystem::exists(other)) << "only pallwick's own entry goes";
    // With nothing left to remove, turning it off still succeeds.
    EXPECT_TRUE(mac::autostart::set_for(false, daemon));

    // An entry that can't be removed is told.
    std::filesystem::create_directories(entry / "inside");
    EXPECT_TRUE(mac::autostart::is_enabled()) << "anything at the path counts as on";
    const auto stuck = mac::autostart::set_for(false, daemon);
    ASSERT_FALSE(stuck);
    // Only the start of the message is compared, because the reason after the colon comes from the
    // system. The removal fails because the entry's path is now a folder with something in it.
    EXPECT_TRUE(stuck.error().starts_with("couldn't remove " + entry.string() + ": "))
        << stuck.error();
}

TEST(CliUsage, ListsEverySubcommandAndEveryCommand) {
    const auto& usage = mac::cli::usage_text();
    EXPECT_TRUE(usage.starts_with("pallwick: a tiling window manager for X11\n\n"));
    EXPECT_TRUE(usage.ends_with("Logs: ~/.local/state/pallwick/logs\n"));
    // The space after each name makes the match end at a whole name that is followed by its
    // description, and the line end before it keeps mentions elsewhere in the text from counting.
    for (const auto* subcommand :
         {"start", "stop", "run", "status", "check [FILE]", "init", "monitors", "windows",
          "bindings", "permissions", "settings", "autostart on|off", "update", "COMMAND"})
        EXPECT_NE(usage.find(fmt::format("\n  pallwick {} ", subcommand)), std::string::npos)
            << subcommand;
    // Every subcommand's text starts in one column.
    std::set<std::size_t> columns;
    for (std::size_t at = usage.find("\n  pallwick "); at != std::string::npos;
         at = usage.find("\n  pallwick ", at + 1)) {
        // Cuts out one line without the line ends around it, so the offsets below count from its
        // first column.
        const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
        // The search for two spaces starts at 2 to skip the indent, so it finds the gap after the
        // subcommand. For permissions that gap begins at 22 and the description at 29. The set
        // keeps one member only if all lines agree.
        columns.insert(line.find_first_not_of(' ', line.find("  ", 2)));
    }
    EXPECT_EQ(columns.size(), 1u) << usage;
    // Under the bindings' heading only the commands the configuration takes as bindings; the
    // others under a heading of their own.
    const auto bindable = usage.find("\nCommands (also for [bindings]):\n");
    const auto only_typed = usage.find("\nCommands for the command line only:\n");
    ASSERT_NE(bindable, std::string::npos);
    ASSERT_NE(only_typed, std::string::npos);
    for (const auto& row : command::rows()) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_FALSE(row.help.text.empty());
        // Subcommand lines also have a two-space indent but begin with pallwick, so this finds the
        // command's own line.
        const auto line = usage.find(fmt::format("\n  {} ", row.text));
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(usage.find(row.help.text, line), std::string::npos);
        const bool listed_as_bindable = line > bindable && line < only_typed;
        EXPECT_EQ(listed_as_bindable, row.facts.bindable == command::Bindable::yes);
        // Together with the check above, this rejects a command listed before the first heading,
        // which would be in neither section.
        EXPECT_EQ(line > only_typed, !listed_as_bindable);
    }
    // X asks no one for permission: the subcommand only opens the display.
    EXPECT_NE(usage.find("\n  pallwick permissions       check that pallwick can open the X "
                         "display, the only access it needs\n"),
              std::string::npos)
        << usage;
}

} // namespace
} // namespace pallwick::cli
