// The window server's stand-in under a running window manager, on a dummy-driver X server with
// two displays (1280x1080 at 0,0 and at 1280,0): real xterms and test-client windows, requests
// sent as other programs send them, keys typed through XTest, clicks and drags made with
// xdotool, and a stub window manager in whose presence none of it is done. Every wait reads X
// events, the window manager's state stream or what a terminal passes on.
#include "core/park.hpp"
#include "core/protocol.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/frames.hpp"
#include "tests/support/x11/root_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <xcb/xcb.h>

namespace pallwick {
namespace {

namespace x11 = platform::x11;
using namespace std::chrono_literals;
using testing::focused_in;
using testing::holds_window;
using testing::States;
using testing::Words;

constexpr Rect first_display{0, 0, 1280, 1080};
constexpr Rect second_display{1280, 0, 1280, 1080};

// A window alone on its display, tiled: it fills most of the display and lies inside it (its
// frame is set in steps, and a step may reach past the display).
bool alone_on(Rect frame, Rect display) {
    return frame.w > display.w / 2 && frame.x >= display.x && frame.y >= display.y &&
           frame.x + frame.w <= display.x + display.w && frame.y + frame.h <= display.y + display.h;
}

// The test's own connection to the server, as every suite's, and beside it where the focus is,
// the windows' borders, titles and stacking, and requests as other programs send them.
class Root : public testing::RootWatch {
  public:
    // The top-level window holding the input focus, or 0.
    uint32_t focus() {
        xcb_connection_t* c = conn().get();
        x11::Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        uint32_t w = focus ? focus->focus : 0;
        while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != conn().root()) {
            x11::Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
            if (!tree) return 0;
            if (tree->parent == conn().root()) return w;
            w = tree->parent;
        }
        return 0;
    }
    // The window's border width as X has it.
    std::optional<uint16_t> border(uint32_t window) {
        xcb_connection_t* c = conn().get();
        x11::Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geometry) return std::nullopt;
        return geometry->border_width;
    }
    // The window's outer edge, its border included.
    std::optional<Rect> outer(uint32_t window) {
        const auto frame = testing::x_frame(window);
        const auto width = border(window);
        if (!frame || !width) return std::nullopt;
        return Rect{frame->x, frame->y, frame->w + 2 * *width, frame->h + 2 * *width};
    }
    std::string title(uint32_t window) {
        return x11::property_bytes(conn(), window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY)
            .value_or("");
    }
    // A shown window of the window manager's own (override-redirect) around `frame`, or 0.
    uint32_t ring_around(Rect frame) {
        xcb_connection_t* c = conn().get();
        x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, conn().root()), nullptr));
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            x11::Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]),
                                                nullptr));
            const auto around = testing::x_frame(children[i]);
            if (attributes && attributes->override_redirect &&
                attributes->map_state == XCB_MAP_STATE_VIEWABLE && around &&
                testing::inside(frame, *around) && !(*around == frame))
                return children[i];
        }
        return 0;
    }
    // Whether `upper` lies above `lower` among the root's children.
    bool above(uint32_t upper, uint32_t lower) {
        xcb_connection_t* c = conn().get();
        x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, conn().root()), nullptr));
        if (!tree) return false;
        const std::span children(xcb_query_tree_children(tree.get()),
                                 static_cast<size_t>(xcb_query_tree_children_length(tree.get())));
        const auto up = std::ranges::find(children, upper);
        const auto low = std::ranges::find(children, lower);
        return up != children.end() && low != children.end() && up > low;
    }
    // A client message to the root, as EWMH asks other programs to send them.
    void request(uint32_t window, std::string_view type, std::array<uint32_t, 5> data) {
        x11::ask_window_manager(conn(), window, atom(type), data);
        conn().flush();
    }
};

// A window manager of the test's own: it publishes a check window and does nothing else.
class StubManager {
  public:
    explicit StubManager(Root& root) : root_(root), window_(xcb_generate_id(root.conn().get())) {
        xcb_connection_t* c = root.conn().get();
        xcb_create_window(c, 0, window_, root.conn().root(), -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t check = root.atom("_NET_SUPPORTING_WM_CHECK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, check, XCB_ATOM_WINDOW, 32, 1,
                            &window_);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root.conn().root(), check, XCB_ATOM_WINDOW,
                            32, 1, &window_);
        root.conn().flush();
    }
    ~StubManager() {
        xcb_delete_property(root_.conn().get(), root_.conn().root(),
                            root_.atom("_NET_SUPPORTING_WM_CHECK"));
        xcb_destroy_window(root_.conn().get(), window_);
        root_.conn().flush();
    }
    uint32_t window() const { return window_; }

  private:
    Root& root_;
    uint32_t window_;
};

// What a terminal's `cat` passes on from the keyboard, read from a FIFO in the test's folder.
class Typed {
  public:
    explicit Typed(std::filesystem::path fifo) : path_(std::move(fifo)) {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("couldn't make the FIFO " + path_.string());
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Typed() { ::close(fd_); }
    Typed(const Typed&) = delete;
    Typed& operator=(const Typed&) = delete;

    // The terminal's command.
    std::string command() const { return "exec cat > '" + path_.string() + "'"; }
    // Reads until `text` came; false when it does not within 10 s.
    bool got(std::string_view text) {
        return testing::until([&] { return read_.contains(text); },
                              [&](std::chrono::milliseconds left) {
                                  pollfd fd{fd_, POLLIN, 0};
                                  if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                                      return true;
                                  std::array<char, 256> buffer{};
                                  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
                                  if (n > 0) read_.append(buffer.data(), static_cast<size_t>(n));
                                  return n != 0; // 0: the terminal has gone
                              });
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string read_;
};

// A terminal's command by which the first line typed into it becomes its title, so that a test
// sees where typing went.
constexpr const char* titled = R"(read line && printf '\033]2;%s\007' "$line" && exec cat)";

Point middle(Rect r) {
    return {r.x + r.w / 2, r.y + r.h / 2};
}

// xdotool with its words, a point standing for "mousemove X Y".
using Step = std::variant<std::string, Point>;
int xdotool(std::initializer_list<Step> steps) {
    std::vector<std::string> argv{"xdotool"};
    for (const Step& step : steps) {
        if (const auto* p = std::get_if<Point>(&step))
            argv.insert(argv.end(), {"mousemove", std::to_string(p->x), std::to_string(p->y)});
        else
            argv.push_back(std::get<std::string>(step));
    }
    return testing::run_program(argv);
}

// In a parking corner: no display shows a strip of it.
bool parked(uint32_t window) {
    const auto frame = testing::x_frame(window);
    return frame && park::is_parked(*frame, std::array{first_display, second_display});
}

// The workspace the first display shows, counted from 0.
std::optional<size_t> shown_first(const StateView& state) {
    if (state.monitors.empty()) return std::nullopt;
    return state.monitors.front().active_workspace;
}

class WindowServer : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("PALLWICK_NO_BAR", "");
        root.emplace();
    }

    // A real terminal running `command` and its window, once it is up.
    std::pair<testing::Spawned, uint32_t> xterm(const std::string& title,
                                                const std::string& command = "exec cat",
                                                std::vector<std::string> options = {}) {
        options.insert(options.end(), {"-title", title, "-e", "sh", "-c", command});
        options.insert(options.begin(), "xterm");
        return root->start_client(options);
    }
    // Waits until the windows' frames lie side by side, and gives them.
    std::optional<std::vector<Rect>> tiled(const std::vector<uint32_t>& windows) {
        std::vector<Rect> frames;
        const bool side_by_side = root->until([&] {
            frames.clear();
            for (const uint32_t w : windows)
                frames.push_back(testing::x_frame(w).value_or(Rect{}));
            return testing::tiled_in(frames, first_display);
        });
        if (!side_by_side) return std::nullopt;
        return frames;
    }
    static testing::XTestClient client(const std::vector<std::string>& args, size_t count = 1) {
        auto started = testing::XTestClient::start(args, count);
        if (!started) throw std::runtime_error(started.error());
        return std::move(*started);
    }
    bool focused_and_active(uint32_t window) {
        return root->until([&] { return root->focus() == window && root->active() == window; });
    }
    static bool pointer_to(int32_t x, int32_t y) {
        return testing::run_program(
                   {"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) == 0;
    }

    std::optional<Root> root;
};

TEST_F(WindowServer, NewXtermsTakeTheFocusAndActivationMovesIt) {
    start();
    const Words check = root->root("_NET_SUPPORTING_WM_CHECK");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(root->words(check[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW), check);
    EXPECT_EQ(x11::property_bytes(root->conn(), check[0], root->atom("_NET_WM_NAME"),
                                  root->atom("UTF8_STRING")),
              "pallwick");
    std::set<std::string> supported;
    for (const uint32_t atom : root->root("_NET_SUPPORTED", XCB_ATOM_ATOM))
        supported.insert(root->conn().atom_name(atom));
    EXPECT_EQ(supported, (std::set<std::string>{
                             "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
                             "_NET_CLOSE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_MOVERESIZE",
                             "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MODAL",
                             "_NET_WM_USER_TIME", "_NET_WM_USER_TIME_WINDOW"}));

    States states;
    auto [a, wa] = xterm("A");
    ASSERT_NE(wa, 0u) << "the first xterm did not open";
    EXPECT_TRUE(focused_and_active(wa));
    auto [b, wb] = xterm("B");
    ASSERT_NE(wb, 0u) << "the second xterm did not open";
    EXPECT_TRUE(focused_and_active(wb));
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wb; }))
        << "the window manager did not follow the focus";
    EXPECT_TRUE(root->until([&] {
        const Words stacking = root->root("_NET_CLIENT_LIST_STACKING");
        return root->root("_NET_CLIENT_LIST") == Words{wa, wb} && stacking == Words{wa, wb};
    }));

    ASSERT_EQ(testing::run_program({"xdotool", "windowactivate", std::to_string(wa)}), 0);
    EXPECT_TRUE(focused_and_active(wa));
    EXPECT_TRUE(root->until([&] {
        return root->root("_NET_CLIENT_LIST_STACKING") == Words{wb, wa};
    })) << "the activated window did not come to the front";
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wa; }));

    // xclock takes no input (WM_HINTS input false, no WM_TAKE_FOCUS): activated all the same.
    auto clock = testing::Spawned::start({"xclock"});
    ASSERT_TRUE(clock) << clock.error();
    uint32_t wc = 0;
    ASSERT_TRUE(root->until([&] {
        const Words clients = root->root("_NET_CLIENT_LIST");
        return clients.size() == 3 && (wc = clients.back()) != 0;
    }));
    EXPECT_TRUE(focused_and_active(wa)) << "a window that takes no input took the focus";
    ASSERT_EQ(testing::run_program({"xdotool", "windowactivate", std::to_string(wc)}), 0);
    EXPECT_TRUE(focused_and_active(wc));
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wc; }));
}

// A window takes the focus when its application is active or has just started, unless it asks
// not to or is not a standard window or dialog.
TEST_F(WindowServer, OnlyWindowsThatMayTakeTheFocusTakeIt) {
    start();
    auto app = client({"--title", "main", "--window", "--title", "dialog", "--type", "dialog"}, 2);
    const uint32_t dialog = app.windows[1];
    EXPECT_TRUE(focused_and_active(dialog)) << "the active application's dialog";

    auto [other, terminal] = xterm("other");
    ASSERT_TRUE(focused_and_active(terminal));
    app.send("open late");
    const auto late = app.process.read_line(10s);
    ASSERT_TRUE(late);
    const uint32_t late_window = std::stoul(*late);
    ASSERT_TRUE(root->until([&] { return root->listed(late_window); }));
    EXPECT_EQ(root->focus(), terminal) << "a window of an application in the background";

    const std::vector<std::vector<std::string>> refusing{
        {"--no-input"}, {"--user-time", "0"}, {"--type", "utility"}, {"--type", "splash"}};
    for (const auto& args : refusing) {
        auto refuser = client(args);
        ASSERT_TRUE(root->until([&] { return root->listed(refuser.windows[0]); }));
        EXPECT_EQ(root->focus(), terminal) << ::testing::PrintToString(args);
        EXPECT_EQ(root->active(), terminal) << ::testing::PrintToString(args);
    }
}

TEST_F(WindowServer, FullScreenCoversTheDisplayAndLeavesTheTiling) {
    auto app = client({"--report", "--geometry", "300x200+1400+100"});
    const uint32_t w = app.windows[0];
    root->watch(w, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    start();
    States states;
    ASSERT_TRUE(states.until([&](const StateView& s) { return holds_window(s, w); }));
    Rect tile;
    ASSERT_TRUE(root->until([&] {
        tile = testing::x_frame(w).value_or(Rect{});
        return alone_on(tile, second_display);
    }));

    const uint32_t full = root->atom("_NET_WM_STATE_FULLSCREEN");
    root->request(w, "_NET_WM_STATE", {1, full, 0, 1, 0});
    EXPECT_TRUE(root->until([&] { return testing::x_frame(w) == second_display; }));
    EXPECT_EQ(root->words(w, "_NET_WM_STATE", XCB_ATOM_ATOM), Words{full});
    EXPECT_TRUE(states.until([&](const StateView& s) { return !holds_window(s, w); }))
        << "the full-screen window is still tiled";

    root->request(w, "_NET_WM_STATE", {2, full, 0, 1, 0});
    EXPECT_TRUE(states.until([&](const StateView& s) { return holds_window(s, w); }));
    EXPECT_TRUE(root->until([&] { return testing::x_frame(w) == tile; }))
        << ::testing::PrintToString(testing::x_frame(w));
    EXPECT_EQ(root->words(w, "_NET_WM_STATE", XCB_ATOM_ATOM), Words{});
}

TEST_F(WindowServer, CloseMinimiseAndDragRequestsAreAnswered) {
    auto app = client({"--report", "--title", "closed", "--geometry", "300x200+10+10", "--window",
                       "--title", "minimised", "--geometry", "300x200+40+40", "--window", "--title",
                       "dragged", "--geometry", "300x200+70+70"},
                      3);
    const uint32_t closed = app.windows[0], minimised = app.windows[1], dragged = app.windows[2];
    for (const uint32_t w : app.windows)
        root->watch(w, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    start();
    States states;
    ASSERT_TRUE(states.until([&](const StateView& s) {
        return holds_window(s, closed) && holds_window(s, minimised) && holds_window(s, dragged);
    }));

    root->request(closed, "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
    EXPECT_TRUE(root->until([&] { return !testing::x_frame(closed) && !root->listed(closed); }));

    root->request(minimised, "WM_CHANGE_STATE", {3, 0, 0, 0, 0});
    const xcb_atom_t wm_state = root->atom("WM_STATE");
    EXPECT_TRUE(root->until([&] {
        const Words state = root->words(minimised, "WM_STATE", wm_state);
        return !state.empty() && state[0] == 3;
    }));
    EXPECT_TRUE(states.until([&](const StateView& s) {
        return !holds_window(s, minimised) && holds_window(s, dragged);
    }));
    EXPECT_TRUE(root->listed(minimised)) << "a minimised window is still a client";

    // Alone on its display, the dragged window's tile is the whole work area; moved within it and
    // let go, it snaps back there as a drag does.
    Rect tile;
    ASSERT_TRUE(root->until([&] {
        tile = testing::x_frame(dragged).value_or(Rect{});
        return alone_on(tile, first_display);
    }));
    const int32_t px = tile.x + 100, py = tile.y + 100;
    ASSERT_EQ(testing::run_program({"xdotool", "mousemove", std::to_string(px), std::to_string(py),
                                    "mousedown", "1"}),
              0);
    root->request(dragged, "_NET_WM_MOVERESIZE", {uint32_t(px), uint32_t(py), 8, 1, 1});
    ASSERT_EQ(testing::run_program(
                  {"xdotool", "mousemove", std::to_string(px + 150), std::to_string(py + 40)}),
              0);
    EXPECT_TRUE(root->until([&] {
        return testing::x_frame(dragged) == Rect{tile.x + 150, tile.y + 40, tile.w, tile.h};
    })) << ::testing::PrintToString(testing::x_frame(dragged));
    ASSERT_EQ(testing::run_program({"xdotool", "mouseup", "1"}), 0);
    EXPECT_TRUE(root->until([&] { return testing::x_frame(dragged) == tile; }))
        << ::testing::PrintToString(testing::x_frame(dragged));
}

// The keyboard goes where the window manager's focus is: from the start, past a closed window,
// back to a closed dialog's owner, and to the check window once no window is left. The pointer
// stays over no window, where X's own fallback, the keyboard following it, reaches none.
TEST_F(WindowServer, TheKeyboardFollowsTheFocusFromTheStartAndPastClosedWindows) {
    Typed typed(dir.path() / "typed");
    auto [a, wa] = xterm("A", typed.command());
    ASSERT_NE(wa, 0u) << "the first xterm did not open";
    ASSERT_TRUE(pointer_to(2500, 1000));
    start();
    States states;
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wa; }));
    EXPECT_TRUE(root->until([&] { return root->focus() == wa; })) << "no keyboard after the start";

    auto [b, wb] = xterm("B");
    ASSERT_TRUE(focused_and_active(wb));
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wb; }));
    ASSERT_EQ(pallwick({"close"}).code, 0);
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wa; }));
    EXPECT_TRUE(root->until([&] { return root->focus() == wa; }));
    // Return as a key of its own: a newline `type` sends reaches xterm only with a later key.
    ASSERT_EQ(testing::run_program({"xdotool", "type", "after the close"}), 0);
    ASSERT_EQ(testing::run_program({"xdotool", "key", "Return"}), 0);
    EXPECT_TRUE(typed.got("after the close\n")) << "the typing went elsewhere";

    // The window manager alone would focus A, the first tile.
    auto app = client(
        {"--title", "main", "--window", "--title", "dialog", "--type", "dialog", "--transient"}, 2);
    const uint32_t owner = app.windows[0], dialog = app.windows[1];
    ASSERT_TRUE(focused_and_active(dialog));
    root->request(dialog, "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
    EXPECT_TRUE(focused_and_active(owner)) << "the dialog's owner did not get the keyboard back";
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == owner; }));

    app.send("quit");
    EXPECT_TRUE(focused_and_active(wa));
    ASSERT_EQ(pallwick({"close"}).code, 0);
    const Words check = root->root("_NET_SUPPORTING_WM_CHECK");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_TRUE(root->until([&] { return root->focus() == check[0]; }))
        << "with no window left, the keyboard is not on the check window";
}

// Full screen takes a window out of the tiling while it keeps the keyboard; back, it is the
// focused window, and `close` closes it.
TEST_F(WindowServer, CloseAfterFullScreenClosesTheWindowWithTheKeyboard) {
    start();
    States states;
    auto [a, wa] = xterm("A");
    auto [b, wb] = xterm("B");
    auto [c, wc] = xterm("C");
    ASSERT_NE(wc, 0u) << "the third xterm did not open";
    ASSERT_TRUE(focused_and_active(wc));
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wc; }));

    const uint32_t full = root->atom("_NET_WM_STATE_FULLSCREEN");
    root->request(wc, "_NET_WM_STATE", {1, full, 0, 1, 0});
    ASSERT_TRUE(states.until([&](const StateView& s) { return !holds_window(s, wc); }));
    root->request(wc, "_NET_WM_STATE", {0, full, 0, 1, 0});
    EXPECT_TRUE(states.until(
        [&](const StateView& s) { return holds_window(s, wc) && focused_in(s) == wc; }));
    EXPECT_EQ(root->focus(), wc);

    ASSERT_EQ(pallwick({"close"}).code, 0);
    EXPECT_TRUE(root->until([&] { return !root->exists(wc); }));
    EXPECT_TRUE(root->exists(wa) && root->exists(wb)) << "another window was closed";
}

// Activated by another program, or mapped again by its client (which asks for the normal state
// so), a window minimised on a workspace since hidden comes back as the switcher brings it: its
// workspace shown, the window on screen in the normal state with the keyboard.
TEST_F(WindowServer, AMinimisedWindowOfAHiddenWorkspaceComesBackActivatedOrMapped) {
    // `workspace` switches the display under the pointer.
    ASSERT_TRUE(pointer_to(640, 540));
    start();
    States states;
    auto [c, wc] = xterm("C");
    ASSERT_NE(wc, 0u);
    ASSERT_TRUE(focused_and_active(wc));
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wc; }));
    ASSERT_EQ(pallwick({"move-to-workspace", "2", "follow"}).code, 0);
    ASSERT_TRUE(states.until(
        [&](const StateView& s) { return shown_first(s) == 1u && focused_in(s) == wc; }));

    for (const char* way : {"windowactivate", "windowmap"}) {
        SCOPED_TRACE(way);
        ASSERT_EQ(pallwick({"minimize"}).code, 0);
        ASSERT_TRUE(states.until([&](const StateView& s) { return !holds_window(s, wc); }));
        ASSERT_EQ(root->wm_state(wc), 3u);
        ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
        ASSERT_TRUE(states.until([&](const StateView& s) { return shown_first(s) == 0u; }));

        ASSERT_EQ(xdotool({way, std::to_string(wc)}), 0);
        EXPECT_TRUE(states.until(
            [&](const StateView& s) { return shown_first(s) == 1u && focused_in(s) == wc; }));
        EXPECT_TRUE(root->until([&] {
            return root->focus() == wc && root->wm_state(wc) == 1 &&
                   alone_on(testing::x_frame(wc).value_or(Rect{}), first_display);
        })) << ::testing::PrintToString(testing::x_frame(wc))
            << " state " << root->wm_state(wc);
    }
}

// Full screen takes a window out of the tiling as into a Space of its own, and while it has the
// keyboard it is the window you are in: no window behind it is marked focused or closed, a
// modifier drag leaves it covering its display, and it leaves with its workspace and comes
// back with it.
TEST_F(WindowServer, AFullScreenWindowIsTheWindowYouAreIn) {
    ASSERT_TRUE(pointer_to(640, 540));
    start();
    States states;
    auto [behind, wb] = xterm("behind");
    ASSERT_NE(wb, 0u);
    // Closed after the drags, the second window tells when they have been handled.
    auto app = client({"--title", "full screen", "--window", "--title", "barrier"}, 2);
    const uint32_t full = app.windows[0], barrier = app.windows[1];
    // Tiled first: a tile sent late would land over the full screen, until put right.
    ASSERT_TRUE(root->until([&] {
        testing::Frames frames;
        int64_t area = 0;
        for (const uint32_t w : {wb, full, barrier}) {
            const auto frame = testing::x_frame(w);
            if (!frame) return false;
            frames.push_back(*frame);
            area += int64_t{frame->w} * frame->h;
        }
        return testing::tiled_in(frames, first_display) &&
               area > int64_t{first_display.w} * first_display.h * 4 / 5;
    }));
    ASSERT_EQ(xdotool({"windowactivate", std::to_string(full)}), 0);
    ASSERT_TRUE(focused_and_active(full));
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == full; }));

    const uint32_t full_screen = root->atom("_NET_WM_STATE_FULLSCREEN");
    root->request(full, "_NET_WM_STATE", {1, full_screen, 0, 1, 0});
    EXPECT_TRUE(states.until([&](const StateView& s) {
        return !holds_window(s, full) && !focused_in(s);
    })) << "a window behind the full-screen one is marked focused";
    ASSERT_TRUE(root->until([&] { return testing::x_frame(full) == first_display; }));

    const Point grip = middle(first_display);
    ASSERT_EQ(xdotool({grip, "keydown", "alt", "mousedown", "1", Point{grip.x + 100, grip.y + 50},
                       "mouseup", "1", "mousedown", "3", Point{grip.x - 90, grip.y - 40}, "mouseup",
                       "3", "keyup", "alt"}),
              0);
    root->request(barrier, "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
    ASSERT_TRUE(root->until([&] { return !root->exists(barrier); }));
    EXPECT_EQ(testing::x_frame(full), first_display) << "a modifier drag moved it";

    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    EXPECT_TRUE(root->until([&] {
        const auto frame = testing::x_frame(full);
        return frame && park::is_parked(*frame, std::array{first_display, second_display}) &&
               root->focus() != full;
    })) << ::testing::PrintToString(testing::x_frame(full));
    ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
    EXPECT_TRUE(root->until([&] {
        return testing::x_frame(full) == first_display && root->focus() == full;
    })) << ::testing::PrintToString(testing::x_frame(full));
    EXPECT_TRUE(
        states.until([&](const StateView& s) { return shown_first(s) == 0u && !focused_in(s); }));

    ASSERT_EQ(pallwick({"close"}).code, 0);
    EXPECT_TRUE(root->until([&] { return !root->exists(full); }));
    EXPECT_TRUE(root->exists(wb)) << "the window behind it was closed";
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wb; }));
    EXPECT_TRUE(root->until([&] { return root->focus() == wb; }));
}

// A window mapped already in full screen (as video players' flags make them) is managed as one
// that asked for it: it is the window you are in, leaves with its workspace and comes back with
// it. The test client, and a GTK window made full screen before it is shown.
TEST_F(WindowServer, AWindowMappedInFullScreenIsTheWindowYouAreIn) {
    ASSERT_TRUE(pointer_to(640, 540));
    start();
    States states;
    auto behind = client({"--title", "behind"});
    // From the window behind focused, no focus in the state tells that the window manager took
    // the full-screen window: on a loaded machine a client whose replies came late is left alone
    // for 8 s first.
    const auto behind_focused = [&] {
        return states.until([&](const StateView& s) {
            return holds_window(s, behind.windows[0]) && focused_in(s) == behind.windows[0];
        });
    };
    ASSERT_TRUE(behind_focused());

    const auto is_the_window_you_are_in = [&](uint32_t full) {
        EXPECT_TRUE(root->until([&] {
            return testing::x_frame(full) == first_display && root->focus() == full;
        })) << ::testing::PrintToString(testing::x_frame(full));
        EXPECT_TRUE(states.until(
            [&](const StateView& s) { return !holds_window(s, full) && !focused_in(s); }, 20s))
            << "a window behind the full-screen one is marked focused";
        ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
        EXPECT_TRUE(root->until([&] { return parked(full); }))
            << ::testing::PrintToString(testing::x_frame(full));
        ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
        EXPECT_TRUE(root->until([&] {
            return testing::x_frame(full) == first_display && root->focus() == full;
        })) << ::testing::PrintToString(testing::x_frame(full));
        ASSERT_EQ(pallwick({"close"}).code, 0);
        EXPECT_TRUE(root->until([&] { return !root->exists(full); }));
        EXPECT_TRUE(root->exists(behind.windows[0])) << "the window behind it was closed";
        EXPECT_TRUE(behind_focused());
    };
    {
        SCOPED_TRACE("mapped in full screen");
        auto app = client({"--title", "full screen", "--full-screen"});
        is_the_window_you_are_in(app.windows[0]);
    }
    {
        SCOPED_TRACE("GTK");
        auto gtk = testing::start_gtk(R"(window = Gtk.Window(title="full screen")
window.connect("destroy", Gtk.main_quit)
window.fullscreen()
window.show_all()
print(window.get_window().get_xid(), flush=True)
Gtk.main()
)");
        ASSERT_TRUE(gtk) << gtk.error();
        const auto xid = gtk->read_line(10s);
        ASSERT_TRUE(xid) << "GTK showed no window";
        is_the_window_you_are_in(std::stoul(*xid));
    }
}

// A new run, after a stop or a crash, finds a window in full screen where the last one kept it:
// on its workspace, parked while that workspace is hidden, over its display when it shows, and
// the window you are in. A stop puts it back over its display, not at a tile's corner.
TEST_F(WindowServer, AFullScreenWindowKeepsItsWorkspaceThroughARestart) {
    ASSERT_TRUE(pointer_to(640, 540));
    auto app = client({"--title", "behind", "--window", "--title", "full screen"}, 2);
    const uint32_t behind = app.windows[0], full = app.windows[1];
    for (const uint32_t w : app.windows)
        root->watch(w, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    start();
    {
        States states;
        ASSERT_TRUE(states.until(
            [&](const StateView& s) { return holds_window(s, behind) && holds_window(s, full); }));
        ASSERT_EQ(xdotool({"windowactivate", std::to_string(full)}), 0);
        ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == full; }));
        ASSERT_EQ(pallwick({"move-to-workspace", "2", "follow"}).code, 0);
        ASSERT_TRUE(states.until(
            [&](const StateView& s) { return shown_first(s) == 1u && focused_in(s) == full; }));
        root->request(full, "_NET_WM_STATE", {1, root->atom("_NET_WM_STATE_FULLSCREEN"), 0, 1, 0});
        ASSERT_TRUE(root->until([&] { return testing::x_frame(full) == first_display; }));
        ASSERT_TRUE(states.until([&](const StateView& s) { return !holds_window(s, full); }));
        ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
        ASSERT_TRUE(root->until([&] { return parked(full); }));
    }

    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "killed" : "stopped");
        if (crash) {
            const auto ping = pallwick({"ping"});
            const auto at = ping.out.find_first_of("0123456789", ping.out.find("pid"));
            ASSERT_NE(at, std::string::npos) << ping.out << ping.err;
            ASSERT_EQ(::kill(std::stoi(ping.out.substr(at)), SIGKILL), 0);
            ASSERT_TRUE(ended());
        } else {
            ASSERT_TRUE(stop());
            EXPECT_EQ(testing::x_frame(full), first_display)
                << "stopping did not put it back over its display";
        }
        start();
        States states;
        EXPECT_TRUE(states.until(
            [&](const StateView& s) { return holds_window(s, behind) && !holds_window(s, full); }));
        ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
        EXPECT_TRUE(root->until([&] {
            return testing::x_frame(full) == first_display && root->focus() == full;
        })) << ::testing::PrintToString(testing::x_frame(full));
        EXPECT_TRUE(states.until(
            [&](const StateView& s) { return shown_first(s) == 1u && !focused_in(s); }));
        ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
        EXPECT_TRUE(root->until([&] { return parked(full); }))
            << ::testing::PrintToString(testing::x_frame(full));
        EXPECT_TRUE(alone_on(testing::x_frame(behind).value_or(Rect{}), first_display));
    }

    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    ASSERT_TRUE(root->until([&] { return root->focus() == full; }));
    ASSERT_EQ(pallwick({"close"}).code, 0);
    EXPECT_TRUE(root->until([&] { return !root->exists(full); }));
    EXPECT_TRUE(root->exists(behind)) << "the window behind it was closed";
}

// Display changes fit a full-screen window to its own display: the whole one when the half it
// covered joins the other, its half again when the display splits back.
TEST_F(WindowServer, AFullScreenWindowCoversItsOwnDisplayThroughASplitAndAJoin) {
    constexpr Rect right{640, 0, 640, 1080};
    struct Split {
        Split() { split(); }
        ~Split() { join(); }
        Split(const Split&) = delete;
        Split& operator=(const Split&) = delete;
        static void split() {
            testing::xrandr({"--setmonitor", "LEFT", "640/169x1080/285+0+0", "DUMMY0"});
            testing::xrandr({"--setmonitor", "RIGHT", "640/169x1080/285+640+0", "none"});
        }
        static void join() {
            testing::xrandr({"--delmonitor", "LEFT"});
            testing::xrandr({"--delmonitor", "RIGHT"});
        }
    };
    start();
    States states;
    const Split split;
    ASSERT_TRUE(states.until([](const StateView& s) { return s.monitors.size() == 3; }));
    auto app = client({"--title", "full screen", "--geometry", "300x200+800+100"});
    const uint32_t full = app.windows[0];
    root->watch(full, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    ASSERT_TRUE(states.until([&](const StateView& s) { return holds_window(s, full); }));
    ASSERT_TRUE(
        root->until([&] { return alone_on(testing::x_frame(full).value_or(Rect{}), right); }));
    root->request(full, "_NET_WM_STATE", {1, root->atom("_NET_WM_STATE_FULLSCREEN"), 0, 1, 0});
    ASSERT_TRUE(root->until([&] { return testing::x_frame(full) == right; }));
    ASSERT_TRUE(states.until([&](const StateView& s) { return !holds_window(s, full); }));

    Split::join();
    EXPECT_TRUE(root->until([&] { return testing::x_frame(full) == first_display; }))
        << "joined: " << ::testing::PrintToString(testing::x_frame(full));
    Split::split();
    EXPECT_TRUE(root->until([&] { return testing::x_frame(full) == right; }))
        << "split: " << ::testing::PrintToString(testing::x_frame(full));
}

// A full-screen request from a window of a hidden workspace waits for that workspace: the
// window stays parked, covers its display when the workspace shows, and leaves with it again.
TEST_F(WindowServer, AFullScreenRequestFromAHiddenWorkspaceWaitsForIt) {
    ASSERT_TRUE(pointer_to(640, 540));
    start();
    States states;
    // Closed after the request, the second window tells when it has been handled.
    auto app = client({"--title", "hidden", "--window", "--title", "barrier"}, 2);
    const uint32_t hidden = app.windows[0], barrier = app.windows[1];
    root->watch(hidden, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    ASSERT_EQ(xdotool({"windowactivate", std::to_string(hidden)}), 0);
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == hidden; }));
    ASSERT_EQ(pallwick({"move-to-workspace", "2"}).code, 0);
    ASSERT_TRUE(root->until([&] { return parked(hidden); }));

    const uint32_t full = root->atom("_NET_WM_STATE_FULLSCREEN");
    root->request(hidden, "_NET_WM_STATE", {1, full, 0, 1, 0});
    root->request(barrier, "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
    ASSERT_TRUE(root->until([&] { return !root->exists(barrier); }));
    EXPECT_EQ(root->words(hidden, "_NET_WM_STATE", XCB_ATOM_ATOM), Words{full});
    EXPECT_TRUE(parked(hidden)) << "shown over the workspace in view at "
                                << ::testing::PrintToString(testing::x_frame(hidden));

    ASSERT_EQ(pallwick({"workspace", "2"}).code, 0);
    EXPECT_TRUE(root->until([&] { return testing::x_frame(hidden) == first_display; }))
        << ::testing::PrintToString(testing::x_frame(hidden));
    ASSERT_EQ(pallwick({"workspace", "1"}).code, 0);
    EXPECT_TRUE(root->until([&] { return parked(hidden); }))
        << ::testing::PrintToString(testing::x_frame(hidden));
}

// Minimising the window with the keyboard hands it on where `focus` would: to xeyes, which takes
// no input (WM_HINTS input false, no WM_TAKE_FOCUS). Stopping maps the minimised window back,
// as no other window manager would ever show it.
TEST_F(WindowServer, MinimisingHandsTheKeyboardOnAndStoppingShowsTheWindowAgain) {
    start();
    States states;
    auto eyes = testing::Spawned::start({"xeyes"});
    ASSERT_TRUE(eyes) << eyes.error();
    uint32_t we = 0;
    ASSERT_TRUE(root->until([&] { return (we = root->window_of(eyes->pid())) != 0; }));
    auto [terminal, wt] = xterm("minimised");
    ASSERT_NE(wt, 0u);
    ASSERT_TRUE(focused_and_active(wt));
    ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wt; }));

    ASSERT_EQ(pallwick({"minimize"}).code, 0);
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == we; }));
    EXPECT_TRUE(root->until([&] { return root->focus() == we; }))
        << "the keyboard is on " << root->focus() << ", not on xeyes";
    ASSERT_TRUE(root->until([&] { return !root->shown(wt) && root->wm_state(wt) == 3; }));

    ASSERT_TRUE(stop());
    EXPECT_TRUE(root->until([&] { return root->shown(wt) && root->wm_state(wt) == 1; }))
        << "the minimised window was left unmapped";
}

// X sizes a window's inside and puts its border round it: with no gaps, bordered neighbours
// meet and stay on their display.
TEST_F(WindowServer, TilesCountTheXBorder) {
    testing::write_file(config, "[layout]\nouter_gap = 0\ninner_gap = 0\n");
    start();
    auto [a, wa] = xterm("A", "exec cat", {"-bw", "5"});
    auto [b, wb] = xterm("B", "exec cat", {"-bw", "5"});
    ASSERT_NE(wb, 0u);
    ASSERT_EQ(root->border(wa), 5u);
    Rect left, right;
    EXPECT_TRUE(root->until([&] {
        left = root->outer(wa).value_or(Rect{});
        right = root->outer(wb).value_or(Rect{});
        if (left.x > right.x) std::swap(left, right);
        return testing::tiled_in({left, right}, first_display) && left.x + left.w == right.x &&
               left.w > first_display.w / 3 && right.w > first_display.w / 3;
    })) << ::testing::PrintToString(left)
        << " " << ::testing::PrintToString(right);
}

// i3 frames its clients in override-redirect windows: the clients inside are managed all the
// same, as under a manager whose frames are ordinary windows.
TEST_F(WindowServer, UnderI3EveryWindowIsManaged) {
    const testing::OtherWindowManager i3(*root, "i3", dir.path());
    ASSERT_TRUE(i3.running()) << "i3 did not start";
    start();
    States states;
    std::vector<testing::Spawned> terminals;
    for (const char* title : {"A", "B"}) {
        auto started = testing::Spawned::start({"xterm", "-title", title, "-e", "cat"});
        ASSERT_TRUE(started) << started.error();
        terminals.push_back(std::move(*started));
    }
    const auto named = [](const StateView& s, std::string_view title) {
        for (const auto& monitor : s.monitors)
            for (const auto& workspace : monitor.workspaces)
                for (const auto& w : workspace.windows)
                    if (w.title == title) return true;
        return false;
    };
    EXPECT_TRUE(states.until([&](const StateView& s) { return named(s, "A") && named(s, "B"); }))
        << "the windows inside i3's frames are not managed";
}

TEST_F(WindowServer, AClickGivesTheKeyboard) {
    start();
    States states;
    auto [a, wa] = xterm("A", titled);
    auto [b, wb] = xterm("B", titled);
    ASSERT_NE(wa, 0u);
    ASSERT_NE(wb, 0u);
    ASSERT_TRUE(focused_and_active(wb));
    const auto frames = tiled({wa, wb});
    ASSERT_TRUE(frames);

    ASSERT_EQ(xdotool({middle((*frames)[0]), "click", "1"}), 0);
    EXPECT_TRUE(focused_and_active(wa));
    EXPECT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == wa; }))
        << "the window manager did not hear of the click's focus";
    ASSERT_EQ(xdotool({"type", "typed"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(root->until([&] { return root->title(wa) == "typed"; })) << root->title(wa);
    EXPECT_EQ(root->title(wb), "B");
}

// The click reaches the application as well, whether or not its window takes input.
TEST_F(WindowServer, AClickedWindowSeesThePressAndHasTheKeyboard) {
    std::array apps{client({"--clicks", "--title", "taking"}),
                    client({"--clicks", "--title", "refusing", "--no-input"})};
    start();
    States states;
    auto [terminal, other] = xterm("other");
    ASSERT_NE(other, 0u);
    const uint32_t ids[] = {apps[0].windows[0], apps[1].windows[0]};
    const auto frames = tiled({ids[0], ids[1], other});
    ASSERT_TRUE(frames);
    for (size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(xdotool({"windowactivate", std::to_string(other)}), 0);
        ASSERT_TRUE(focused_and_active(other));
        ASSERT_EQ(xdotool({middle((*frames)[i]), "click", "1"}), 0);
        EXPECT_EQ(apps[i].process.read_line(10s), fmt::format("pressed {} 1", ids[i]));
        EXPECT_TRUE(focused_and_active(ids[i]));
    }
}

// A GTK window with a modal message dialog open over it, as an application asks before it
// loses work. Once both show, prints the window's XID and then the dialog's, one a line; then
// "typed TEXT" for each line entered in the dialog's text field. Ends at end of input.
constexpr const char* modal_dialog = R"(import sys
owner = Gtk.Window(title="owner")
owner.set_default_size(500, 400)
dialog = Gtk.MessageDialog(transient_for=owner, modal=True,
                           message_type=Gtk.MessageType.QUESTION,
                           buttons=Gtk.ButtonsType.OK, text="Save your changes?")
field = Gtk.Entry()
dialog.get_message_area().add(field)
shown = []

def on_map(widget, _event):
    shown.append(widget)
    if len(shown) == 2:
        for w in (owner, dialog):
            print(w.get_window().get_xid(), flush=True)
    return False

def on_enter(entry):
    print("typed", entry.get_text(), flush=True)
    entry.set_text("")

def on_input(_source, _condition):
    if sys.stdin.readline():
        return True
    Gtk.main_quit()
    return False

owner.connect("map-event", on_map)
dialog.connect("map-event", on_map)
field.connect("activate", on_enter)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
owner.show_all()
dialog.show_all()
Gtk.main()
)";

// A modal GTK dialog over its tiled owner stays above it with the keyboard however the owner
// comes forward: clicked away from the dialog, focused by the window manager, or activated by
// another program.
TEST_F(WindowServer, AModalDialogStaysAboveItsOwnerWithTheKeyboard) {
    start();
    States states;
    auto [terminal, other] = xterm("other");
    ASSERT_NE(other, 0u);
    auto app = testing::start_gtk(modal_dialog);
    ASSERT_TRUE(app) << app.error();
    const auto owner_line = app->read_line(30s);
    const auto dialog_line = app->read_line(10s);
    ASSERT_TRUE(owner_line && dialog_line) << "the GTK window and its dialog did not show";
    const uint32_t owner = std::stoul(*owner_line), dialog = std::stoul(*dialog_line);
    ASSERT_TRUE(states.until(
        [&](const StateView& s) { return holds_window(s, owner) && holds_window(s, dialog); }));
    const auto tiles = tiled({other, owner});
    ASSERT_TRUE(tiles);
    const Rect tile = (*tiles)[1];
    const Point away{tile.x + tile.w - 20, tile.y + tile.h - 20};
    ASSERT_FALSE(root->outer(dialog).value_or(Rect{}).contains(away.x, away.y));
    const char* toward = tile.x < (*tiles)[0].x ? "left" : "right";

    const std::pair<const char*, std::function<int()>> ways[] = {
        {"a click",
         [&] {
             return xdotool({away, "click", "1"});
         }},
        {"focus",
         [&] {
             return pallwick({"focus", toward}).code;
         }},
        {"activation",
         [&] {
             return xdotool({"windowactivate", std::to_string(owner)});
         }},
    };
    for (const auto& [way, bring_owner] : ways) {
        SCOPED_TRACE(way);
        ASSERT_EQ(xdotool({"windowactivate", std::to_string(other)}), 0);
        ASSERT_TRUE(focused_and_active(other));
        ASSERT_TRUE(states.until([&](const StateView& s) { return focused_in(s) == other; }));
        ASSERT_EQ(bring_owner(), 0);
        EXPECT_TRUE(root->until([&] {
            return root->focus() == dialog && root->above(dialog, owner);
        })) << "the keyboard is on "
            << root->focus() << "; the dialog " << (root->above(dialog, owner) ? "is" : "is not")
            << " above its owner";
    }
    ASSERT_EQ(xdotool({"type", "kept"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_EQ(app->read_line(10s), "typed kept");
}

// A dialog's own dialog comes up after it, and the keyboard goes to the innermost modal one,
// whichever way its toolkit marks it modal.
TEST_F(WindowServer, NestedModalDialogsComeUpOverTheirOwners) {
    start();
    auto [terminal, other] = xterm("other");
    ASSERT_NE(other, 0u);
    auto app = client({"--title", "owner", "--window", "--title", "dialog", "--type", "dialog",
                       "--transient", "--modal", "motif", "--window", "--title", "nested", "--type",
                       "dialog", "--transient", "--modal", "state"},
                      3);
    const uint32_t owner = app.windows[0], dialog = app.windows[1], nested = app.windows[2];
    ASSERT_EQ(xdotool({"windowactivate", std::to_string(other)}), 0);
    ASSERT_TRUE(focused_and_active(other));
    ASSERT_EQ(xdotool({"windowactivate", std::to_string(owner)}), 0);
    EXPECT_TRUE(root->until([&] {
        return root->focus() == nested && root->above(dialog, owner) && root->above(nested, dialog);
    })) << "the keyboard is on "
        << root->focus();
}

TEST_F(WindowServer, FullScreenTakesTheBorderOffAndGivesItBack) {
    start();
    auto [terminal, w] = xterm("full screen");
    ASSERT_NE(w, 0u);
    const auto border = root->border(w);
    ASSERT_TRUE(border && *border > 0) << "xterm draws no border to take off";
    const uint32_t full = root->atom("_NET_WM_STATE_FULLSCREEN");
    root->request(w, "_NET_WM_STATE", {1, full, 0, 1, 0});
    EXPECT_TRUE(root->until([&] {
        const auto frame = testing::x_frame(w);
        return (frame == first_display || frame == second_display) && root->border(w) == 0;
    })) << ::testing::PrintToString(testing::x_frame(w));
    root->request(w, "_NET_WM_STATE", {0, full, 0, 1, 0});
    EXPECT_TRUE(root->until([&] { return root->border(w) == border; }));
}

// With the bindings' modifier held, the left button moves a window and the right one resizes
// it from the nearest corner. A floating window stays where it is dropped; a tile dropped on
// another changes places with it, and a resized one changes the split. The focus border, on
// here, leaves a tile once the window manager follows its drag.
TEST_F(WindowServer, ModifierDragsMoveAndResizeWindows) {
    testing::write_file(config, "[border]\nwidth = 4\n");
    auto app = client({"--title", "left", "--window", "--title", "right", "--window", "--title",
                       "floating", "--type", "dialog", "--geometry", "300x200+600+600"},
                      3);
    const uint32_t left = app.windows[0], right = app.windows[1], floating = app.windows[2];
    start();
    States states;
    ASSERT_TRUE(states.until([&](const StateView& s) { return holds_window(s, floating); }));
    const auto tiles = tiled({left, right});
    ASSERT_TRUE(tiles);

    // The focused tile is raised over it: brought forward, it is the one under the pointer.
    ASSERT_EQ(xdotool({"windowactivate", std::to_string(floating)}), 0);
    ASSERT_TRUE(focused_and_active(floating));
    const Rect before = testing::x_frame(floating).value_or(Rect{});
    const Point grip{before.x + 20, before.y + 20};
    ASSERT_EQ(xdotool({grip, "keydown", "alt", "mousedown", "1", Point{grip.x + 100, grip.y + 50},
                       "mouseup", "1", "keyup", "alt"}),
              0);
    const Rect dropped{before.x + 100, before.y + 50, before.w, before.h};
    EXPECT_TRUE(root->until([&] { return testing::x_frame(floating) == dropped; }))
        << ::testing::PrintToString(testing::x_frame(floating));
    const Point corner{dropped.x + dropped.w - 5, dropped.y + dropped.h - 5};
    ASSERT_EQ(xdotool({corner, "keydown", "alt", "mousedown", "3",
                       Point{corner.x + 40, corner.y + 30}, "mouseup", "3", "keyup", "alt"}),
              0);
    const Rect resized{dropped.x, dropped.y, dropped.w + 40, dropped.h + 30};
    EXPECT_TRUE(root->until([&] { return testing::x_frame(floating) == resized; }))
        << ::testing::PrintToString(testing::x_frame(floating));

    const auto drag_tile = [&](Rect tile, const char* button, Point from, Point to) {
        ASSERT_EQ(xdotool({from, "keydown", "alt", "mousedown", button}), 0);
        uint32_t ring = 0;
        ASSERT_TRUE(root->until([&] { return (ring = root->ring_around(tile)) != 0; }))
            << "no focus border around the pressed tile";
        ASSERT_EQ(xdotool({to}), 0);
        EXPECT_TRUE(root->until([&] { return !root->shown(ring); })) << "the drag went unseen";
        ASSERT_EQ(xdotool({"mouseup", button, "keyup", "alt"}), 0);
    };
    drag_tile((*tiles)[0], "1", middle((*tiles)[0]), middle((*tiles)[1]));
    EXPECT_TRUE(root->until([&] {
        return testing::x_frame(left) == (*tiles)[1] && testing::x_frame(right) == (*tiles)[0];
    })) << "the dropped tile did not change places";

    // Gripped by its top-left corner, now that it is on the right.
    const Rect tile = (*tiles)[1];
    drag_tile(tile, "3", {tile.x + 10, tile.y + 10}, {tile.x - 90, tile.y + 10});
    EXPECT_TRUE(root->until([&] {
        const auto neighbour = testing::x_frame(right);
        return neighbour && neighbour->w < (*tiles)[0].w - 50;
    })) << ::testing::PrintToString(testing::x_frame(right));
    EXPECT_EQ(testing::x_frame(floating), resized) << "placing the tiles moved it back";
}

TEST_F(WindowServer, UnderAnotherWindowManagerNothingIsDone) {
    const StubManager stub(*root);
    start();
    States states;
    auto [terminal, window] = xterm("managed elsewhere");
    ASSERT_NE(window, 0u);
    // Managed shows the window manager has seen it open.
    ASSERT_TRUE(states.until([&](const StateView& s) { return holds_window(s, window); }));
    EXPECT_NE(root->focus(), window);
    EXPECT_EQ(root->root("_NET_SUPPORTING_WM_CHECK"), Words{stub.window()});
    EXPECT_EQ(root->root("_NET_SUPPORTED", XCB_ATOM_ATOM), Words{});
    EXPECT_EQ(root->root("_NET_CLIENT_LIST"), Words{});
    EXPECT_EQ(root->root("_NET_ACTIVE_WINDOW"), Words{});

    // Minimising is that manager's to do, and this one does nothing.
    ASSERT_EQ(pallwick({"minimize"}).code, 0);
    ASSERT_TRUE(stop());
    EXPECT_TRUE(root->shown(window));
    EXPECT_EQ(root->wm_state(window), 0u);
}

TEST_F(WindowServer, AWindowManagerStartedLaterTakesOver) {
    start();
    const Words check = root->root("_NET_SUPPORTING_WM_CHECK");
    ASSERT_EQ(check.size(), 1u);
    root->watch(check[0], XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    const StubManager stub(*root);
    EXPECT_TRUE(root->until([&] { return !root->exists(check[0]); }))
        << "the stand-in's check window is still there";
    auto [terminal, window] = xterm("after the takeover");
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(root->listed(window));
}

} // namespace
} // namespace pallwick
