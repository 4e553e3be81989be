// The switcher painted into an image with real fonts, pinned by a fontconfig file of our own
// so that the machine's font set can't move a pixel.
#include "app/switcher/switcher_layout.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick {
namespace {

using mac::switcher_panel::Palette;

// Suite setup fixes the fonts, and paint() builds a fresh panel on each call, so no state passes
// from one palette to the next.
class SwitcherRender : public ::testing::Test {
  protected:
    // Runs once, before the suite's first test. It must come before text is measured or drawn,
    // since fontconfig reads FONTCONFIG_FILE when it first loads its configuration.
    static void SetUpTestSuite() {
        // Static, because the variable set below points into this directory and the font cache
        // lives there after this function has returned.
        static testing::TempDir fonts{"switcher-fonts"};
        const auto conf = fonts.path() / "fonts.conf";
        testing::write_file(conf,
                            fmt::format("<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                        "<dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                                        "<dir>/usr/share/fonts/truetype/jetbrains-mono</dir>\n"
                                        "<cachedir>{}</cachedir>\n</fontconfig>\n",
                                        (fonts.path() / "cache").string()));
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    }

    // The panel with ten applications, the third selected, painted W x H.
    static platform::Bitmap paint(const Palette& palette, double w, double h) {
        panel::Panel panel;
        std::vector<switcher::Entry> entries;
        for (int i = 0; i < 10; ++i)
            entries.push_back({.id = fmt::format("app-{:02}", i),
                               .app = {.name = fmt::format("Application {}", i)}});
        // Markup, an entity, a control byte and a byte that is not valid UTF-8: layout and
        // painting have to get through all of them.
        entries[2].windows.push_back({.title = "Notes <b>&amp;</b>\x01\xff", .id = 7});
        panel.set_entries(entries);
        panel.open(false, 0);
        // Two presses of Down move the selection from the first row to index 2, the row whose
        // colours the test samples.
        panel.key(panel::PanelKey{panel::PanelKey::Down{}});
        panel.key(panel::PanelKey{panel::PanelKey::Down{}});

        testing::PaintedBitmap image(w, h);
        const config::Switcher settings;
        const auto laid =
            mac::switcher_panel::layout_switcher_panel({.panel = panel,
                                                        .settings = settings,
                                                        .problem_keys = {},
                                                        .activation_label = "not assigned",
                                                        .palette = palette,
                                                        .width = w,
                                                        .height = h},
                                                       mac::draw::text_measure());
        mac::draw::paint(*image.painter, laid.list, std::nullopt);
        // The painter goes before the bitmap is moved out, so that nothing is left drawing into
        // it.
        image.painter.reset();
        return std::move(image.bitmap);
    }
};

TEST_F(SwitcherRender, BothPalettesPaintTheirColoursWhereTheLayoutPutsThem) {
    for (const Palette* palette :
         {&mac::switcher_panel::dark_palette, &mac::switcher_panel::light_palette}) {
        SCOPED_TRACE(fmt::format("{:06x}", palette->background));
        auto image = paint(*palette, 640, 600);
        // The samples below sit at fixed pixel positions, so one point has to be one pixel here.
        ASSERT_EQ(image.pixel_width, 640);
        ASSERT_EQ(image.pixel_height, 600);
        // Alpha is in the top 8 bits of a pixel and the colour in the lower 24, which is what the
        // palette values are compared with.
        const auto rgb = [&](int x, int y) { return platform::pixel(image, x, y) & 0xFFFFFF; };
        const auto alpha = [&](int x, int y) { return platform::pixel(image, x, y) >> 24; };
        EXPECT_EQ(alpha(0, 0), 0u) << "the rounded corner stays clear";
        EXPECT_EQ(rgb(320, 3), palette->background);
        EXPECT_EQ(rgb(320, 0), palette->line) << "the frame's one-point border";
        EXPECT_EQ(rgb(25, 110), palette->surface) << "the search field";
        // The selected (third) row: its fill and the accent mark at its left edge.
        EXPECT_EQ(rgb(600, 184 + 2 * 52 + 3), palette->selection);
        // Rows start at y = 184 and are 52 high, so the third begins at 184 + 104 = 288 and this
        // sample lies at 313, about halfway down.
        EXPECT_EQ(rgb(13, 184 + 2 * 52 + 25), palette->accent);
        EXPECT_EQ(rgb(600, 184 + 3), palette->background) << "an unselected row";
        EXPECT_EQ(rgb(320, 554), palette->line) << "the footer's rule";

        // Some text was drawn in the text colour on the title of the window card.
        bool inked = false;
        // Anything that is neither fill counts as ink, because smoothed glyph edges blend the text
        // colour with what lies behind.
        for (int x = 68; x < 300 && !inked; ++x)
            for (int y = 46; y < 64 && !inked; ++y)
                inked = rgb(x, y) != palette->surface && rgb(x, y) != palette->selection;
        EXPECT_TRUE(inked);

        const auto png = platform::encode_png(image);
        ASSERT_TRUE(png);
        EXPECT_GT(png->size(), 1000u);
    }
}

} // namespace
} // namespace pallwick
