// The `pallwick` program run as a user runs it: its arguments, both streams, its exit code.
#include "app/client/autostart.hpp"
#include "core/command.hpp"
#include "core/config.hpp"
#include "tests/support/client/fake_daemon.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDaemon;
using testing::ok_reply;

// Errors are compared as a whole, so the line break belongs to the expected text.
const std::string not_running = "pallwick isn't running (start it with `pallwick start`)\n";

// Takes the reason from the same parser the program uses, so its wording isn't repeated here.
// `text` is the arguments joined by a space and must be a command that doesn't parse, because
// `error()` is read without a check.
std::string refused(std::string_view text) {
    return Command::from_str(text).error() + "\n\nRun `pallwick help` for the list.\n";
}

// Runs the built program with a home and a data folder of its own inside a temporary folder, so
// the user's configuration and running window manager stay out of it. The members depend on their
// order: `home` and `data` are made from `dir`, and `env` from both.
class Pallwick : public ::testing::Test {
  protected:
    testing::TempDir dir{"pallwick-cli"};
    fs::path home = dir.path() / "home";
    fs::path data = dir.path() / "data";
    fs::path config = home / ".config" / "pallwick" / "pallwick.toml";
    // `nullopt` leaves a variable unset. With both configuration variables unset, the program has
    // to find `config` through `HOME`.
    testing::Env env{{"HOME", home.string()},
                     {"XDG_CONFIG_HOME", std::nullopt},
                     {"PALLWICK_DATA", data.string()},
                     {"PALLWICK_CONFIG", std::nullopt}};

    // An empty `program` means the one in the build folder. `env` is read at each call, so a test
    // can change a variable between two runs.
    testing::Run run(const std::vector<std::string>& args, const fs::path& program = {}) {
        return testing::run_captured(
            program.empty() ? testing::built("programs/pallwick") : program, args, env);
    }
    // Listens on the socket in the data folder for as long as the returned object lives, so a test
    // has to keep it. Without it the program finds nobody there and reports `not_running`.
    std::unique_ptr<FakeDaemon> daemon(FakeDaemon::Answer answer) {
        return std::make_unique<FakeDaemon>(data / "pallwick.sock", std::move(answer));
    }
    // A copy of `pallwick` alone in `folder`.
    fs::path copy_program(const fs::path& folder) {
        fs::create_directories(folder);
        // Only this one file is copied, so whatever the program looks for beside itself is missing
        // until a test adds it.
        fs::copy_file(testing::built("programs/pallwick"), folder / "pallwick");
        return folder / "pallwick";
    }
};

TEST_F(Pallwick, DispatchesByCountAndExactWords) {
    // The help text serves as the expected output of the other spellings below. Only its first
    // line is pinned here.
    const std::string usage = run({"help"}).out;
    ASSERT_TRUE(usage.starts_with("pallwick: a tiling window manager for X11\n"));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // No daemon runs in this test, so `not_running` shows that the words were accepted and the
    // program went on to the socket. That is how `bench +7` proves to be a count while `+` and
    // `1x` don't. Words match by exact case, an extra word is refused, and a byte that isn't UTF-8
    // shows as U+FFFD in the message.
    const Case cases[] = {
        {{}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"version"}, 0, "pallwick 0.3.1\n", ""},
        {{"-V"}, 0, "pallwick 0.3.1\n", ""},
        {{"--version"}, 0, "pallwick 0.3.1\n", ""},
        {{"Status"}, 1, "", refused("Status")},
        {{"start", "now"}, 1, "", refused("start now")},
        {{"check", "a", "b"}, 1, "", refused("check a b")},
        {{"autostart"}, 1, "", refused("autostart")},
        {{"autostart", "yes"}, 1, "", refused("autostart yes")},
        {{"autostart", "ON"}, 1, "", refused("autostart ON")},
        {{"update", "now"}, 1, "", refused("update now")},
        {{"verify"}, 1, "", refused("verify")},
        {{"bench", "0"}, 1, "", "bench takes a count\n"},
        {{"bench", "-3"}, 1, "", "bench takes a count\n"},
        {{"bench", "+"}, 1, "", "bench takes a count\n"},
        {{"bench", "1x"}, 1, "", "bench takes a count\n"},
        {{"bench", "\xff"}, 1, "", "bench takes a count\n"},
        {{"focus", "l\xffo"}, 1, "", "\"l\uFFFDo\" is not valid UTF-8 text; commands are UTF-8\n"},
        {{"stop"}, 1, "", not_running},
        {{"focus", "left"}, 1, "", not_running},
        {{"state"}, 1, "", not_running},
        {{"status"}, 1, "", not_running},
        {{"subscribe"}, 1, "", not_running},
        {{"bench"}, 1, "", not_running},
        {{"bench", "+7"}, 1, "", not_running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(Pallwick, SendsCommandTextsAndPrintsReplies) {
    // Covers each shape of answer: data, null data, a refusal with a reason, a refusal without
    // one, and a line that isn't JSON.
    const auto fake = daemon([](const std::string& command) {
        if (command == "state") return ok_reply(R"({"b":[],"a":{"x":1}})");
        if (command == "ping") return ok_reply("null");
        if (command == "switcher") return std::string(R"({"v":1,"ok":false,"error":"off"})") + "\n";
        if (command == "reload") return std::string(R"({"v":1,"ok":false})") + "\n";
        if (command == "retile") return std::string("not json\n");
        return ok_reply();
    });
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // Arguments are joined with one space and otherwise left alone, so `focus` and ` left` are
    // sent with two spaces. The state is printed indented with its keys sorted, `a` before `b`
    // although the reply has them the other way round. Null data prints nothing, and a refusal
    // without a reason reads `failed`.
    const Case cases[] = {
        {{"focus", "left"}, 0, "", ""},
        {{"focus left"}, 0, "", ""},
        {{"focus", " left"}, 0, "", ""},
        {{"state"}, 0, "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": []\n}\n", ""},
        {{"ping"}, 0, "", ""},
        {{"stop"}, 0, "", ""},
        {{"switcher"}, 1, "", "off\n"},
        {{"reload"}, 1, "", "failed\n"},
        {{"retile"}, 1, "", "pallwick sent something unexpected: not json\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // One command for each case, in the order of the table, so a new case needs its line here too.
    // `stop` goes over the socket as `quit`.
    EXPECT_EQ(fake->commands(),
              (std::vector<std::string>{"focus left", "focus left", "focus  left", "state", "ping",
                                        "quit", "switcher", "reload", "retile"}));
}

TEST_F(Pallwick, StatusReadsTheState) {
    std::string reply;
    // `reply` is captured by reference, so the same fake can answer each run differently. It is
    // changed only between runs, when the program has ended.
    const auto fake = daemon([&](const std::string&) { return reply; });
    reply =
        ok_reply(R"({"paused":false,"focused_monitor":0,"monitors":[{"key":"k","name":"Main",)"
                 R"("rect":{"x":0,"y":0,"w":800,"h":600},"work":{"x":0,"y":0,"w":800,"h":600},)"
                 R"("active_workspace":0,"workspaces":[{"name":"1","layout":"bsp","columns":2,)"
                 R"("monocle":false,"focused":5,"windows":[{"id":5,"title":"a\u001bb\nc",)"
                 R"("exe":"Term","path":"","floating":false,"stack":null}]}]}],"problems":[]})");
    // The title holds an escape character and a line break, and both must arrive unaltered in a
    // pipe. The stars mark the focused monitor and window, `>` the active workspace, and monitor
    // index 0 is shown as 1.
    auto result = run({"status"});
    EXPECT_EQ(result.code, 0) << result.err;
    // Piped output stays exact.
    EXPECT_EQ(result.out, "*monitor 1 Main (k) 800x600 at 0,0\n"
                          "  >1 1 [bsp]\n"
                          "     * Term - a\x1b"
                          "b\nc\n");

    // A success without data can't be shown as a status, so it counts as a failure.
    reply = ok_reply();
    result = run({"status"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "no state\n");
    // The data here has a wrong type as well, but the refusal is looked at first and its reason is
    // what gets printed.
    reply = std::string(R"({"v":1,"ok":false,"data":{"paused":1},"error":"busy"})") + "\n";
    result = run({"status"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "busy\n");
}

TEST_F(Pallwick, SubscribeCopiesLinesUntilTheStreamEnds) {
    // The three lines end in CR LF, in LF and in nothing. All of them are printed with a plain LF,
    // and the end of the stream is a normal exit.
    const auto fake =
        daemon([](const std::string&) { return "{\"a\":1}\r\n{\"a\":2}\n{\"a\":3}"; });
    const auto result = run({"subscribe"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n");
    EXPECT_EQ(fake->commands(), std::vector<std::string>{"subscribe"});
}

// Output that can't be written is a failure, never a silent exit 0.
TEST_F(Pallwick, FullOutputIsAFailure) {
    const auto fake = daemon([](const std::string& command) {
        if (command == "subscribe") return std::string("{\"a\":1}\n{\"a\":2}\n");
        if (command == "state") return ok_reply(R"({"a":1})");
        return ok_reply();
    });
    // The system's text for ENOSPC, the error that every write to `/dev/full` gives.
    const std::string message = "couldn't write the output: No space left on device\n";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"state"}, {"bindings"}, {"subscribe"}, {"help"}, {"version"}, {"focus", "left"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // After `-c` and the script, the shell takes the next argument as `$0` and the rest as
        // `$@`, so the program's path comes first and its arguments follow. `exec` replaces the
        // shell, which makes the exit code the program's own.
        std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" >/dev/full",
                                       testing::built("programs/pallwick").string()};
        shell.insert(shell.end(), args.begin(), args.end());
        const auto result = run(shell, "/bin/sh");
        // A command without output has nothing to lose.
        const bool prints = args[0] != "focus";
        EXPECT_EQ(result.code, prints ? 1 : 0);
        EXPECT_EQ(result.err, prints ? message : "");
    }
}

TEST_F(Pallwick, BenchTimesTwoSeries) {
    const auto fake = daemon([](const std::string&) { return ok_reply(); });
    const auto result = run({"bench", "3"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("ping        n=3  p50 ")) << result.out;
    EXPECT_NE(result.out.find("\nfocus next  n=3  p50 "), std::string::npos) << result.out;
    // A count of 3 sends three pings and then three focus commands: the series run one after the
    // other, with no extra commands to warm up.
    EXPECT_EQ(fake->commands(), (std::vector<std::string>{"ping", "ping", "ping", "focus next",
                                                          "focus next", "focus next"}));

    // A count whose samples can't be held is refused before anything is sent.
    const auto huge = run({"bench", "18446744073709551615"});
    // The number is 2^64 - 1, the largest a 64-bit count can hold. It is still read as a count, so
    // the refusal comes from the memory its samples would need.
    EXPECT_EQ(huge.code, 1);
    EXPECT_EQ(huge.err, "bench: 18446744073709551615 samples don't fit in this machine's memory\n");
    // Still the six from the first run: the refused one sent nothing.
    EXPECT_EQ(fake->commands().size(), 6u);
}

TEST_F(Pallwick, RescueAsksARunningWindowManager) {
    fs::create_directories(data);
    // One window on record as parked, so there would be something to restore if the program did
    // the work itself.
    const std::string parked =
        R"([{"id":7,"pid":10,"restore":{"x":0,"y":0,"w":10,"h":10},"hidden":false}])";
    testing::write_file(data / "parked.json", parked);
    const auto fake = daemon([](const std::string&) { return ok_reply(); });
    const auto result = run({"rescue"});
    EXPECT_EQ(result.code, 0) << result.err;
    // The ping finds out whether a window manager is running. As one answers, the rescue is handed
    // to it and the record of parked windows is left as it was.
    EXPECT_EQ(fake->commands(), (std::vector<std::string>{"ping", "rescue"}));
    EXPECT_EQ(testing::read_file(data / "parked.json"), parked);
}

TEST_F(Pallwick, CheckInitAndBindings) {
    auto result = run({"check"});
    EXPECT_EQ(result.code, 0);
    // Having no configuration isn't an error: the message goes to the normal output and the exit
    // code is 0.
    EXPECT_EQ(result.out, "no config at " + config.string() +
                              "; the built-in default is used (`pallwick init` writes it out)\n");
    // Kept for later: `init` writes the default text, so the bindings listed from that file must
    // be the same as these.
    const auto defaults = run({"bindings"});
    EXPECT_EQ(defaults.code, 0);
    EXPECT_FALSE(defaults.out.empty());

    result = run({"init"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "wrote " + config.string() + "\n");
    EXPECT_EQ(testing::read_file(config), config::default_text());
    // A second `init` leaves the file alone and says so.
    result = run({"init"});
    EXPECT_EQ(result.out, config.string() + " already exists\n");

    // The expected counts come from parsing the default, so a change to it doesn't break this
    // test.
    const auto parsed = config::Config::default_config();
    result = run({"check"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out,
              fmt::format("{} is fine: {} bindings, {} rules, {} workspaces\n", config.string(),
                          parsed.bindings.size(), parsed.rules.size(), parsed.workspaces.size()));
    EXPECT_EQ(run({"bindings"}).out, defaults.out);

    // Named files are read as they are: missing, not UTF-8, binary, with problems.
    const auto missing = dir.path() / "missing.toml";
    const auto binary = dir.path() / "binary.toml";
    const auto zeros = dir.path() / "zeros.toml";
    const auto broken = dir.path() / "broken.toml";
    // The length 10 keeps the two zero bytes at the end, where a plain C string would stop. The
    // literal is split after `\x7f` because the E that follows is a hex digit and would be read as
    // part of the escape.
    testing::write_file(binary, std::string("\x7f"
                                            "ELF\x02\x01\xff\xfe\x00\x00",
                                            10));
    // Zero bytes are valid UTF-8, so this file passes the encoding check and is reported as a file
    // with problems, unlike the binary one.
    testing::write_file(zeros, std::string(64, '\0'));
    testing::write_file(broken, "[general]\nfocus_follows_mouse = 3\n");
    result = run({"check", missing.string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "couldn't read " + missing.string() + ": No such file or directory\n");
    result = run({"check", binary.string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "couldn't read " + binary.string() + ": the file is not valid UTF-8\n");
    result = run({"check", zeros.string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.starts_with(zeros.string() + " has problems:\n- ")) << result.err;
    result = run({"check", broken.string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.starts_with(broken.string() + " has problems:\n- ")) << result.err;

    // The same mistake in the default place: `bindings` doesn't fall back to the built-in ones,
    // and `start` refuses before it starts anything.
    testing::write_file(config, "[general]\nfocus_follows_mouse = 3\n");
    result = run({"bindings"});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.starts_with(config.string() + " has problems:\n- ")) << result.err;
    result = run({"start"});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.starts_with("not starting: " + config.string() + " has problems:\n"))
        << result.err;
}

// Nothing on X keeps a combination for itself, so Super with Space, Tab, Escape or Q binds.
TEST_F(Pallwick, CheckTakesSuperCombinations) {
    const auto file = dir.path() / "super.toml";
    testing::write_file(file, R"([bindings]
"cmd+space" = "switcher"
"cmd+tab" = "focus next"
"cmd+shift+tab" = "focus prev"
"cmd+alt+esc" = "retile"
"ctrl+cmd+q" = "close"
)");
    const auto result = run({"check", file.string()});
    EXPECT_EQ(result.code, 0) << result.err;
    // Only the start of the line is compared, so the counts that follow don't matter here.
    EXPECT_TRUE(result.out.starts_with(file.string() + " is fine")) << result.out;
}

// A configuration kept among dotfiles, linked before its file or its folder is made: init
// makes both there.
TEST_F(Pallwick, InitWritesThroughALinkThatLeadsNowhereYet) {
    const auto dotfiles = home / "dotfiles" / "pallwick" / "pallwick.toml";
    // Makes the folder of the link but not the one it points to. That one is left for `init`.
    fs::create_directories(config.parent_path());
    // A relative target is resolved from the link's own folder, `.config/pallwick`, so two steps
    // up lead to the home folder and on to `dotfiles`.
    fs::create_symlink("../../dotfiles/pallwick/pallwick.toml", config);
    const auto result = run({"init"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "wrote " + config.string() + "\n");
    // Writing a new file over the path would replace the link and leave the dotfiles empty, so the
    // link has to survive.
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(testing::read_file(dotfiles), config::default_text());
    // The new file can be read and written by its owner and by nobody else.
    EXPECT_EQ(fs::status(dotfiles).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run({"init"}).out, config.string() + " already exists\n");
}

// A configuration that is no file, or too big a one, is refused at once: no hang, no growth.
TEST_F(Pallwick, ConfigurationThatIsNoSmallFileIsRefused) {
    const auto fifo = dir.path() / "fifo.toml";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the kind of
    // file has to be found out without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = dir.path() / "huge.toml";
    // 4 * 1024 * 1024 + 1 is 4194305, one byte over the limit. In TOML the whole content is a
    // single comment, so the size is the one thing to object to.
    testing::write_file(huge, std::string(4 * 1024 * 1024 + 1, '#'));
    const std::string too_big = "it holds more than 4194304 bytes, the most read of such a file";
    struct Case {
        fs::path file;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/zero", "it is a device, not a file"},
        {fifo, "it is a FIFO, not a file"},
        {huge, too_big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto message = "couldn't read " + c.file.string() + ": " + c.reason + "\n";
        // Names the file through the environment, so all three subcommands meet it without an
        // argument.
        env["PALLWICK_CONFIG"] = c.file.string();
        for (const char* subcommand : {"check", "bindings"}) {
            const auto result = run({subcommand});
            EXPECT_EQ(result.code, 1) << subcommand;
            EXPECT_EQ(result.err, message) << subcommand;
        }
        // `start` gives the same reason behind its own prefix, since it reads the configuration
        // before it starts anything.
        const auto start = run({"start"});
        EXPECT_EQ(start.code, 1);
        EXPECT_EQ(start.err, "not starting: " + message);
    }
}

TEST_F(Pallwick, CheckListsEveryProblem) {
    const auto file = dir.path() / "three.toml";
    // Three separate values out of range: the parser has to gather them all and not stop at the
    // first.
    testing::write_file(file, "[layout]\ncolumns = 0\nouter_gap = -1\ninner_gap = 999\n");
    const auto result = run({"check", file.string()});
    EXPECT_EQ(result.code, 1);
    // Parsed here once more so the program's whole message can be compared with the parser's own
    // text.
    const auto parsed = config::Config::parse(testing::read_file(file));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().problems.size(), 3u) << parsed.error().to_string();
    EXPECT_EQ(result.err, file.string() + " has problems:\n" + parsed.error().to_string() + "\n");
}

TEST_F(Pallwick, StartWhileRunningStartsNothing) {
    const auto fake = daemon([](const std::string&) { return ok_reply(); });
    const auto result = run({"start"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "pallwick is already running\n");
    // The ping alone is enough to learn that one is running. No other command may reach it.
    EXPECT_EQ(fake->commands(), std::vector<std::string>{"ping"});
}

TEST_F(Pallwick, StartWithoutTheDaemonBesideIt) {
    // The copy stands in a plain folder without a daemon and outside any bundle, so there is
    // nothing to start.
    const auto program = copy_program(dir.path() / "plain");
    const auto result = run({"start"}, program);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "couldn't start pallwick: No such file or directory\n");
}

TEST_F(Pallwick, StartOpensTheEnclosingBundleAndWaitsForItsAnswer) {
    const auto bundle = dir.path() / "Fake Tiler.app";
    // Puts the program where a bundle keeps its executables, so it can tell from its own path
    // which bundle it belongs to.
    const auto program = copy_program(bundle / "Contents" / "MacOS");
    // The stand-ins are found from the program's own folder.
    fs::create_directory_symlink(testing::built("tools"), bundle / "Contents" / "tools");
    testing::write_file(bundle / "Contents" / "Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                        "<key>CFBundleExecutable</key><string>fake-daemon</string>"
                        "</dict></plist>");
    // The bundle's executable leaves this empty file as proof that it ran. It doesn't open a
    // socket, so the answer has to come from the fake below.
    const auto marker = data / "opened";
    const auto script = bundle / "Contents" / "MacOS" / "fake-daemon";
    testing::write_file(script,
                        "#!/bin/sh\nmkdir -p \"$PALLWICK_DATA\"\n: > \"$PALLWICK_DATA/opened\"\n");
    // Without the permission to execute, the script couldn't be started.
    fs::permissions(script, fs::perms::owner_all);

    // Runs in the background because `start` doesn't return before something answers on the
    // socket, and the fake is created only further down.
    auto started = std::async(std::launch::async, [&] { return run({"start"}, program); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(marker)) << "the bundle's executable never ran";
    // Made after the marker has appeared. Had it been there from the start, the program would have
    // found it running and opened nothing.
    const auto fake = daemon([](const std::string&) { return ok_reply(); });
    const auto result = started.get();
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "pallwick started\n");
}

TEST_F(Pallwick, AutostartWritesAndRemovesTheLoginItem) {
    const auto entry = home / ".config" / "autostart" / "pallwick.desktop";
    // Both directions are done twice, since switching on what is on, or off what is off, has to
    // succeed with the same output.
    for (int i = 0; i < 2; ++i) {
        const auto on = run({"autostart", "on"});
        EXPECT_EQ(on.code, 0) << on.err;
        EXPECT_EQ(on.out, "autostart on\n");
    }
    // The entry starts the daemon `pallwickd` that lies beside the program, not the program
    // itself.
    EXPECT_EQ(testing::read_file(entry),
              mac::autostart::desktop_entry(testing::built("programs/pallwickd")));
    EXPECT_EQ(run({"autostart", "status"}).out, "autostart on\n");
    // `Library` is where macOS keeps its login items, and no such folder may appear in the home
    // here.
    EXPECT_FALSE(fs::exists(home / "Library"));
    for (int i = 0; i < 2; ++i) {
        const auto off = run({"autostart", "off"});
        EXPECT_EQ(off.code, 0);
        EXPECT_EQ(off.out, "autostart off\n");
    }
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(run({"autostart", "status"}).out, "autostart off\n");

    // The folder's name holds characters that are special in markup. The message has to show the
    // path as it is, without escapes.
    const auto alone = copy_program(dir.path() / "R&D <x>");
    const auto missing = run({"autostart", "on"}, alone);
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err,
              (alone.parent_path() / "pallwickd").string() + " is missing; reinstall pallwick\n");
    // The missing daemon is noticed before anything is written, so no entry is left that points to
    // nothing.
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Pallwick, SubcommandsInProgramsOfTheirOwnNeedThem) {
    const auto alone = copy_program(dir.path() / "alone");
    // These subcommands are carried out by other programs, looked for in the folder of `pallwick`
    // itself. As the copy stands alone, the error has to give the full path of the one that is
    // missing.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"monitors"}, "pallwick-x11"},      {{"windows"}, "pallwick-x11"},
        {{"permissions"}, "pallwick-x11"},   {{"run"}, "pallwick-x11"},
        {{"update"}, "pallwick-updater"},    {{"verify", "x.dmg"}, "pallwick-updater"},
        {{"settings"}, "pallwick-settings"},
    };
    for (const auto& [words, program] : cases) {
        const auto result = run(words, alone);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, "couldn't start " + (alone.parent_path() / program).string() +
                                  ": No such file or directory\n");
    }
}

// On X the one permission is a display that opens: the messages name it and what is needed.
TEST_F(Pallwick, WindowSystemSubcommandsWithoutADisplaySaySo) {
    struct Case {
        const char* word;
        std::string start;
    };
    // No fake daemon runs here, so `rescue` has no one to hand the work to and needs the display
    // itself, like the other three.
    const Case cases[] = {
        {"permissions", "Accessibility: not allowed yet: "},
        {"monitors", "pallwick can't see the displays: "},
        {"windows", "pallwick can't see windows yet: "},
        {"rescue", "pallwick can't see windows yet: "},
    };
    // An empty variable is treated like an unset one. `:987` is a proper display name with no
    // server behind it, while the last isn't a display name at all, and the two get different
    // reasons.
    const std::pair<std::optional<std::string>, std::string> displays[] = {
        {std::nullopt, "couldn't open the X display (DISPLAY is not set)"},
        {"", "couldn't open the X display (DISPLAY is not set)"},
        {":987", "couldn't open the X display :987 (no X server there accepted the connection)"},
        {"no:such:display", "couldn't open the X display no:such:display (not a display name)"},
    };
    for (const auto& [display, named] : displays) {
        // Set before the inner loop, so all four subcommands run against the same display.
        env["DISPLAY"] = display;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.word) + " " + display.value_or("unset"));
            const auto result = run({c.word});
            EXPECT_EQ(result.code, 1);
            EXPECT_EQ(result.out, "");
            // The message is checked at both ends, and the text between the two semicolons is left
            // open.
            EXPECT_TRUE(result.err.starts_with(c.start + named + ";")) << result.err;
            EXPECT_TRUE(result.err.ends_with("; DISPLAY must name a reachable X server\n"))
                << result.err;
            // System Settings is where macOS grants such permissions, so pointing there would send
            // an X11 user to a place that doesn't exist.
            EXPECT_EQ(result.err.find("System Settings"), std::string::npos);
        }
    }
}

} // namespace
} // namespace pallwick
