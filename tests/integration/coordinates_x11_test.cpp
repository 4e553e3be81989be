// Global coordinates on an X server with two displays: the main display's corner is the origin
// wherever X puts it, so with the primary display on the right the left one reads negative,
// and windows and the pointer read and move in the same space.
#include "app/services/monitors.hpp"
#include "platform/x11.hpp"
#include "platform/x11_ax.hpp"
#include "platform/x11_input.hpp"
#include "tests/support/x11/x_client.hpp"
#include "tests/support/x11/x_server_suite.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <stdlib.h>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace monitors = pallwick::mac::monitors;
namespace pax = pallwick::platform::ax;
namespace input = pallwick::platform::input;
using pallwick::Point;
using pallwick::Rect;
using pallwick::testing::DummyXServerSuite;
using pallwick::testing::notified_after;
using pallwick::testing::x_frame;
using pallwick::testing::xrandr;
using pallwick::testing::XTestClient;

class Coordinates : public DummyXServerSuite {
  protected:
    // DUMMY0 sits at the root's origin, DUMMY1 to its right.
    static void make_primary(const std::string& output) {
        ASSERT_EQ(xrandr({"--output", output, "--primary"}), 0);
    }

    void SetUp() override {
        DummyXServerSuite::SetUp();
        if (HasFatalFailure()) return;
        make_primary("DUMMY0");
    }
};

struct Seen {
    std::string key;
    Rect rect;
    bool primary;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        return os << s.key << " " << s.rect.x << "," << s.rect.y << (s.primary ? " primary" : "");
    }
};

std::vector<Seen> seen() {
    std::vector<Seen> out;
    for (const auto& m : monitors::enumerate())
        out.push_back({m.key, m.rect, m.primary});
    return out;
}

std::optional<Point> position(pax::Accessibility& ax, uint32_t xid) {
    const auto value = ax.copy_attribute(pax::Element::of_window(xid), "AXPosition");
    const auto* p = value ? std::get_if<pax::PointValue>(&*value) : nullptr;
    if (!p) return std::nullopt;
    return Point{int32_t(p->x), int32_t(p->y)};
}

std::optional<Point> root_pointer() {
    auto conn = pallwick::platform::x11::Connection::open();
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn->get();
    pallwick::platform::x11::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, conn->root()), nullptr));
    if (!reply) return std::nullopt;
    return Point{reply->root_x, reply->root_y};
}

TEST_F(Coordinates, APrimaryChangeMovesTheOriginAndIsNoticed) {
    int notices = 0;
    auto observer = monitors::ScreenObserver::start([&] { ++notices; });
    ASSERT_TRUE(observer);

    make_primary("DUMMY1");
    ASSERT_TRUE(notified_after(notices, 0));
    EXPECT_EQ(seen(), (std::vector<Seen>{{"DUMMY0", {-1280, 0, 1280, 1080}, false},
                                         {"DUMMY1", {0, 0, 1280, 1080}, true}}));

    const int right = notices;
    make_primary("DUMMY0");
    ASSERT_TRUE(notified_after(notices, right));
    EXPECT_EQ(seen(), (std::vector<Seen>{{"DUMMY0", {0, 0, 1280, 1080}, true},
                                         {"DUMMY1", {1280, 0, 1280, 1080}, false}}));
}

TEST_F(Coordinates, WindowsReadAndMoveFromTheMainDisplaysCorner) {
    make_primary("DUMMY1");
    auto client = XTestClient::start({"--geometry", "300x200+10+20"});
    ASSERT_TRUE(client.has_value()) << client.error();
    const uint32_t xid = client->windows.at(0);
    auto ax = pax::Accessibility::open();
    ASSERT_TRUE(ax.has_value()) << ax.error();
    const auto element = pax::Element::of_window(xid);

    EXPECT_EQ(position(**ax, xid), (Point{-1270, 20}));
    ASSERT_EQ((*ax)->set_attribute(element, "AXPosition", pax::PointValue{0, 0}), pax::success);
    EXPECT_EQ(position(**ax, xid), (Point{0, 0}));
    EXPECT_EQ(x_frame(xid), (Rect{1280, 0, 300, 200}));

    // Past X's 16 bits the window stops at the root's edge, and reads back where it stopped.
    ASSERT_EQ((*ax)->set_attribute(element, "AXPosition", pax::PointValue{40000, -40000}),
              pax::success);
    EXPECT_EQ(position(**ax, xid), (Point{32767 - 1280, -32768}));
}

// A monitor made main by hand moves the origin, and X tells nobody (no RandR event): once the
// displays are read again, as the window manager reads them before it places every window anew,
// a position written counts from the new corner, not from the one last read with a frame.
TEST_F(Coordinates, AMainMonitorMadeByHandMovesTheOriginOfWindowsWrittenOnceTheDisplaysAreRead) {
    auto client = XTestClient::start({"--geometry", "300x200+10+20"});
    ASSERT_TRUE(client.has_value()) << client.error();
    const uint32_t xid = client->windows.at(0);
    auto ax = pax::Accessibility::open();
    ASSERT_TRUE(ax.has_value()) << ax.error();
    EXPECT_EQ(position(**ax, xid), (Point{10, 20}));

    ASSERT_EQ(xrandr({"--setmonitor", "*Main", "640/169x540/143+1280+0", "none"}), 0);
    const auto read = seen();
    const auto written =
        (*ax)->set_attribute(pax::Element::of_window(xid), "AXPosition", pax::PointValue{0, 0});
    xrandr({"--delmonitor", "Main"});
    seen();
    EXPECT_EQ(read.at(1), (Seen{"Main", {0, 0, 640, 540}, true}));
    ASSERT_EQ(written, pax::success);
    EXPECT_EQ(x_frame(xid), (Rect{1280, 0, 300, 200}));
}

TEST_F(Coordinates, ThePointerReadsAndWarpsFromTheMainDisplaysCorner) {
    make_primary("DUMMY1");
    ASSERT_TRUE(input::warp_pointer(Point{10, 20}));
    EXPECT_EQ(root_pointer(), (Point{1290, 20}));
    EXPECT_EQ(input::pointer(), (Point{10, 20}));
    ASSERT_TRUE(input::warp_pointer(Point{-1270, 30}));
    EXPECT_EQ(root_pointer(), (Point{10, 30}));
}

} // namespace
