/*
 * Checks the ways an icon is found: picked from a window's list of images, decoded from a file or
 * theme name, and named by an application's desktop entry. The first works on word lists built by
 * the two helpers, the others on files in temporary folders. One check also needs an installed
 * icon theme that holds mini.xterm.
 */
#include "app/services/apps.hpp"
#include "io/read.hpp"
#include "platform/icon_theme/icon_theme.hpp"
#include "platform/x11_icons.hpp"
#include "tests/support/temp_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace pallwick::platform {
namespace {

namespace fs = std::filesystem;

// Lays out one image as width, height and then the pixels, all of one colour so that any pixel
// tells which image it came from. The product is taken in size_t, as 32 bits could overflow.
std::vector<uint32_t> image(uint32_t w, uint32_t h, uint32_t colour) {
    std::vector<uint32_t> words{w, h};
    words.insert(words.end(), size_t(w) * h, colour);
    return words;
}
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WindowIcons, TheImageNearestTheSizeDrawn) {
    const auto three = image(16, 16, 1) + image(32, 32, 2) + image(64, 48, 3);
    struct Case {
        std::vector<uint32_t> words;
        int size;
        std::optional<uint32_t> colour; // of the image chosen; none: no icon
    };
    // Size 20 is 4 away from 16 and 12 from 32, so 16 wins; 24 is 8 away from both. An image that
    // claims more pixels than follow is dropped, while those read before it still count.
    const Case cases[] = {
        {three, 16, 1},
        {three, 20, 1},
        {three, 24, 2}, // a tie goes to the larger
        {three, 200, 3},
        {image(8, 8, 7), 64, 7},
        {image(16, 16, 1) + std::vector<uint32_t>{32, 32, 5}, 32, 1}, // the rest cut short
        {std::vector<uint32_t>{100000, 100000, 1}, 16, std::nullopt}, // claims far too much
        {std::vector<uint32_t>{0, 4}, 16, std::nullopt},
        {{}, 16, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto icon = x11::nearest_icon(c.words, c.size);
        // Must stop the test on a mismatch, since the lines below dereference both values.
        ASSERT_EQ(icon.has_value(), c.colour.has_value()) << c.size;
        if (!icon) continue;
        EXPECT_EQ(icon->pixels.size(), size_t(icon->width) * size_t(icon->height));
        EXPECT_EQ(icon->pixels.front(), *c.colour) << c.size;
    }
}

TEST(EntryIcons, FilesAndThemeNamesDecodeAtTheSizeDrawn) {
    testing::TempDir dir{"icons"};
    const auto svg = dir.path() / "red.svg";
    testing::write_file(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                             "<rect width='16' height='16' fill='#ff0000'/></svg>");
    const auto red = icon_theme::load(svg.string(), 8);
    ASSERT_TRUE(red);
    EXPECT_EQ(red->width, 8);
    // Scaled to 8 by 8 there are 64 pixels, each with alpha in the top byte: opaque red is
    // 0xFFFF0000.
    EXPECT_EQ(red->pixels, std::vector<uint32_t>(64, 0xFFFF0000));

    // Debian's xterm puts its icon in the hicolor theme.
    const auto themed = icon_theme::load("mini.xterm", 32);
    ASSERT_TRUE(themed);
    EXPECT_EQ(themed->width, 32);

    // Opening a FIFO for reading normally waits for a writer, so a loader that didn't guard
    // against it would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
    testing::write_file(dir.path() / "huge.png", "x");
    // Grows the file to one byte over the limit without writing the contents.
    fs::resize_file(dir.path() / "huge.png", io::limit::icon + 1);
    testing::write_file(dir.path() / "words.png", "not a picture");
    for (const char* bad : {"fifo.png", "huge.png", "words.png", "missing.png"})
        EXPECT_FALSE(icon_theme::load((dir.path() / bad).string(), 16)) << bad;
    EXPECT_FALSE(icon_theme::load("no-such-icon-anywhere", 16));
}

TEST(EntryIcons, AnApplicationsEntryGivesItsIcon) {
    testing::TempDir dir{"entry-icons"};
    testing::EnvGuard env;
    env.set("XDG_DATA_HOME", (dir.path() / "home").string());
    env.set("XDG_DATA_DIRS", (dir.path() / "share").string());
    const auto apps = dir.path() / "share/applications";
    fs::create_directories(apps);
    testing::write_file(apps / "tool.desktop",
                        "[Desktop Entry]\nType=Application\nName=Tool\nExec=/bin/true\n"
                        "Icon=utilities-terminal\n");
    EXPECT_EQ(mac::apps::entry_icon((apps / "tool.desktop").string()), "utilities-terminal");
    // The entry says /bin/true, which on many systems is reached through a link. Looking it up by
    // its resolved path shows that links don't stand in the way of a match.
    EXPECT_EQ(mac::apps::entry_icon(fs::canonical("/bin/true").string()), "utilities-terminal");
    EXPECT_EQ(mac::apps::entry_icon("/usr/bin/unknown-program"), "");
}

} // namespace
} // namespace pallwick::platform
