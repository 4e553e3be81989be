// The window manager with programs no one here wrote (Debian's xterm, x11-apps and GTK), and with
// an older kind of client: no process id, a Latin-1 title. On a dummy-driver X server of its
// own (DUMMY0 at 0,0 and DUMMY1 at 1280,0); every wait is on X events or on the window
// manager's answer.
#include "core/park.hpp"
#include "io/unique_fd.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/frames.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <array>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
namespace x11 = platform::x11;
using namespace std::chrono_literals;
using testing::Frames;
using testing::inside;
using testing::tiled_in;

constexpr std::array<Rect, 2> displays{Rect{0, 0, 1280, 1080}, Rect{1280, 0, 1280, 1080}};
bool all_parked(const Frames& frames) {
    return std::ranges::all_of(frames, [](Rect r) { return park::is_parked(r, displays); });
}

// Each ask is one exchange with the window manager: the loop waits on its answers.
bool asked_until(const std::function<bool()>& holds) {
    return testing::until(
        holds, [](auto) { return true; }, 20s);
}

// Watches the root's children: their classes, and every map and move among them.
class Screen {
  public:
    Screen() : conn_(x11::Connection::open().value()) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_.get(), conn_.root(), XCB_CW_EVENT_MASK, &mask);
        conn_.flush();
    }

    // The mapped top-level window of each class, once all of them show.
    std::optional<std::vector<uint32_t>> windows_of(const std::vector<std::string>& classes) {
        std::vector<uint32_t> found;
        const bool all = until([&] {
            found.clear();
            for (const auto& cls : classes)
                if (const auto w = mapped_with_class(cls)) found.push_back(*w);
            return found.size() == classes.size();
        });
        if (!all) return std::nullopt;
        return found;
    }

    Frames frames(const std::vector<uint32_t>& windows) {
        Frames out;
        for (const uint32_t w : windows)
            out.push_back(testing::x_frame(w).value_or(Rect{}));
        return out;
    }

    bool until_frames(const std::vector<uint32_t>& windows,
                      const std::function<bool(const Frames&)>& holds) {
        return until([&] { return holds(frames(windows)); });
    }

    // Checks after every event that changes the root's children, until `holds` or 20 s.
    bool until(const std::function<bool()>& holds) {
        return testing::until_event(conn_.get(), holds, 20s);
    }

  private:
    std::optional<uint32_t> mapped_with_class(const std::string& cls) {
        xcb_connection_t* c = conn_.get();
        x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, conn_.root()), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const auto raw =
                x11::property_bytes(conn_, kids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            if (!raw || raw->find(std::string(1, '\0') + cls + '\0') == std::string::npos) continue;
            x11::Reply<xcb_get_window_attributes_reply_t> attrs(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr));
            if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) return kids[i];
        }
        return std::nullopt;
    }

    x11::Connection conn_;
};

// The process that holds `file`'s lock, as /proc/locks tells it; 0 when none does.
pid_t lock_holder(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    std::ifstream locks("/proc/locks");
    const auto inode = fmt::format(":{}", info.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string place, kind, mode, access, where;
        pid_t pid = 0;
        if (!(words >> place >> kind >> mode >> access >> pid >> where)) continue;
        if (where.ends_with(inode)) return pid;
    }
    return 0;
}

// Resident memory of a process in kB, from /proc; 0 when it can't be read.
long resident_kb(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

class RealApps : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("NO_COLOR", "1");
        ASSERT_EQ(testing::run_program({"xdotool", "mousemove", "100", "100"}), 0);
    }

    void run(const std::vector<std::string>& argv) {
        auto program = testing::Spawned::start(argv);
        ASSERT_TRUE(program) << program.error();
        programs.push_back(std::make_unique<testing::Spawned>(std::move(*program)));
    }

    // An applications folder in the XDG folders the window manager will read, and a FIFO its
    // entries' programs read their commands from, kept open so that they run until it closes.
    struct Entries {
        fs::path folder;
        fs::path commands;
        io::UniqueFd keep;
    };
    Entries entries_fed_by_fifo() {
        Entries e{dir.path() / "share/applications", dir.path() / "commands", {}};
        fs::create_directories(e.folder);
        if (::mkfifo(e.commands.c_str(), 0600) != 0)
            throw std::runtime_error("couldn't make the FIFO " + e.commands.string());
        e.keep = io::UniqueFd(::open(e.commands.c_str(), O_RDWR | O_CLOEXEC));
        if (!e.keep) throw std::runtime_error("couldn't open the FIFO " + e.commands.string());
        env.set("XDG_DATA_DIRS", (dir.path() / "share").string());
        env.set("XDG_DATA_HOME", (dir.path() / "home-share").string());
        return e;
    }

    std::vector<std::unique_ptr<testing::Spawned>> programs;
};

TEST_F(RealApps, EveryProgramIsTiledParkedAndLeftOnScreenAtStop) {
    // Each names itself in WM_CLASS's class; none but xterm sets a process id.
    const std::vector<std::string> classes{"XTerm", "XClock", "XEyes", "XLogo", "XCalc"};
    for (const char* program : {"xterm", "xclock", "xeyes", "xlogo", "xcalc"})
        run({program});
    Screen screen;
    const auto windows = screen.windows_of(classes);
    ASSERT_TRUE(windows) << "not every program showed a window";
    start();
    const auto tiled = [](const Frames& f) {
        return tiled_in(f, displays[0]) || tiled_in(f, displays[1]);
    };
    ASSERT_TRUE(screen.until_frames(*windows, tiled))
        << ::testing::PrintToString(screen.frames(*windows));
    const auto listed = pallwick({"windows"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (const auto& cls : classes)
        EXPECT_NE(listed.out.find(cls), std::string::npos) << cls << " not listed:\n" << listed.out;

    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    EXPECT_TRUE(screen.until_frames(*windows, all_parked))
        << ::testing::PrintToString(screen.frames(*windows));

    ASSERT_TRUE(stop());
    for (const Rect r : screen.frames(*windows))
        EXPECT_TRUE(inside(r, displays[0]) || inside(r, displays[1]))
            << ::testing::PrintToString(r) << " is off screen";
}

TEST_F(RealApps, AClientWithoutAPidAndALatin1TitleIsManagedAndNamedInUtf8) {
    auto client = testing::XTestClient::start({"--no-pid", "--class", "Legacy", "--wm-name",
                                               "STRING", "caf\xe9", "--geometry", "300x200+10+10"});
    ASSERT_TRUE(client) << client.error();
    Screen screen;
    start();
    ASSERT_TRUE(screen.until_frames(client->windows, [](const Frames& f) {
        return f[0] != Rect{10, 10, 300, 200} && tiled_in(f, displays[0]);
    })) << ::testing::PrintToString(screen.frames(client->windows));
    const auto status = pallwick({"status"});
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("caf\xc3\xa9"), std::string::npos) << status.out;
    const auto state = pallwick({"state"});
    ASSERT_EQ(state.code, 0) << state.err;
    EXPECT_NE(state.out.find("caf\xc3\xa9"), std::string::npos) << state.out;

    // xdotool writes _NET_WM_NAME as STRING, not as the UTF8_STRING it usually is.
    ASSERT_EQ(testing::run_program({"xdotool", "set_window", "--name", "renamed",
                                    std::to_string(client->windows[0])}),
              0);
    std::string shown;
    EXPECT_TRUE(asked_until([&] {
        shown = pallwick({"status"}).out;
        return shown.find("Legacy - renamed") != std::string::npos;
    })) << shown;
}

// A parentless GTK alert asks for no position and maps at X's corner, under the bar: it opens
// centred in the work area of its display instead.
TEST_F(RealApps, AParentlessGtkDialogOpensCentredInTheWorkArea) {
    Screen screen;
    start();
    const auto program = testing::start_gtk(R"(Gdk.set_program_class("Alert")
alert = Gtk.MessageDialog(message_type=Gtk.MessageType.ERROR, buttons=Gtk.ButtonsType.CLOSE,
                          text="can't open")
alert.show_all()
Gtk.main()
)");
    ASSERT_TRUE(program) << program.error();
    const auto alert = screen.windows_of({"Alert"});
    ASSERT_TRUE(alert) << "GTK showed no dialog";

    const auto state = nlohmann::json::parse(pallwick({"state"}).out, nullptr, false);
    ASSERT_TRUE(state.contains("monitors")) << state;
    const auto& area = state["monitors"][0]["work"];
    const Rect work{area["x"], area["y"], area["w"], area["h"]};
    ASSERT_GT(work.y, 0) << "no bar along the top";
    const auto centred = [&](const Frames& f) {
        return inside(f[0], work) && f[0].x == work.x + (work.w - f[0].w) / 2 &&
               f[0].y == work.y + (work.h - f[0].h) / 2;
    };
    EXPECT_TRUE(screen.until_frames(*alert, centred))
        << ::testing::PrintToString(screen.frames(*alert)) << " in "
        << ::testing::PrintToString(work);
}

// A desktop entry in the XDG folders is listed, launched through `open` and GIO, and the
// window that comes is its application's, not a second application of the same name.
TEST_F(RealApps, ADesktopEntryIsListedLaunchedAndOwnsItsWindow) {
    // The launched client reads its commands from a FIFO this test keeps open, and ends
    // when the test closes it.
    const auto [entries, commands, keep] = entries_fed_by_fifo();
    testing::write_file(
        entries / "org.example.Probe.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Probe\nIcon=utilities-terminal\n"
                    "StartupWMClass=ProbeWindow\n"
                    "Exec=/bin/sh -c \"exec '{}' --class ProbeWindow --title probe < '{}'\"\n",
                    testing::test_program("x_test_client"), commands.string()));
    testing::write_file(entries / "helper.desktop",
                        "[Desktop Entry]\nType=Application\n"
                        "Name=Helper\nExec=/bin/true\nNoDisplay=true\n");
    Screen screen;
    start();

    // The catalogue is scanned on a thread of its own: asked until it is there.
    const auto apps = [&] {
        const auto run = pallwick({"apps"});
        return run.code == 0 ? nlohmann::json::parse(run.out, nullptr, false) : nlohmann::json();
    };
    const auto probes = [](const nlohmann::json& list) {
        std::vector<nlohmann::json> found;
        for (const auto& app : list)
            if (app.value("name", "") == "Probe") found.push_back(app);
        return found;
    };
    std::vector<nlohmann::json> listed;
    ASSERT_TRUE(asked_until([&] { return !(listed = probes(apps())).empty(); }));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["bundle"], "org.example.Probe");
    EXPECT_EQ(listed[0]["windows"], 0);
    for (const auto& app : apps())
        EXPECT_NE(app.value("name", ""), "Helper") << "an entry that should not show";

    const auto launched = pallwick({"app", listed[0]["id"].get<std::string>()});
    ASSERT_EQ(launched.code, 0) << launched.err;
    ASSERT_TRUE(screen.windows_of({"ProbeWindow"})) << "the entry's program showed no window";
    ASSERT_TRUE(asked_until([&] {
        listed = probes(apps());
        return listed.size() != 1 || listed[0]["windows"] == 1;
    }));
    ASSERT_EQ(listed.size(), 1u) << "one application, its window matched to the entry";
    EXPECT_EQ(listed[0]["windows"], 1);
}

// Two entries start the same program: each window belongs to the entry that started it, so
// the one launched is not left looking windowless (and started again at its next activation).
TEST_F(RealApps, TwoEntriesOfOneProgramEachOwnTheWindowTheyStarted) {
    const auto [entries, commands, keep] = entries_fed_by_fifo();
    for (const auto* name : {"Alpha", "Beta"})
        testing::write_file(
            entries / fmt::format("org.example.{}.desktop", name),
            fmt::format("[Desktop Entry]\nType=Application\nName={}\n"
                        "Exec=/bin/sh -c \"exec '{}' --class Twin --title {} < '{}'\"\n",
                        name, testing::test_program("x_test_client"), name, commands.string()));
    Screen screen;
    start();

    // Windows by entry name, once the catalogue lists both.
    const auto windows = [&] {
        std::map<std::string, int> found;
        const auto run = pallwick({"apps"});
        if (run.code != 0) return found;
        for (const auto& app : nlohmann::json::parse(run.out, nullptr, false))
            if (app.contains("windows")) found[app.value("name", "")] += app["windows"].get<int>();
        return found;
    };
    const auto id_of = [&](std::string_view name) {
        for (const auto& app : nlohmann::json::parse(pallwick({"apps"}).out))
            if (app.value("name", "") == name) return app["id"].get<std::string>();
        return std::string();
    };
    ASSERT_TRUE(asked_until([&] {
        const auto found = windows();
        return found.contains("Alpha") && found.contains("Beta");
    }));

    ASSERT_EQ(pallwick({"app", id_of("Beta")}).code, 0);
    std::map<std::string, int> found;
    EXPECT_TRUE(asked_until([&] {
        found = windows();
        return found["Beta"] == 1;
    })) << ::testing::PrintToString(found);
    EXPECT_EQ(found["Alpha"], 0);
    ASSERT_EQ(pallwick({"app", id_of("Alpha")}).code, 0);
    EXPECT_TRUE(asked_until([&] {
        found = windows();
        return found["Alpha"] == 1;
    })) << ::testing::PrintToString(found);
    EXPECT_EQ(found["Beta"], 1);
    EXPECT_FALSE(found.contains("Twin")) << "no window went to an application of its own";
}

// Two folder links that loop in the user's applications folder: the entries beside them are
// found without following them, so windows are managed at once, the entry is listed and
// launched, and the window manager's memory stays where it was.
TEST_F(RealApps, FolderLinksThatLoopLeaveWindowsAndEntriesWorking) {
    const auto fed = entries_fed_by_fifo();
    const auto user = dir.path() / "home-share/applications";
    fs::create_directories(user / "sub");
    fs::create_directory_symlink("..", user / "sub/loop");
    fs::create_directory_symlink(user, user / "sub/loop2");
    // Entries beside the links, which a scan following them would find again in every folder.
    for (int i = 0; i < 100; ++i)
        testing::write_file(user / fmt::format("org.example.Filler{}.desktop", i),
                            "[Desktop Entry]\nType=Application\nName=Filler\nExec=true\n"
                            "NoDisplay=true\n");
    testing::write_file(
        user / "org.example.Probe.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Probe\nStartupWMClass=ProbeWindow\n"
                    "Exec=/bin/sh -c \"exec '{}' --class ProbeWindow --title probe < '{}'\"\n",
                    testing::test_program("x_test_client"), fed.commands.string()));
    Screen screen;
    start();
    const pid_t wm = lock_holder(data / "pallwick.lock");
    ASSERT_GT(wm, 0);

    // Whether the window manager holds each of the windows.
    const auto managed = [&](const std::vector<uint32_t>& windows) {
        const auto state = nlohmann::json::parse(pallwick({"state"}).out, nullptr, false);
        std::vector<uint32_t> held;
        if (state.is_object())
            for (const auto& monitor : state["monitors"])
                for (const auto& workspace : monitor["workspaces"])
                    for (const auto& window : workspace["windows"])
                        held.push_back(window["id"].get<uint32_t>());
        return std::ranges::all_of(
            windows, [&](uint32_t w) { return std::ranges::find(held, w) != held.end(); });
    };

    run({"xterm"});
    const auto xterm = screen.windows_of({"XTerm"});
    ASSERT_TRUE(xterm) << "xterm showed no window";
    ASSERT_TRUE(asked_until([&] { return managed(*xterm); })) << "xterm was not managed";
    const long before = resident_kb(wm);

    std::string id;
    ASSERT_TRUE(asked_until([&] {
        const auto listed = pallwick({"apps"});
        for (const auto& app : nlohmann::json::parse(listed.out, nullptr, false))
            if (app.value("name", "") == "Probe") id = app["id"].get<std::string>();
        return !id.empty();
    }));
    const auto launched = pallwick({"app", id});
    ASSERT_EQ(launched.code, 0) << launched.err;
    const auto probe = screen.windows_of({"ProbeWindow"});
    ASSERT_TRUE(probe) << "the entry's program showed no window";
    ASSERT_TRUE(asked_until([&] { return managed({(*probe)[0], (*xterm)[0]}); }));
    const long after = resident_kb(wm);
    EXPECT_LT(after - before, 32 * 1024) << before << " kB, then " << after << " kB";
}

} // namespace
} // namespace pallwick
