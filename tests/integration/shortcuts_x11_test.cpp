// The key-binding reference panel as a user meets it: `pallwick shortcuts` with 100 bindings on
// a dummy-driver X server, keys and clicks through XTest (xdotool). Every wait is on an X event
// of the panel's window or on the render folder's file events.
#include "app/mac/paths.hpp"
#include "support/run_captured.hpp"
#include "support/temp_files.hpp"
#include "support/x_server_suite.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Watches the root for override-redirect windows being mapped and unmapped.
class PanelWatch {
  public:
    PanelWatch() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~PanelWatch() { xcb_disconnect(c_); }

    // The next panel mapped; none within the limit.
    std::optional<xcb_window_t> mapped(std::chrono::milliseconds limit = 10s) {
        std::optional<xcb_window_t> found;
        next(limit, [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
            const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(e);
            if (!map.override_redirect) return false;
            found = map.window;
            return true;
        });
        return found;
    }
    bool unmapped(xcb_window_t window, std::chrono::milliseconds limit = 10s) {
        return next(limit, [&](const xcb_generic_event_t& e) {
            const uint8_t type = e.response_type & 0x7f;
            if (type == XCB_UNMAP_NOTIFY)
                return reinterpret_cast<const xcb_unmap_notify_event_t&>(e).window == window;
            if (type == XCB_DESTROY_NOTIFY)
                return reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window == window;
            return false;
        });
    }
    // Window centre in root coordinates.
    std::pair<int, int> centre(xcb_window_t window) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr), &free);
        if (!g) return {-1, -1};
        return {g->x + g->width / 2, g->y + g->height / 2};
    }
    // Whether this client may grab Escape alone, that is nobody else holds it.
    bool escape_free() {
        std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(
            xcb_key_symbols_alloc(c_), &xcb_key_symbols_free);
        std::unique_ptr<xcb_keycode_t, decltype(&free)> codes(
            xcb_key_symbols_get_keycode(syms.get(), 0xff1b), &free);
        if (!codes || *codes == XCB_NO_SYMBOL) return false;
        std::unique_ptr<xcb_generic_error_t, decltype(&free)> error(
            xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root_, 0, *codes, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC)),
            &free);
        xcb_ungrab_key(c_, *codes, root_, 0);
        xcb_flush(c_);
        return !error;
    }

  private:
    template <class F> bool next(std::chrono::milliseconds limit, F wanted) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            while (auto* raw = xcb_poll_for_event(c_)) {
                std::unique_ptr<xcb_generic_event_t, decltype(&free)> e(raw, &free);
                if (wanted(*e)) return true;
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// Waits for a file to be written into a folder.
class FolderWatch {
  public:
    explicit FolderWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
    }
    ~FolderWatch() { ::close(fd_); }
    bool written(const std::string& name, std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        while (!seen_.contains(name)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len) seen_.insert(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }

  private:
    int fd_;
    std::set<std::string> seen_;
};

class ShortcutsPanel : public testing::DummyXServerSuite {
  protected:
    void SetUp() override {
        DummyXServerSuite::SetUp();
        env.set("HOME", (dir.path() / "home").string());
        env.set("PALLWICK_DATA", data.string());
        env.set("PALLWICK_CONFIG", (dir.path() / "pallwick.toml").string());
        env.set("PALLWICK_RENDER_DIR", renders.string());
        env.set("PALLWICK_NO_BAR", "");
        fs::create_directories(renders);
        // 99 bindings of their own (ctrl+alt+cmd+q and the like belong to macOS) and the
        // reference on alt+/.
        std::string config = "[bindings]\n\"alt+/\" = \"shortcuts\"\n";
        const std::string_view keys = "abcdefghijklmnoprstuvwxyz";
        int n = 0;
        for (const char* mods :
             {"ctrl+alt+shift", "ctrl+shift+cmd", "ctrl+alt+cmd", "alt+shift+cmd"})
            for (std::size_t k = 0; k < keys.size() && n < 99; ++k, ++n)
                config += fmt::format("\"{}+{}\" = \"workspace {}\"\n", mods, keys[k], n % 9 + 1);
        testing::write_file(dir.path() / "pallwick.toml", config);
        const auto run = pallwick({"start"});
        ASSERT_EQ(run.code, 0) << run.err;
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_EQ(pallwick({"ping"}).code, 0) << "the window manager died";
        EXPECT_EQ(pallwick({"stop"}).code, 0);
        const auto lock = mac::paths::FileLock::acquire(data / "pallwick.lock", true);
        EXPECT_TRUE(lock && *lock) << "it did not end";
    }
    testing::Run pallwick(const std::vector<std::string>& args) {
        return testing::run_captured(testing::built("programs/pallwick"), args);
    }
    static int xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return testing::run_program(args);
    }

    testing::TempDir dir{"pallwick-shortcuts"};
    fs::path data = dir.path() / "data";
    fs::path renders = dir.path() / "renders";
    testing::EnvGuard env;
    bool started = false;
};

TEST_F(ShortcutsPanel, AClickTurnsThePageAndEscClosesItAndFreesTheKey) {
    PanelWatch watch;
    FolderWatch files(renders);
    ASSERT_EQ(pallwick({"shortcuts"}).code, 0);
    const auto panel = watch.mapped();
    ASSERT_TRUE(panel) << "no panel appeared";
    ASSERT_TRUE(files.written("shortcuts-000.png"));
    EXPECT_FALSE(watch.escape_free()) << "the panel holds Esc while shown";

    const auto [x, y] = watch.centre(*panel);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    ASSERT_TRUE(files.written("shortcuts-001.png")) << "the click drew the next page";
    EXPECT_NE(testing::read_file(renders / "shortcuts-000.png"),
              testing::read_file(renders / "shortcuts-001.png"));

    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(watch.unmapped(*panel));
    EXPECT_TRUE(watch.escape_free()) << "Esc reaches other programs again";
}

TEST_F(ShortcutsPanel, AHeldBindingShowsThePanelUntilItsModifierGoesUp) {
    PanelWatch watch;
    ASSERT_EQ(xdotool({"keydown", "alt+slash"}), 0);
    const auto panel = watch.mapped();
    ASSERT_TRUE(panel) << "no panel appeared";
    EXPECT_TRUE(watch.escape_free()) << "a held panel takes no Esc";
    // Option up while Slash stays down: the next poll closes it.
    ASSERT_EQ(xdotool({"keyup", "alt"}), 0);
    EXPECT_TRUE(watch.unmapped(*panel));
    ASSERT_EQ(xdotool({"keyup", "slash"}), 0);
}

} // namespace
} // namespace pallwick
