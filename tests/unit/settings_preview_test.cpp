/*
 * Tests the small drawings of a display and its tiles, first as numbers and then as pixels. A spec
 * goes through layout_drawing, which fits the display into the view and scales the tiles and gaps,
 * and Preview paints the result once it has been given a spec. The pixel tests take their sample
 * points from the same layout_drawing call, so they check the painting and rely on the geometry
 * test for the positions.
 */
#include "app/settings/preview.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <array>
#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
namespace pv = pallwick::mac::settings::preview;

namespace {

// A 1920 by 1080 display without gaps, so that each test changes just the fields it is about.
pv::PreviewSpec spec_of(std::size_t windows, Layout layout = Layout::columns) {
    return {.area = {0, 0, 1920, 1080},
            .outer_gap = 0,
            .inner_gap = 0,
            .windows = windows,
            .layout = {.layout = layout,
                       .columns = 3,
                       .min_columns = 1,
                       .align = Align::left,
                       .rows_from = RowsFrom::left},
            .selected = false};
}

// A painted preview's pixels as red, green, blue and alpha, not premultiplied.
struct Pixels {
    // Held by reference, so the painted bitmap has to outlive this wrapper.
    pt::PaintedBitmap& painted;
    std::array<uint32_t, 4> pixel(int x, int y) {
        // Alpha is the top byte and blue the lowest: 0xff102030 comes out as red 0x10, green 0x20,
        // blue 0x30 and alpha 0xff.
        const uint32_t p = painted.pixel(x, y);
        return {p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff, p >> 24};
    }
};

} // namespace

TEST(SettingsPreview, Geometry) {
    struct Case {
        const char* name;
        pv::PreviewSpec spec;
        double width;
        double height;
        pv::Box display;
        double display_radius;
        double label_size;
        std::size_t tiles;
        std::size_t labelled;
        std::size_t off_screen;
    };
    // Six windows in two visible columns: two tiles are drawn and the other four are only counted
    // as off screen.
    auto scrolling = spec_of(6, Layout::scrolling);
    scrolling.layout.columns = 2;
    auto narrow = spec_of(8, Layout::columns);
    narrow.layout.columns = 8;
    auto gapped = spec_of(1);
    gapped.outer_gap = 100;
    // A thumbnail's display is 64 points high, so keeping the 16:9 shape makes it about 113.8
    // wide.
    const double thumb_w = 1920 * 64.0 / 1080;
    // The display keeps its shape and is centred in the view less 16 points at the bottom. In 400
    // by 232 the height decides: 216 high gives 384 wide, leaving 8 on each side. In 200 by 416
    // the width decides: 112.5 high, and (400 - 112.5) / 2 puts it at 143.75.
    const Case cases[] = {
        {"large", spec_of(3), 400, 232, {8, 0, 384, 216}, 8, 12, 3, 3, 0},
        {"thumbnail", spec_of(3), 124, 80, {(124 - thumb_w) / 2, 0, thumb_w, 64}, 5, 9, 3, 3, 0},
        {"no windows", spec_of(0), 400, 232, {8, 0, 384, 216}, 8, 12, 0, 0, 0},
        {"scrolled out", scrolling, 400, 232, {8, 0, 384, 216}, 8, 12, 2, 2, 4},
        // Eight columns of a 113-point display are 14 points wide: too small for a number.
        {"tiles too small for a number",
         narrow,
         124,
         80,
         {(124 - thumb_w) / 2, 0, thumb_w, 64},
         5,
         9,
         8,
         0,
         0},
        {"tall view", gapped, 200, 416, {0, 143.75, 200, 112.5}, 5, 9, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = pv::layout_drawing(c.spec, c.width, c.height);
        EXPECT_NEAR(d.display.x, c.display.x, 1e-9);
        EXPECT_NEAR(d.display.y, c.display.y, 1e-9);
        EXPECT_NEAR(d.display.w, c.display.w, 1e-9);
        EXPECT_NEAR(d.display.h, c.display.h, 1e-9);
        EXPECT_EQ(d.display_radius, c.display_radius);
        EXPECT_EQ(d.label_size, c.label_size);
        EXPECT_EQ(d.tiles.size(), c.tiles);
        EXPECT_EQ(std::ranges::count(d.tiles, true, &pv::DrawnTile::labelled),
                  static_cast<std::ptrdiff_t>(c.labelled));
        EXPECT_EQ(d.off_screen, c.off_screen);
        // Tiles must lie within the display's sides; the small tolerance is for rounding when they
        // are scaled.
        for (const auto& tile : d.tiles) {
            EXPECT_GE(tile.box.x, d.display.x - 1e-9);
            EXPECT_LE(tile.box.x + tile.box.w, d.display.x + d.display.w + 1e-9);
        }
    }
    // The outer gap is scaled with the display: 100 points of 1920 in 200.
    const auto gap = pv::layout_drawing(gapped, 200, 416);
    ASSERT_EQ(gap.tiles.size(), 1u);
    EXPECT_NEAR(gap.tiles[0].box.x, 100 * 200.0 / 1920, 1e-9);
    // The note sits 9 points below the display, centred on the view.
    const auto note = pv::layout_drawing(scrolling, 400, 232);
    EXPECT_EQ(note.note_x, 200);
    EXPECT_EQ(note.note_y, 225);
}

TEST(SettingsPreview, RedrawsOnlyForAChangedSpecAndClicksOnlyWhenClickable) {
    std::vector<int> tags;
    const auto target = [&](int tag, const pv::Preview&) { tags.push_back(tag); };
    pv::Preview thumbnail(target, true, 124, 64);
    int redraws = 0;
    thumbnail.on_redraw([&] { ++redraws; });
    // The constructor takes the display's height, 64, and the view adds the 16 points for the
    // note.
    EXPECT_EQ(thumbnail.view_height(), 80);

    auto spec = spec_of(2);
    // Setting an equal spec again must not ask for another redraw, so two calls count as one. A
    // change of the selected flag alone does count.
    thumbnail.set(spec);
    thumbnail.set(spec);
    EXPECT_EQ(redraws, 1);
    spec.selected = true;
    thumbnail.set(spec);
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(thumbnail.spec(), spec);

    thumbnail.click();
    // The second constructor argument is what makes a preview clickable. This one is not, so its
    // click adds no tag.
    pv::Preview large(target, false, 400, 216);
    large.click();
    EXPECT_EQ(tags, std::vector<int>{pv::click_tag});
    EXPECT_EQ(pv::click_tag, 13);
}

TEST(SettingsPreview, DrawsEveryLayoutWithItsTilesInPlace) {
    pt::TempDir dir("preview");
    for (const auto layout : {Layout::bsp, Layout::columns, Layout::rows, Layout::tall,
                              Layout::grid, Layout::scrolling}) {
        SCOPED_TRACE(std::string(to_str(layout)));
        auto spec = spec_of(4, layout);
        // The display is drawn at 384 of 1920, a fifth of its size, so these gaps come to 4
        // points.
        spec.outer_gap = 20;
        spec.inner_gap = 20;
        spec.selected = true;
        pv::Preview preview({}, false, 400, 216);
        preview.set(spec);
        pt::PaintedBitmap painted(400, 232);
        preview.draw(*painted.painter);
        ASSERT_TRUE(platform::write_png(painted.bitmap,
                                        dir.path() / (std::string(to_str(layout)) + ".png")));
        Pixels image{painted};

        const auto d = pv::layout_drawing(spec, 400, 232);
        ASSERT_FALSE(d.tiles.empty());
        for (const auto& tile : d.tiles) {
            // A quarter in from the corner: clear of the rounded corner and of the number.
            const auto px = image.pixel(static_cast<int>(tile.box.x + tile.box.w / 4),
                                        static_cast<int>(tile.box.y + tile.box.h / 4));
            EXPECT_LT(px[0], 40) << "tile " << tile.number;
            EXPECT_GT(px[2], 200) << "tile " << tile.number;
            // The first tile is opaque and the others let the background through, though they
            // share the same blue.
            if (tile.number == 1)
                EXPECT_EQ(px[3], 255);
            else
                EXPECT_LT(px[3], 200) << "tile " << tile.number;
        }
        // The accent border on the display's left edge, nothing outside the display.
        EXPECT_GT(image.pixel(9, 108)[2], 200);
        // The display starts at x 8, so 9 is on its border and 3 is outside. The scaled outer gap
        // keeps tiles away until about 12, so the blue at 9 can't come from a tile.
        EXPECT_EQ(image.pixel(3, 108)[3], 0);
        // The first tile's number in white at its centre.
        const auto& first = d.tiles.front();
        // Which pixels a digit covers depends on the font, so a patch of 9 by 11 around the centre
        // is searched for a single white one.
        bool white = false;
        for (int dx = -4; dx <= 4 && !white; ++dx)
            for (int dy = -5; dy <= 5 && !white; ++dy) {
                const auto px = image.pixel(static_cast<int>(first.box.x + first.box.w / 2) + dx,
                                            static_cast<int>(first.box.y + first.box.h / 2) + dy);
                white = px[0] > 200 && px[1] > 200 && px[2] > 200;
            }
        EXPECT_TRUE(white);
    }
}

TEST(SettingsPreview, NothingIsDrawnBeforeTheFirstSpec) {
    pv::Preview preview({}, true, 124, 64);
    pt::PaintedBitmap painted(124, 80);
    preview.draw(*painted.painter);
    Pixels image{painted};
    // The centre, a corner and a point in the note strip below the 64-point display must all stay
    // fully transparent.
    for (const auto& [x, y] : {std::pair{62, 32}, std::pair{1, 1}, std::pair{120, 70}})
        EXPECT_EQ(image.pixel(x, y)[3], 0);
}
