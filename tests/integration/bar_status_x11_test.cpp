// The status item on a real X server, used as a person would: XTest moves and clicks from a
// connection of its own, which also watches windows come and go on the root and tries the
// grabs. Every wait runs the main run loop until an X event shows the outcome.
#include "app/bar/status_host.hpp"
#include "app/bar/status_x11.hpp"
#include "app/services/monitors.hpp"
#include "platform/glib_runloop.hpp"
#include "platform/x11.hpp"
#include "tests/support/bar/recording_painter.hpp"
#include "tests/support/x11/x_client.hpp"
#include "tests/support/x11/x_server_suite.hpp"

#include <X11/keysym.h>
#include <chrono>
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace pallwick {
namespace {

using namespace std::chrono_literals;
namespace x11 = platform::x11;
namespace status = mac::bar::status;

// Another client: what is mapped and unmapped on the root, input through XTest, and whether
// the pointer and keyboard are free.
class Person {
  public:
    Person() : conn_(x11::Connection::open().value()) {
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c(), conn_.root(), XCB_CW_EVENT_MASK, &events);
        sync();
    }

    void move(int x, int y) {
        xcb_test_fake_input(c(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, conn_.root(),
                            static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
        sync();
    }
    void click(int x, int y) {
        move(x, y);
        xcb_test_fake_input(c(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void tap(xcb_keysym_t keysym) {
        std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(
            xcb_key_symbols_alloc(c()), &xcb_key_symbols_free);
        std::unique_ptr<xcb_keycode_t, x11::FreeDeleter> code(
            xcb_key_symbols_get_keycode(syms.get(), keysym));
        ASSERT_TRUE(code && code.get()[0] != XCB_NO_SYMBOL);
        xcb_test_fake_input(c(), XCB_KEY_PRESS, code.get()[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c(), XCB_KEY_RELEASE, code.get()[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        sync();
    }

    // Runs the main run loop until `done`, reading this connection's events between turns.
    template <class Done> bool until(Done done) {
        const auto loop = platform::runloop::RunLoop::current();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (true) {
            drain();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop.run_once(50ms);
        }
    }
    // The next window mapped after the ones already seen.
    std::optional<xcb_window_t> next_mapped() {
        const std::size_t seen = taken_;
        if (!until([&] { return mapped_.size() > seen; })) return std::nullopt;
        return mapped_[taken_++];
    }
    // The window's next unmapping, each counted once (the menu's window comes back).
    bool unmapped(xcb_window_t window) {
        const bool seen =
            until([&] { return std::find(gone_.begin(), gone_.end(), window) != gone_.end(); });
        if (seen) gone_.erase(std::find(gone_.begin(), gone_.end(), window));
        return seen;
    }
    bool is_mapped(xcb_window_t window) {
        drain();
        const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // A window of its own over `r`, mapped on top: an ordinary one, or an override-redirect
    // overlay as popups are.
    xcb_window_t open(Rect r, bool overlay) {
        const xcb_window_t window = xcb_generate_id(c());
        const uint32_t values[] = {0x336699, overlay ? 1u : 0u};
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, conn_.root(),
                          static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                          static_cast<uint16_t>(r.w), static_cast<uint16_t>(r.h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c(), window);
        sync();
        return window;
    }
    // An ordinary window over `r` in full screen, as a window manager leaves one: its state
    // says so and it is raised to the top.
    xcb_window_t open_full_screen(Rect r) {
        const xcb_window_t window = open(r, false);
        const xcb_atom_t full = conn_.atom("_NET_WM_STATE_FULLSCREEN");
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, conn_.atom("_NET_WM_STATE"),
                            XCB_ATOM_ATOM, 32, 1, &full);
        sync();
        return window;
    }
    void close(xcb_window_t window) {
        xcb_destroy_window(c(), window);
        sync();
    }
    // Restacked right below `sibling`.
    void put_below(xcb_window_t window, xcb_window_t sibling) {
        const uint32_t values[] = {sibling, XCB_STACK_MODE_BELOW};
        xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        sync();
    }
    // Where the window lies in the root's stack, from the bottom.
    std::ptrdiff_t place_of(xcb_window_t window) {
        const x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c(), xcb_query_tree(c(), conn_.root()), nullptr));
        if (!tree) return -1;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        const auto found = std::find(children, children + count, window);
        return found == children + count ? -1 : found - children;
    }

    bool pointer_free() {
        const x11::Reply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
            c(),
            xcb_grab_pointer(c(), 0, conn_.root(), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr));
        xcb_ungrab_pointer(c(), XCB_CURRENT_TIME);
        sync();
        return grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    }
    bool keyboard_free() {
        const x11::Reply<xcb_grab_keyboard_reply_t> grab(
            xcb_grab_keyboard_reply(c(),
                                    xcb_grab_keyboard(c(), 0, conn_.root(), XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr));
        xcb_ungrab_keyboard(c(), XCB_CURRENT_TIME);
        sync();
        return grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    }

  private:
    xcb_connection_t* c() const { return conn_.get(); }
    void sync() {
        const x11::Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr));
    }
    void drain() {
        while (x11::Reply<xcb_generic_event_t> e{xcb_poll_for_event(c())}) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY)
                mapped_.push_back(reinterpret_cast<xcb_map_notify_event_t*>(e.get())->window);
            if (type == XCB_UNMAP_NOTIFY)
                gone_.push_back(reinterpret_cast<xcb_unmap_notify_event_t*>(e.get())->window);
        }
    }

    x11::Connection conn_;
    std::vector<xcb_window_t> mapped_;
    std::vector<xcb_window_t> gone_;
    std::size_t taken_ = 0;
};

// A system tray as small as the protocol allows: it takes the tray selection, tells the
// root, and embeds whatever asks to dock at the size it chooses, keeping it in its save-set.
class Tray {
  public:
    explicit Tray(Rect at) : conn_(x11::Connection::open().value()) {
        xcb_connection_t* c = conn_->get();
        window_ = xcb_generate_id(c);
        const uint32_t values[] = {0x808080, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, conn_->root(), int16_t(at.x),
                          int16_t(at.y), uint16_t(at.w), uint16_t(at.h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window_);
        const xcb_atom_t selection = conn_->atom("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(c, window_, selection, XCB_CURRENT_TIME);
        x11::send_message(*conn_, conn_->root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, conn_->root(),
                          conn_->atom("MANAGER"), {XCB_CURRENT_TIME, selection, window_});
        xcb_flush(c);
    }
    // Gone as a tray that quits goes: the server puts what it held back on the root, then
    // destroys its window.
    void leave() { conn_.reset(); }
    xcb_window_t window() const { return window_; }

    // Embeds the next window that asks, `side` points square; none came within the wait.
    std::optional<xcb_window_t> embed(Person& person, uint16_t side) {
        std::optional<xcb_window_t> asked;
        const xcb_atom_t opcode = conn_->atom("_NET_SYSTEM_TRAY_OPCODE");
        person.until([&] {
            while (x11::Reply<xcb_generic_event_t> e{xcb_poll_for_event(conn_->get())}) {
                if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e.get());
                if (m->type == opcode && m->data.data32[1] == 0) asked = m->data.data32[2];
            }
            return asked.has_value();
        });
        if (!asked) return std::nullopt;
        xcb_connection_t* c = conn_->get();
        xcb_change_save_set(c, XCB_SET_MODE_INSERT, *asked);
        xcb_reparent_window(c, *asked, window_, 4, 4);
        const uint32_t size[] = {side, side};
        xcb_configure_window(c, *asked, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(c, *asked);
        xcb_flush(c);
        return asked;
    }

  private:
    std::optional<x11::Connection> conn_;
    xcb_window_t window_ = XCB_NONE;
};

// The window's parent and size as the server has them.
std::optional<std::pair<xcb_window_t, Rect>> placement(xcb_window_t window) {
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    const x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn->get(), xcb_query_tree(conn->get(), window), nullptr));
    const x11::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(conn->get(), xcb_get_geometry(conn->get(), window), nullptr));
    if (!tree || !geometry) return std::nullopt;
    return std::pair{tree->parent,
                     Rect{geometry->x, geometry->y, geometry->width, geometry->height}};
}

// 0xRRGGBB of the window's pixel at (x, y).
std::optional<uint32_t> pixel(xcb_window_t window, int x, int y) {
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    const x11::Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(conn->get(),
                            xcb_get_image(conn->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                          int16_t(x), int16_t(y), 1, 1, ~0u),
                            nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    const uint8_t* data = xcb_get_image_data(image.get());
    return uint32_t(data[2]) << 16 | uint32_t(data[1]) << 8 | data[0];
}

StateView running() {
    StateView state;
    state.monitors.emplace_back().workspaces.emplace_back().name = "main";
    return state;
}

// The primary display is 1280 wide at the root's origin; the item stands at the right end
// of a 30-point band along its top.
class StatusHost : public testing::DummyXServerSuite {
  protected:
    void SetUp() override {
        DummyXServerSuite::SetUp();
        // Away from where the item appears, so nothing is hovered by chance.
        person.move(100, 600);
        auto host = status::x11_host({[this](int64_t tag) { chosen.push_back(tag); },
                                      [] {
                                          return platform::Box{0, 0, 1280, 30};
                                      },
                                      {}});
        ASSERT_TRUE(host) << "no status host";
        item = status::create(std::move(host));
        status::apply(item, status::look(running(), "1.0", std::nullopt));
        const auto mapped = person.next_mapped();
        ASSERT_TRUE(mapped) << "the item never appeared";
        button = *mapped;
    }

    std::pair<int, int> centre(xcb_window_t window) {
        const auto frame = testing::x_frame(window);
        EXPECT_TRUE(frame);
        if (!frame) return {0, 0};
        return {frame->x + frame->w / 2, frame->y + frame->h / 2};
    }

    xcb_window_t open_menu() {
        const auto [x, y] = centre(button);
        person.click(x, y);
        const auto menu = person.next_mapped();
        EXPECT_TRUE(menu) << "no menu opened";
        EXPECT_FALSE(person.pointer_free()) << "the open menu holds the pointer";
        return menu.value_or(XCB_NONE);
    }

    // What X has told the item by now is heard, and so is what X answers to the item's
    // requests on hearing it: what the item asked of X is done.
    static void settle() {
        ASSERT_TRUE(testing::main_caught_up());
        ASSERT_TRUE(testing::main_caught_up());
    }

    Person person;
    std::vector<int64_t> chosen;
    status::StatusItem item;
    xcb_window_t button = XCB_NONE;
};

TEST_F(StatusHost, PickingPauseTilingGivesItsTagAndFreesTheGrab) {
    EXPECT_TRUE(status::icon_shown(item));
    const auto frame = testing::x_frame(button);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->y, 0);
    EXPECT_EQ(frame->h, 30);
    EXPECT_EQ(frame->x + frame->w, 1280 - 8);

    const xcb_window_t menu = open_menu();
    ASSERT_NE(menu, XCB_NONE);
    // The row as the layout places it; rows have fixed heights, so any font agrees.
    testing::RecordingPainter painter;
    const auto rows = status::host::layout_menu(painter, item.applied->entries).rows;
    const auto pause = std::find_if(rows.begin(), rows.end(),
                                    [](const auto& row) { return row.text == "Pause tiling"; });
    ASSERT_NE(pause, rows.end());
    const auto popup = testing::x_frame(menu);
    ASSERT_TRUE(popup);
    person.click(popup->x + 20, popup->y + static_cast<int>(pause->box.y + pause->box.h / 2));

    ASSERT_TRUE(person.until([&] { return !chosen.empty(); })) << "no row was chosen";
    EXPECT_EQ(chosen, std::vector<int64_t>{pause->tag});
    EXPECT_EQ(status::choose(item, chosen[0]),
              mac::bar::Deed{mac::bar::SendCommands{{"toggle-pause"}}});
    EXPECT_TRUE(person.unmapped(menu));
    EXPECT_TRUE(person.pointer_free());
    EXPECT_TRUE(person.keyboard_free());
}

TEST_F(StatusHost, StaysAboveOrdinaryWindowsButNotAboveOverlaysAndSaysWhenCovered) {
    const auto frame = testing::x_frame(button);
    ASSERT_TRUE(frame);
    const xcb_window_t window = person.open({frame->x - 10, frame->y, frame->w + 20, 200}, false);
    EXPECT_FALSE(status::icon_shown(item)) << "covered until it hears of it";
    ASSERT_TRUE(person.until([&] { return status::icon_shown(item); }))
        << "left under an ordinary window";

    // An overlay over the item's left half, then the ordinary window raised right under the
    // overlay: the item goes back above the window, and stays under the overlay.
    const xcb_window_t overlay = person.open({frame->x, frame->y, frame->w / 2, frame->h}, true);
    person.put_below(window, overlay);
    ASSERT_TRUE(
        person.until([&] { return person.place_of(button) == person.place_of(window) + 1; }));
    EXPECT_GT(person.place_of(overlay), person.place_of(button));
    EXPECT_FALSE(status::icon_shown(item)) << "an overlay covers it";
}

// A window in full screen covers the item, which stays beneath it through a new look and a
// move of the band, and stands above ordinary windows again once it goes.
TEST_F(StatusHost, StaysBeneathAWindowInFullScreen) {
    const auto [x, y] = centre(button);
    const xcb_window_t full = person.open_full_screen({0, 0, 1280, 1080});
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"mapped over it", [] {}},
        {"a new title", [&] { item.host->set_button("two", false, "pallwick 1.0"); }},
        {"the band moved", [&] { item.host->replace(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        settle();
        EXPECT_LT(person.place_of(button), person.place_of(full));
        const xcb_window_t root = x11::Connection::open().value().root();
        EXPECT_EQ(pixel(root, x, y), 0x336699u) << "the item shows over it";
    }
    const xcb_window_t window = person.open({x - 10, 0, 100, 100}, false);
    person.close(full);
    EXPECT_TRUE(person.until([&] { return person.place_of(button) > person.place_of(window); }));
    EXPECT_TRUE(status::icon_shown(item));
}

// Docked in a tray along the bottom of the screen (as i3bar's is by default), the item's
// tooltip and menu open above it, off the item, and a second click on it only closes the menu.
TEST_F(StatusHost, InATrayAtTheBottomItsTooltipAndMenuOpenAboveIt) {
    Tray tray({1000, 1050, 200, 30});
    ASSERT_EQ(person.next_mapped(), tray.window());
    ASSERT_EQ(tray.embed(person, 22), button) << "the item never asked to dock";
    ASSERT_TRUE(person.until([&] {
        const auto at = placement(button);
        return at && at->first == tray.window() && at->second == Rect{4, 4, 22, 22};
    }));
    // Where the tray holds it, in root coordinates.
    const Rect item{1004, 1054, 22, 22};
    const int x = item.x + item.w / 2;
    const int y = item.y + item.h / 2;

    // Right above the item, right edges aligned.
    const auto above_item = [&](std::optional<xcb_window_t> window) {
        const auto frame = window ? testing::x_frame(*window) : std::nullopt;
        return frame && frame->y + frame->h == item.y && frame->x + frame->w == item.x + item.w;
    };
    person.move(x, y);
    EXPECT_TRUE(above_item(person.next_mapped())) << "no tooltip right above the item";
    person.click(x, y);
    const auto menu = person.next_mapped();
    ASSERT_TRUE(menu) << "no menu opened";
    EXPECT_TRUE(above_item(menu));
    person.click(x, y);
    EXPECT_TRUE(person.unmapped(*menu));
    EXPECT_TRUE(person.pointer_free());
    EXPECT_TRUE(chosen.empty()) << "the second click chose a row";
}

TEST_F(StatusHost, AClickOutsideOrEscapeClosesTheMenuAndFreesTheGrab) {
    const std::pair<const char*, std::function<void()>> closers[] = {
        {"a click outside", [&] { person.click(200, 700); }},
        {"Escape", [&] { person.tap(XK_Escape); }},
        {"a click on the item",
         [&] {
             const auto [x, y] = centre(button);
             person.click(x, y);
         }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        const xcb_window_t menu = open_menu();
        ASSERT_NE(menu, XCB_NONE);
        close();
        EXPECT_TRUE(person.unmapped(menu));
        EXPECT_TRUE(person.pointer_free());
        EXPECT_TRUE(person.keyboard_free());
        person.move(100, 600);
    }
    EXPECT_TRUE(chosen.empty());
}

TEST_F(StatusHost, TheTooltipShowsOnceThePointerRestsAndGoesOnLeaving) {
    const auto [x, y] = centre(button);
    person.move(x, y);
    const auto tip = person.next_mapped();
    ASSERT_TRUE(tip) << "no tooltip appeared";
    const auto frame = testing::x_frame(*tip);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->y, 30) << "just below the item";
    person.move(100, 600);
    EXPECT_TRUE(person.unmapped(*tip));
}

TEST_F(StatusHost, ANoticeCutShortShowsWhollyWhenItsRowIsPointedAt) {
    std::string notice;
    for (int i = 0; i < 40; ++i)
        notice += "word ";
    status::apply(item, status::look(running(), "1.0", notice));
    const xcb_window_t menu = open_menu();
    ASSERT_NE(menu, XCB_NONE);
    testing::RecordingPainter painter;
    const auto rows = status::host::layout_menu(painter, item.applied->entries).rows;
    const auto cut = std::find_if(rows.begin(), rows.end(),
                                  [](const auto& row) { return !row.tooltip.empty(); });
    ASSERT_NE(cut, rows.end());
    const auto popup = testing::x_frame(menu);
    ASSERT_TRUE(popup);
    const int row_bottom = popup->y + static_cast<int>(cut->box.y + cut->box.h);
    person.move(popup->x + 20, row_bottom - static_cast<int>(cut->box.h / 2));
    const auto tip = person.next_mapped();
    ASSERT_TRUE(tip) << "no tooltip appeared";
    const auto frame = testing::x_frame(*tip);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->y, row_bottom) << "just below the row";
    EXPECT_GT(frame->h, 18 + 8) << "the whole notice, over more than one line";
    person.tap(XK_Escape);
    EXPECT_TRUE(person.unmapped(menu));
    EXPECT_TRUE(person.unmapped(*tip));
    EXPECT_TRUE(chosen.empty());
}

TEST_F(StatusHost, LongTitlesAndTooltipsStayBounded) {
    const std::string long_text(10'000, 'x');
    item.host->set_button(long_text, false, long_text);
    const auto frame = testing::x_frame(button);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->w, 6 + 18 + 4 + status::host::longest_title + 6);
    EXPECT_EQ(frame->x + frame->w, 1280 - 8);

    const auto [x, y] = centre(button);
    person.move(x, y);
    const auto tip = person.next_mapped();
    ASSERT_TRUE(tip) << "no tooltip appeared";
    const auto tip_frame = testing::x_frame(*tip);
    ASSERT_TRUE(tip_frame);
    EXPECT_EQ(tip_frame->w, status::host::widest_tip);
    EXPECT_EQ(tip_frame->h, status::host::most_tip_lines * 18 + 8) << "as many lines as it may";
    EXPECT_TRUE(person.is_mapped(button));
}

// A desktop's tray takes the item at the size it gives, the window manager keeps no strip
// for it, and it comes back when the tray goes; in or out it draws in the bar's colours.
TEST_F(StatusHost, DocksInASystemTrayAndComesBackWhenItGoes) {
    config::Bar light;
    light.background = {0xf0, 0xf0, 0xe8};
    item.host->set_bar(light);
    EXPECT_TRUE(person.until([&] { return pixel(button, 0, 0) == 0xf0f0e8u; }))
        << "the band's item in the bar's background";
    config::Bar bottom;
    bottom.position = config::BarPosition::bottom;
    const auto strip_top = [&] {
        const auto displays = mac::monitors::enumerate(&bottom);
        const auto main = std::ranges::find_if(displays, &MonitorSpec::primary);
        return main == displays.end() ? -1 : main->work.y;
    };
    EXPECT_EQ(strip_top(), pallwick::bar::status_strip);

    Tray tray({1000, 1040, 200, 30});
    ASSERT_EQ(tray.embed(person, 22), button) << "the item never asked to dock";
    EXPECT_TRUE(person.until([&] {
        const auto at = placement(button);
        return at && at->first == tray.window() && at->second.w == 22 && at->second.h == 22 &&
               pixel(button, 0, 0) == 0xf0f0e8u && pixel(button, 21, 21) == 0xf0f0e8u;
    })) << "not drawn in the tray at the size it gave";
    EXPECT_TRUE(status::icon_shown(item));
    EXPECT_EQ(item.host->width(), 0) << "it leaves the band whole";
    EXPECT_EQ(strip_top(), 0) << "no strip is kept beside a tray";

    tray.leave();
    const xcb_window_t root = x11::Connection::open().value().root();
    EXPECT_TRUE(person.until([&] {
        const auto at = placement(button);
        return at && at->first == root && at->second.y == 0 && at->second.h == 30 &&
               at->second.x + at->second.w == 1280 - 8;
    })) << "not back at the band's end";
    EXPECT_GT(item.host->width(), 0);
    EXPECT_TRUE(status::icon_shown(item));
}

} // namespace
} // namespace pallwick
