// `cmake --install` into a fresh prefix, then the installed programs run as a user runs them:
// the command line and its modules, the window manager started under X, the login item and
// the X session's desktop entry.
#include "core/version.hpp"
#include "generated/test_settings.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/window_manager_rig.hpp"
#include "tests/support/x11/x_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process that published the stand-in's check window on the root, or 0.
uint32_t window_server_pid() {
    auto conn = platform::x11::Connection::open();
    if (!conn) return 0;
    const auto atom = [&](std::string_view name) { return conn->atom(name); };
    const auto check = platform::x11::property_u32(
        *conn, conn->root(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (!check || check->empty()) return 0;
    const auto pid =
        platform::x11::property_u32(*conn, check->front(), atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    return pid && !pid->empty() ? pid->front() : 0;
}

class Installed : public ::testing::Test, protected testing::WindowManagerRig {
  protected:
    static void SetUpTestSuite() {
        prefix_dir.emplace("pallwick-prefix");
        // Stripped, as a package has them: the debug build's programs are large.
        const auto installed = testing::run_captured(
            PALLWICK_CMAKE,
            {"--install", PALLWICK_BUILD_DIR, "--prefix", prefix().string(), "--strip"}, {}, 120s);
        install_problem = installed.code == 0 ? "" : installed.out + installed.err;
    }
    static void TearDownTestSuite() { prefix_dir.reset(); }

    void SetUp() override {
        ASSERT_EQ(install_problem, "") << "cmake --install failed";
        env.set("XDG_CONFIG_HOME", config_home.string());
        env.set("PALLWICK_NO_BAR", "");
        program = prefix() / "bin" / "pallwick";
    }
    void TearDown() override { expect_alive_then_stopped(); }

    static fs::path prefix() { return fs::canonical(prefix_dir->path()); }

    static inline std::optional<testing::TempDir> prefix_dir;
    static inline std::string install_problem;
    fs::path config_home = dir.path() / "config";
};

TEST_F(Installed, ProgramsLinkedFromBinFindTheirModulesAndTools) {
    for (const auto* name : {"pallwick", "pallwickd", "pallwick-bar"})
        EXPECT_EQ(fs::canonical(prefix() / "bin" / name), prefix() / "lib/pallwick/bin" / name);
    for (const auto* tool : {"open", "open-exec", "ditto", "plutil", "codesign", "spctl"})
        EXPECT_TRUE(fs::is_regular_file(prefix() / "lib/pallwick/tools" / tool)) << tool;

    EXPECT_EQ(pallwick({"version"}).out, fmt::format("pallwick {}\n", version));
    ASSERT_EQ(pallwick({"init"}).code, 0);
    const auto check = pallwick({"check"});
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_NE(check.out.find(" is fine: "), std::string::npos) << check.out;
    // The X subcommands come from a module of the installed tree.
    const auto permissions = pallwick({"permissions"});
    EXPECT_EQ(permissions.code, 0) << permissions.err;

    start();
    const uint32_t pid = window_server_pid();
    EXPECT_NE(pid, 0u) << "the window manager published no check window";
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", pid)),
              prefix() / "lib/pallwick/bin/pallwickd");
}

TEST_F(Installed, AutostartEntryRunsTheInstalledDaemon) {
    const auto entry = config_home / "autostart" / "pallwick.desktop";
    const auto other = config_home / "autostart" / "other.desktop";
    fs::create_directories(other.parent_path());
    testing::write_file(other, "[Desktop Entry]\n");

    const auto on = pallwick({"autostart", "on"});
    ASSERT_EQ(on.code, 0) << on.err;
    EXPECT_EQ(on.out, "autostart on\n");
    EXPECT_EQ(pallwick({"autostart", "status"}).out, "autostart on\n");
    const std::string text = testing::read_file(entry);
    EXPECT_NE(text.find(fmt::format("\nExec=\"{}\"\n",
                                    (prefix() / "lib/pallwick/bin/pallwickd").string())),
              std::string::npos)
        << text;
    EXPECT_EQ(testing::run_program({"desktop-file-validate", entry.string()}), 0) << text;

    const auto off = pallwick({"autostart", "off"});
    EXPECT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(off.out, "autostart off\n");
    EXPECT_EQ(pallwick({"autostart", "status"}).out, "autostart off\n");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(other)) << "only pallwick's own entry goes";
}

TEST_F(Installed, TheSessionEntryRunsTheInstalledDaemon) {
    const auto session = prefix() / "share/xsessions/pallwick.desktop";
    const std::string text = testing::read_file(session);
    EXPECT_NE(
        text.find(fmt::format("\nExec=\"{}\" --session\n", (prefix() / "bin/pallwickd").string())),
        std::string::npos)
        << text;
    EXPECT_EQ(testing::run_program({"desktop-file-validate", session.string()}), 0) << text;
}

// The session entry run as a display manager's Xsession runs it, through the shell, with a file
// that has problems: the session goes on, on the built-in default, says why where a failed
// reload does, and takes the file once it is fixed. Started on its own, it still refuses it.
TEST_F(Installed, TheSessionOutlivesABrokenConfigurationUntilItIsFixed) {
    testing::write_file(config, "[layout]\nouter_gap = -3\n");
    const auto alone = testing::run_captured(prefix() / "bin/pallwickd", {});
    EXPECT_EQ(alone.code, 1);
    const std::string problems = config.string() + " has problems:";
    EXPECT_TRUE(alone.err.starts_with("not starting: " + problems + "\n- ")) << alone.err;

    const std::string entry = testing::read_file(prefix() / "share/xsessions/pallwick.desktop");
    const auto exec = entry.find("\nExec=") + 6;
    const std::string command = entry.substr(exec, entry.find('\n', exec) - exec);
    auto window = testing::XTestClient::start({"--report", "--title", "alpha"});
    ASSERT_TRUE(window) << window.error();
    auto session = testing::Spawned::start({"/bin/sh", "-c", "exec " + command + " 2>&1"});
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(window->all_moved()) << "the session's window manager isn't running";

    const std::string problem = "config not loaded, running on the built-in default: " + problems;
    EXPECT_EQ(session->read_line(5s), problem) << "kept in ~/.xsession-errors";
    const auto status = pallwick({"status"});
    EXPECT_NE(status.out.find("! " + problem + "\n- layout.outer_gap"), std::string::npos)
        << status.out;

    auto states = testing::Spawned::start({program.string(), "subscribe"});
    ASSERT_TRUE(states) << states.error();
    testing::write_file(config, "[layout]\nouter_gap = 3\n");
    std::string state;
    EXPECT_TRUE(
        testing::until([&] { return !state.empty() && state.find(problem) == std::string::npos; },
                       [&](std::chrono::milliseconds left) {
                           const auto line = states->read_line(left);
                           if (line) state = *line;
                           return line.has_value();
                       }))
        << state;
    // Only the file's problem is gone: a client slow to answer on a loaded machine is one too.
    const auto fixed = pallwick({"status"}).out;
    EXPECT_EQ(fixed.find(problem), std::string::npos) << fixed;

    EXPECT_EQ(pallwick({"stop"}).code, 0);
    EXPECT_EQ(session->wait(15s), 0);
}

} // namespace
} // namespace pallwick
