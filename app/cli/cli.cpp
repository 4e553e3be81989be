#include "app/cli/cli.hpp"

#include "app/cli/config.hpp"
#include "app/cli/control.hpp"
#include "app/cli/print.hpp"
#include "app/cli/send.hpp"
#include "app/cli/status.hpp"
#include "app/client/autostart.hpp"
#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "app/client/system.hpp"
#include "core/command.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

namespace pallwick::mac::cli {
namespace {

namespace c = pallwick::cli;
using Args = std::span<const std::string>;

// Runs `program` from this program's folder in this process's place, with `words`: the
// subcommand keeps the pid, the terminal and the exit status. Returns 1, saying why, only
// when it cannot start. The programs it starts are the only ones that load X, the window
// toolkit or libcrypto.
int run_beside(std::string_view program, std::vector<std::string> words) {
    const auto path = paths::beside_program(program);
    if (!path) {
        c::err(fmt::format("couldn't start {}: {}", program, path.error()));
        return 1;
    }
    words.insert(words.begin(), path->string());
    auto argv = process::pointers(words);
    std::fflush(nullptr);
    ::execv(path->c_str(), argv.data());
    c::err(fmt::format("couldn't start {}: {}", path->string(), paths::system_error_text(errno)));
    return 1;
}

int run_x11(std::string_view word) {
    return run_beside(system::x11_program, {std::string(word)});
}

int run_updater(Args args) {
    return run_beside(system::updater_program, {args.begin(), args.end()});
}

int run_settings(Args args) {
    return run_beside(system::settings_program, {args.begin() + 1, args.end()});
}

int print_usage(Args) {
    c::write_out(usage_text());
    return 0;
}

int print_version(Args) {
    c::out(fmt::format("pallwick {}", version));
    return 0;
}

int bench(Args args) {
    if (args.size() == 1) return c::bench(c::default_bench_count);
    const auto count = c::parse_bench_count(args[1]);
    if (!count) {
        c::err("bench takes a count");
        return 1;
    }
    return c::bench(*count);
}

int subscribe(Args) {
    const auto printed = c::print_subscription();
    return printed ? 0 : c::print_client_error(printed.error());
}

// A running window manager rescues its own windows; otherwise this process does it.
int rescue(Args) {
    if (c::running()) return c::send("rescue");
    return run_x11("rescue");
}

// The words joined and sent when they form a command; nothing is sent otherwise.
int send_command(Args args) {
    std::string text;
    for (const auto& arg : args) {
        if (!unicode::is_valid_utf8(arg)) {
            c::err(fmt::format("\"{}\" is not valid UTF-8 text; commands are UTF-8",
                               unicode::replace_invalid(arg, true)));
            return 1;
        }
        if (!text.empty()) text += ' ';
        text += arg;
    }
    if (const auto command = Command::from_str(text); !command) {
        c::err(fmt::format("{}\n\nRun `pallwick help` for the list.", command.error()));
        return 1;
    }
    return c::send(text);
}

// A row's count for a word that takes any number of arguments.
constexpr std::size_t any_count = SIZE_MAX;
// A row's count for any arguments at all: the last row, which sends them as a command.
constexpr std::size_t anything = SIZE_MAX - 1;

struct Row {
    std::size_t count;                      // arguments, the word included, or any_count
    std::array<std::string_view, 3> words;  // the first argument is one of these
    std::array<std::string_view, 2> second; // when set, the second argument is one of these
    int (*run)(Args args);
    std::string_view usage = {}; // its line in `help` after "pallwick ", none when empty
    std::string_view help = {};
};

// Tried in order; a word counts only with its row's number of arguments.
const Row rows[] = {
    {0, {}, {}, print_usage},
    {1, {"help", "-h", "--help"}, {}, print_usage},
    {1, {"version", "-V", "--version"}, {}, print_version},
    // The library runs the window manager through run_window_manager (mac/cli_x11).
    {1,
     {"run"},
     {},
     [](Args) { return run_x11("run"); },
     "run",
     "run it in this terminal, logging here too"},
    {1,
     {"start"},
     {},
     [](Args) { return c::start_daemon(); },
     "start",
     "start the window manager in the background"},
    {1,
     {"stop"},
     {},
     [](Args) { return c::send("quit"); },
     "stop",
     "stop it (every window is put back in view)"},
    {1,
     {"init"},
     {},
     [](Args) { return c::init(); },
     "init",
     "write the default config if there isn't one"},
    {1,
     {"check"},
     {},
     [](Args) { return c::check(std::nullopt); },
     "check [FILE]",
     "check a config file and list every problem"},
    {2, {"check"}, {}, [](Args args) { return c::check(args[1]); }},
    {1, {"bench"}, {}, bench},
    {2, {"bench"}, {}, bench},
    {1,
     {"status"},
     {},
     [](Args) { return c::status(); },
     "status",
     "monitors, workspaces and anything that needs attention"},
    {1, {"subscribe"}, {}, subscribe},
    {1,
     {"bindings"},
     {},
     [](Args) { return c::list_bindings(); },
     "bindings",
     "list the key bindings"},
    {1,
     {"windows"},
     {},
     [](Args) { return run_x11("windows"); },
     "windows",
     "list windows and what pallwick does with each (moves nothing)"},
    {1,
     {"monitors"},
     {},
     [](Args) { return run_x11("monitors"); },
     "monitors",
     "list monitors and the ids a [[monitor]] `match` can use"},
    {1,
     {"permissions"},
     {},
     [](Args) { return run_x11("permissions"); },
     "permissions",
     "check that pallwick can open the X display, the only access it needs"},
    {1, {"rescue"}, {}, rescue},
    {2,
     {"autostart"},
     {"on", "off"},
     [](Args args) { return set_autostart(args[1] == "on"); },
     "autostart on|off",
     "start at login, or stop doing so"},
    {2,
     {"autostart"},
     {"status"},
     [](Args) { return autostart_status(); },
     "autostart status",
     "say whether it starts at login"},
    {1, {"update"}, {}, run_updater, "update", "install the newest version now"},
    {2, {"verify"}, {}, run_updater},
    // The settings program checks its own words.
    {any_count,
     {"settings"},
     {},
     run_settings,
     "settings",
     "edit layouts, shortcuts, the switcher and update preferences"},
    {anything, {}, {}, send_command, "COMMAND", "send a command, e.g. `pallwick focus left`"},
};

// A command's words and arguments, and where its help starts.
constexpr std::size_t command_column = 36;

std::string command_line(const command::Row& row) {
    auto synopsis = fmt::format("  {}", row.text);
    if (!row.help.args.empty()) synopsis += fmt::format(" {}", row.help.args);
    // A synopsis too long for the column puts its help on a line of its own.
    if (synopsis.size() >= command_column) synopsis += '\n' + std::string(command_column, ' ');
    return fmt::format("{:<{}}{}\n", synopsis, command_column, row.help.text);
}

// How wide a subcommand's words are in `help`, so that every line's text starts in one column.
constexpr std::size_t usage_column = 17;

// The subcommands from the table above, then every command of the command language from its
// own table: first those a binding may run, then those the configuration refuses as bindings.
std::string make_usage() {
    std::string text = "pallwick: a tiling window manager for X11\n\n";
    for (const auto& row : rows)
        if (!row.usage.empty())
            text += fmt::format("  pallwick {:<{}} {}\n", row.usage, usage_column, row.help);
    const auto commands = [&](std::string_view heading, bool bindable) {
        text += fmt::format("\n{}:\n", heading);
        for (const auto& row : command::rows())
            if ((row.facts.bindable == command::Bindable::yes) == bindable)
                text += command_line(row);
    };
    commands("Commands (also for [bindings])", true);
    commands("Commands for the command line only", false);
    text += "\nConfig: ~/.config/pallwick/pallwick.toml   Logs: ~/.local/state/pallwick/logs\n";
    return text;
}

bool matches(const Row& row, Args args) {
    if (row.count == 0) return args.empty();
    if (row.count == anything) return true;
    if (row.count == any_count) return !args.empty() && args[0] == row.words[0];
    if (args.size() != row.count) return false;
    const auto has = [](const auto& words, std::string_view word) {
        return std::find(words.begin(), words.end(), word) != words.end() && !word.empty();
    };
    return has(row.words, args[0]) && (row.second[0].empty() || has(row.second, args[1]));
}

} // namespace

int main(Args args) {
    // The last row takes whatever no row before it did.
    const auto row = std::ranges::find_if(rows, [&](const Row& r) { return matches(r, args); });
    return c::finish(row->run(args) == 0 ? 0 : 1);
}

const std::string& usage_text() {
    static const std::string usage = make_usage();
    return usage;
}

namespace {

void print_autostart(bool on) {
    c::out(fmt::format("autostart {}", on ? "on" : "off"));
}

} // namespace

int set_autostart(bool on) {
    if (const auto set = autostart::set(on); !set) {
        c::err(set.error());
        return 1;
    }
    print_autostart(on);
    return 0;
}

int autostart_status() {
    print_autostart(autostart::is_enabled());
    return 0;
}

} // namespace pallwick::mac::cli
