// `pallwick` subcommands that look at the screen, run as a user runs them, on an X display.
#include "app/client/store.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;

// Runs the built program on an X display and checks both what its subcommands print and what they
// do to real windows. The fixture joins a gtest case to the rig, whose `pallwick` call hands back
// a run's exit code and output. Window checks go through the `windows` listing, asked for afresh
// each time, so a lookup after `rescue` sees the moved frames. Terminal behaviour needs a
// pseudo-terminal instead.
struct PallwickOnX : ::testing::Test, testing::WindowManagerRig {
    // The `windows` row of a window, by its title.
    std::string row_of(std::string_view title) {
        std::istringstream lines(pallwick({"windows"}).out);
        for (std::string line; std::getline(lines, line);)
            if (line.ends_with(fmt::format(" {}", title))) return line;
        return {};
    }
};

TEST_F(PallwickOnX, PermissionsAndMonitors) {
    const auto allowed = pallwick({"permissions"});
    EXPECT_EQ(allowed.code, 0);
    EXPECT_EQ(allowed.out, "Accessibility: allowed\n");

    const auto monitors = pallwick({"monitors"});
    EXPECT_EQ(monitors.code, 0) << monitors.err;
    EXPECT_TRUE(monitors.out.starts_with("1 ")) << monitors.out;
    EXPECT_NE(monitors.out.find(", primary\n  key: "), std::string::npos) << monitors.out;
    EXPECT_NE(monitors.out.find("\n  ids: "), std::string::npos) << monitors.out;
}

// All `pallwick ARGS` writes to a terminal: a pseudo-terminal read to its end.
std::string on_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> words{testing::built("programs/pallwick").string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of `words`, which must not change or grow until the
    // exec.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so the program
    // behaves as it would for a user.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    pollfd ready{terminal, POLLIN, 0};
    // The 30 seconds limit each wait for output, not the whole run. A failed fork skips the loop
    // and yields an empty string.
    while (pid > 0 && ::poll(&ready, 1, 30'000) > 0) {
        char chunk[4096];
        const auto n = ::read(terminal, chunk, sizeof chunk);
        if (n <= 0) break; // the terminal's other end closed with the program
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    // The close above hangs up on a program still running after a timeout, before this waits to
    // reap it.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return shown;
}

// Any X client may name a monitor; the name reaches the user's terminal harmless.
TEST_F(PallwickOnX, MonitorNamedWithEscapeCodesIsShownHarmless) {
    const std::string evil = "Evil\x1b]0;pwned\x07";
    ASSERT_EQ(testing::xrandr({"--setmonitor", evil, "320/85x240/64+0+0", "none"}), 0);
    const auto shown = on_terminal({"monitors"});
    // Removed before the checks, so a failing one leaves no such monitor on the display.
    testing::xrandr({"--delmonitor", evil});
    // Each control character becomes U+FFFD, while the printable rest of the name stays.
    EXPECT_NE(shown.find("Evil\uFFFD]0;pwned\uFFFD"), std::string::npos) << shown;
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos) << shown;
}

TEST_F(PallwickOnX, WindowsListsAndRescueBringsBack) {
    auto client = testing::XTestClient::start({"--title", "alpha", "--geometry", "300x200+10+20",
                                               "--window", "--title", "stranded", "--geometry",
                                               "400x300+5000+4000", "--window", "--title", "parked",
                                               "--geometry", "500x400+1919+1079"},
                                              3);
    ASSERT_TRUE(client) << client.error();
    const auto alpha = row_of("alpha");
    EXPECT_TRUE(alpha.starts_with("tile ")) << alpha;
    EXPECT_NE(alpha.find(" 300x200@10,20 alpha"), std::string::npos) << alpha;

    const auto pid = static_cast<uint32_t>(client->process.pid());
    const auto parked_file = dir.path() / "data" / "parked.json";
    fs::create_directories(parked_file.parent_path());
    // The record must exist before `rescue` runs: it ties the third window and its process to the
    // frame to return to.
    testing::write_file(parked_file, store::encode(std::vector<Parked>{
                                         {client->windows[2], pid, {30, 40, 500, 400}, false}}));

    const auto rescued = pallwick({"rescue"});
    EXPECT_EQ(rescued.code, 0) << rescued.err;
    EXPECT_EQ(rescued.out, "put back 1 parked and 1 off-screen windows\n");
    EXPECT_FALSE(fs::exists(parked_file));
    // With no record to follow, it lands centred on 1920x1080: (1920-400)/2 = 760, (1080-300)/2 =
    // 390.
    EXPECT_NE(row_of("stranded").find(" 400x300@760,390 stranded"), std::string::npos)
        << row_of("stranded");
    // The recorded corner wins over centring, which would give 710,340.
    EXPECT_NE(row_of("parked").find(" 500x400@30,40 parked"), std::string::npos)
        << row_of("parked");
}

} // namespace
} // namespace pallwick
