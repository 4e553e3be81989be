// The status item's look, its updates through a counting host, its menu tags and its glyph.
#include "app/bar/status.hpp"
#include "tests/support/bar/recording_painter.hpp"

#include <gtest/gtest.h>

using namespace pallwick;
using namespace pallwick::mac::bar;
using namespace pallwick::mac::bar::status;
using pallwick::bar::MenuEntry;

namespace {

// Kept outside the host because create() takes ownership of it; the test goes on reading the
// numbers here. It has to outlive the item, so tests declare it first.
struct Counts {
    int glyph = 0;
    int button = 0;
    int menu = 0;
    bool filled = false;
    std::string title;
    bool image_only = false;
    std::string tooltip;
};

// Counts each setter call and keeps the last values given, so a test can tell an update that was
// skipped from one that repeated the same value.
class CountingHost final : public Host {
  public:
    explicit CountingHost(Counts& counts) : counts_(counts) {}
    void set_glyph(bool filled) override {
        ++counts_.glyph;
        counts_.filled = filled;
    }
    void set_button(std::string_view title, bool image_only, std::string_view tooltip) override {
        ++counts_.button;
        // Copied into a string, as the view needn't outlive the call.
        counts_.title = title;
        counts_.image_only = image_only;
        counts_.tooltip = tooltip;
    }
    void set_menu(const std::vector<MenuEntry>&) override { ++counts_.menu; }
    bool shown() const override { return true; }

  private:
    Counts& counts_;
};

StateView state_on(std::string workspace) {
    StateView state;
    auto& monitor = state.monitors.emplace_back();
    monitor.workspaces.emplace_back().name = std::move(workspace);
    return state;
}

} // namespace

TEST(BarStatusLook, TooltipGlyphAndButton) {
    auto paused = state_on("main");
    paused.paused = true;
    // Copied from the paused state before the update is added, so the two cases differ in the
    // update alone.
    auto paused_update = paused;
    paused_update.update = "0.4.0";
    auto nameless_update = state_on("");
    nameless_update.update = "0.4.0";

    struct Case {
        const char* name;
        std::optional<StateView> state;
        std::string tooltip;
        bool filled;
        std::string button;
    };
    // The glyph is filled just while connected and not paused. An update's line takes the place of
    // the "(tiling paused)" wording, so in the fourth case the tooltip no longer tells of the
    // pause but the outlined glyph does.
    const Case cases[] = {
        {"not connected", std::nullopt, "pallwick 1.0 (not running)", false, ""},
        {"running", state_on("main"), "pallwick 1.0", true, "main"},
        {"paused", paused, "pallwick 1.0 (tiling paused)", false, "main"},
        {"paused with an update", paused_update, "pallwick 1.0\nUpdate 0.4.0 is ready to install",
         false, "main ↑"},
        {"update and no name", nameless_update, "pallwick 1.0\nUpdate 0.4.0 is ready to install",
         true, "↑"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = look(c.state, "1.0", std::nullopt);
        EXPECT_EQ(made.tooltip, c.tooltip);
        EXPECT_EQ(made.filled, c.filled);
        // The arrow is joined to the name by a space, and with no name it stands alone without a
        // leading one.
        EXPECT_EQ(button_title(made), c.button);
        EXPECT_EQ(made.entries, pallwick::bar::status_menu(c.state, "1.0", std::nullopt));
    }
}

// apply() compares each look with the one before it and calls the host for the parts that differ.
// The counts add up over the whole test, so each step's expected numbers include the earlier ones.
TEST(BarStatusItem, TouchesOnlyWhatChanged) {
    Counts counts;
    auto item = create(std::make_unique<CountingHost>(counts));
    auto state = state_on("main");
    apply(item, look(state, "1.0", std::nullopt));
    // The order is glyph, button, menu throughout. A first look has nothing to be compared with,
    // so all three are set.
    EXPECT_EQ((std::array{counts.glyph, counts.button, counts.menu}), (std::array{1, 1, 1}));
    EXPECT_TRUE(counts.filled);
    EXPECT_EQ(counts.title, "main");
    EXPECT_FALSE(counts.image_only);

    // An equal look, built anew, must cause no host call.
    apply(item, look(state, "1.0", std::nullopt));
    EXPECT_EQ((std::array{counts.glyph, counts.button, counts.menu}), (std::array{1, 1, 1}));

    // A new workspace name: the button only.
    state.monitors[0].workspaces[0].name = "web";
    apply(item, look(state, "1.0", std::nullopt));
    EXPECT_EQ((std::array{counts.glyph, counts.button, counts.menu}), (std::array{1, 2, 1}));

    // Paused: the glyph, the button (tooltip) and the menu's "Resume tiling".
    state.paused = true;
    apply(item, look(state, "1.0", std::nullopt));
    EXPECT_EQ((std::array{counts.glyph, counts.button, counts.menu}), (std::array{2, 3, 2}));
    EXPECT_FALSE(counts.filled);

    // Gone: the title empties, so the button shows the glyph alone.
    apply(item, look(std::nullopt, "1.0", std::nullopt));
    EXPECT_TRUE(counts.image_only);
    EXPECT_TRUE(icon_shown(item));
}

TEST(BarStatusItem, TagsNameTheMenusActionsInOrder) {
    Counts counts;
    auto item = create(std::make_unique<CountingHost>(counts));
    auto state = state_on("main");
    state.update = "0.4.0";
    apply(item, look(state, "1.0", std::nullopt));
    struct Case {
        int64_t tag;
        std::optional<Deed> deed;
    };
    // choose() goes by the menu last applied. The update item comes first and takes tag 0, which
    // puts Settings at 2; numbers on either side of 0 to 4 give no deed.
    const Case connected[] = {
        {-1, std::nullopt},
        {0, RunPallwick{"update"}},
        {1, SendCommands{{"shortcuts"}}},
        {2, RunPallwick{"settings"}},
        {3, SendCommands{{"toggle-pause"}}},
        {4, SendCommands{{"quit"}}},
        {5, std::nullopt},
    };
    for (const auto& c : connected) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(choose(item, c.tag), c.deed);
    }
    // Without the update item every tag moves down one, and Settings still runs.
    apply(item, look(std::nullopt, "1.0", std::nullopt));
    EXPECT_EQ(choose(item, 1), Deed{RunPallwick{"settings"}});
    // Without the update there are four actions, tags 0 to 3, so 4, which was Quit a moment ago,
    // is now past the end.
    EXPECT_EQ(choose(item, 4), std::nullopt);
}

TEST(BarStatusGlyph, TilesTurnedOverIntoTheBox) {
    // Both glyphs go into one list and are told apart by kind: the filled one gives three rounded
    // boxes, the outlined one three strokes.
    std::vector<mac::draw::Op> list;
    // The image is 18 units wide, so a box of 36 doubles it, and the box's corner is added after
    // scaling. For the tall tile x is 10 + 2 × 2 = 14, y is 20 + 3 × 2 = 26, and the size is 13 by
    // 24.
    glyph_ops(list, icon_image(true), {10, 20, 36, 36}, {});
    glyph_ops(list, icon_image(false), {0, 0, 18, 18}, {});
    pallwick::testing::RecordingPainter painter;
    mac::draw::paint(painter, list, std::nullopt);
    using Kind = pallwick::testing::Painted::Kind;
    const auto filled = painter.of(Kind::Rounded);
    const auto outlined = painter.of(Kind::Stroked);
    ASSERT_EQ(filled.size(), 3u);
    ASSERT_EQ(outlined.size(), 3u);
    // The tall tile (2, 3, 6.5, 12) at twice the size: its top is 18 - 15 = 3 below the top.
    EXPECT_EQ(filled[0].box, (platform::Box{14, 26, 13, 24}));
    // At 18 by 18 from the origin nothing is scaled or moved, so these are the image's own units,
    // measured from the top.
    EXPECT_EQ(outlined[2].box, (platform::Box{10.5, 3.5, 5, 4.25}));
}
