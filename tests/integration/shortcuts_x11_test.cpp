// The key-binding reference panel as a user meets it: `pallwick shortcuts` with 100 bindings on
// a dummy-driver X server, keys and clicks through XTest (xdotool). Every wait is on an X event
// of the panel's window or on the render folder's file events.
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::xdotool;

class ShortcutsPanel : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("PALLWICK_RENDER_DIR", renders.string());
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
        start();
    }

    fs::path renders = dir.path() / "renders";
};

TEST_F(ShortcutsPanel, AClickTurnsThePageAndEscClosesItAndFreesTheKey) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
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

// The panel sits above ordinary windows: a program started while it shows, given the
// keyboard and tiled across it, goes beneath it.
TEST_F(ShortcutsPanel, StaysAboveAWindowMappedWhileItShows) {
    testing::PanelWatch watch;
    ASSERT_EQ(pallwick({"shortcuts"}).code, 0);
    const auto panel = watch.mapped();
    ASSERT_TRUE(panel) << "no panel appeared";
    auto calculator = testing::Spawned::start({"xcalc"});
    ASSERT_TRUE(calculator) << calculator.error();
    ASSERT_TRUE(watch.over(*panel, "XCalc")) << "xcalc was not tiled across the panel";
    EXPECT_TRUE(watch.on_top(*panel)) << ::testing::PrintToString(watch.above(*panel, true));
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(watch.unmapped(*panel));
}

// A client that owns a selection, as a compositing manager owns _NET_WM_CM_S0.
class SelectionOwner {
  public:
    explicit SelectionOwner(std::string_view name) : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data()),
                                  nullptr),
            &free);
        if (atom) xcb_set_selection_owner(c_, window, atom->atom, XCB_CURRENT_TIME);
        // Held before the panel asks.
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~SelectionOwner() { xcb_disconnect(c_); }
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

  private:
    xcb_connection_t* c_;
};

// Rounded corners show what lies beneath only through a compositing manager; without one
// they would show black, so the panel is square.
TEST_F(ShortcutsPanel, CornersAreRoundOnlyUnderACompositor) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "a compositor runs" : "no compositor");
        std::optional<SelectionOwner> compositor;
        if (composited) compositor.emplace("_NET_WM_CM_S0");
        testing::PanelWatch watch;
        ASSERT_EQ(pallwick({"shortcuts"}).code, 0);
        const auto panel = watch.mapped();
        ASSERT_TRUE(panel) << "no panel appeared";
        const auto frame = testing::x_frame(*panel);
        ASSERT_TRUE(frame);
        // The outline's colour halfway along the top edge, and at the corner.
        EXPECT_TRUE(watch.until([&] {
            const auto edge = watch.pixel(*panel, frame->w / 2, 0);
            const auto corner = watch.pixel(*panel, 0, 0);
            if (!edge || !corner || *edge == 0) return false;
            return composited ? *corner >> 24 == 0 : *corner == *edge;
        })) << std::hex
            << watch.pixel(*panel, 0, 0).value_or(0) << " at the corner, "
            << watch.pixel(*panel, frame->w / 2, 0).value_or(0) << " along the edge";
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
        EXPECT_TRUE(watch.unmapped(*panel));
    }
}

TEST_F(ShortcutsPanel, AHeldBindingShowsThePanelUntilItsModifierGoesUp) {
    testing::PanelWatch watch;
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
