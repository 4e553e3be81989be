// The quick switcher as a user meets it: `pallwick switcher` on a dummy-driver X server with
// three test-client windows, keys through XTest (xdotool). Every wait is on an X event (the
// panel mapped or unmapped, the focus moving, the client's windows moved) or on the render
// folder's file events.
#include "platform/painter.hpp"
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::xdotool;

class Switcher : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("PALLWICK_RENDER_DIR", renders.string());
        fs::create_directories(renders);
        // One application entry, whose icon is in an icon theme of our own.
        env.set("XDG_DATA_HOME", (dir.path() / "home/share").string());
        // The system's folders stay after ours: pictures are told apart by its MIME database.
        env.set("XDG_DATA_DIRS", share.string() + ":/usr/share");
        testing::write_crimson_entry(share);

        auto opened = testing::XTestClient::start(
            {"--report", "--title", "Alpha", "--geometry", "300x200+10+10", "--window", "--title",
             "Beta", "--geometry", "300x200+40+40", "--window", "--title", "Gamma", "--geometry",
             "300x200+70+70"},
            3);
        ASSERT_TRUE(opened) << opened.error();
        client.emplace(std::move(*opened));
        start();
        // Three windows opened apart are all moved by tiling.
        ASSERT_TRUE(client->all_moved()) << "the window manager did not take the windows";
    }
    // Opens the switcher and waits until it is shown, drawn and holds the keyboard.
    std::optional<xcb_window_t> open(testing::PanelWatch& watch, testing::FolderWatch& files,
                                     const std::string& first_dump) {
        if (pallwick({"switcher"}).code != 0) return {};
        const auto panel = watch.mapped();
        if (!panel || !files.written(first_dump) || !watch.focused(*panel)) return {};
        return panel;
    }

    fs::path share = dir.path() / "share";
    fs::path renders = dir.path() / "renders";
    std::optional<testing::XTestClient> client;
};

TEST_F(Switcher, TypingBetThenReturnFocusesBetaAndEveryDrawingIsDumped) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    const auto panel = open(watch, files, "switcher-000.png");
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";

    ASSERT_EQ(xdotool({"type", "bet"}), 0);
    // One drawing per key, numbered in turn.
    for (const char* name : {"switcher-001.png", "switcher-002.png", "switcher-003.png"})
        ASSERT_TRUE(files.written(name)) << name;
    EXPECT_NE(testing::read_file(renders / "switcher-000.png"),
              testing::read_file(renders / "switcher-003.png"));

    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(watch.unmapped(*panel)) << "Return leaves the panel open";
    EXPECT_TRUE(watch.focused(client->windows.at(1))) << "Beta is not focused";
}

TEST_F(Switcher, AnEntrysThemeIconIsDrawnOnceItIsFoundWithNoKeyPressed) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    ASSERT_TRUE(open(watch, files, "switcher-000.png")) << "no switcher panel took the keyboard";
    // The icon is found off the panel's thread, whose notice alone draws the panel again.
    const auto red_pixels = [](const fs::path& png) {
        const auto image = platform::Image::from_file(png);
        if (!image) return 0L;
        return static_cast<long>(std::ranges::count((*image)->pixels(), 0xffff0000u));
    };
    bool shown = false;
    for (int n = 0; n < 40 && !shown; ++n) {
        const auto name = fmt::format("switcher-{:03}.png", n);
        ASSERT_TRUE(files.written(name)) << "no red icon in any drawing up to " << name;
        shown = red_pixels(renders / name) >= 28 * 28;
    }
    EXPECT_TRUE(shown);
}

// An entry's file rewritten to name another icon, through a rename as most editors save and
// then in place as others do: the switcher shows the new one when it opens again, without the
// window manager restarting.
TEST_F(Switcher, AnEditedEntrysNewIconShowsAtTheNextOpening) {
    const fs::path entry = share / "applications/plum.desktop";
    const auto write_entry = [&](const std::string& icon) {
        testing::write_file(entry.string() + ".new",
                            "[Desktop Entry]\nType=Application\nName=Plum\nExec=/bin/true\n"
                            "Icon=" +
                                icon + "\n");
        fs::rename(entry.string() + ".new", entry);
    };
    for (const auto& [icon, fill] :
         {std::pair{"pallwick-green", "#00ff00"}, {"pallwick-blue", "#0000ff"}})
        testing::write_file(
            share / "icons/hicolor/scalable/apps" / (std::string(icon) + ".svg"),
            fmt::format("<svg xmlns='http://www.w3.org/2000/svg' width='48' "
                        "height='48'><rect width='48' height='48' fill='{}'/></svg>",
                        fill));
    // Listed from the start: the catalogue scans again only now and then.
    ASSERT_TRUE(stop());
    write_entry("pallwick-green");
    start();

    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    int drawn = 0;
    // Opens the switcher, lists Plum alone and waits for a drawing with its icon in `colour`;
    // drawings are numbered on from one opening to the next.
    const auto plum_shows = [&](uint32_t colour) {
        const auto panel = open(watch, files, fmt::format("switcher-{:03}.png", drawn));
        if (!panel || xdotool({"type", "plum"}) != 0) return std::optional<xcb_window_t>();
        while (drawn < 60) {
            const auto name = fmt::format("switcher-{:03}.png", ++drawn);
            if (!files.written(name)) break;
            const auto image = platform::Image::from_file(renders / name);
            if (image && std::ranges::count((*image)->pixels(), colour) >= 28 * 28) return panel;
        }
        return std::optional<xcb_window_t>();
    };
    const auto closed = [&](xcb_window_t panel) {
        return xdotool({"key", "Escape"}) == 0 && watch.unmapped(panel);
    };
    const auto panel = plum_shows(0xff00ff00u);
    ASSERT_TRUE(panel) << "Plum never showed its first icon";
    ASSERT_TRUE(closed(*panel));

    write_entry("pallwick-blue");
    const auto again = plum_shows(0xff0000ffu);
    ASSERT_TRUE(again) << "Plum kept its old icon";
    ASSERT_TRUE(closed(*again));

    testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=Plum\nExec=/bin/true\n"
                               "Icon=pallwick-green\n");
    EXPECT_TRUE(plum_shows(0xff00ff00u)) << "Plum kept its icon after an edit in place";
}

// The panel sits above ordinary windows: xeyes, started while it shows and tiled across it,
// goes beneath it, and the panel keeps the keyboard.
TEST_F(Switcher, StaysAboveAWindowMappedWhileItShows) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    const auto panel = open(watch, files, "switcher-000.png");
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";
    auto eyes = testing::Spawned::start({"xeyes"});
    ASSERT_TRUE(eyes) << eyes.error();
    ASSERT_TRUE(watch.over(*panel, "XEyes")) << "xeyes was not tiled across the panel";
    EXPECT_TRUE(watch.on_top(*panel)) << ::testing::PrintToString(watch.above(*panel, true));
    EXPECT_TRUE(watch.focused(*panel));
}

TEST_F(Switcher, LosingTheFocusClosesThePanelAndItOpensAgain) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    const auto panel = open(watch, files, "switcher-000.png");
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";

    ASSERT_EQ(xdotool({"windowfocus", std::to_string(client->windows.at(0))}), 0);
    EXPECT_TRUE(watch.unmapped(*panel)) << "the panel stayed after losing the focus";

    // The same panel comes back and takes the keyboard again.
    const auto again = open(watch, files, "switcher-001.png");
    ASSERT_TRUE(again) << "the switcher did not open a second time";
    EXPECT_EQ(*again, *panel);
}

// Esc gives the keyboard back to the window the panel opened over; the panel opened again at
// once keeps it. A layout change moves the windows only after every request made before it has
// been carried out, so a give-back still pending at the reopening has landed by then.
TEST_F(Switcher, OpenedAgainRightAfterEscItKeepsTheKeyboard) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    const auto panel = open(watch, files, "switcher-000.png");
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(xdotool({"key", "Escape", "ctrl+space"}), 0);
        ASSERT_TRUE(watch.unmapped(*panel)) << "Esc left the panel open";
        ASSERT_EQ(watch.mapped(), panel) << "ctrl+space did not open the panel again";
        ASSERT_TRUE(watch.focused(*panel));
        ASSERT_EQ(pallwick({"layout", round % 2 == 0 ? "rows" : "columns"}).code, 0);
        ASSERT_TRUE(client->all_moved());
        ASSERT_TRUE(watch.focused(*panel)) << "a window took the keyboard from the panel";
    }
}

TEST_F(Switcher, CommandKRecordsAShortcutAndReturnSavesIt) {
    testing::PanelWatch watch;
    testing::FolderWatch files(renders);
    const auto panel = open(watch, files, "switcher-000.png");
    ASSERT_TRUE(panel) << "no switcher panel took the keyboard";

    // Command is the Super key. Command+K starts recording for the chosen application, the
    // next combination is what it records, and Return saves it to the configuration file.
    testing::FolderWatch config(dir.path());
    ASSERT_EQ(xdotool({"type", "bet"}), 0);
    ASSERT_EQ(xdotool({"key", "super+k", "ctrl+alt+j", "Return"}), 0);
    ASSERT_TRUE(config.written("pallwick.toml")) << "no shortcut was saved";
    const std::string saved = testing::read_file(dir.path() / "pallwick.toml");
    EXPECT_NE(saved.find("\"ctrl+alt+j\" = \"app app-"), std::string::npos) << saved;
    // Saving keeps the panel and the keyboard; Return without a recording would switch to Beta.
    EXPECT_TRUE(watch.focused(*panel));
}

} // namespace
} // namespace pallwick
