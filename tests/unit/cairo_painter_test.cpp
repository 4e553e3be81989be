// The cairo painter's own rules: bundle icons with their fallback, font metrics, bitmap
// sizes and PNG writing.
#include "platform/cairo_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace pallwick;
using namespace pallwick::platform;
namespace pt = pallwick::testing;
namespace fs = std::filesystem;

namespace {

void write_bundle(const fs::path& bundle, const std::string& icon_key, const std::string& file,
                  const std::string& png_bytes) {
    fs::create_directories(bundle / "Contents" / "Resources");
    pt::write_file(bundle / "Contents" / "Info.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + icon_key +
                       "</key><string>" + file + "</string></dict></plist>");
    if (!png_bytes.empty()) pt::write_file(bundle / "Contents" / "Resources" / file, png_bytes);
}

std::string png_of_size(int width, int height) {
    auto bitmap = make_bitmap(width, height, 1);
    EXPECT_TRUE(bitmap);
    pt::TempDir dir("png");
    EXPECT_TRUE(write_png(*bitmap, dir.path() / "x.png"));
    return pt::read_file(dir.path() / "x.png");
}

} // namespace

TEST(CairoPainter, BundleIconsFallBackToTheGenericOne) {
    pt::TempDir dir("icons");
    const auto good = png_of_size(24, 20);
    write_bundle(dir.path() / "Good.app", "CFBundleIconFile", "app", "");
    pt::write_file(dir.path() / "Good.app" / "Contents" / "Resources" / "app.png", good);
    write_bundle(dir.path() / "Named.app", "CFBundleIconName", "named.png", good);
    write_bundle(dir.path() / "Broken.app", "CFBundleIconFile", "app.png", "\x89PNG broken");
    write_bundle(dir.path() / "Escape.app", "CFBundleIconFile", "../../Good.app/x", "");

    EXPECT_EQ(bundle_icon(dir.path() / "Good.app")->width, 24);
    EXPECT_EQ(bundle_icon(dir.path() / "Named.app")->height, 20);
    for (const char* name : {"Broken.app", "Escape.app", "Missing.app"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bundle_icon(dir.path() / name), generic_icon());
    }
    EXPECT_EQ(generic_icon()->pixels.size(), 32u * 32u);
}

TEST(CairoPainter, CapHeightAndAscenderFromTheFont) {
    ASSERT_TRUE(font_installed("JetBrains Mono"));
    EXPECT_TRUE(font_installed("jetbrains mono"));
    EXPECT_FALSE(font_installed("No Such Face Anywhere"));
    EXPECT_FALSE(font_installed(""));

    auto bitmap = make_bitmap(10, 10, 1);
    ASSERT_TRUE(bitmap);
    CairoPainter painter(bitmap->context.get());
    const FontSpec font{"JetBrains Mono", 20, false};
    const auto metrics = painter.metrics(font);
    // JetBrains Mono's capitals stand 730 units of 1000 high.
    EXPECT_NEAR(metrics.cap_height, 14.6, 0.2);
    EXPECT_GT(metrics.ascender, metrics.cap_height);
    EXPECT_LT(metrics.ascender, 25);
    // A monospaced face: ten characters are ten times one.
    EXPECT_NEAR(painter.measure("MMMMMMMMMM", font), 10 * painter.measure("i", font), 0.01);
    EXPECT_GT(painter.measure("ab", {"JetBrains Mono", 20, true}), 0);
}

TEST(CairoPainter, BitmapSizes) {
    struct Case {
        double width, height, scale;
        int64_t pixel_width, pixel_height;
    };
    const Case cases[] = {
        {1280, 30, 2, 2560, 60},
        {100.25, 1, 2, 201, 2}, // halves away from zero
        {60, 26, 8, 480, 208},
    };
    for (const auto& c : cases) {
        auto bitmap = make_bitmap(c.width, c.height, c.scale);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->pixel_width, c.pixel_width);
        EXPECT_EQ(bitmap->pixel_height, c.pixel_height);
    }
    for (const double bad : {std::nan(""), 0.0, -5.0, 1e30}) {
        SCOPED_TRACE(bad);
        const auto bitmap = make_bitmap(bad, 10, 1);
        ASSERT_FALSE(bitmap);
        EXPECT_EQ(bitmap.error(), "couldn't make a bitmap");
    }
}

TEST(CairoPainter, WritingIntoAMissingFolderSaysWhy) {
    pt::TempDir dir("png");
    auto bitmap = make_bitmap(10, 10, 1);
    ASSERT_TRUE(bitmap);
    const auto path = dir.path() / "absent" / "x.png";
    const auto written = write_png(*bitmap, path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "couldn't write " + path.string() + ": No such file or directory");
    // Replacing an existing file works.
    pt::write_file(dir.path() / "x.png", std::string(100000, 'z'));
    ASSERT_TRUE(write_png(*bitmap, dir.path() / "x.png"));
    EXPECT_EQ(pt::read_file(dir.path() / "x.png").substr(1, 3), "PNG");
}
