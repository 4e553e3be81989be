// The drawing layer's real painting, headless: a reference panel page against a reference
// image, text that must stay on one line, fonts and icons that fall back, and PNG dumps. Fonts
// are pinned by the test's own fontconfig file so every machine renders alike.
#include "app/draw/draw.hpp"
#include "app/switcher/shortcuts.hpp"
#include "generated/test_settings.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using mac::draw::Op;

// These two paths must stay above environment_set: globals in one source file are initialised from
// top to bottom, and its initialiser reads both.
const fs::path fixtures = fs::path(PALLWICK_SOURCE_DIR) / "tests" / "fixtures" / "render";
// The process id keeps test processes that run at the same time from mixing their numbered dumps.
const fs::path renders = fs::temp_directory_path() / fmt::format("pallwick-renders-{}", getpid());

// Before anything in this process reads fonts or the render folder.
const bool environment_set = [] {
    setenv("FONTCONFIG_FILE", (fixtures / "fonts.conf").c_str(), 1);
    setenv("PALLWICK_RENDER_DIR", renders.c_str(), 1);
    return true;
}();

// A painted picture, as the checks read it.
struct Surface {
    platform::Bitmap bitmap;

    int width() const { return static_cast<int>(bitmap.pixel_width); }
    int height() const { return static_cast<int>(bitmap.pixel_height); }
    uint32_t pixel(int x, int y) { return platform::pixel(bitmap, x, y); }
    std::optional<std::vector<uint8_t>> png() { return platform::encode_png(bitmap); }
    // Empty when the picture cannot be read, which written() relies on while a file may still be
    // incomplete.
    static std::optional<Surface> read_png(const fs::path& path) {
        auto bitmap = testing::read_png(path);
        if (!bitmap) return std::nullopt;
        return Surface{std::move(*bitmap)};
    }
};

// Starts from a fresh bitmap for each call, so pixels that no operation touches stay 0 and the
// checks can tell paint from bare ground. Without a font name the system font is used.
Surface painted(int w, int h, const std::vector<Op>& list,
                const std::optional<std::string>& font = std::nullopt) {
    testing::PaintedBitmap image(w, h);
    mac::draw::paint(*image.painter, list, font);
    // The painter draws into the bitmap, so it has to be gone before the bitmap is moved out.
    image.painter.reset();
    return Surface{std::move(image.bitmap)};
}

// Builds the page from a fixed set of bindings and a fixed 1440 by 900 screen. Any change to these
// changes the picture and calls for a new reference image.
Surface reference_page() {
    config::Config config;
    for (const auto& [key, text] : {std::pair{"alt+h", "focus left"},
                                    {"alt+l", "focus right"},
                                    {"alt+shift+h", "move left"},
                                    {"alt+r", "retile"},
                                    {"alt+/", "shortcuts"},
                                    {"cmd+shift+k", "switcher"}})
        config.bindings.push_back({Hotkey::from_str(key).value(), Command::from_str(text).value()});
    // Index 3 is alt+r. Passing it as the one taken hotkey puts that state into the reference
    // picture too.
    const Hotkey taken = config.bindings[3].hotkey;
    const auto g = mac::shortcuts::geometry({0, 0, 1440, 900}, config.bindings.size());
    const auto rows = mac::shortcuts::rows(config, std::span(&taken, 1));
    const auto font = mac::shortcuts::font_name(config.bar);
    const auto ops =
        mac::shortcuts::layout({g, 0, rows, mac::shortcuts::colors(config.bar), font, std::nullopt},
                               mac::draw::text_measure());
    return painted(static_cast<int>(g.w), static_cast<int>(g.h), ops, font);
}

TEST(DrawRender, AReferencePageLooksAsItDid) {
    Surface page = reference_page();
    // The sample points below are fixed coordinates and mean something only at this size, so a
    // different size stops the test here.
    ASSERT_EQ(page.width(), 448);
    ASSERT_EQ(page.height(), 266);
    const auto colors = mac::shortcuts::colors(config::Config{}.bar);
    EXPECT_EQ(page.pixel(0, 0), 0u) << "the rounded corner stays clear";
    // The configured colours carry no alpha, so full opacity is added before comparing. Column 224
    // is half of 448, well clear of the rounded corners.
    EXPECT_EQ(page.pixel(224, 6), 0xff000000 | colors.background);
    EXPECT_EQ(page.pixel(224, 0), 0xff000000 | colors.border);
    EXPECT_EQ(page.pixel(26, 97), 0xff000000 | colors.pill) << "the first key's pill";

    const fs::path reference = fixtures / "shortcuts-page.png";
    // With this variable set, the run replaces the reference in the source tree and then compares
    // the page with what it has just written. The new picture has to be looked at by eye.
    if (std::getenv("PALLWICK_WRITE_REFERENCE")) {
        const auto bytes = page.png().value();
        std::ofstream(reference, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    auto expected = Surface::read_png(reference);
    ASSERT_TRUE(expected) << reference;
    ASSERT_EQ(expected->width(), page.width());
    ASSERT_EQ(expected->height(), page.height());
    // Anti-aliasing may move by a shade; text that moved or changed differs by far more.
    int differing = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const uint32_t a = page.pixel(x, y), b = expected->pixel(x, y);
            // Goes through the four channels, alpha included. The break makes a pixel count once
            // however many of them differ.
            for (const int shift : {0, 8, 16, 24})
                if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 24) {
                    ++differing;
                    break;
                }
        }
    // For 448 by 266 that is 119168 / 200, rounded down to 595, so at most 594 pixels may differ.
    EXPECT_LT(differing, page.width() * page.height() / 200) << "more than 0.5% of pixels";
}

// Whether anything was painted in the rows [top, bottom) and columns [left, right).
bool inked(Surface& s, int left, int top, int right, int bottom) {
    // Any nonzero value counts, even a nearly transparent edge pixel, so a faint spill outside a
    // rectangle is noticed.
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (s.pixel(x, y) != 0) return true;
    return false;
}

TEST(DrawRender, AnyTextDrawsOnOneLineWithinItsRectangle) {
    // Far wider than any rectangle used here, so it must be cut at the right edge and not wrapped
    // to a second line.
    const std::string long_text(100000, 'W');
    // Markup, control characters, bytes that are not UTF-8 (the last one cut off in mid-character)
    // and the Unicode line separator: each could break the line, be dropped or make the text
    // layout refuse the string.
    const std::vector<std::string> texts{
        "<b>bold</b> &amp; <span foreground='red'>x</span>",
        "tab\tnew\nline\rreturn\x07 bell\x1b[31m",
        "bad \xff\xfe utf8 \xc3",
        "line\xe2\x80\xa8separator",
        long_text,
    };
    auto& measure = mac::draw::text_measure();
    // The height of a single plain letter serves as the measure of one line, so no font metric is
    // written into the test.
    const auto one_line = measure.measure(mac::draw::text_run("x", {}, {}, 0, 13, {})).h;
    for (const std::string& text : texts) {
        const auto run = mac::draw::text_run(text, {}, {}, 0xffffff, 13, {});
        EXPECT_EQ(measure.measure(run).h, one_line) << text.substr(0, 40);
        // The text's rectangle starts at 10, 20 and is 200 by 40, so it ends at column 210 and row
        // 60. Some ink must fall inside, and the strips above, below and to the right must stay
        // bare.
        Surface s = painted(400, 80, {{Op::Text{text, 13, {}, 10, 20, 200, 40, 0xffffff, {}}}});
        EXPECT_TRUE(inked(s, 10, 20, 210, 60)) << text.substr(0, 40);
        EXPECT_FALSE(inked(s, 0, 0, 400, 20)) << text.substr(0, 40);
        EXPECT_FALSE(inked(s, 0, 60, 400, 80)) << text.substr(0, 40);
        EXPECT_FALSE(inked(s, 210, 0, 400, 80)) << text.substr(0, 40);
    }
    // Markup is shown as the characters it is made of.
    const auto tagged = measure.measure(mac::draw::text_run("<b>x</b>", {}, {}, 0, 13, {}));
    const auto bare = measure.measure(mac::draw::text_run("x", {}, {}, 0, 13, {}));
    // Eight characters against one. Had the tags been taken as markup, both would be a single
    // letter of about the same width.
    EXPECT_GT(tagged.w, bare.w * 4);
}

TEST(DrawRender, AMissingFontDrawsAsTheSystemFont) {
    const std::vector<Op> list{{Op::Text{"Fallback 123", 13, {}, 0, 0, 200, 20, 0xffffff, {}}}};
    Surface missing = painted(200, 20, list, "No Such Font 42");
    Surface system = painted(200, 20, list);
    // The control: if the font name were ignored, the missing font would equal the system font for
    // the wrong reason. This picture must therefore differ.
    Surface mono = painted(200, 20, list, std::string(mac::draw::monospaced_family));
    // These run opposite ways: one differing pixel is enough to clear same and, in the other
    // comparison, to set other.
    bool same = true, other = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x) {
            same = same && missing.pixel(x, y) == system.pixel(x, y);
            other = other || mono.pixel(x, y) != system.pixel(x, y);
        }
    EXPECT_TRUE(same);
    EXPECT_TRUE(other) << "an installed font is really used";
}

TEST(DrawRender, IconsComeFromTheBundleElseAGenericGlyph) {
    testing::TempDir dir("draw-icons");
    const fs::path bundle = dir.path() / "Red.app";
    fs::create_directories(bundle / "Contents" / "Resources");
    // The icon is named without an extension, so red.png has to be found from red alone.
    std::ofstream(bundle / "Contents" / "Info.plist") << R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>CFBundleIconFile</key><string>red</string></dict></plist>)";
    // One flat colour, so scaling 4 by 4 up to 32 by 32 still leaves pure red in the middle.
    Surface red = painted(4, 4, {{Op::Fill{0, 0, 4, 4, 0, 0xff0000}}});
    const auto bytes = red.png().value();
    std::ofstream(bundle / "Contents" / "Resources" / "red.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    // Painted just once, so the bundle's icon has to be there on the first pass, with no glyph
    // standing in for it.
    Surface icon = painted(32, 32, {{Op::Icon{bundle.string(), 0, 0, 32, 32}}});
    EXPECT_EQ(icon.pixel(16, 16), 0xffff0000u);
    // One path does not exist; the other is a real folder that has no icon of its own.
    for (const std::string& path : {(dir.path() / "missing.app").string(), std::string("/")}) {
        Surface generic = painted(32, 32, {{Op::Icon{path, 0, 0, 32, 32}}});
        EXPECT_TRUE(inked(generic, 0, 0, 32, 32)) << path;
        EXPECT_NE(generic.pixel(16, 16), 0xffff0000u);
    }
}

// Waits until the render thread has written `path`, or gives up after a generous limit.
bool written(const fs::path& path) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        std::error_code ec;
        // On an error file_size returns the largest possible value, so the size alone would pass
        // for a missing file; the error code has to be checked as well. Decoding the picture then
        // rules out one that is half written.
        if (fs::file_size(path, ec) > 0 && !ec) {
            if (Surface::read_png(path)) return true;
        }
        std::this_thread::yield();
    }
    return false;
}

TEST(DrawRender, DumpsAreNumberedAcrossCanvasesAndAFailureWarnsEachTime) {
    // The numbers run on through the whole process, so the names below hold only while no earlier
    // test in it has dumped a canvas.
    ASSERT_TRUE(environment_set);
    fs::create_directories(renders);
    auto first = mac::draw::Canvas::create([](const mac::draw::MouseInput&) {});
    auto second = mac::draw::Canvas::create([](const mac::draw::MouseInput&) {});
    first->set_bounds({0, 0, 40, 30});
    first->set({{Op::Fill{0, 0, 40, 30, 0, 0x00ff00}}});
    first->dump("switcher");
    first->dump("switcher");
    // A different canvas and a different name, yet it gets 002 after the first canvas's 000 and
    // 001: the count is shared.
    second->dump("shortcuts");
    for (const char* name : {"switcher-000.png", "switcher-001.png", "shortcuts-002.png"})
        ASSERT_TRUE(written(renders / name)) << name;
    auto image = Surface::read_png(renders / "switcher-001.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 30);
    EXPECT_EQ(image->pixel(20, 15), 0xff00ff00u);

    // A folder where the file should go cannot be replaced: one warning for each dump.
    testing::LogCapture log("pallwick_app::mac::draw");
    // Both folders must be in place before the dumps that will be numbered 003 and 004, or those
    // files would simply be written.
    fs::create_directory(renders / "shortcuts-003.png");
    fs::create_directory(renders / "shortcuts-004.png");
    second->dump("shortcuts");
    second->dump("shortcuts");
    // The warnings come from another thread, so they are waited for. The exact count is checked
    // afterwards, once at least two have arrived or time has run out.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.lines().size() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Looks for each warning anywhere in the log, so their order does not matter.
    for (const int n : {3, 4})
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
            return line.starts_with(
                fmt::format("warning couldn't write {}",
                            (renders / fmt::format("shortcuts-{:03}.png", n)).string()));
        })) << n;
    fs::remove_all(renders);
}

TEST(DrawRenderDeathTest, WithoutARenderFolderNothingIsWritten) {
    // This style runs the test program anew for the child, so dumps made earlier in this process
    // cannot have fixed the folder already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's own start-up sets the render folder again, which is why it is unset inside the
    // statement. The exit code carries the result back: 0 when no picture appeared in the working
    // folder.
    EXPECT_EXIT(
        {
            // A fresh process: the folder is read at its first dump.
            unsetenv("PALLWICK_RENDER_DIR");
            const fs::path here = fs::current_path();
            auto canvas = mac::draw::Canvas::create([](const mac::draw::MouseInput&) {});
            canvas->dump("switcher");
            std::exit(fs::exists(here / "switcher-000.png") ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace pallwick
