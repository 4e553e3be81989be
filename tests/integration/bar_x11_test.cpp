// The bar as a user meets it, on a dummy-driver X server with two displays (DUMMY0 at 0,0 and
// DUMMY1 at 1280,0, 1280x1080 each), fed by a fake window manager. Every wait is on X events
// (the root's windows changing, a panel drawn into), the fake's requests or file events.
#include "app/bar/status.hpp"
#include "app/bar/status_host.hpp"
#include "app/bar/view.hpp"
#include "app/client/ipc.hpp"
#include "app/services/monitors.hpp"
#include "core/bar.hpp"
#include "core/config.hpp"
#include "core/protocol.hpp"
#include "core/version.hpp"
#include "platform/cairo_painter.hpp"
#include "tests/support/bar/recording_painter.hpp"
#include "tests/support/client/fake_daemon.hpp"
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <condition_variable>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/damage.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
namespace view = mac::bar::view;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Panel = testing::PanelWatch::Named;
using Panels = std::vector<Panel>;

// 0xRRGGBB, row by row.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
};

int left_ms(Clock::time_point deadline) {
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Whether two pictures agree, but for a few pixels of antialiasing.
bool alike(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return false;
    int differing = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int x = int(a.rgb[i] >> shift & 0xff);
            const int y = int(b.rgb[i] >> shift & 0xff);
            if (std::abs(x - y) > 32) {
                ++differing;
                break;
            }
        }
    return differing <= 20;
}

// The bar's panels as another client sees them.
class BarWatch {
  public:
    BarWatch() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        damage_event_ = xcb_get_extension_data(c_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        xcb_flush(c_);
    }
    ~BarWatch() { xcb_disconnect(c_); }
    BarWatch(const BarWatch&) = delete;
    BarWatch& operator=(const BarWatch&) = delete;

    // The mapped override-redirect windows named "pallwick bar", left to right.
    Panels panels() { return named("pallwick bar"); }

    // The mapped override-redirect windows of that name, left to right.
    Panels named(std::string_view wanted) { return listing_.named(wanted); }

    // Waits until `wanted` holds, looking again at every change among the root's windows.
    bool until(const std::function<bool(const Panels&)>& wanted) {
        const auto deadline = Clock::now() + 10s;
        while (!wanted(panels()))
            if (!next_event(deadline)) return false;
        return true;
    }

    // Waits until the panel's top-left corner shows `expected`, looking again each time
    // something is drawn into it.
    bool shows(xcb_window_t window, const Pixels& expected) {
        return drawn(window, expected.width, expected.height,
                     [&](const Pixels& now) { return alike(now, expected); });
    }

    // Waits until the panel's top-left corner holds a pixel of the colour (0xRRGGBB).
    bool holds(xcb_window_t window, int width, int height, uint32_t colour) {
        return drawn(window, width, height, [&](const Pixels& now) {
            return std::ranges::find(now.rgb, colour) != now.rgb.end();
        });
    }

    // Waits until the corner `width` by `height` satisfies `wanted`.
    bool drawn(xcb_window_t window, int width, int height,
               const std::function<bool(const Pixels&)>& wanted) {
        const xcb_damage_damage_t damage = xcb_generate_id(c_);
        xcb_damage_create(c_, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        const auto deadline = Clock::now() + 10s;
        bool seen = false;
        while (!seen) {
            xcb_damage_subtract(c_, damage, XCB_NONE, XCB_NONE);
            xcb_flush(c_);
            if (wanted(image(window, width, height))) {
                seen = true;
                break;
            }
            if (!next_event(deadline, damage_event_)) break;
        }
        xcb_damage_destroy(c_, damage);
        xcb_flush(c_);
        return seen;
    }

  private:
    Pixels image(xcb_window_t window, int width, int height) {
        Pixels pixels{width, height, {}};
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              uint16_t(width), uint16_t(height), ~0u),
                                nullptr),
            &free);
        // 24-bit depth comes as 32 bits a pixel, blue first.
        if (!reply || xcb_get_image_data_length(reply.get()) != width * height * 4) return pixels;
        const uint8_t* data = xcb_get_image_data(reply.get());
        for (int i = 0; i < width * height; ++i)
            pixels.rgb.push_back(uint32_t(data[4 * i + 2]) << 16 | uint32_t(data[4 * i + 1]) << 8 |
                                 data[4 * i]);
        return pixels;
    }

    // The next event (of `type` when given); false when none came in time.
    bool next_event(Clock::time_point deadline, int type = -1) {
        for (;;) {
            while (auto* raw = xcb_poll_for_event(c_)) {
                const int got = raw->response_type & 0x7f;
                free(raw);
                if (type < 0 || got == type) return true;
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    int damage_event_ = -1;
    testing::PanelWatch listing_;
};

class BarOnX : public testing::WindowManagerSuite {
  protected:
    static constexpr Rect strips[2] = {{0, 0, 1280, 30}, {1280, 0, 1280, 30}};

    void SetUp() override {
        WindowManagerSuite::SetUp();
        // The bar runs `pallwick` from beside itself: a script that notes its arguments.
        fs::create_directories(bin);
        fs::copy_file(testing::built("programs/pallwick-bar"), bin / "pallwick-bar");
        testing::write_file(bin / "pallwick",
                            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + ran.string() + "'\n");
        fs::permissions(bin / "pallwick", fs::perms::owner_all);

        displays = mac::monitors::enumerate(&settings);
        ASSERT_EQ(displays.size(), 2u);
        state = state_of(displays);
        give_an_icon(state);
        serve();
        start_bar();
    }
    void start_bar() {
        auto started = testing::Spawned::start({(bin / "pallwick-bar").string()});
        ASSERT_TRUE(started) << started.error();
        bar.emplace(std::move(*started));
    }
    // The first display's shown window is one of ours, with a _NET_WM_ICON in one colour.
    void give_an_icon(StateView& s) {
        xcb_connection_t* c = client.get();
        ASSERT_FALSE(xcb_connection_has_error(c));
        const xcb_window_t window = xcb_generate_id(c);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string_view name = "_NET_WM_ICON";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()),
                                  nullptr),
            &free);
        ASSERT_TRUE(atom);
        std::vector<uint32_t> icon{16, 16};
        icon.resize(2 + 16 * 16, 0xff000000 | red);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32,
                            uint32_t(icon.size()), icon.data());
        xcb_flush(c);
        auto& workspace = s.monitors.at(0).workspaces.at(0);
        workspace.windows.at(0).id = window;
        workspace.windows.at(0).path = "/usr/bin/pallwick-icon-test";
        workspace.focused = window;
    }

    // A window manager that sends `state` to a subscriber and notes every other command.
    void serve() {
        daemon.emplace(mac::ipc::socket_path(), [this](const std::string& command) {
            if (command == "subscribe") return write_state_view(state) + "\n";
            {
                const std::lock_guard lock(mutex);
                sent.push_back(command);
            }
            arrived.notify_all();
            return testing::ok_reply();
        });
        daemon->hold("subscribe");
    }

    void TearDown() override {
        testing::run_program({"xdotool", "mousemove", "640", "540"});
        if (bar) bar->terminate(5s);
    }

    // Both displays with three workspaces of one window each, the first shown.
    static StateView state_of(const std::vector<MonitorSpec>& specs) {
        StateView s;
        int64_t id = 0;
        for (const auto& spec : specs) {
            auto& monitor = s.monitors.emplace_back();
            monitor.key = spec.key;
            monitor.name = spec.name;
            monitor.rect = spec.rect;
            monitor.work = spec.work;
            for (const char* name : {"one", "two", "three"}) {
                auto& workspace = monitor.workspaces.emplace_back();
                workspace.name = name;
                auto& window = workspace.windows.emplace_back();
                window.id = ++id;
                window.title = fmt::format("Window {}", id);
                workspace.focused = id;
            }
        }
        return s;
    }

    // The panel's left part as a panel of `display` draws it, waiting without content.
    // The view drawn is kept in `drawn_view`.
    Pixels drawn(std::size_t display, bool waiting) {
        constexpr int width = 600;
        std::optional<pallwick::bar::Content> content;
        if (!waiting) content = pallwick::bar::content(state, displays.at(display).key);
        const auto icons =
            std::make_shared<mac::draw::Icons>(mac::draw::app_icon_loader(), nullptr);
        drawn_view.emplace(view::new_view(view::new_theme(settings, icons), {0, 0, 1280, 30}, 1));
        drawn_view->set_content({{"00:00", false}}, std::move(content), std::nullopt);
        auto bitmap = platform::make_bitmap(1280, 30, 1);
        if (!bitmap) return {};
        {
            platform::CairoPainter painter(bitmap->context.get());
            drawn_view->draw(painter, 1);
        }
        cairo_surface_flush(bitmap->surface.get());
        const uint8_t* data = cairo_image_surface_get_data(bitmap->surface.get());
        const int stride = cairo_image_surface_get_stride(bitmap->surface.get());
        Pixels pixels{width, 30, {}};
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < width; ++x)
                pixels.rgb.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) &
                                     0xffffff);
        return pixels;
    }

    // The commands the fake was sent, once there are `count` of them.
    std::vector<std::string> commands(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 10s, [&] { return sent.size() >= count; });
        return sent;
    }

    bool two_panels_at_the_strips() {
        return watch.until([](const Panels& p) {
            return p.size() == 2 && p[0].frame == strips[0] && p[1].frame == strips[1];
        });
    }

    static constexpr uint32_t red = 0xff0000;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> client{
        xcb_connect(nullptr, nullptr), &xcb_disconnect};
    fs::path bin = dir.path() / "bin";
    fs::path ran = dir.path() / "ran";
    // What the bar reads where there is no file: the built-in default's.
    config::Bar settings = config::Config::default_config().bar;
    std::vector<MonitorSpec> displays;
    StateView state;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> sent;
    std::optional<testing::FakeDaemon> daemon;
    BarWatch watch;
    std::optional<testing::Spawned> bar;
    std::optional<view::BarView> drawn_view;
};

TEST_F(BarOnX, APanelPerDisplayAtTheStripShowingItsWorkspaces) {
    ASSERT_TRUE(two_panels_at_the_strips()) << "panels: " << watch.panels().size();
    const auto panels = watch.panels();
    EXPECT_TRUE(watch.shows(panels[0].window, drawn(0, false)));
    EXPECT_TRUE(watch.shows(panels[1].window, drawn(1, false)));
}

TEST_F(BarOnX, APillClickFocusesItsDisplayThenItsWorkspace) {
    ASSERT_TRUE(two_panels_at_the_strips());
    ASSERT_TRUE(watch.shows(watch.panels()[1].window, drawn(1, false)));
    const auto& targets = drawn_view->targets();
    const auto pill = std::ranges::find(targets, view::Target{view::Target::Kind::Workspace, 2},
                                        &view::Range::target);
    ASSERT_NE(pill, targets.end());
    const int x = 1280 + int((pill->start + pill->end) / 2);
    ASSERT_EQ(testing::run_program({"xdotool", "mousemove", std::to_string(x), "15", "click", "1"}),
              0);
    EXPECT_EQ(commands(2), (std::vector<std::string>{"focus-monitor 2", "workspace 3"}));
}

TEST_F(BarOnX, ARightClickOpensTheSettings) {
    ASSERT_TRUE(two_panels_at_the_strips());
    testing::FolderWatch files(dir.path());
    ASSERT_EQ(testing::run_program({"xdotool", "mousemove", "900", "15", "click", "3"}), 0);
    ASSERT_TRUE(files.written("ran")) << "pallwick was not run";
    EXPECT_EQ(testing::read_file(ran), "settings\n");
}

TEST_F(BarOnX, TheStatusMenusPauseTilingAsksToPause) {
    ASSERT_TRUE(two_panels_at_the_strips());
    // The first window of that name once it is mapped where `placed` says.
    const auto shown = [&](const char* name, std::function<bool(const Rect&)> placed) {
        std::optional<Rect> frame;
        watch.until([&](const Panels&) {
            const auto found = watch.named(name);
            if (!found.empty() && placed(found[0].frame)) frame = found[0].frame;
            return frame.has_value();
        });
        return frame;
    };
    const auto item = shown("pallwick status item", [](const Rect& r) {
        return r.y == strips[0].y && r.h == strips[0].h && r.x + r.w <= strips[0].w;
    });
    ASSERT_TRUE(item) << "no status item in the band";
    const auto click = [](int x, int y) {
        return testing::run_program(
            {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    };
    ASSERT_EQ(click(item->x + item->w / 2, item->y + item->h / 2), 0);
    const auto menu = shown("pallwick status menu", [](const Rect&) { return true; });
    ASSERT_TRUE(menu) << "no menu opened";
    // Rows have fixed heights, so the layout places them where the window does, any font.
    testing::RecordingPainter painter;
    const auto entries = mac::bar::status::look(state, version, std::nullopt).entries;
    const auto rows = mac::bar::status::host::layout_menu(painter, entries).rows;
    const auto pause = std::ranges::find(rows, "Pause tiling", &mac::bar::status::host::Row::text);
    ASSERT_NE(pause, rows.end());
    ASSERT_EQ(click(menu->x + 20, menu->y + int(pause->box.y + pause->box.h / 2)), 0);
    EXPECT_EQ(commands(1), std::vector<std::string>{"toggle-pause"});
}

TEST_F(BarOnX, LosingTheWindowManagerShowsTheWaitingText) {
    ASSERT_TRUE(two_panels_at_the_strips());
    const auto panel = watch.panels()[0].window;
    ASSERT_FALSE(alike(drawn(0, false), drawn(0, true)));
    ASSERT_TRUE(watch.shows(panel, drawn(0, false)));
    daemon.reset();
    EXPECT_TRUE(watch.shows(panel, drawn(0, true)));
}

TEST_F(BarOnX, AWindowsOwnIconShowsInItsPill) {
    ASSERT_TRUE(two_panels_at_the_strips());
    EXPECT_TRUE(watch.holds(watch.panels()[0].window, 600, 30, red));
}

// Monitors set up by hand come with no notice from X; the window manager's tick finds them and
// its state lists them, which the bar's panels follow.
TEST_F(BarOnX, ThePanelsFollowTheDisplaysTheWindowManagerLists) {
    ASSERT_TRUE(two_panels_at_the_strips());
    struct Split {
        Split() {
            testing::xrandr({"--setmonitor", "LEFT", "640/169x1080/285+0+0", "DUMMY0"});
            testing::xrandr({"--setmonitor", "RIGHT", "640/169x1080/285+640+0", "none"});
        }
        ~Split() {
            testing::xrandr({"--delmonitor", "LEFT"});
            testing::xrandr({"--delmonitor", "RIGHT"});
        }
    } split;
    displays = mac::monitors::enumerate(&settings);
    ASSERT_EQ(displays.size(), 3u);
    state = state_of(displays);
    serve(); // the bar subscribes again and hears the new list
    EXPECT_TRUE(watch.until([](const Panels& p) {
        return p.size() == 3 && p[0].frame == Rect{0, 0, 640, 30} &&
               p[1].frame == Rect{640, 0, 640, 30} && p[2].frame == strips[1];
    })) << "panels: "
        << watch.panels().size();
}

TEST_F(BarOnX, ADisplayTurnedOffLeavesOnePanel) {
    ASSERT_TRUE(two_panels_at_the_strips());
    ASSERT_EQ(testing::xrandr({"--output", "DUMMY1", "--off"}), 0);
    EXPECT_TRUE(
        watch.until([](const Panels& p) { return p.size() == 1 && p[0].frame == strips[0]; }));
    ASSERT_EQ(testing::xrandr({"--output", "DUMMY1", "--mode", "1280x1080", "--pos", "1280x0"}), 0);
    EXPECT_TRUE(two_panels_at_the_strips());
}

// At a level of ordinary windows the bar stays above them, also above one mapped across its
// band after it showed, and above one whose new shape comes to cover the band: a shaped window
// (xeyes) takes its new shape only after it has been resized.
TEST_F(BarOnX, AtTheLevelOfOrdinaryWindowsItStaysAboveOneMappedAcrossItsBand) {
    ASSERT_TRUE(two_panels_at_the_strips());
    bar.reset();
    ASSERT_TRUE(watch.until([](const Panels& p) { return p.empty(); }));
    env.set("PALLWICK_BAR_LEVEL", "0");
    start_bar();
    ASSERT_TRUE(two_panels_at_the_strips());

    testing::PanelWatch windows;
    const auto panel = watch.panels().at(0).window;
    auto calculator = testing::Spawned::start({"xcalc", "-geometry", "+100+0"});
    ASSERT_TRUE(calculator) << calculator.error();
    ASSERT_TRUE(windows.over(panel, "XCalc")) << "xcalc showed no window across the band";
    EXPECT_TRUE(windows.on_top(panel)) << ::testing::PrintToString(windows.above(panel, true));

    auto shaped = testing::XTestClient::start(
        {"--class", "Shaped", "--geometry", "300x200+100+0", "--shape", "0x0", "--no-input"});
    ASSERT_TRUE(shaped) << shaped.error();
    ASSERT_TRUE(windows.over(panel, "Shaped")) << "the shaped window is not across the band";
    shaped->send(fmt::format("shape {} 300x200", shaped->windows.at(0)));
    EXPECT_TRUE(windows.on_top(panel)) << ::testing::PrintToString(windows.above(panel, true));
}

} // namespace
} // namespace pallwick
