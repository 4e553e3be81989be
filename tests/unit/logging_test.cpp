/*
 * Exercises the logging code in layers: filter text, terminal output, the daily file, and the
 * setup that joins them, including what a panic leaves behind. Tests that start logging do so in a
 * child process, because the setup reads the environment and acts on the process as a whole. The
 * child sets its variables, calls init and logs; the parent then judges it by its exit status and
 * the files in a temporary folder. The daily file is tested directly with a clock the test
 * controls, so days can pass without waiting.
 */
#include "app/client/logging.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_files.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace logging = pallwick::logging;
using logging::Level;
using pallwick::testing::read_file;
using pallwick::testing::run_in_child;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;

namespace {

// Directory order isn't specified, so the names go into a set that can be compared as a whole.
// Subfolders are not entered.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// System days count in UTC, so the result doesn't depend on the machine's time zone. The default
// of noon stays clear of both day boundaries.
std::chrono::system_clock::time_point day(int d, int hour = 12) {
    using namespace std::chrono;
    return sys_days{2025y / March / d} + hours(hour);
}

// Null removes the variable, while "" sets it to an empty value; the tests below tell the two
// apart.
void set_env(const char* name, const char* value) {
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

// The one log file that a child wrote into `dir`'s "logs" folder.
std::string only_log(const fs::path& dir) {
    const auto logs = dir / "logs";
    std::vector<fs::path> files(fs::directory_iterator(logs), {});
    // No file or several give "", so a search for expected text fails in both cases. A check that
    // some text is absent would pass on "", so it needs a positive check beside it.
    return files.size() == 1 ? read_file(files.front()) : "";
}

// Runs `body` in a child whose data folder is `dir`, with logging set up first.
pallwick::testing::ChildResult log_in_child(const fs::path& dir, const char* filter,
                                            std::function<void()> body) {
    // The variables are set inside the child and before init, which reads them; the parent's
    // environment stays as it was. The guard outlives the body, so logging is still up while it
    // runs.
    return run_in_child([&] {
        set_env("PALLWICK_DATA", dir.c_str());
        set_env("PALLWICK_LOG", filter);
        auto guard = logging::init(false, "pallwick");
        body();
    });
}

} // namespace

struct FilterCase {
    const char* text;
    std::optional<Level> fallback; // none: the text is refused
    // Pairs of a logger name and the level the filter must give it. Left empty for refused texts,
    // which have no filter to ask.
    std::vector<std::pair<std::string, Level>> expect;
};

TEST(Filter, ParsesDirectives) {
    // A directive covers its target and what lies below it at a `::` boundary: ax=trace reaches
    // ax::observer but not axis, which keeps the default warn. For mac::ax, the directive for mac
    // beats the one for pallwick_app. A target without a level means trace, an absent default
    // means info, and blanks, case and a trailing comma don't matter for a level. An unknown or
    // empty level, or an empty target, refuses the whole text, even when another part is valid.
    const std::vector<FilterCase> cases{
        {"", Level::info, {{"pallwick_app::daemon", Level::info}}},
        {"debug", Level::debug, {{"anything", Level::debug}}},
        {" WARN ", Level::warn, {{"x", Level::warn}}},
        {"warn,pallwick_app::mac::ax=trace",
         Level::warn,
         {{"pallwick_app::mac::ax", Level::trace},
          {"pallwick_app::mac::ax::observer", Level::trace},
          {"pallwick_app::mac::axis", Level::warn},
          {"pallwick_app::daemon", Level::warn}}},
        {"pallwick_app=debug,pallwick_app::mac=error",
         Level::info,
         {{"pallwick_app::mac::ax", Level::error},
          {"pallwick_app::ipc", Level::debug},
          {"pallwick_bar", Level::info}}},
        {"pallwick_app::ipc", Level::info, {{"pallwick_app::ipc", Level::trace}}},
        {"off,", Level::off, {{"x", Level::off}}},
        {"pallwick=loud", std::nullopt, {}},
        {"=debug", std::nullopt, {}},
        {"not a level", std::nullopt, {}},
        {"debug,pallwick_app::ipc=", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto filter = logging::Filter::parse(c.text);
        // Fatal, because the lines after it read both optional values.
        ASSERT_EQ(filter.has_value(), c.fallback.has_value()) << '"' << c.text << '"';
        if (!filter) continue;
        EXPECT_EQ(filter->fallback, *c.fallback) << c.text;
        for (const auto& [target, level] : c.expect)
            EXPECT_EQ(filter->level_for(target), level) << c.text << " for " << target;
    }
}

// Text that Filter::parse refuses must not stop the program here: it counts like an unset
// variable.
TEST(Filter, EnvironmentFallsBackToInfo) {
    const std::vector<std::pair<const char*, Level>> cases{
        {nullptr, Level::info}, {"debug", Level::debug}, {"pallwick=loud", Level::info}};
    for (const auto& [value, fallback] : cases) {
        set_env("PALLWICK_LOG", value);
        // Streaming a null char pointer is undefined, so the unset case needs a word of its own.
        EXPECT_EQ(logging::filter_from_env().fallback, fallback) << (value ? value : "unset");
    }
    // The variable belongs to the whole test process, so it is removed again before other tests
    // run.
    set_env("PALLWICK_LOG", nullptr);
}

// An empty value counts as unset, while "0" switches colour off just like "1", because the value's
// meaning isn't read. Bytes that aren't valid UTF-8 leave colour on.
TEST(Terminal, ColourUnlessNoColorIsSet) {
    const std::vector<std::pair<const char*, bool>> cases{
        {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"\xff\xfe", true}};
    for (const auto& [value, colour] : cases) {
        set_env("NO_COLOR", value);
        EXPECT_EQ(logging::terminal_colour(), colour) << (value ? value : "unset");

        // A temporary file isn't a terminal, so colour in it shows that the sink follows the
        // variable and not the kind of file it writes to.
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        spdlog::logger logger("pallwick_app::test", logging::terminal_sink(out));
        logger.warn("careful");
        logger.flush();
        // Going from writing to reading on one stream requires a reposition in between, and the
        // text has to be read from its start.
        std::rewind(out);
        std::string text(4096, '\0');
        // Cuts the buffer to the bytes read; otherwise the rest of the 4096 zero bytes would stay
        // in the text.
        text.resize(std::fread(text.data(), 1, text.size(), out));
        std::fclose(out);
        EXPECT_NE(text.find(" WARN"), std::string::npos) << text;
        EXPECT_EQ(text.find("\x1b[") != std::string::npos, colour) << text;
    }
    set_env("NO_COLOR", nullptr);
}

// What the bytes written to a terminal show there so far.
std::string shown_on(int terminal) {
    std::string shown;
    pollfd ready{terminal, POLLIN, 0};
    // A timeout of 0 makes poll return at once when nothing is waiting. The read therefore doesn't
    // block, though the terminal is still open and would give no end of file.
    while (::poll(&ready, 1, 0) > 0) {
        char chunk[4096];
        const auto n = ::read(terminal, chunk, sizeof chunk);
        if (n <= 0) break;
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    return shown;
}

// A window may name itself with escape codes: on the terminal of `pallwick run` they show as
// U+FFFD and drive nothing, while the file keeps the title as it is.
TEST(Terminal, TextFromOutsideCannotDriveTheTerminalAndTheFileKeepsIt) {
    TempDir dir{"pallwick-log"};
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const pallwick::mac::paths::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal);
    // Both this and the unlock have to come before the other end can be opened by name.
    ASSERT_EQ(::grantpt(terminal.get()), 0);
    ASSERT_EQ(::unlockpt(terminal.get()), 0);
    // Kept open here too, so that what the child wrote stays to be read after it ends.
    const pallwick::mac::paths::UniqueFd other_end(
        ::open(::ptsname(terminal.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(other_end);
    // Holds an escape sequence that sets a window title, ended by a bell; U+009B, a one-character
    // form of the escape that here would clear the screen; a byte that is never valid UTF-8; and a
    // line break. The literal is split after \x9b because the hex escape would otherwise take in
    // the 2 as well.
    const std::string title = "x\x1b]0;EVIL\x07 \xc2\x9b"
                              "2J \xff\nforged";
    const auto result = run_in_child([&] {
        // Has to precede init so that standard error is already the terminal when logging starts.
        // The exit code 7 marks a failed setup, which the parent sees as a failure.
        if (::dup2(other_end.get(), STDERR_FILENO) < 0) std::_Exit(7);
        set_env("PALLWICK_DATA", dir.path().c_str());
        set_env("PALLWICK_LOG", "debug");
        // Colour codes begin with an escape byte too, and would trip the later check that none
        // reached the terminal.
        set_env("NO_COLOR", "1");
        auto guard = logging::init(true, "pallwick");
        logging::logger("pallwick_app::mac::daemon")->debug("managing \"{}\" ({})", title, "app");
    });
    ASSERT_TRUE(result.exited && result.code == 0);
    const auto shown = shown_on(terminal.get());
    // The escape, the bell, U+009B and the stray byte each become one U+FFFD, and the harmless
    // rest of the text stays. The line break passes; the terminal itself turns it into \r\n.
    EXPECT_NE(shown.find("managing \"x\uFFFD]0;EVIL\uFFFD \uFFFD2J \uFFFD\r\nforged\" (app)"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find_first_of("\x1b\x07\xff"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
    EXPECT_NE(only_log(dir.path()).find("managing \"" + title + "\" (app)\n"), std::string::npos);
}

TEST(DailyFile, EightDaysLeaveSevenAndSpareOtherPrograms) {
    TempDir dir{"pallwick-log"};
    // The first name begins with "pallwick" and is as old as the oldest log, so a cleanup that
    // compared just that prefix would delete it.
    const std::string others[] = {"pallwick-bar.2025-03-01.log", "notes.txt"};
    for (const auto& name : others)
        std::ofstream(dir.path() / name) << "keep";

    auto now = day(1);
    for (int d = 1; d <= 8; ++d) {
        now = day(d);
        // The clock captures now by reference, so it follows the loop. A fresh open for each day
        // stands for a daily restart.
        auto file = logging::DailyFile::open(dir.path(), "pallwick", [&] { return now; });
        ASSERT_TRUE(file.has_value()) << file.error();
        file->write(fmt::format("day {}\n", d));
    }
    std::set<std::string> expected(std::begin(others), std::end(others));
    // Day 1 is missing on purpose: the eighth file pushes out the oldest, leaving days 2 to 8.
    for (int d = 2; d <= 8; ++d)
        expected.insert(logging::file_name("pallwick", day(d)));
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(dir.path() / "pallwick.2025-03-08.log"), "day 8\n");
}

TEST(DailyFile, MovesToTheNextDayAtUtcMidnight) {
    TempDir dir{"pallwick-log"};
    auto now = day(14, 23);
    auto file = logging::DailyFile::open(dir.path(), "pallwick-bar", [&] { return now; });
    ASSERT_TRUE(file.has_value());
    file->write("late\n");
    // The same open file sees the new time through its clock, so the next write has to notice the
    // change of day and switch files.
    now = day(15, 0);
    file->write("early\n");
    file->write("later\n");
    // Read while the file object is still open, so a write has to reach the file without waiting
    // for a close.
    EXPECT_EQ(read_file(dir.path() / "pallwick-bar.2025-03-14.log"), "late\n");
    EXPECT_EQ(read_file(dir.path() / "pallwick-bar.2025-03-15.log"), "early\nlater\n");

    auto reopened = logging::DailyFile::open(dir.path(), "pallwick-bar", [&] { return now; });
    ASSERT_TRUE(reopened.has_value());
    reopened->write("again\n");
    EXPECT_EQ(read_file(dir.path() / "pallwick-bar.2025-03-15.log"), "early\nlater\nagain\n")
        << "a restart appends to the day's file";
}

TEST(DailyFile, PlantedLinkOrFifoIsRefusedNotFollowed) {
    TempDir dir{"pallwick-log"};
    const auto victim = dir.path() / "elsewhere";
    write_file(victim, "keep");
    const auto now = day(3);
    // The link sits at exactly the name the log would use that day, so a plain open would write
    // into the other file.
    std::filesystem::create_symlink(victim, dir.path() / logging::file_name("pallwick", now));
    const auto linked = logging::DailyFile::open(dir.path(), "pallwick", [&] { return now; });
    EXPECT_FALSE(linked.has_value());
    EXPECT_EQ(read_file(victim), "keep");

    // Opening a FIFO for writing would wait for a reader that never comes.
    ASSERT_EQ(::mkfifo((dir.path() / logging::file_name("pallwick-bar", now)).c_str(), 0600), 0);
    const auto fifo = logging::DailyFile::open(dir.path(), "pallwick-bar", [&] { return now; });
    EXPECT_FALSE(fifo.has_value());
}

TEST(Init, WritesTheDayFileInTheLineFormatAndDrainsAtExit) {
    TempDir dir{"pallwick-log"};
    const auto result = log_in_child(dir.path(), "debug", [] {
        const auto log = logging::logger("pallwick_app::daemon");
        log->debug("window {} appeared", 42);
        log->trace("filtered out");
        // Enough lines that some may still be queued at the exit below. With the first and last
        // message they make the 20,002 lines counted at the end.
        for (int i = 0; i < 20'000; ++i)
            log->info("line {}", i);
        log->info("pallwick stopped");
        // exit() skips the guard's destructor: the queue must still reach the file.
        std::exit(0);
    });
    ASSERT_TRUE(result.exited && result.code == 0);
    const auto logs = names_in(dir.path() / "logs");
    ASSERT_EQ(logs.size(), 1u);
    // init runs on the real clock here, so just the shape of the date can be checked.
    EXPECT_TRUE(std::regex_match(*logs.begin(), std::regex(R"(pallwick\.\d{4}-\d\d-\d\d\.log)")));

    const auto text = only_log(dir.path());
    const std::regex first(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG )"
                           R"(pallwick_app::daemon: window 42 appeared\n)");
    EXPECT_TRUE(std::regex_search(text, first)) << text.substr(0, 200);
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
    EXPECT_EQ(text.find("\x1b["), std::string::npos) << "the file never holds colour codes";
    // The last message at the very end shows that the queue was drained completely and in order.
    EXPECT_TRUE(text.ends_with(" INFO pallwick_app::daemon: pallwick stopped\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20'002);
}

TEST(Init, FallsBackToInfoAndServesEarlyLoggers) {
    TempDir dir{"pallwick-log"};
    const auto result = log_in_child(dir.path(), "no such level!", [] {
        // Made before logging starts, as a static would be; it writes once logging is up.
        const auto early = logging::logger("pallwick_app::early");
        auto again = logging::init(false, "other"); // changes nothing: no "other" file
        early->debug("hidden by the info filter");
        early->info("shown");
    });
    EXPECT_TRUE(result.exited && result.code == 0);
    // A second log file named "other" would make this "", and the search for the shown line would
    // fail, so this covers the repeated init as well.
    const auto text = only_log(dir.path());
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("INFO pallwick_app::early: shown"), std::string::npos) << text;
}

TEST(Init, LogFileDescriptorIsCloseOnExec) {
    TempDir dir{"pallwick-log"};
    const auto result = run_in_child([&] {
        set_env("PALLWICK_DATA", dir.path().c_str());
        // Taken before init, so that the comparison covers just the descriptors logging opened.
        // The message after init makes sure the log is in use by then.
        const auto before = pallwick::testing::open_fds();
        auto guard = logging::init(false, "pallwick");
        logging::logger("pallwick_app::daemon")->info("opened");
        // The child can report to the parent through its exit status, so a failed check ends it
        // with a code other than 0.
        if (!pallwick::testing::new_fds_close_on_exec(before)) std::_Exit(9);
    });
    EXPECT_TRUE(result.exited && result.code == 0);
}

TEST(Init, UnusableLogFolderTurnsFileLoggingOffWithoutAMessage) {
    TempDir dir{"pallwick-log"};
    // A regular file can't hold a "logs" folder, so creating one fails whatever the user's
    // permissions.
    write_file(dir.path() / "data", "a file where the data folder should be");
    const auto errors = dir.path() / "stderr";
    const auto result = run_in_child([&] {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) std::_Exit(7);
        set_env("PALLWICK_DATA", (dir.path() / "data").c_str());
        auto guard = logging::init(false, "pallwick");
        logging::logger("pallwick_app::daemon")->info("nowhere to go");
    });
    EXPECT_TRUE(result.exited && result.code == 0);
    EXPECT_EQ(read_file(errors), "");
}

struct PanicCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*raise)();
    bool caught;          // the program catches it (a batch) rather than dying
    // Empty stands for the helper's form, "panic at" with the source file, which is checked up to
    // the colon after the file name.
    std::string expected; // the line's text after the target
};

// Covers panics that are thrown, left uncaught or caught and reported. Each must leave exactly one
// error line, also when the process dies right after it, so the queue has to be written out before
// the abort.
TEST(Panic, BecomesAnErrorEvent) {
    const auto here = std::string(__FILE__);
    const std::vector<PanicCase> cases{
        {"helper", [] { logging::panic("state broken"); }, true, ""},
        {"uncaught_exception", [] { throw std::runtime_error("lost track"); }, false,
         "panic: lost track"},
        {"uncaught_text", [] { throw "plain text"; }, false, "panic: plain text"},
        {"uncaught_other", [] { throw 42; }, false, "panic: "},
        {"caught_and_reported",
         [] {
             try {
                 throw std::out_of_range("index 9");
             } catch (...) {
                 // The current exception is available just while it is being handled, so the
                 // report has to be made inside this handler.
                 logging::report_panic(std::current_exception());
             }
         },
         true, "panic: index 9"},
    };
    for (const auto& c : cases) {
        TempDir dir{"pallwick-log"};
        const auto result = log_in_child(dir.path(), nullptr, [&] {
            // On a thread of its own: nothing of the test's frame catches it there.
            if (!c.caught) return std::thread(c.raise).join();
            try {
                c.raise();
            } catch (const logging::Panic& panic) {
                if (std::string(panic.what()) != "state broken") std::_Exit(8);
            }
        });
        if (c.caught) {
            EXPECT_TRUE(result.exited && result.code == 0) << c.name;
        } else {
            // An exception that leaves a thread ends in std::terminate and abort, so the child
            // dies by a signal and the code holds that signal's number.
            EXPECT_FALSE(result.exited) << c.name;
            EXPECT_EQ(result.code, SIGABRT) << c.name;
        }
        const auto text = only_log(dir.path());
        // The added line break pins the end of the message: the thrown 42 must give "panic: " with
        // nothing after it.
        const auto expected =
            c.expected.empty() ? fmt::format("panic at {}:", here) : c.expected + "\n";
        EXPECT_NE(text.find("ERROR pallwick_app::logging: " + expected), std::string::npos)
            << c.name << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name << ": " << text;
    }
}
