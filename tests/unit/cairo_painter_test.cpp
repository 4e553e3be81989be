// The cairo painter's own rules: images from pixels and files (bad files included), bundle
// icons with their fallback, font metrics, bitmap sizes and PNG writing.
#include "core/config.hpp"
#include "platform/cairo_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pallwick;
using namespace pallwick::platform;
namespace pt = pallwick::testing;
namespace fs = std::filesystem;

namespace {

// Writes the least bundle an icon lookup can read: a property list with one key, and the icon file
// if bytes are given. With empty `png_bytes` the list names an icon that isn't there, so a caller
// can place the file itself or leave it missing. Key and file name go into the XML unescaped and
// must hold no markup characters.
void write_bundle(const fs::path& bundle, const std::string& icon_key, const std::string& file,
                  const std::string& png_bytes) {
    fs::create_directories(bundle / "Contents" / "Resources");
    pt::write_file(bundle / "Contents" / "Info.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + icon_key +
                       "</key><string>" + file + "</string></dict></plist>");
    if (!png_bytes.empty()) pt::write_file(bundle / "Contents" / "Resources" / file, png_bytes);
}

// Takes the PNG through a temporary file because `write_png` writes to a path. At scale 1 the
// pixel size is the size asked for, so the result of (24, 20) is 24 by 20 pixels.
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
    // The list says `app` while the file written next is `app.png`, so this icon is found only if
    // the lookup adds the extension. `Named.app` uses the other key and gives the full file name.
    write_bundle(dir.path() / "Good.app", "CFBundleIconFile", "app", "");
    pt::write_file(dir.path() / "Good.app" / "Contents" / "Resources" / "app.png", good);
    write_bundle(dir.path() / "Named.app", "CFBundleIconName", "named.png", good);
    write_bundle(dir.path() / "Broken.app", "CFBundleIconFile", "app.png", "\x89PNG broken");
    write_bundle(dir.path() / "Escape.app", "CFBundleIconFile", "../../Good.app/x", "");

    // Sides of 24 and 20 differ from each other and from the generic icon's 32, so neither a
    // swapped side nor a fallback could pass here.
    EXPECT_EQ(file_icon(dir.path() / "Good.app")->width(), 24);
    EXPECT_EQ(file_icon(dir.path() / "Named.app")->height(), 20);
    // A picture that doesn't decode, a name that climbs out of `Resources` and a bundle that
    // doesn't exist all end in the generic icon, not in an error.
    for (const char* name : {"Broken.app", "Escape.app", "Missing.app"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file_icon(dir.path() / name), generic_icon());
    }
    EXPECT_EQ(generic_icon()->pixels().size(), 32u * 32u);
}

TEST(CairoPainter, CapHeightAndAscenderFromTheFont) {
    // Stops the test if the font is missing: the numbers below are this font's own and would mean
    // nothing for a substitute. The next line shows that the case of a family name doesn't matter.
    ASSERT_TRUE(text::family_installed("JetBrains Mono"));
    EXPECT_TRUE(text::family_installed("jetbrains mono"));
    EXPECT_FALSE(text::family_installed("No Such Face Anywhere"));
    EXPECT_FALSE(text::family_installed(""));
    // The bar's font in the file `pallwick init` writes is one this system has.
    EXPECT_TRUE(text::family_installed(config::Config::default_config().bar.font));

    auto bitmap = make_bitmap(10, 10, 1);
    ASSERT_TRUE(bitmap);
    // The painter gets a bare pointer to the bitmap's context. The bitmap is declared first and so
    // outlives the painter.
    CairoPainter painter(bitmap->context.get());
    const FontSpec font{"JetBrains Mono", 20, Weight::regular};
    // The metrics scale with the font size: at size 20 the capitals come to 20 * 730 / 1000 =
    // 14.6, the value expected below.
    const auto metrics = painter.metrics(font);
    // JetBrains Mono's capitals stand 730 units of 1000 high.
    EXPECT_NEAR(metrics.cap_height, 14.6, 0.2);
    EXPECT_GT(metrics.ascender, metrics.cap_height);
    EXPECT_LT(metrics.ascender, 25);
    // A monospaced face: ten characters are ten times one.
    EXPECT_NEAR(painter.measure("MMMMMMMMMM", font).w, 10 * painter.measure("i", font).w, 0.01);
    EXPECT_GT(painter.measure("ab", {"JetBrains Mono", 20, Weight::bold}).w, 0);
}

TEST(CairoPainter, BitmapSizes) {
    struct Case {
        double width, height, scale;
        int64_t pixel_width, pixel_height;
    };
    // Pixel sizes are the given sizes times the scale, rounded: 1280 * 2 = 2560 and 26 * 8 = 208
    // are exact, while 100.25 * 2 = 200.5 becomes 201. Cutting off the fraction would give 200.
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
    // NaN needs its own place here because a check such as `width <= 0` is false for it. 1e30 is
    // positive and finite but far beyond what a 64-bit pixel count can hold.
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
    // The folder `absent` isn't made beforehand, and `write_png` is expected to report that, not
    // to create it.
    const auto path = dir.path() / "absent" / "x.png";
    const auto written = write_png(*bitmap, path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "couldn't write " + path.string() + ": No such file or directory");
    // Replacing an existing file works.
    pt::write_file(dir.path() / "x.png", std::string(100000, 'z'));
    // The file already there holds 100000 bytes of filler, so a write that left the old start in
    // place would fail the check below.
    ASSERT_TRUE(write_png(*bitmap, dir.path() / "x.png"));
    // A PNG file starts with the byte 0x89 and then the letters, hence the three characters from
    // index 1.
    EXPECT_EQ(pt::read_file(dir.path() / "x.png").substr(1, 3), "PNG");
}

TEST(Image, FromWindowPixelsPremultipliedAndChecked) {
    // Opaque red, half-transparent white, clear: as `_NET_WM_ICON` carries them.
    const std::vector<uint32_t> pixels{0xFFFF0000, 0x80FFFFFF, 0x00123456, 0xFF00FF00};
    // Each colour channel is multiplied by alpha / 255: white at alpha 0x80 gives 255 * 128 / 255
    // = 128, so 0x80808080. Alpha 0 wipes the colour, which turns 0x00123456 into 0, and opaque
    // pixels stay as they are.
    const auto image = Image::from_argb(2, 2, pixels);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 2);
    EXPECT_EQ((*image)->pixels(), (std::vector<uint32_t>{0xFFFF0000, 0x80808080, 0, 0xFF00FF00}));
    // In order: three pixels for a 2 by 2 image that needs four, a zero side, a negative side, and
    // a width that claims far more pixels than the four given.
    for (const auto& [w, h, count] : {std::tuple{2, 2, 3}, std::tuple{0, 2, 4},
                                      std::tuple{-1, 1, 4}, std::tuple{100000, 1, 4}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " from " << count);
        EXPECT_FALSE(Image::from_argb(w, h, std::span(pixels).first(std::size_t(count))));
    }
}

TEST(Image, FromFilesOfEveryKindGoodAndBad) {
    pt::TempDir dir("images");
    pt::write_file(dir.path() / "icon.png", png_of_size(24, 20));
    pt::write_file(dir.path() / "icon.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='30'>"
                   "<rect width='10' height='30' fill='red'/></svg>");
    // A PNG header claiming 100000 x 100000 pixels, and nothing after it.
    std::string huge = png_of_size(1, 1).substr(0, 24);
    // In a PNG the width and height are big-endian 32-bit numbers at bytes 16 and 20, and
    // 0x000186a0 is 100000. The length 8 is passed because the text starts with a zero byte, where
    // a plain C string would end.
    huge.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));
    pt::write_file(dir.path() / "huge.png", huge);
    pt::write_file(dir.path() / "text.png", "not a picture");
    pt::write_file(dir.path() / "broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect");
    // Nine MiB without a PNG signature: the error expected below is about the size, so the size
    // has to be checked before the content.
    pt::write_file(dir.path() / "big.png", std::string(9 << 20, 'x'));
    pt::write_file(dir.path() / "locked.png", png_of_size(2, 2));
    ASSERT_EQ(::chmod((dir.path() / "locked.png").c_str(), 0), 0);
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);

    const auto png = Image::from_file(dir.path() / "icon.png");
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ((*png)->width(), 24);
    EXPECT_EQ((*png)->height(), 20);
    const auto svg = Image::from_file(dir.path() / "icon.svg");
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_EQ((*svg)->width(), 10);
    EXPECT_EQ((*svg)->height(), 30);
    // Pixels are stored row by row, so row 5, column 5 of a picture 10 wide is index 55.
    EXPECT_EQ((*svg)->pixels().at(5 * 10 + 5), 0xFFFF0000u);
    // With a size of 48 the 10 by 30 drawing comes out 48 wide. Fitting it by height alone would
    // give 16.
    const auto square = Image::from_file(dir.path() / "icon.svg", 48);
    ASSERT_TRUE(square);
    EXPECT_EQ((*square)->width(), 48);

    struct Case {
        fs::path path;
        std::string says;
    };
    // Mode 0 doesn't stop root, so for root the locked file's expected text is left empty and the
    // loop passes over that case.
    const bool root = ::geteuid() == 0; // root reads any file
    const Case bad[] = {
        {dir.path() / "huge.png", "not an icon-sized PNG"},
        {dir.path() / "text.png", "neither a PNG nor an SVG file"},
        {dir.path() / "broken.svg", "broken.svg: "},
        {dir.path() / "big.png", "too large for an icon"},
        {dir.path() / "fifo.png", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.path() / "absent.png", "No such file or directory"},
        {dir.path(), "not a regular file"},
        {dir.path() / "locked.png", root ? "" : "Permission denied"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.path);
        if (c.says.empty()) continue;
        const auto image = Image::from_file(c.path);
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find(c.says), std::string::npos) << image.error();
        // Whatever the reason, the message has to name the file by its last path component.
        EXPECT_NE(image.error().find(c.path.filename().string()), std::string::npos);
    }
}
