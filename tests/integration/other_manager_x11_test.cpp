// Pallwick inside another window manager, Debian's openbox and i3 each on a minimal
// configuration in the test's folder, with real xterms: the window manager follows the focus
// that manager gives, a minimised window stays in that manager's lists and comes back when
// pallwick stops, and a tile holds the manager's frame round its window. Every wait reads X
// events, the window manager's state stream or the accessibility thread's events.
#include "app/ax/ax.hpp"
#include "core/json.hpp"
#include "core/protocol.hpp"
#include "platform/x11.hpp"
#include "platform/x11_apps.hpp"
#include "tests/support/x11/frames.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <xcb/xcb.h>

namespace pallwick {
namespace {

namespace x11 = platform::x11;
using namespace std::chrono_literals;
using Words = std::vector<uint32_t>;

constexpr Rect first_display{0, 0, 1280, 1080};
constexpr uint32_t normal_state = 1;
constexpr uint32_t iconic_state = 3;

// The test's own connection: what the root and the windows say, and waits that read events.
class Root {
  public:
    Root() : conn_(x11::Connection::open().value()) {
        watch(conn_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    }

    x11::Connection& conn() { return conn_; }

    void watch(uint32_t window, uint32_t mask) {
        xcb_change_window_attributes(conn_.get(), window, XCB_CW_EVENT_MASK, &mask);
        conn_.flush();
    }
    Words words(uint32_t window, std::string_view property, xcb_atom_t type) {
        return x11::property_u32(conn_, window, conn_.atom(property), type).value_or(Words{});
    }
    uint32_t active() {
        const Words w = words(conn_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return w.empty() ? 0 : w.front();
    }
    bool listed(uint32_t window) {
        const Words clients = words(conn_.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
        return std::ranges::find(clients, window) != clients.end();
    }
    uint32_t wm_state(uint32_t window) {
        const Words state = words(window, "WM_STATE", conn_.atom("WM_STATE"));
        return state.empty() ? 0 : state.front();
    }
    bool shown(uint32_t window) {
        xcb_connection_t* c = conn_.get();
        x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    bool exists(uint32_t window) {
        xcb_connection_t* c = conn_.get();
        return x11::Reply<xcb_get_geometry_reply_t>(
                   xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) != nullptr;
    }
    // The client window of a process, or 0.
    uint32_t window_of(pid_t pid) {
        for (const auto& client : platform::apps::client_windows(conn_))
            if (client.pid == pid) return client.window;
        return 0;
    }
    // What the screen shows of a window: the child of the root holding it, the manager's frame
    // where it has one, its border counted.
    std::optional<Rect> outer(uint32_t window) {
        xcb_connection_t* c = conn_.get();
        for (int depth = 0; depth < 16; ++depth) {
            x11::Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree) return std::nullopt;
            if (tree->parent != conn_.root()) {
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
    bool owned(std::string_view selection) {
        xcb_connection_t* c = conn_.get();
        x11::Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            c, xcb_get_selection_owner(c, conn_.atom(selection)), nullptr));
        return owner && owner->owner != XCB_NONE;
    }
    std::set<xcb_atom_t> root_properties() {
        xcb_connection_t* c = conn_.get();
        x11::Reply<xcb_list_properties_reply_t> listed(
            xcb_list_properties_reply(c, xcb_list_properties(c, conn_.root()), nullptr));
        if (!listed) return {};
        const xcb_atom_t* atoms = xcb_list_properties_atoms(listed.get());
        return {atoms, atoms + xcb_list_properties_atoms_length(listed.get())};
    }
    void drop_root_property(xcb_atom_t property) {
        xcb_delete_property(conn_.get(), conn_.root(), property);
        conn_.flush();
    }
    // Reads events until `holds` is true; false when it is not within `limit`.
    bool until(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
        return testing::until_event(conn_.get(), holds, limit);
    }

  private:
    x11::Connection conn_;
};

// One desktop, new windows focused, a click focusing its window; no focus following the mouse.
constexpr const char* openbox_rc = R"(<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
  <mouse><context name="Client"><mousebind button="Left" action="Press">
    <action name="Focus"/><action name="Raise"/>
  </mousebind></context></mouse>
</openbox_config>
)";
constexpr const char* i3_config = "# i3 config file (v4)\nfont pango:monospace 8\n"
                                  "focus_follows_mouse no\n";

// The manager by its program's name, once it owns the screen's WM_S0. Ended when dropped, and
// what it added to the root goes with it, so that the suite's later tests find the root as it
// was.
class Manager {
  public:
    Manager(Root& root, const std::string& name, const std::filesystem::path& dir)
        : root_(root), before_(root.root_properties()) {
        std::vector<std::string> argv{name};
        if (name == "openbox") {
            testing::write_file(dir / "rc.xml", openbox_rc);
            argv.insert(argv.end(), {"--config-file", (dir / "rc.xml").string()});
        } else {
            testing::write_file(dir / "i3.config", i3_config);
            argv.insert(argv.end(), {"-c", (dir / "i3.config").string()});
        }
        auto started = testing::Spawned::start(argv);
        if (!started) throw std::runtime_error(started.error());
        process_.emplace(std::move(*started));
        // The selection comes first; a window opened before the client list is published may
        // be left unmanaged by a manager still starting.
        running_ = root.until([&] {
            return root.owned("WM_S0") &&
                   root.root_properties().contains(root.conn().atom("_NET_CLIENT_LIST"));
        });
    }
    ~Manager() {
        process_->terminate(5s);
        root_.until([&] { return !root_.owned("WM_S0"); });
        for (const xcb_atom_t property : root_.root_properties())
            if (!before_.contains(property)) root_.drop_root_property(property);
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    bool running() const { return running_; }

  private:
    Root& root_;
    std::set<xcb_atom_t> before_;
    std::optional<testing::Spawned> process_;
    bool running_ = false;
};

// The window manager's state stream (`pallwick subscribe`).
class States {
  public:
    States() {
        auto started =
            testing::Spawned::start({testing::built("programs/pallwick").string(), "subscribe"});
        if (!started) throw std::runtime_error(started.error());
        process_.emplace(std::move(*started));
    }
    // Reads states until one satisfies `holds`; false when none does within 10 s.
    bool until(const std::function<bool(const StateView&)>& holds) {
        std::optional<StateView> last;
        return testing::until([&] { return last && holds(*last); },
                              [&](std::chrono::milliseconds left) {
                                  const auto line = process_->read_line(left);
                                  if (!line) return false;
                                  const auto state = state_view_from_text(*line);
                                  last = state ? std::optional(*state) : std::nullopt;
                                  return true;
                              });
    }

  private:
    std::optional<testing::Spawned> process_;
};

std::optional<int64_t> focused_in(const StateView& state) {
    if (state.focused_monitor >= state.monitors.size()) return std::nullopt;
    const auto& monitor = state.monitors[state.focused_monitor];
    if (monitor.active_workspace >= monitor.workspaces.size()) return std::nullopt;
    return monitor.workspaces[monitor.active_workspace].focused;
}

bool holds(const StateView& state, uint32_t window) {
    for (const auto& monitor : state.monitors)
        for (const auto& workspace : monitor.workspaces)
            for (const auto& w : workspace.windows)
                if (w.id == window) return true;
    return false;
}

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
        auto started = testing::Spawned::start({"xterm", "-title", title, "-e", "cat"});
        if (!started) throw std::runtime_error(started.error());
        uint32_t window = 0;
        root->until([&] {
            window = root->window_of(started->pid());
            return window != 0 && root->active() == window;
        });
        if (window)
            root->watch(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
        return {std::move(*started), window};
    }

    std::optional<Root> root;
    std::optional<Manager> manager;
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
            return root->wm_state(wa) == iconic_state && !root->shown(wa) && root->listed(wa);
        })) << "not minimised among openbox's clients";
        // The window manager has seen it go before it stops.
        EXPECT_TRUE(states.until([&](const StateView& s) { return !holds(s, wa); }));
    }
    ASSERT_TRUE(stop());
    EXPECT_TRUE(root->until([&] {
        return root->listed(wa) && root->wm_state(wa) == normal_state && root->shown(wa);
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
