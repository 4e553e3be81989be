// `pallwick settings` as a user runs it, on an X display with no window manager: the window,
// a click that saves at once, Return in each field, the tables keeping their place, one
// window per data folder, and the failures that end it.
#include "app/client/process.hpp"
#include "app/settings/preview.hpp"
#include "app/settings/window.hpp"
#include "core/config.hpp"
#include "generated/test_settings.hpp"
#include "platform/x11_screenshot.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <tuple>
#include <unistd.h>
#include <xcb/damage.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::built;
using testing::run_captured;

// xdotool's output; its --sync searches wait for the window.
std::string xdotool(const std::vector<std::string>& args) {
    return run_captured("/usr/bin/xdotool", args, {}, std::chrono::seconds(20)).out;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Where the controls sit in the window (from the tab switch at the top and the readouts row
// at the bottom of the Layouts tab).
struct Point {
    int x, y;
};
constexpr Point tabs[] = {{334, 55}, {400, 55}, {458, 55}, {508, 55}, {586, 55}};
constexpr Point cpu_check = {126, 642};
// With the built-in configuration: the Layouts tab's "Most columns:" field, the Shortcuts
// tab's fields and a row of its table, the Apps tab's fields and its first row.
constexpr Point columns_field = {176, 212};
constexpr Point shortcut_field = {248, 515};
constexpr Point command_field = {354, 559};
constexpr Point shortcuts_row = {700, 400};
constexpr Point last_shortcut_row = {700, 473};
constexpr Point delete_button = {192, 639};
constexpr Point revert_button = {776, 737};
constexpr Point key_field = {233, 131};
constexpr Point first_app = {169, 338};
constexpr Point app_field = {173, 635};
// The Layouts tab's large preview (its top-left corner), its window count, the thumbnail of
// four windows and two layouts.
constexpr Point large_preview = {520, 173};
constexpr Point fourth_thumbnail = {582, 556};
constexpr Point windows_field = {835, 151};
constexpr Point bsp_segment = {162, 176};
constexpr Point scrolling_segment = {390, 176};
// A spot of each table's white where the tab shown before it has none: beside a Shortcuts
// row's command, the Apps table's empty rows.
constexpr Point shortcuts_white = shortcuts_row;
constexpr Point apps_white = {700, 500};

class WindowWatch;

struct SettingsWindow : ::testing::Test, testing::WindowManagerRig {
    // `pallwick settings` with `with` set over the rig's environment.
    process::Child run_settings(const testing::Env& with = {}) {
        process::Options options;
        for (const auto& [name, value] : with)
            if (value) options.set.emplace_back(name, *value);
        options.out = options.err = process::Stream::null();
        auto child = process::spawn(built("programs/pallwick").string(), {"settings"}, options);
        EXPECT_TRUE(child) << child.error();
        return std::move(*child);
    }
    void click(const std::string& window, Point at) {
        xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y),
                 "click", "1"});
    }

    // For the editing tests: the built-in configuration and one application of its own, and
    // the window open with the keyboard's focus.
    std::optional<process::Child> editing;
    std::string open_for_editing() {
        testing::write_file(
            config,
            std::string(config::default_text()) +
                "\n[apps.editor]\nname = \"Editor\"\nlaunch = \"editor\"\nexe = \"editor\"\n");
        editing = run_settings();
        const auto window =
            first_line(xdotool({"search", "--sync", "--name", "^pallwick Settings$"}));
        xdotool({"windowfocus", "--sync", window});
        return window;
    }
    bool still_running() {
        const auto status = editing->try_wait();
        return status && !*status;
    }
    // Clicks into a field and types over what it holds.
    void fill(const std::string& window, Point field, const std::string& text) {
        click(window, field);
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "1", text});
    }
    void key(const std::string& keys) { xdotool({"key", keys}); }
    bool show_tab(const std::string& window, WindowWatch& watch, int tab, Point white);
    // Runs `action` and waits until it replaced the configuration file.
    bool saves(const std::function<void()>& action) {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(fd, dir.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        action();
        bool written = false;
        alignas(inotify_event) char buffer[4096];
        pollfd ready{fd, POLLIN, 0};
        while (!written && ::poll(&ready, 1, 20000) == 1) {
            const auto got = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && config.filename() == event->name) written = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(fd);
        return written;
    }
    void TearDown() override {
        if (editing) (void)editing->kill(SIGTERM);
    }
};

// Blocks until a file is renamed into `folder` or written there.
bool wait_for_write(const fs::path& folder, std::chrono::milliseconds limit,
                    const std::function<void()>& action) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    action();
    pollfd ready{fd, POLLIN, 0};
    const bool written = ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return written;
}

// 0xRRGGBB pixels, row by row, as a PNG file.
void write_picture(const fs::path& path, std::vector<uint32_t> pixels, int width, int height) {
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
    for (auto& p : pixels)
        p |= 0xff000000;
    platform::Surface surface(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                            CAIRO_FORMAT_ARGB32, width, height, width * 4));
    cairo_surface_write_to_png(surface.get(), path.c_str());
}

// Whether a preview's pixels as the window shows them are the drawing wanted, both 0xRRGGBB
// rows `width` wide; what differs when they are not. Shapes and colours must agree to a few
// levels (the window's surface blends a little differently); glyphs are rasterised with the
// window's own font settings, so a text's place only has to hold about as much ink.
std::string compare_drawing(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& wanted,
                            const mac::settings::preview::Drawing& placed, int width) {
    if (shown.size() != wanted.size()) return "no picture";
    struct Text {
        platform::Box box;
        std::size_t shown = 0, wanted = 0;
    };
    std::vector<Text> texts;
    for (const auto& tile : placed.tiles)
        if (tile.labelled)
            texts.push_back({{tile.box.x + tile.box.w / 2 - placed.label_size,
                              tile.box.y + tile.box.h / 2 - placed.label_size,
                              2 * placed.label_size, 2 * placed.label_size}});
    if (placed.off_screen > 0) texts.push_back({{0, placed.note_y - 8, double(width), 16}});
    const auto channel = [](uint32_t c, int shift) { return int(c >> shift & 0xff); };
    // Ink: far from the tile or band behind it, white numbers or the grey note.
    const auto ink = [&](uint32_t c, uint32_t around) {
        int far = 0;
        for (const int shift : {0, 8, 16})
            far = std::max(far, std::abs(channel(c, shift) - channel(around, shift)));
        return far > 48;
    };
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const double x = double(i % std::size_t(width)) + 0.5;
        const double y = double(i / std::size_t(width)) + 0.5;
        const auto text = std::ranges::find_if(texts, [&](const Text& t) {
            return x >= t.box.x && x < t.box.x + t.box.w && y >= t.box.y && y < t.box.y + t.box.h;
        });
        if (text != texts.end()) {
            const auto around = wanted.at(std::size_t(text->box.y + 1) * std::size_t(width) +
                                          std::size_t(text->box.x + 1));
            text->shown += ink(shown[i], around);
            text->wanted += ink(wanted[i], around);
            continue;
        }
        for (const int shift : {0, 8, 16})
            if (std::abs(channel(shown[i], shift) - channel(wanted[i], shift)) > 8)
                return fmt::format("pixel ({}, {}) is {:06x}, not {:06x}", x - 0.5, y - 0.5,
                                   shown[i], wanted[i]);
    }
    for (const auto& t : texts)
        if (t.wanted == 0 || t.shown < t.wanted * 2 / 3 || t.shown > t.wanted * 3 / 2)
            return fmt::format("the text at ({}, {}) has {} pixels of ink, not about {}", t.box.x,
                               t.box.y, t.shown, t.wanted);
    return {};
}

// The settings window as another X client sees it: its title, its pixels and the questions
// it asks. Waits wake on X events (the window's name changing, something drawn into it, a
// window coming or going), never on a clock.
class WindowWatch {
  public:
    explicit WindowWatch(xcb_window_t window)
        : c_(xcb_connect(nullptr, nullptr)), window_(window),
          root_(xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &mask);
        const uint32_t root_mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &root_mask);
        free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        damage_ = xcb_generate_id(c_);
        xcb_damage_create(c_, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c_);
    }
    ~WindowWatch() { xcb_disconnect(c_); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    std::string title() { return title_of(window_); }

    // 0xRRGGBB at (x, y) of the window.
    uint32_t pixel(Point at) {
        const auto got = pixels(at, 1, 1);
        return got.empty() ? 0 : got.front();
    }
    // 0xRRGGBB of each pixel of the `width` by `height` rectangle at `at`, row by row; empty
    // when the server sends none.
    std::vector<uint32_t> pixels(Point at, int width, int height) {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, int16_t(at.x),
                                              int16_t(at.y), uint16_t(width), uint16_t(height),
                                              ~0u),
                                nullptr),
            &free);
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (!reply || xcb_get_image_data_length(reply.get()) < static_cast<int>(count * 4))
            return {};
        const uint8_t* data = xcb_get_image_data(reply.get());
        std::vector<uint32_t> out(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = uint32_t(data[4 * i + 2]) << 16 | uint32_t(data[4 * i + 1]) << 8 | data[4 * i];
        return out;
    }

    // The other mapped top-level windows with the window's own title: its questions.
    std::vector<xcb_window_t> questions() {
        std::vector<xcb_window_t> found;
        for (const auto& [child, override_redirect] : testing::viewable_children(c_, root_))
            if (child != window_ && title_of(child) == "pallwick Settings") found.push_back(child);
        return found;
    }

    // Waits until `holds` is true, looking again at each event.
    bool until(const std::function<bool(WindowWatch&)>& holds) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
            xcb_flush(c_);
            if (holds(*this)) return true;
            if (!next_event(deadline)) return false;
        }
    }
    bool titled(const std::string& wanted) {
        return until([&](WindowWatch& w) { return w.title() == wanted; });
    }

  private:
    std::string title_of(xcb_window_t window) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(
                c_,
                xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr),
            &free);
        if (!reply) return {};
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }

    bool next_event(Clock::time_point deadline) {
        for (;;) {
            if (auto* event = xcb_poll_for_event(c_)) {
                free(event);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{xcb_get_file_descriptor(c_), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_window_t root_;
    xcb_damage_damage_t damage_ = 0;
};

// Clicks a tab and waits until its table is drawn: GTK lays a page out only when it draws it,
// and a click it takes before that lands nowhere on the page.
bool SettingsWindow::show_tab(const std::string& window, WindowWatch& watch, int tab, Point white) {
    click(window, tabs[tab]);
    return watch.until([&](WindowWatch& w) { return w.pixel(white) == 0xffffff; });
}

TEST_F(SettingsWindow, OpensClicksAndSavesAReadout) {
    testing::write_file(config, "");
    auto window_process = run_settings();
    const auto window = first_line(xdotool({"search", "--sync", "--name", "^pallwick Settings$"}));
    ASSERT_FALSE(window.empty());
    // 940 by 740 points at least below the menu bar.
    const auto geometry = xdotool({"getwindowgeometry", "--shell", window});
    EXPECT_NE(geometry.find("WIDTH=940\n"), std::string::npos) << geometry;
    const auto height = geometry.find("HEIGHT=");
    ASSERT_NE(height, std::string::npos) << geometry;
    EXPECT_GE(std::stoi(geometry.substr(height + 7)), 760) << geometry;

    EXPECT_TRUE(
        wait_for_write(dir.path(), std::chrono::seconds(10), [&] { click(window, cpu_check); }));
    EXPECT_NE(testing::read_file(config).find("show_cpu = true"), std::string::npos);

    // A picture of each tab, for whoever looks at the build tree.
    const fs::path shots = fs::path(PALLWICK_BUILD_DIR) / "settings-window";
    fs::create_directories(shots);
    for (std::size_t i = 0; i < std::size(tabs); ++i) {
        click(window, tabs[i]);
        xdotool({"sync"});
        const auto saved = platform::screenshot::save_png(shots / fmt::format("tab-{}.png", i + 1));
        EXPECT_TRUE(saved) << saved.error();
    }

    // A second start for the same data folder hands over: silent, exit 0, and the minimised
    // window comes back.
    xdotool({"windowminimize", "--sync", window});
    const auto second = pallwick({"settings"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_EQ(
        first_line(xdotool({"search", "--sync", "--onlyvisible", "--name", "^pallwick Settings$"})),
        window);

    // Another data folder opens a window of its own.
    auto other = run_settings({{"PALLWICK_DATA", (dir.path() / "other-data").string()}});
    const auto other_window =
        first_line(xdotool({"search", "--all", "--sync", "--pid", std::to_string(other.pid()),
                            "--name", "^pallwick Settings$"}));
    EXPECT_FALSE(other_window.empty());
    EXPECT_NE(other_window, window);
    (void)other.kill(SIGTERM);
    (void)window_process.kill(SIGTERM);
}

TEST_F(SettingsWindow, ReturnInEachFieldDoesItsOwnJob) {
    const auto window = open_for_editing();
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    const auto original = testing::read_file(config);

    // A number and Return is an unsaved change; the menu's shortcut saves it.
    fill(window, columns_field, "5");
    key("Return");
    ASSERT_TRUE(watch.titled("*pallwick Settings"));
    EXPECT_EQ(testing::read_file(config), original);
    EXPECT_TRUE(saves([&] { key("ctrl+s"); }));
    EXPECT_TRUE(watch.titled("pallwick Settings"));
    auto text = testing::read_file(config);
    EXPECT_NE(text.find("columns = 5"), std::string::npos);

    // Return in the command field, then in the shortcut field, adds the binding to the list
    // being edited; the file waits for Save and Apply.
    ASSERT_TRUE(show_tab(window, watch, 1, shortcuts_white));
    for (const auto& [shortcut, command, at] :
         {std::tuple{"ctrl+alt+u", "focus left", command_field},
          std::tuple{"ctrl+alt+i", "focus right", shortcut_field}}) {
        fill(window, shortcut_field, shortcut);
        fill(window, command_field, command);
        click(window, at);
        key("Return");
        ASSERT_TRUE(watch.titled("*pallwick Settings")) << shortcut;
        EXPECT_EQ(testing::read_file(config), text) << shortcut;
        if (std::string(shortcut) == "ctrl+alt+i") break; // left unsaved for what follows
        EXPECT_TRUE(saves([&] { key("ctrl+s"); }));
        EXPECT_TRUE(watch.titled("pallwick Settings"));
        text = testing::read_file(config);
        EXPECT_NE(text.find("\"ctrl+alt+u\" = \"focus left\""), std::string::npos);
    }

    // Return in the quick switcher's key field and in an application's shortcut field each
    // saves its own setting at once, and nothing of the unsaved binding.
    ASSERT_TRUE(show_tab(window, watch, 2, apps_white));
    fill(window, key_field, "ctrl+alt+space");
    EXPECT_TRUE(saves([&] { key("Return"); }));
    text = testing::read_file(config);
    EXPECT_NE(text.find("\"ctrl+alt+space\" = \"switcher\""), std::string::npos) << text;
    click(window, first_app);
    fill(window, app_field, "ctrl+alt+e");
    EXPECT_TRUE(saves([&] { key("Return"); }));
    text = testing::read_file(config);
    EXPECT_NE(text.find("\"ctrl+alt+e\" = \"app editor\""), std::string::npos) << text;
    EXPECT_EQ(text.find("ctrl+alt+i"), std::string::npos);

    EXPECT_TRUE(saves([&] { key("ctrl+s"); }));
    EXPECT_NE(testing::read_file(config).find("\"ctrl+alt+i\" = \"focus right\""),
              std::string::npos);
    EXPECT_TRUE(still_running());
}

// Save and Apply is the window's default button: Return presses it wherever the focused
// control has no use for Return, here a layout's segment just clicked.
TEST_F(SettingsWindow, ReturnOutsideAFieldSavesAndApplies) {
    const auto window = open_for_editing();
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    click(window, bsp_segment);
    ASSERT_TRUE(watch.titled("*pallwick Settings"));
    EXPECT_TRUE(saves([&] { key("Return"); }));
    EXPECT_TRUE(watch.titled("pallwick Settings"));
    EXPECT_NE(testing::read_file(config).find("layout = \"bsp\""), std::string::npos);
}

// Revert after a row was deleted shows the table as it was: the same rows in the same
// place, and no binding chosen.
TEST_F(SettingsWindow, RevertLeavesTheTableWhereItWas) {
    const auto window = open_for_editing();
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    ASSERT_TRUE(show_tab(window, watch, 1, shortcuts_white));
    // The row clicked, then the one below it chosen: the rows above are drawn as they should
    // be again after Revert.
    click(window, shortcuts_row);
    key("Down");
    // The rows above the clicked one, drawn alike whichever control has the keyboard.
    const Point table{shortcuts_row.x - 300, shortcuts_row.y - 250};
    const Point below{shortcuts_row.x, shortcuts_row.y + 21};
    const auto chosen = [](uint32_t c) { return (c & 0xff) > ((c >> 16) & 0xff) + 80; };
    std::vector<uint32_t> before;
    ASSERT_TRUE(watch.until([&](WindowWatch& w) {
        before = w.pixels(table, 400, 240);
        return chosen(w.pixel(below)) && !chosen(w.pixel(shortcuts_row));
    })) << "the row below is not chosen";
    // The clicked row deleted, and the binding below it, now in its place, chosen.
    key("Up");
    ASSERT_TRUE(watch.until([&](WindowWatch& w) { return chosen(w.pixel(shortcuts_row)); }));
    click(window, delete_button);
    ASSERT_TRUE(watch.titled("*pallwick Settings"));
    // Away from the first click: GTK takes a press on the table near its last one, within the
    // double-click time, as a double click, which chooses nothing.
    click(window, {shortcuts_row.x - 200, shortcuts_row.y});
    click(window, revert_button);
    ASSERT_TRUE(watch.titled("pallwick Settings"));
    EXPECT_TRUE(watch.until([&](WindowWatch& w) {
        return w.pixels(table, 400, 240) == before && !chosen(w.pixel(below)) &&
               !chosen(w.pixel(shortcuts_row));
    })) << "the table moved or kept a binding chosen";
}

TEST_F(SettingsWindow, EscapeInTheClosingQuestionKeepsTheEdits) {
    const auto window = open_for_editing();
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    fill(window, columns_field, "4");
    key("Return");
    ASSERT_TRUE(watch.titled("*pallwick Settings"));
    key("ctrl+w");
    std::vector<xcb_window_t> asked;
    ASSERT_TRUE(watch.until([&](WindowWatch& w) { return !(asked = w.questions()).empty(); }));
    xdotool({"windowfocus", "--sync", std::to_string(asked.front())});
    key("Escape");
    EXPECT_TRUE(watch.until([](WindowWatch& w) { return w.questions().empty(); }));
    EXPECT_TRUE(still_running());
    EXPECT_EQ(watch.title(), "*pallwick Settings");
    EXPECT_TRUE(saves([&] { key("ctrl+s"); }));
    EXPECT_NE(testing::read_file(config).find("columns = 4"), std::string::npos);
}

TEST_F(SettingsWindow, AClickedRowStaysWhereItWas) {
    const auto window = open_for_editing();
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    ASSERT_TRUE(show_tab(window, watch, 1, shortcuts_white));
    xdotool({"mousemove", "--window", window, std::to_string(shortcuts_row.x),
             std::to_string(shortcuts_row.y), "click", "--repeat", "4", "5"});
    click(window, shortcuts_row);
    // The selection's colour under the pointer: the row clicked is still there, selected.
    EXPECT_TRUE(watch.until([](WindowWatch& w) {
        const uint32_t c = w.pixel(shortcuts_row);
        return (c & 0xff) > ((c >> 16) & 0xff) + 80;
    })) << std::hex
        << watch.pixel(shortcuts_row);
    EXPECT_TRUE(still_running());
}

TEST_F(SettingsWindow, AnAddedShortcutComesIntoView) {
    const auto window = open_for_editing();
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    ASSERT_TRUE(show_tab(window, watch, 1, shortcuts_white));
    fill(window, shortcut_field, "ctrl+alt+u");
    fill(window, command_field, "focus left");
    key("Return");
    ASSERT_TRUE(watch.titled("*pallwick Settings"));
    // The table's bottom row is now the new binding: deleting it leaves nothing unsaved.
    click(window, last_shortcut_row);
    click(window, delete_button);
    EXPECT_TRUE(watch.titled("pallwick Settings"));
    EXPECT_TRUE(still_running());
}

// The large preview's pixels in the window are the drawing of the layout being edited: window
// numbers, the first window marked, Scrolling showing the newest windows and the count of
// the others.
TEST_F(SettingsWindow, ThePreviewShowsTheEditedLayout) {
    testing::write_file(config, "[layout]\ndefault = \"columns\"\ncolumns = 3\n"
                                "outer_gap = 4\ninner_gap = 8\n");
    editing = run_settings();
    const auto window = first_line(xdotool({"search", "--sync", "--name", "^pallwick Settings$"}));
    xdotool({"windowfocus", "--sync", window});
    WindowWatch watch(static_cast<xcb_window_t>(std::stoul(window)));
    const auto& slot = mac::settings::preview_slots.front();
    const int width = static_cast<int>(slot.width);
    const int height = static_cast<int>(slot.height + mac::settings::preview::note_band);
    const fs::path shots = fs::path(PALLWICK_BUILD_DIR) / "settings-window";
    fs::create_directories(shots);

    const struct {
        const char* name;
        std::optional<Point> layout;
        Layout shown;
        std::size_t windows;
        std::optional<Point> thumbnail; // clicked, else the count is typed
    } cases[] = {
        {"columns", std::nullopt, Layout::columns, 3, std::nullopt},
        {"scrolling", scrolling_segment, Layout::scrolling, 5, std::nullopt},
        {"bsp", bsp_segment, Layout::bsp, 4, fourth_thumbnail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layout) click(window, *c.layout);
        if (c.thumbnail) {
            click(window, *c.thumbnail);
        } else {
            fill(window, windows_field, std::to_string(c.windows));
            key("Return");
        }
        const mac::settings::preview::PreviewSpec spec{.outer_gap = 4,
                                                       .inner_gap = 8,
                                                       .windows = c.windows,
                                                       .layout = {.layout = c.shown, .columns = 3}};
        // The drawing on the window's own background.
        testing::PaintedBitmap wanted(width, height);
        const uint32_t background = watch.pixel({large_preview.x, large_preview.y + height - 1});
        wanted.painter->fill({0, 0, double(width), double(height)}, 0, platform::Rgba(background));
        mac::settings::preview::Preview drawing({}, false, slot.width, slot.height);
        drawing.set(spec);
        drawing.draw(*wanted.painter);
        std::vector<uint32_t> expected;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                expected.push_back(wanted.pixel(x, y) & 0xffffff);

        const auto placed = mac::settings::preview::layout_drawing(spec, slot.width, height);

        std::vector<uint32_t> shown;
        std::string fault;
        const bool same = watch.until([&](WindowWatch& w) {
            shown = w.pixels(large_preview, width, height);
            fault = compare_drawing(shown, expected, placed, width);
            return fault.empty();
        });
        if (!same) {
            (void)platform::write_png(wanted.bitmap, shots / fmt::format("{}-wanted.png", c.name));
            write_picture(shots / fmt::format("{}-shown.png", c.name), shown, width, height);
        }
        EXPECT_TRUE(same) << fault << "; both pictures are in " << shots;
    }
    EXPECT_TRUE(still_running());
}

TEST_F(SettingsWindow, ABrokenConfigurationShowsAnAlertAndExits1) {
    testing::write_file(config, "[general]\nno_such_key = 1\n");
    process::Options options;
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    options.err = process::Stream::from(pipe_fds[1]);
    options.out = process::Stream::null();
    auto child = process::spawn(built("programs/pallwick").string(), {"settings"}, options);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(child);
    const auto alert = first_line(xdotool({"search", "--sync", "--name", "^pallwick Settings$"}));
    ASSERT_FALSE(alert.empty());
    xdotool({"windowfocus", "--sync", alert});
    xdotool({"key", "Return"});
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 1);
    std::string err(4096, '\0');
    err.resize(std::max<ssize_t>(::read(pipe_fds[0], err.data(), err.size()), 0));
    ::close(pipe_fds[0]);
    EXPECT_TRUE(err.starts_with("Fix ")) << err;
}

TEST_F(SettingsWindow, NoDisplayIsAClearMessage) {
    const auto run = run_captured(program, {"settings"}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "pallwick settings can't open a window: no display is set (DISPLAY is empty)\n");
}

} // namespace
} // namespace pallwick
