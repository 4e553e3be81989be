// The window manager driven as a user drives it, on a dummy-driver X server with two displays
// (DUMMY0 at 0,0 and DUMMY1 at 1280,0, 1280x1080 each), test-client and GTK windows. Every
// wait is on X events (the test client's reports of its windows changing, the root's windows)
// or on the window manager's answer.
#include "app/client/store.hpp"
#include "core/park.hpp"
#include "tests/support/x11/frames.hpp"
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <array>
#include <csignal>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Frames;
using testing::inside;
using testing::overlap;
using testing::tiled_in;

constexpr std::array<Rect, 2> displays{Rect{0, 0, 1280, 1080}, Rect{1280, 0, 1280, 1080}};
// On a loaded machine a reply can come late enough that the client counts as not answering,
// and the window manager leaves its windows alone for 8 s before it moves them.
constexpr auto past_busy_grace = 20s;
// A lone window of the client's own size already lies inside a display: tiled also means moved.
std::function<bool(const Frames&)> tiled_from(Frames opened, Rect area) {
    return [=](const Frames& f) { return f != opened && tiled_in(f, area); };
}
bool all_parked(const Frames& frames) {
    return std::ranges::all_of(frames, [](Rect r) { return park::is_parked(r, displays); });
}

class Driven : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("NO_COLOR", "1");
        // `workspace` acts on the display under the pointer, which the server starts on the
        // boundary between the two, that is on DUMMY1.
        ASSERT_EQ(testing::run_program({"xdotool", "mousemove", "100", "100"}), 0);
    }

    static Frames frames_of(const testing::XTestClient& client) {
        Frames frames;
        for (const uint32_t w : client.windows)
            frames.push_back(testing::x_frame(w).value_or(Rect{}));
        return frames;
    }
    // Reads the client's reports until `holds` is true of its windows' frames.
    static bool until(testing::XTestClient& client, const std::function<bool(const Frames&)>& holds,
                      std::chrono::milliseconds limit = 10s) {
        return testing::until([&] { return holds(frames_of(client)); },
                              [&](auto left) { return client.process.read_line(left).has_value(); },
                              limit);
    }
    static testing::XTestClient windows(std::vector<std::string> geometries) {
        std::vector<std::string> args{"--report"};
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            if (i) args.push_back("--window");
            args.insert(args.end(),
                        {"--title", "w" + std::to_string(i), "--geometry", geometries[i]});
        }
        auto client = testing::XTestClient::start(args, geometries.size());
        if (!client) throw std::runtime_error(client.error());
        return std::move(*client);
    }
};

TEST_F(Driven, StartTilesThreeAndWorkspacesParkAndRestoreThem) {
    auto client = windows({"300x200+10+10", "300x200+40+40", "300x200+70+70"});
    start();
    ASSERT_TRUE(until(client, [](const Frames& f) { return tiled_in(f, displays[0]); }))
        << ::testing::PrintToString(frames_of(client));
    const Frames tiled = frames_of(client);
    const auto back = [&](const Frames& f) { return f == tiled; };
    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    EXPECT_TRUE(until(client, all_parked, past_busy_grace))
        << ::testing::PrintToString(frames_of(client));
    ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
    EXPECT_TRUE(until(client, back, past_busy_grace))
        << ::testing::PrintToString(frames_of(client));
}

TEST_F(Driven, AHotkeyRunsItsBinding) {
    auto client = windows({"300x200+10+10"});
    const Frames opened = frames_of(client);
    start();
    ASSERT_TRUE(until(client, tiled_from(opened, displays[0])));
    const Frames tiled = frames_of(client);
    // The default configuration binds alt+2 to `workspace 2`; xdotool presses it with XTest.
    ASSERT_EQ(testing::run_program({"xdotool", "key", "alt+2"}), 0);
    EXPECT_TRUE(until(client, all_parked)) << ::testing::PrintToString(frames_of(client));
    ASSERT_EQ(testing::run_program({"xdotool", "key", "alt+1"}), 0);
    EXPECT_TRUE(until(client, [&](const Frames& f) { return f == tiled; }))
        << ::testing::PrintToString(frames_of(client));
}

TEST_F(Driven, AWindowOfADisplayTurnedOffComesHomeWhenItReturns) {
    auto client = windows({"300x200+1400+100"});
    const Frames opened = frames_of(client);
    start();
    ASSERT_TRUE(until(client, tiled_from(opened, displays[1])));

    ASSERT_EQ(testing::xrandr({"--output", "DUMMY1", "--off"}), 0);
    EXPECT_TRUE(until(client, [](const Frames& f) { return inside(f[0], displays[0]); }));
    ASSERT_EQ(testing::xrandr({"--output", "DUMMY1", "--mode", "1280x1080", "--pos", "1280x0"}), 0);
    EXPECT_TRUE(until(client, [](const Frames& f) { return tiled_in(f, displays[1]); }))
        << ::testing::PrintToString(frames_of(client));
}

TEST_F(Driven, NoWindowCoversTheStatusItemAndAClickOpensItsMenu) {
    testing::PanelWatch watch;
    auto client = windows({"300x200+900+10", "300x200+40+40", "300x200+70+70"});
    start();
    const auto item = watch.mapped("pallwick status item");
    ASSERT_TRUE(item) << "no status item";
    ASSERT_TRUE(until(client, [](const Frames& f) { return tiled_in(f, displays[0]); }))
        << ::testing::PrintToString(frames_of(client));
    // In the bar's band along the main display's top, at its right end.
    const auto frame = testing::x_frame(*item);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->y, 0);
    EXPECT_EQ(frame->h, 30);
    EXPECT_GT(frame->x, displays[0].w / 2);
    for (const char* move : {"up", "right", "down", "left", "right", "up"}) {
        SCOPED_TRACE(move);
        ASSERT_EQ(pallwick({"focus", move}).code, 0);
        ASSERT_EQ(pallwick({"ping"}).code, 0);
        for (const Rect& tile : frames_of(client))
            EXPECT_FALSE(overlap(tile, *frame)) << ::testing::PrintToString(tile);
        EXPECT_TRUE(watch.on_top(*item)) << ::testing::PrintToString(watch.above(*item, true));
    }
    const auto [x, y] = watch.centre(*item);
    ASSERT_EQ(testing::run_program(
                  {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}),
              0);
    const auto menu = watch.mapped("pallwick status menu");
    ASSERT_TRUE(menu) << "the click did not open the menu";
    ASSERT_EQ(testing::run_program({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(watch.unmapped(*menu));
}

// The root's work area for as long as it lives, as a desktop panel along the top sets it.
class WorkArea {
  public:
    explicit WorkArea(Rect area) : c_(xcb_connect(nullptr, nullptr)) {
        const uint32_t values[] = {uint32_t(area.x), uint32_t(area.y), uint32_t(area.w),
                                   uint32_t(area.h)};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root(), atom(), XCB_ATOM_CARDINAL, 32, 4,
                            values);
        xcb_flush(c_);
    }
    ~WorkArea() {
        xcb_delete_property(c_, root(), atom());
        // Done before the connection closes, which may drop what the server has not read.
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        xcb_disconnect(c_);
    }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

  private:
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    xcb_atom_t atom() const {
        const std::string_view name = "_NET_WORKAREA";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data()),
                                  nullptr),
            &free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_connection_t* c_;
};

// With position "auto", a panel along the top of the screen sends the bar's band to the
// bottom: the bar follows to where the window manager keeps it, and back when it goes.
TEST_F(Driven, TheBarFollowsTheBandAsTheWorkAreaChanges) {
    testing::PanelWatch watch;
    start();
    const auto frames = [&] {
        std::vector<Rect> out;
        for (const auto& bar : watch.named("pallwick bar"))
            out.push_back(bar.frame);
        return out;
    };
    const auto bars_at = [&](int y) {
        return watch.until([&] {
            return frames() == std::vector<Rect>{{0, y, 1280, 30}, {1280, y, 1280, 30}};
        });
    };
    ASSERT_TRUE(bars_at(0)) << ::testing::PrintToString(frames());
    {
        const WorkArea below_a_panel({0, 40, 2560, 1040});
        EXPECT_TRUE(bars_at(1050)) << ::testing::PrintToString(frames());
    }
    EXPECT_TRUE(bars_at(0)) << ::testing::PrintToString(frames());
}

// At the level of ordinary windows the bar stands above them, but, as the status item, goes
// beneath a window in full screen: panels shown while it lasts too, and only on its display.
TEST_F(Driven, AtAnyLevelTheBarGoesBeneathAWindowInFullScreen) {
    env.set("PALLWICK_BAR_LEVEL", "0");
    testing::PanelWatch watch;
    // A dialog that keeps the place it asked for, across the first display's band.
    auto dialog = windows({"300x200+100+0"});
    start();
    const auto bars = [&] {
        std::vector<xcb_window_t> out;
        for (const auto& bar : watch.named("pallwick bar"))
            out.push_back(bar.window);
        return out;
    };
    ASSERT_TRUE(watch.until([&] { return bars().size() == 2; }));
    const auto first_bars = bars();
    const auto item = watch.named("pallwick status item");
    ASSERT_EQ(item.size(), 1u);
    const auto above_dialog = [&] {
        return watch.until([&] {
            const auto now = bars();
            return now.size() == 2 && watch.above(now[0], true).empty();
        });
    };
    ASSERT_TRUE(above_dialog()) << ::testing::PrintToString(watch.above(bars().at(0), true));

    // A GTK window that asks for full screen once it shows, as a video player's button does.
    auto cover = testing::start_gtk(R"(Gdk.set_program_class("Cover")
window = Gtk.Window(title="cover")
window.connect("map-event", lambda *_: window.fullscreen())
window.show_all()
Gtk.main()
)");
    ASSERT_TRUE(cover) << cover.error();
    const auto full = watch.over(first_bars[0], "Cover");
    ASSERT_TRUE(full) << "GTK showed no window over the first display's bar";
    ASSERT_TRUE(watch.until([&] { return testing::x_frame(*full) == displays[0]; }))
        << ::testing::PrintToString(testing::x_frame(*full));

    // New settings bring new panels, each put in front as it shows. Renamed into place, so
    // the bar never reads half a file.
    testing::write_file(dir.path() / "next.toml", "[bar]\nshow_date = false\n");
    fs::rename(dir.path() / "next.toml", config);
    const auto beneath = [&](xcb_window_t window) {
        const auto over = watch.above(window, true);
        return std::ranges::find(over, *full) != over.end();
    };
    ASSERT_TRUE(watch.unmapped(first_bars[0])) << "the bar kept its panels";
    EXPECT_TRUE(watch.until([&] {
        const auto now = bars();
        return now.size() == 2 && beneath(now[0]) && beneath(item[0].window) &&
               watch.above(now[1], true).empty();
    })) << ::testing::PrintToString(bars());

    cover->terminate(5s);
    EXPECT_TRUE(above_dialog()) << ::testing::PrintToString(watch.above(bars().at(0), true));
}

TEST_F(Driven, StopPutsEveryWindowBackAndRemovesTheSocket) {
    auto client = windows({"300x200+10+10", "300x200+40+40"});
    start();
    ASSERT_TRUE(until(client, [](const Frames& f) { return tiled_in(f, displays[0]); }));
    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    ASSERT_TRUE(until(client, all_parked));

    ASSERT_TRUE(stop());
    // Its last moves reach X before it ends, but X may answer another client first.
    EXPECT_TRUE(until(client, [](const Frames& f) { return tiled_in(f, displays[0]); }))
        << ::testing::PrintToString(frames_of(client));
    EXPECT_FALSE(fs::exists(data / "pallwick.sock"));
    std::string log;
    for (const auto& entry : fs::directory_iterator(data / "logs"))
        log += testing::read_file(entry.path());
    EXPECT_NE(log.find("pallwick stopped"), std::string::npos) << log;
}

// A session's X server ending takes every window with it: the window manager ends too, rather
// than outlive it polling a dead connection.
TEST_F(Driven, EndsWhenItsXServerGoes) {
    env.set("PALLWICK_NO_BAR", "");
    auto own = testing::DummyXServer::start();
    ASSERT_TRUE(own) << own.error();
    std::optional<testing::DummyXServer> server(std::move(*own));
    env.set("DISPLAY", server->display());
    start();
    started = false;
    server.reset();
    EXPECT_TRUE(ended());
}

TEST_F(Driven, AfterKillNineANewStartPutsParkedWindowsBack) {
    // A bar started in the moment before its window manager is killed can't tell that its
    // parent is gone, and would outlive the test.
    env.set("PALLWICK_NO_BAR", "");
    auto client = windows({"300x200+10+10"});
    const Frames opened = frames_of(client);
    auto first = testing::Spawned::start({testing::built("programs/pallwickd").string()});
    ASSERT_TRUE(first) << first.error();
    // Tiled also shows the socket is up: the daemon serves it before placing any window.
    ASSERT_TRUE(until(client, tiled_from(opened, displays[0])))
        << ::testing::PrintToString(frames_of(client));
    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    ASSERT_TRUE(until(client, all_parked));

    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    first->wait(5s);
    start();
    EXPECT_TRUE(until(client, [](const Frames& f) { return tiled_in(f, displays[0]); }))
        << ::testing::PrintToString(frames_of(client));
}

// Killed at once or a few milliseconds after a workspace switch parks their workspace, the
// window manager's next start brings every window back; so does the stop at the end.
TEST_F(Driven, KilledAroundASwitchNoWindowIsLeftInACorner) {
    env.set("PALLWICK_NO_BAR", "");
    const std::array<std::array<std::string, 3>, 4> made{{
        {"tiled 1", "normal", "300x200+10+10"},
        {"tiled 2", "normal", "300x200+40+40"},
        {"dialog 1", "dialog", "320x240+200+300"},
        {"dialog 2", "dialog", "200x150+700+500"},
    }};
    std::vector<std::string> args{"--report"};
    for (const auto& [title, type, geometry] : made) {
        if (args.size() > 1) args.emplace_back("--window");
        args.insert(args.end(), {"--title", title, "--type", type, "--geometry", geometry});
    }
    auto client = testing::XTestClient::start(args, made.size());
    ASSERT_TRUE(client) << client.error();
    const auto on_screen = [](const Frames& frames) {
        return std::ranges::none_of(frames, [](Rect r) { return park::is_parked(r, displays); });
    };
    // The last round kills it once all are parked and drops the records, as if the kill had
    // cut their write off.
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        start();
        ASSERT_TRUE(until(*client, on_screen)) << ::testing::PrintToString(frames_of(*client));
        const auto ping = pallwick({"ping"});
        const auto at = ping.out.find("pid");
        ASSERT_NE(at, std::string::npos) << ping.out << ping.err;
        const pid_t pid = std::stoi(ping.out.substr(ping.out.find_first_of("0123456789", at)));
        ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
        const bool last = round == rounds - 1;
        if (last) {
            ASSERT_TRUE(until(*client, all_parked));
        }
        // The moment of the kill is the fault under test, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(ended());
        if (last) {
            ASSERT_TRUE(fs::remove(data / "parked.json"));
        }
    }
    start();
    ASSERT_TRUE(until(*client, on_screen)) << ::testing::PrintToString(frames_of(*client));
    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    ASSERT_TRUE(until(*client, all_parked)) << ::testing::PrintToString(frames_of(*client));
    ASSERT_TRUE(stop());
    EXPECT_TRUE(on_screen(frames_of(*client))) << ::testing::PrintToString(frames_of(*client));
}

// A crashed run may leave records whose frames to come back to are corners themselves.
TEST_F(Driven, ParkedRecordsOfCornersStillBringTheirWindowsOnScreen) {
    auto client =
        testing::XTestClient::start({"--report", "--geometry", "300x200+2559+1079", "--window",
                                     "--type", "dialog", "--geometry", "320x240+5000+4000"},
                                    2);
    ASSERT_TRUE(client) << client.error();
    const auto pid = static_cast<uint32_t>(client->process.pid());
    fs::create_directories(data);
    testing::write_file(data / "parked.json",
                        store::encode(std::vector<Parked>{
                            {client->windows[0], pid, {2559, 1079, 300, 200}, false},
                            {client->windows[1], pid, {-319, 1079, 320, 240}, false}}));
    const auto on_screen = [](const Frames& frames) {
        return std::ranges::none_of(frames, [](Rect r) { return park::is_parked(r, displays); });
    };
    start();
    ASSERT_TRUE(until(*client, on_screen)) << ::testing::PrintToString(frames_of(*client));

    // The dialog goes back to a corner on its own: rescue brings it back while managed.
    client->send(fmt::format("move {} 2559 1079 320 240", client->windows[1]));
    ASSERT_TRUE(until(*client, [](const Frames& f) { return park::is_parked(f[1], displays); }));
    // The window manager hears of the move on its own connection, after the client: rescue
    // counts it once it has.
    testing::Run rescued;
    const auto moved_one = [&] {
        rescued = pallwick({"rescue"});
        return rescued.code == 0 && rescued.out == "{\n  \"moved\": 1\n}\n";
    };
    const auto a_moment = [&](std::chrono::milliseconds left) {
        client->process.read_line(std::min<std::chrono::milliseconds>(left, 100ms));
        return true;
    };
    EXPECT_TRUE(testing::until(moved_one, a_moment, past_busy_grace))
        << rescued.code << " " << rescued.out << rescued.err;
    EXPECT_TRUE(until(*client, on_screen)) << ::testing::PrintToString(frames_of(*client));
}

} // namespace
} // namespace pallwick
