// The `open` stand-in against desktop entries and default handlers of a private XDG tree:
// each fake program reports its arguments through a FIFO, so every wait is on the program.
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Each test gets its own folder tree, with an applications folder, a config folder and a FIFO. A
// test calls open(), then heard() to read the line from the program it started. The program's
// shell blocks in its redirection until heard() opens the FIFO, so the tool has to return without
// waiting for that program to end.
class Open : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(apps);
        fs::create_directories(config);
        fs::create_directories(dir.path() / "system");
        // Two folder links that loop: nothing open does may walk through them.
        fs::create_directories(apps / "sub");
        // The target is relative to the folder that holds the link, so both links lead from sub
        // back to the applications folder. A search that followed them would meet the same entries
        // again and again.
        fs::create_directory_symlink("..", apps / "sub/loop");
        fs::create_directory_symlink(apps, apps / "sub/loop2");
        // If the FIFO can't be made, this failure in SetUp keeps the test body from running.
        ASSERT_EQ(::mkfifo(said.c_str(), 0600), 0);
        // The program says which entry started it and with what, then ends.
        const auto program = dir.path() / "fake";
        // \"$*\" joins the arguments with single spaces into one line, so the first word tells
        // which entry ran and the rest what it was given.
        write_file(program,
                   fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" > '{}'\n", said.string()));
        fs::permissions(program, fs::perms::owner_all);
        // The text ends in a newline, so more keys such as MimeType can be appended directly.
        const auto entry = [&](std::string_view name, std::string_view args) {
            return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={} {}\n", name,
                               program.string(), args);
        };
        write_file(apps / "org.example.Handler.desktop",
                   entry("Handler", "handler %U") + "MimeType=text/plain;inode/directory;\n");
        // The viewer claims no MimeType and is no default, so it can be reached only by being
        // named.
        write_file(apps / "org.example.Viewer.desktop", entry("Fake Viewer", "viewer %F"));
        // These defaults send plain text, folders and https addresses to the handler. No other
        // scheme has one.
        write_file(config / "mimeapps.list",
                   "[Default Applications]\n"
                   "text/plain=org.example.Handler.desktop\n"
                   "inode/directory=org.example.Handler.desktop\n"
                   "x-scheme-handler/https=org.example.Handler.desktop\n");
        write_file(document, "some words\n");
    }

    // The XDG variables point into the private tree, with an empty folder for the system-wide
    // ones, so entries and defaults installed on the machine can't change a result. Values in more
    // are applied last and replace those with the same name.
    testing::Run open(const std::vector<std::string>& args, testing::Env more = {}) {
        testing::Env env{{"XDG_DATA_HOME", (dir.path() / "data").string()},
                         {"XDG_DATA_DIRS", (dir.path() / "system").string()},
                         {"XDG_CONFIG_HOME", config.string()},
                         {"XDG_CONFIG_DIRS", (dir.path() / "system").string()},
                         {"HOME", dir.path().string()}};
        for (auto& [name, value] : more)
            env[name] = std::move(value);
        return testing::run_captured(testing::built("tools/open"), args, env);
    }

    // A program in `folder` that says its name and arguments.
    void program(const fs::path& folder, const std::string& name) {
        // With no arguments the script's line still has the space after its name, which is why
        // some expected texts end in a blank.
        fs::create_directories(folder);
        write_file(folder / name, fmt::format("#!/bin/sh\nprintf '%s\\n' \"{} $*\" > '{}'\n", name,
                                              said.string()));
        fs::permissions(folder / name, fs::perms::owner_all);
    }

    // The line the fake program wrote, or none when no program started within the limit.
    std::optional<std::string> heard() {
        // Opening a FIFO for reading without O_NONBLOCK would hang until a writer came, so a
        // program that never started would stall the test. Opening it also releases a program
        // already waiting to write.
        const int fd = ::open(said.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::string text;
        pollfd ready{fd, POLLIN, 0};
        // The limit of 10000 ms holds for each wait, not for the whole call. A writer that hasn't
        // opened the FIFO yet leaves poll waiting.
        while (::poll(&ready, 1, 10000) > 0) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
            // Reading stops at the newline, at the end of input or on a real error. EAGAIN only
            // means that there is nothing to read yet, so it goes back to poll.
            if (n == 0 || (n < 0 && errno != EAGAIN) || text.ends_with('\n')) break;
        }
        ::close(fd);
        if (text.empty()) return std::nullopt;
        // Removes the closing newline. The scripts in these tests all end their line with one.
        text.pop_back();
        return text;
    }

    // Members are initialised in the order they are declared, and the paths below are built from
    // dir, so it must stay first.
    testing::TempDir dir{"open"};
    fs::path apps = dir.path() / "data" / "applications";
    fs::path config = dir.path() / "config";
    fs::path said = dir.path() / "said";
    fs::path document = dir.path() / "notes.txt";
};

TEST_F(Open, TargetsGoToTheirDefaultHandlerOrTheEntryNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string heard;
    };
    // An application can be named by its id with or without the suffix, by the path of its entry,
    // or after -a by its shown name in any case: fake viewer finds Fake Viewer. Short flags may be
    // joined, as in -na. Two targets reach the viewer in one launch because %F takes a list, and
    // without targets %F expands to nothing, so the line is just viewer.
    const Case cases[] = {
        // GIO hands local files to %U as paths.
        {{document.string()}, "handler " + document.string()},
        {{dir.path().string()}, "handler " + dir.path().string()},
        {{"https://example.org/a?b=c"}, "handler https://example.org/a?b=c"},
        {{"org.example.Viewer"}, "viewer"},
        {{"org.example.Viewer.desktop"}, "viewer"},
        {{(apps / "org.example.Viewer.desktop").string()}, "viewer"},
        {{"-a", "fake viewer", document.string()}, "viewer " + document.string()},
        {{"-g", "-a", "org.example.Handler"}, "handler"},
        {{"-na", "org.example.Handler"}, "handler"},
        {{"-a", (apps / "org.example.Viewer.desktop").string(), document.string()},
         "viewer " + document.string()},
        {{"-a", "fake viewer", document.string(), dir.path().string()},
         fmt::format("viewer {} {}", document.string(), dir.path().string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto run = open(c.args);
        // Stops here on a failed start, since heard() would otherwise wait out its ten seconds.
        ASSERT_EQ(run.code, 0) << run.err;
        // Each successful run needs its line read before the next one. A program left waiting at
        // the FIFO could have its line taken for that of a later case.
        EXPECT_EQ(heard(), c.heard);
    }
}

TEST_F(Open, WhatCannotBeOpenedIsRefusedWithTheReason) {
    write_file(dir.path() / "image.unknownkind", std::string("\x89\x01\x02", 3));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A flag group that contains a needs a name after it, so -a alone and -n -na give the usage
    // line just like no arguments at all. Terminal is a name the tool handles itself, and it is
    // refused together with a document.
    const Case cases[] = {
        {{(dir.path() / "missing").string()},
         (dir.path() / "missing").string() + " does not exist\n"},
        {{"-a", "Nothing Here"}, "no application named Nothing Here\n"},
        {{"nosuchscheme:thing"},
         "no application opens nosuchscheme:thing (nosuchscheme addresses)\n"},
        {{}, "usage: open [-n] [-g] [-a APPLICATION] [TARGET...]\n"},
        {{"-a"}, "usage: open [-n] [-g] [-a APPLICATION] [TARGET...]\n"},
        {{"-n", "-na"}, "usage: open [-n] [-g] [-a APPLICATION] [TARGET...]\n"},
        {{"-a", "Terminal", document.string()}, "Terminal opens no documents here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto run = open(c.args);
        // The exit code and the whole error text are compared. heard() isn't called, because with
        // nothing started it would wait ten seconds in each case.
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.err);
    }
}

// The desktop's terminal emulator: the first of xdg-terminal-exec, the x-terminal-emulator
// alternative, $TERMINAL and a TerminalEmulator entry; PATH holds only the test's programs.
TEST_F(Open, TerminalIsTheDesktopsTerminalEmulator) {
    // The entry runs the shared fake program with a word of its own, so entry-terminal in the FIFO
    // means that the choice came from the entries and not from PATH or TERMINAL.
    write_file(apps / "org.example.Term.desktop",
               "[Desktop Entry]\nType=Application\nName=Term\nCategories=System;TerminalEmulator;\n"
               "Exec=" +
                   (dir.path() / "fake").string() + " entry-terminal\n");
    // Each folder serves as the whole PATH of a case. The scripts still run there because they
    // name /bin/sh by its full path and printf is built into the shell.
    const auto both = dir.path() / "both";
    program(both, "xdg-terminal-exec");
    program(both, "x-terminal-emulator");
    const auto alternative = dir.path() / "alternative";
    program(alternative, "x-terminal-emulator");
    const auto chosen = dir.path() / "chosen";
    program(chosen, "my-term");
    const auto none = dir.path() / "none";
    fs::create_directories(none);
    struct Case {
        fs::path path;
        std::optional<std::string> terminal;
        std::string heard;
    };
    // Every case but the last two finds its program on PATH. In the third, TERMINAL holds a
    // program and an argument, and both must arrive. In the fourth, my-term is named but not on
    // PATH; in the fifth, it is on PATH but not named, so both fall through to the entry.
    const Case cases[] = {
        {both, "my-term", "xdg-terminal-exec "},
        {alternative, "my-term", "x-terminal-emulator "},
        {chosen, "my-term --hold", "my-term --hold"},
        {none, "my-term", "entry-terminal"},
        {chosen, std::nullopt, "entry-terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + c.terminal.value_or("(unset)"));
        const auto run =
            open({"-na", "Terminal"}, {{"PATH", c.path.string()}, {"TERMINAL", c.terminal}});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(heard(), c.heard);
    }

    // With the entry gone, PATH empty of programs and TERMINAL unset, no source is left, and the
    // error has to name them all. The lower-case name shows that Terminal is matched in any case.
    fs::remove(apps / "org.example.Term.desktop");
    const auto run =
        open({"-a", "terminal"}, {{"PATH", none.string()}, {"TERMINAL", std::nullopt}});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "no terminal emulator: neither xdg-terminal-exec nor x-terminal-emulator is "
                       "installed, TERMINAL names no program, and no application entry is a "
                       "terminal emulator\n");
}

// open waits for the entry's own program to start, not only for GIO's launch: a program that
// cannot run is refused with the reason, however open reaches it, and one beside it that runs
// is opened.
TEST_F(Open, AnEntryWhoseProgramCannotRunIsRefusedWithTheReason) {
    // Writes an executable script with the given interpreter line. Should it run after all, it
    // would write ran to the FIFO.
    const auto script = [&](std::string_view name, std::string_view interpreter) {
        const auto path = dir.path() / name;
        write_file(path, fmt::format("#!{}\nprintf 'ran\\n' > '{}'\n", interpreter, said.string()));
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // The kernel reports a missing interpreter with the same error as a missing program, though
    // the script itself exists. The message must name the interpreter, or it would point at the
    // wrong file.
    const auto orphan = script("orphan", "/nonexistent/interpreter");
    // This file exists but has no execute permission, so the script that names it as interpreter
    // fails with Permission denied and not as missing.
    write_file(dir.path() / "not-a-program", "");
    const auto stuck = script("stuck", (dir.path() / "not-a-program").string());
    // Saved with Windows line endings: the system looks for "/bin/sh\r".
    const auto crlf = script("crlf", "/bin/sh\r");
    // Returns the entry's path because the expected errors quote it. The entries claim text/plain,
    // but mimeapps.list still makes the handler the default, so they don't take over the document.
    const auto entry = [&](std::string_view id, const fs::path& program) {
        const auto path = apps / fmt::format("{}.desktop", id);
        write_file(path, fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={} "
                                     "%U\nMimeType=text/plain;\n",
                                     id, program.string()));
        return path.string();
    };
    const auto orphan_entry = entry("org.example.Orphan", orphan);
    const auto stuck_entry = entry("org.example.Stuck", stuck);
    const auto crlf_entry = entry("org.example.Crlf", crlf);
    // Where the orphan is the default handler of text.
    const auto orphan_config = dir.path() / "orphan-config";
    // A config folder of its own lets one case make the orphan the default without changing it for
    // the others.
    fs::create_directories(orphan_config);
    write_file(orphan_config / "mimeapps.list",
               "[Default Applications]\ntext/plain=org.example.Orphan.desktop\n");

    const auto missing = fmt::format("couldn't run {}: its interpreter /nonexistent/interpreter "
                                     "is missing",
                                     orphan.string());
    struct Case {
        std::vector<std::string> args;
        testing::Env env;
        std::string err;
    };
    // The first three cases reach the same entry by -a, by id and by path, and must give the same
    // error. Through the default handler, the document is named in front of it. Through TERMINAL
    // no entry is involved, so the error names the program itself.
    const Case cases[] = {
        {{"-a", "org.example.Orphan"},
         {},
         fmt::format("couldn't start {}: {}\n", orphan_entry, missing)},
        {{"org.example.Orphan"}, {}, fmt::format("couldn't start {}: {}\n", orphan_entry, missing)},
        {{orphan_entry}, {}, fmt::format("couldn't start {}: {}\n", orphan_entry, missing)},
        {{document.string()},
         {{"XDG_CONFIG_HOME", orphan_config.string()}},
         fmt::format("couldn't open {}: couldn't start {}: {}\n", document.string(), orphan_entry,
                     missing)},
        {{"-a", "Terminal"},
         {{"PATH", dir.path().string()}, {"TERMINAL", orphan.string()}},
         fmt::format("couldn't start {}: {}\n", orphan.string(), missing)},
        {{"-a", "org.example.Stuck"},
         {},
         fmt::format("couldn't start {}: couldn't run {}: Permission denied\n", stuck_entry,
                     stuck.string())},
        {{"-a", "org.example.Crlf"},
         {},
         fmt::format("couldn't start {}: couldn't run {}: its interpreter line #!/bin/sh ends in "
                     "a carriage return (the file has CRLF line endings)\n",
                     crlf_entry, crlf.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto run = open(c.args, c.env);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.err);
    }

    // The viewer lies in the same folder as the broken entries and must still start. A refused
    // script that had run anyway could show up here as ran in place of viewer.
    const auto working = open({"-a", "Fake Viewer"});
    ASSERT_EQ(working.code, 0) << working.err;
    EXPECT_EQ(heard(), "viewer");
}

// An entry with a folder of its own (Path) runs there; one whose folder is gone is refused.
TEST_F(Open, AnEntryRunsInItsOwnFolder) {
    const auto where = dir.path() / "where";
    // Reports its working folder in place of its arguments, so the line read back shows where it
    // was started.
    write_file(where, fmt::format("#!/bin/sh\npwd > '{}'\n", said.string()));
    fs::permissions(where, fs::perms::owner_all);
    const auto work = dir.path() / "work";
    fs::create_directories(work);
    const auto entry = [&](std::string_view id, const fs::path& folder) {
        write_file(apps / fmt::format("{}.desktop", id),
                   fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nPath={}\n", id,
                               where.string(), folder.string()));
    };
    entry("org.example.Placed", work);
    // This folder is never created, while the program itself exists and can run. The folder alone
    // is the reason for the refusal.
    entry("org.example.Lost", dir.path() / "gone");

    const auto placed = open({"org.example.Placed"});
    ASSERT_EQ(placed.code, 0) << placed.err;
    EXPECT_EQ(heard(), work.string());
    const auto lost = open({"org.example.Lost"});
    EXPECT_EQ(lost.code, 1);
    // A failed change of folder and a missing program can give the same system error, so the text
    // must say that it is the folder that can't be entered.
    EXPECT_EQ(lost.err, fmt::format("couldn't start {}: its folder {} can't be entered: No such "
                                    "file or directory\n",
                                    (apps / "org.example.Lost.desktop").string(),
                                    (dir.path() / "gone").string()));
}

// What an entry starts knows it, and knows it is the process started (GIO's note).
TEST_F(Open, AnEntryStartedCarriesTheNoteOfItsLaunch) {
    const auto entry = apps / "org.example.Noted.desktop";
    const auto noting = dir.path() / "noting";
    // $$ is the process id of the shell that runs the script. It is written after the id from the
    // note so that the two can be compared.
    write_file(noting, fmt::format("#!/bin/sh\nprintf '%s %s %s\\n' \"$GIO_LAUNCHED_DESKTOP_FILE\" "
                                   "\"$GIO_LAUNCHED_DESKTOP_FILE_PID\" \"$$\" > '{}'\n",
                                   said.string()));
    fs::permissions(noting, fs::perms::owner_all);
    write_file(entry,
               "[Desktop Entry]\nType=Application\nName=Noted\nExec=" + noting.string() + "\n");
    ASSERT_EQ(open({"org.example.Noted"}).code, 0);
    const auto line = heard();
    ASSERT_TRUE(line);
    // The line has the form path, id, id, and the split relies on a path without spaces. For
    // \"a.desktop 42 42\" first is 9 and second is 12, so the middle part is the 2 characters from
    // position 10, and the last part starts at 13.
    const auto first = line->find(' ');
    const auto second = line->rfind(' ');
    EXPECT_EQ(line->substr(0, first), entry.string());
    EXPECT_EQ(line->substr(first + 1, second - first - 1), line->substr(second + 1))
        << "the note names the process itself";
}

} // namespace
} // namespace pallwick
