// Pallwick inside another window manager, Debian's openbox and i3 each on a minimal
// configuration in the test's folder, with real xterms: the window manager follows the focus
// that manager gives, a minimised window stays in that manager's lists and comes back when
// pallwick stops, and a tile holds the manager's frame round its window. Every wait reads X
// events, the window manager's state stream or the accessibility thread's events.
#include "app/ax/ax.hpp"
#include "core/json.hpp"
#include "core/protocol.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/frames.hpp"
#include "tests/support/x11/root_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <xcb/xcb.h>

namespace pallwick {
namespace {

namespace x11 = platform::x11;
using namespace std::chrono_literals;
using testing::focused_in;
using testing::holds_window;
using testing::States;

constexpr Rect first_display{0, 0, 1280, 1080};

// The test's own connection, as every suite's, and what the screen shows of a window: the child
// of the root holding it, the manager's frame where it has one, its border counted.
class Root : public testing::RootWatch {
  public:
    std::optional<Rect> outer(uint32_t window) {
        xcb_connection_t* c = conn().get();
        for (int depth = 0; depth < 16; ++depth) {
            x11::Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree) return std::nullopt;
            if (tree->parent != conn().root()) {
                window = tree->parent;
                continue;
            }
            x11::Reply<xcb_get_geometry_reply_t> g(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            if (!g) return std::nullopt;
            return Rect{g->x, g->y, g->width + 2 * g->border_width,
                        g->height + 2 * g->border_width};
        }
        return std::nullopt;
    }
};

class OtherManager : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("PALLWICK_NO_BAR", "");
        root.emplace();
    }
    // Stopped before the manager goes, as a user's session ends.
    void TearDown() override {
        WindowManagerSuite::TearDown();
        manager.reset();
    }

    void start_manager(const std::string& name) {
        manager.emplace(*root, name, dir.path());
        ASSERT_TRUE(manager->running()) << name << " did not take the screen";
    }

    // A real terminal and its window, once the manager has given it the focus.
    std::pair<testing::Spawned, uint32_t> xterm(const std::string& title) {
        return root->start_client({"xterm", "-title", title, "-e", "cat"},
                                  [&](uint32_t window) { return root->active() == window; });
    }

    std::optional<Root> root;
    std::optional<testing::OtherWindowManager> manager;
};

struct Under : OtherManager, ::testing::WithParamInterface<std::string> {};

// The newest window, which the manager focuses, is the one `close` closes; a click and `focus`
// move the focus on, through the manager.
TEST_P(Under, TheWindowManagerFollowsTheManagersFocus) {
    start_manager(GetParam());
    start();
    States states;
    auto [a, wa] = xterm("A");
    auto [b, wb] = xterm("B");
    auto [c, wc] = xterm("C");
    ASSERT_TRUE(wa && wb && wc) << "the manager did not focus each new xterm";
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wc; }))
        << "the newest window is not the focused one";

    ASSERT_EQ(pallwick({"close"}).code, 0);
    EXPECT_TRUE(root->until([&] { return !root->exists(wc); })) << "the newest stayed";
    EXPECT_TRUE(root->exists(wa) && root->exists(wb));

    // Near its left edge, which stays where it is as the windows beside it come and go.
    const auto frame = root->outer(wa);
    ASSERT_TRUE(frame);
    ASSERT_EQ(testing::xdotool({"mousemove", std::to_string(frame->x + 30),
                                std::to_string(frame->y + frame->h / 2), "click", "1"}),
              0);
    EXPECT_TRUE(root->until([&] { return root->active() == wa; }));
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wa; }))
        << "the clicked window is not the focused one";

    ASSERT_EQ(pallwick({"focus", "right"}).code, 0);
    EXPECT_TRUE(root->until([&] { return root->active() == wb; }))
        << "the manager was not asked to focus the window on the right";
}

// Minimised through the manager, the window stays among its clients; i3 refuses the iconic
// state, so there it stays in view. Stopping brings it back, where nothing else would.
TEST_P(Under, AMinimizedWindowIsNeverLost) {
    start_manager(GetParam());
    start();
    States states;
    auto [a, wa] = xterm("A");
    ASSERT_NE(wa, 0u);
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wa; }));

    ASSERT_EQ(pallwick({"minimize"}).code, 0);
    if (GetParam() == "openbox") {
        EXPECT_TRUE(root->until([&] {
            return root->wm_state(wa) == x11::iconic_state && !root->shown(wa) && root->listed(wa);
        })) << "not minimised among openbox's clients";
        // The window manager has seen it go before it stops.
        EXPECT_TRUE(states.until([&](const StateView& s) { return !holds_window(s, wa); }));
    }
    ASSERT_TRUE(stop());
    EXPECT_TRUE(root->until([&] {
        return root->listed(wa) && root->wm_state(wa) == x11::normal_state && root->shown(wa);
    })) << "listed "
        << root->listed(wa) << ", WM_STATE " << root->wm_state(wa) << ", shown " << root->shown(wa);
}

INSTANTIATE_TEST_SUITE_P(OtherManager, Under, ::testing::Values("openbox", "i3"),
                         [](const auto& info) { return info.param; });

struct UnderOpenbox : OtherManager {};

// Side by side, the frames openbox draws round an xterm and round a window that asks for static
// gravity (its position is its inside's) meet, but for the gap between tiles and what the
// terminal's character cells leave, line up at the top and stay on the display.
TEST_F(UnderOpenbox, TilesHoldTheManagersFrames) {
    start_manager("openbox");
    start();
    auto [terminal, wa] = xterm("A");
    ASSERT_NE(wa, 0u);
    auto client = testing::XTestClient::start({"--title", "B", "--gravity", "10"});
    ASSERT_TRUE(client) << client.error();
    const uint32_t wb = client->windows.front();
    Rect left, right;
    EXPECT_TRUE(root->until([&] {
        left = root->outer(wa).value_or(Rect{});
        right = root->outer(wb).value_or(Rect{});
        if (left.x > right.x) std::swap(left, right);
        const bool halves = left.w > first_display.w / 3 && right.w > first_display.w / 3 &&
                            left.h > first_display.h * 3 / 4 && right.h > first_display.h * 3 / 4;
        return halves && left.y == right.y && testing::tiled_in({left, right}, first_display) &&
               right.x - (left.x + left.w) < 16;
    })) << debug_text(left)
        << " " << debug_text(right);
}

// A second window of an application whose first is watched already is announced as it maps
// inside the manager's frame, not at the next rescan.
TEST_F(UnderOpenbox, ASecondWindowOfAnApplicationIsDescribedAsItOpens) {
    start_manager("openbox");
    auto first = testing::XTestClient::start({"--title", "first"});
    ASSERT_TRUE(first) << first.error();
    const std::string pid = std::to_string(first->process.pid());
    auto [sender, events] = make_channel<mac::ax::Event>();
    auto ax = mac::ax::Ax::spawn(sender, [] {});
    ASSERT_TRUE(ax) << ax.error();
    ax->send(mac::ax::Request{mac::ax::Request::Refresh{true}});
    const auto described = [&](uint32_t window) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (auto e = events.recv_until(deadline))
            if (const auto* d = std::get_if<mac::ax::Event::Described>(&e->value);
                d && d->id == window)
                return true;
        return false;
    };
    ASSERT_TRUE(described(first->windows.front()));

    auto second = testing::XTestClient::start({"--pid", pid, "--title", "second"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(described(second->windows.front()));
    ax->stop(5s);
}

} // namespace
} // namespace pallwick
