/*
 * Tests the switcher panel at two levels: the layout, which turns panel state into drawing
 * operations and hit regions, and the window object, which handles opening, input and launches.
 * Scene feeds the layout from a panel model with a fixed text measure, so positions can be checked
 * as numbers. Rig gives the window a recording panel, a clock that tests set by hand and a desktop
 * theme they can switch. Window tests pass in keys or clicks and read back the canvas, the
 * selection or the returned action. Some also start a real worker, and wait for its wake-ups
 * before draining its events.
 */
#include "app/switcher/switcher_layout.hpp"
#include "app/switcher/switcher_panel.hpp"
#include "tests/support/draw/fixed_measure.hpp"
#include "tests/support/temp_files.hpp"

#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick {
namespace {

using mac::draw::Op;
using mac::draw::R;
using mac::switcher_panel::layout_switcher_panel;
using mac::switcher_panel::LayoutInput;
using mac::switcher_panel::PanelLayout;
using std::chrono::seconds;
using testing::FixedMeasure;

switcher::Entry entry(std::string id, std::string name, std::size_t windows = 0) {
    switcher::Entry e{.id = std::move(id), .app = {.name = std::move(name)}};
    // Window ids count from 1, so an id is also the window's position in the strip. The cast is
    // needed because braces don't allow narrowing from size_t.
    for (std::size_t i = 0; i < windows; ++i)
        e.windows.push_back(
            {.title = fmt::format("w{}", i + 1), .id = static_cast<int64_t>(i + 1)});
    // The name is read back from e.app, as the parameter has been moved from by now.
    e.app.path = "/Applications/" + e.app.name + ".app";
    return e;
}

// Entries "app-00" .. named "App 0" ..; the search keeps id order for an empty query.
std::vector<switcher::Entry> entries(std::size_t n, std::size_t windows = 0) {
    std::vector<switcher::Entry> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(entry(fmt::format("app-{:02}", i), fmt::format("App {}", i), windows));
    return out;
}

// A finished layout with lookups for the tests. The pointers from texts and text lead into
// layout.list, so they die with this object or when another layout is assigned to it.
struct Laid {
    PanelLayout layout;
    std::vector<const Op::Text*> texts() const {
        std::vector<const Op::Text*> out;
        for (const auto& op : layout.list)
            if (const auto* t = std::get_if<Op::Text>(&op.value)) out.push_back(t);
        return out;
    }
    // Compares the whole string and gives the first match or null, so the tests can use it to ask
    // whether a text was drawn at all.
    const Op::Text* text(std::string_view s) const {
        for (const auto* t : texts())
            if (t->text == s) return t;
        return nullptr;
    }
    // The hit regions of one kind, in order.
    template <class H> std::vector<std::pair<R, H>> hits() const {
        std::vector<std::pair<R, H>> out;
        for (const auto& [r, hit] : layout.hits)
            if (const auto* h = std::get_if<H>(&hit.value)) out.emplace_back(r, *h);
        return out;
    }
};

// The panel keeps its state between calls of lay, while each call computes a fresh layout. A test
// can therefore move the selection or change the width and lay out again.
struct Scene {
    panel::Panel panel;
    config::Switcher settings;
    std::vector<Hotkey> problems;
    double width = 640;
    double height = 600;

    Laid lay() {
        FixedMeasure measure;
        return {layout_switcher_panel(LayoutInput{.panel = panel,
                                                  .settings = settings,
                                                  .problem_keys = problems,
                                                  .activation_label = "⌥Space",
                                                  .palette = mac::switcher_panel::dark_palette,
                                                  .width = width,
                                                  .height = height},
                                      measure)};
    }
};

TEST(SwitcherLayout, SevenRowsAt600AndTheEighthScrollsByOne) {
    Scene s;
    s.panel.set_entries(entries(10));
    s.panel.open(false, 0);
    auto laid = s.lay();
    auto rows = laid.hits<panel::Hit::App>();
    ASSERT_EQ(rows.size(), 7u);
    // Rows are 50 high and 52 apart. The seventh ends at 184 + 6 * 52 + 50 = 546, while an eighth
    // would end at 598 and run into the footer, which starts at 555.
    EXPECT_EQ(rows.front().first, (R{12, 184, 616, 50}));
    EXPECT_EQ(rows.front().second.id, "app-00");
    ASSERT_TRUE(laid.text("APPLICATIONS · 10"));
    EXPECT_EQ(laid.text("APPLICATIONS · 10")->y, 162);

    // Seven steps lead from app-00 to app-07, the first row out of view. The list then scrolls
    // just far enough to show it at the bottom.
    for (int i = 0; i < 7; ++i)
        s.panel.key(panel::PanelKey{panel::PanelKey::Down{}});
    ASSERT_EQ(s.panel.selection().app, "app-07");
    laid = s.lay();
    rows = laid.hits<panel::Hit::App>();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front().second.id, "app-01");
    EXPECT_EQ(rows.back().second.id, "app-07");
    EXPECT_EQ(rows.back().first.y, 184 + 6 * 52);
    // The selection's bar and accent mark sit on the last row.
    const Op selected{
        Op::Fill{12, 184 + 6 * 52, 616, 50, 9, mac::switcher_panel::dark_palette.selection}};
    EXPECT_NE(std::ranges::find(laid.layout.list, selected), laid.layout.list.end());
}

TEST(SwitcherLayout, WindowCardsFollowTheSelectedWindow) {
    struct Case {
        double width;
        int64_t selected; // window id, 1-based position
        std::vector<int64_t> shown;
        std::string counter;
        // Comes last so that it can be left out by the cases with five windows.
        std::size_t windows = 5;
    };
    // The strip keeps the selected window in the middle while there are cards on both sides: 3 of
    // 5 shows 2, 3 and 4, but 5 shows 3, 4 and 5. At a width of 450 three cards are 130 wide each
    // and still fit. At 428 they would be under 123, so two of 189 are shown, with window 3 as the
    // second.
    const std::vector<Case> cases{
        {640, 3, {2, 3, 4}, "3 of 5"},
        {640, 5, {3, 4, 5}, "5 of 5"},
        {640, 1, {1, 2, 3}, "1 of 5"},
        {450, 3, {2, 3, 4}, "3 of 5"},
        {428, 3, {2, 3}, "3 of 5"},
        {428, 5, {4, 5}, "5 of 5"},
        // Windows that all fit are all shown, whichever is selected.
        {640, 3, {1, 2, 3}, "3 of 3", 3},
        {428, 2, {1, 2}, "2 of 2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} wide, window {}", c.width, c.selected));
        Scene s;
        s.width = c.width;
        // The ß becomes two letters in upper case, so the header is found only if the mapping may
        // lengthen the text.
        s.panel.set_entries({entry("app-a", "Straße", c.windows)});
        s.panel.open(false, 0);
        // The wheel is turned until the wanted window is selected, so a case must name an existing
        // window or this loop doesn't end.
        while (s.panel.selection().window != c.selected)
            s.panel.wheel(false);
        const auto laid = s.lay();
        std::vector<int64_t> shown;
        for (const auto& [r, w] : laid.hits<panel::Hit::Window>())
            shown.push_back(w.id);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(laid.text(c.counter));
        EXPECT_TRUE(laid.text("STRASSE")); // the header, fully upper-cased
        const auto cards = laid.hits<panel::Hit::Window>();
        // The cards share what is left after a margin of 20 on each side and gaps of 10: at 640
        // with three cards, (640 - 40 - 20) / 3, or about 193.3.
        const double card = (c.width - 40 - 10 * double(cards.size() - 1)) / double(cards.size());
        EXPECT_EQ(cards.front().first, (R{20, 36, card, 56}));
    }
}

TEST(SwitcherLayout, ShortcutPillsMarkProblemKeysAndNeverInAccent) {
    const Hotkey taken{keys::cmd, 0x20};    // cmd+space
    const Hotkey free_key{keys::alt, 0x42}; // alt+b
    Scene s;
    auto list = entries(2);
    list[0].shortcut = taken;
    list[1].shortcut = free_key;
    // Only this key is a problem, and it belongs to the first row, which is selected on opening.
    // That tests the mark and the colour together.
    s.problems = {taken};
    s.panel.set_entries(list);
    s.panel.open(false, 0);
    const auto laid = s.lay();
    const auto& palette = mac::switcher_panel::dark_palette;
    const auto* problem = laid.text(taken.label() + " !");
    const auto* fine = laid.text(free_key.label());
    ASSERT_TRUE(problem && fine);
    EXPECT_EQ(problem->color, palette.dim); // selected row, but its key has a problem
    EXPECT_EQ(problem->align, mac::draw::Align::centre);
    EXPECT_EQ(fine->color, palette.dim); // row not selected
    // The pill is as wide as the label at 11.5 plus 16, the name column stops 10 before it.
    const double pill = problem->w; // the label fills its pill
    EXPECT_EQ(problem->x, 640 - 26 - pill);
    const auto* name = laid.text("App 0");
    ASSERT_TRUE(name);
    // The name starts at 70 and takes what remains after the right margin of 26, the pill and the
    // gap of 10, so a wider label shortens the name.
    EXPECT_EQ(name->w, 640 - 26 - pill - 10 - 70);

    // With the second row selected, its pill does turn to the accent colour, as its key has no
    // problem.
    s.panel.key(panel::PanelKey{panel::PanelKey::Down{}});
    EXPECT_EQ(s.lay().text(free_key.label())->color, palette.accent);
}

TEST(SwitcherLayout, NarrowFooterDropsTheHintButKeepsTheStatus) {
    Scene s;
    s.panel.set_entries(entries(1));
    s.panel.open(false, 0);
    EXPECT_TRUE(s.lay().text(mac::switcher_panel::key_hint)); // 640 wide: room for it

    s.width = 300;
    auto laid = s.lay();
    EXPECT_FALSE(laid.text(mac::switcher_panel::key_hint));
    // Buttons from the right: Settings, Remove (disabled: no shortcut), Assign shortcut.
    const auto* settings = laid.text("Settings");
    const auto* remove = laid.text("Remove");
    const auto* assign = laid.text("Assign shortcut");
    ASSERT_TRUE(settings && remove && assign);
    // The rightmost button ends 20 before the edge: 300 - 20 = 280.
    EXPECT_EQ(settings->x + settings->w, 280);
    // A disabled button is still drawn, in the colour of the lines, but gets no hit region, so a
    // click on it finds nothing.
    EXPECT_EQ(remove->color, mac::switcher_panel::dark_palette.line);
    EXPECT_EQ(laid.hits<panel::Hit::RemoveShortcut>().size(), 0u);
    ASSERT_EQ(laid.hits<panel::Hit::Settings>().size(), 1u);
    // The region is 6 wider than the label on each side and fills the footer's height, from 555
    // down to 600.
    EXPECT_EQ(laid.hits<panel::Hit::Settings>()[0].first,
              (R{settings->x - 6, 555, settings->w + 12, 45}));

    // Copied before laid is assigned again, because assign points into the old drawing list.
    const double assign_x = assign->x;
    s.panel.set_status("Couldn't open App 0: no such application");
    laid = s.lay();
    const auto* status = laid.text("Couldn't open App 0: no such application");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->color, mac::switcher_panel::dark_palette.accent);
    // The status runs from the left margin of 20 to 16 before the leftmost button. The lower bound
    // of 0 covers a footer whose buttons leave no room.
    EXPECT_EQ(status->w, std::max(0.0, assign_x - 16 - 20));
}

TEST(SwitcherLayout, SettingsPageCardsSayWhatAClickSets) {
    Scene s;
    s.settings = {.enabled = true,
                  .theme = config::SwitcherTheme::dark,
                  .monitor = config::SwitcherMonitor::cursor};
    // The first argument opens the settings page at once. No entries have been set yet, which is
    // why the panel says that it is still looking for applications.
    s.panel.open(true, 0);
    const auto laid = s.lay();
    const auto options = laid.hits<panel::Hit::Option>();
    ASSERT_EQ(options.size(), 3u);
    // Three cards share the width without two margins of 20 and two gaps of 8, so each is 584 / 3,
    // about 194.7, wide.
    const double c = (640 - 56) / 3.0;
    EXPECT_EQ(options[1].first, (R{20 + c + 8, 70, c, 48}));
    EXPECT_EQ(options[0].second.field, "enabled");
    // A card carries the value that a click would set and not the current one: enabled is true, so
    // it offers false, the pointer's display leads to focused, and dark leads to system.
    EXPECT_EQ(options[0].second.value, "false");
    EXPECT_EQ(options[1].second.value, "focused");
    EXPECT_EQ(options[2].second.value, "system");
    EXPECT_TRUE(laid.text("Display with the pointer") && laid.text("Dark"));
    EXPECT_TRUE(laid.text("⌥Space   Change"));
    EXPECT_TRUE(laid.text("Back"));
    EXPECT_EQ(laid.text("Search apps or windows")->y, 178);
    EXPECT_TRUE(laid.text("Looking for applications…"));
}

// --- the panel window ---

class FakePanel final : public mac::draw::Panel {
  public:
    // Every frame is kept together with the main display's height that came with it, so a test can
    // check both.
    void set_frame(R frame, double main_height) override { frames.push_back({frame, main_height}); }
    void set_level(int l) override { level = l; }
    // The panel owns the canvas, and content lends a plain pointer to it that is good until the
    // next set_content.
    void set_content(std::unique_ptr<mac::draw::Canvas> c) override { canvas = std::move(c); }
    mac::draw::Canvas* content() override { return canvas.get(); }
    // Shows the panel without giving it the keyboard. Keeping shown and key apart lets a test take
    // away the key while the panel stays visible.
    void order_front_regardless() override { shown = true; }
    void make_key_and_order_front() override { shown = key = true; }
    void order_out() override { shown = key = false; }
    bool visible() const override { return shown; }
    bool is_key() const override { return key; }
    // The callback is kept and not called here, so a test decides when the key is lost.
    void on_resign_key(std::function<void()> f) override { resigned = std::move(f); }

    std::vector<std::pair<R, double>> frames;
    int level = 0;
    std::unique_ptr<mac::draw::Canvas> canvas;
    bool shown = false;
    bool key = false;
    std::function<void()> resigned;
};

// The hooks capture this and the address of measure, so a Rig has to stay where it was built and
// can't be copied or moved. The window is declared last: the members its hooks use exist before it
// and are destroyed after it.
struct Rig {
    // Null until the window asks for a panel. The window owns the panel; this pointer only looks
    // at it.
    FakePanel* panel = nullptr;
    // Posted input waits here and is not delivered, so a test can pass it on late, twice or after
    // closing.
    std::deque<mac::switcher_panel::SwitcherInput> posted;
    FixedMeasure measure;
    // Stands still unless a test moves it, so the launch time limit can be tested without waiting.
    mac::switcher_panel::LaunchClock::time_point now{};
    bool dark = true; // what the desktop says
    mac::switcher_panel::SwitcherWindow window{mac::switcher_panel::Hooks{
        .new_panel = [this](R) -> std::expected<std::unique_ptr<mac::draw::Panel>, std::string> {
            auto made = std::make_unique<FakePanel>();
            // Taken before the return hands the ownership over.
            panel = made.get();
            return made;
        },
        .post = [this](mac::switcher_panel::SwitcherInput in) { posted.push_back(std::move(in)); },
        .system_dark = [this] { return dark; },
        .now = [this] { return now; },
        .measure = &measure,
    }};
};

TEST(SwitcherWindow, PlacesThePanelCentredInTheWorkArea) {
    struct Case {
        Rect work;
        // Counted from the bottom of the main display, whereas the work area counts from the top.
        // In the first case the panel's top is 25 + (900 - 600) / 2 = 175 and its bottom 775,
        // which leaves 900 - 775 = 125.
        R bottom_left;
    };
    // The panel wants 640 by 600 and shrinks to leave 16 on each side: 460 gives 428, and a height
    // of 301 gives 269. A work area smaller than the margins still gives a panel of 1 by 1. Halves
    // round upwards, so -1441 + 400.5 becomes -1040, also on a display left of the main one.
    const std::vector<Case> cases{
        {{0, 25, 1440, 900}, {400, 125, 640, 600}},
        {{0, 25, 460, 900}, {16, 125, 428, 600}},
        {{0, 0, 20, 10}, {10, 894, 1, 1}},
        {{-1441, 0, 1441, 301}, {-1040, 615, 640, 269}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{},{} {}x{}", c.work.x, c.work.y, c.work.w, c.work.h));
        Rig rig;
        rig.window.open_switcher_panel(c.work, 900, false, std::nullopt);
        ASSERT_TRUE(rig.panel);
        EXPECT_EQ(rig.panel->frames.back(), std::make_pair(c.bottom_left, 900.0));
        EXPECT_EQ(rig.panel->level, 25);
        EXPECT_TRUE(rig.panel->key);
        // The window's own frame starts at 0,0 wherever the panel stands on the screen.
        EXPECT_EQ(rig.window.frame(), (R{0, 0, c.bottom_left.w, c.bottom_left.h}));
    }
}

TEST(SwitcherWindow, ThePaletteFollowsTheThemeAndTheDesktopAsItWasAtOpening) {
    using mac::switcher_panel::dark_palette, mac::switcher_panel::light_palette;
    using T = config::SwitcherTheme;
    // Only the system theme asks the desktop. For light and dark the desktop is set to the
    // opposite, which would show if it had any influence.
    const struct {
        T theme;
        bool desktop_dark;
        uint32_t background;
    } cases[] = {
        {T::system, true, dark_palette.background},
        {T::system, false, light_palette.background},
        {T::light, true, light_palette.background},
        {T::dark, false, dark_palette.background},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            fmt::format("theme {} desktop dark {}", static_cast<int>(c.theme), c.desktop_dark));
        Rig rig;
        rig.dark = c.desktop_dark;
        config::Config config;
        config.switcher.theme = c.theme;
        rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
        rig.window.refresh_switcher_entries(config, {}, {});
        const auto background = [&] {
            // The first operation in the list is the background fill. It is looked up on every
            // call, since redrawing changes the list.
            return std::get<Op::Fill>(rig.panel->canvas->list().at(0).value).color;
        };
        EXPECT_EQ(background(), c.background);

        // The desktop changing while the panel is open shows at the next opening only.
        rig.dark = !c.desktop_dark;
        // A typed key forces a redraw. Without one the colour would stay the same merely because
        // nothing was drawn.
        rig.window.switcher_input({mac::draw::KeyPress{"x", 0, 7}});
        EXPECT_EQ(background(), c.background);
        rig.window.close();
        rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
        rig.window.redraw_switcher();
        const bool flips = c.theme == T::system;
        // After reopening, the system theme shows the changed desktop, and the fixed themes still
        // look as before.
        EXPECT_EQ(background() == c.background, !flips);
    }
}

TEST(SwitcherWindow, LosingTheKeyClosesUnlessItCameBack) {
    Rig rig;
    rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
    // Losing the key posts an input and doesn't close the panel on the spot, because the panel may
    // be the key window again by the time the input is handled.
    rig.panel->resigned();
    ASSERT_EQ(rig.posted.size(), 1u);
    const auto resigned = rig.posted.front();

    // The state at the time of handling counts, not the one at posting. The same message closes
    // the panel only once key is false.
    EXPECT_FALSE(rig.window.switcher_input(resigned)); // still the key window
    rig.panel->key = false;
    const auto action = rig.window.switcher_input(resigned);
    EXPECT_EQ(action, panel::PanelAction{panel::PanelAction::Close{}});

    rig.window.close();
    EXPECT_FALSE(rig.window.switcher_input(resigned)); // dropped while closed
}

TEST(SwitcherWindow, ClicksAndKeysReachThePanelAndRedraw) {
    Rig rig;
    config::Config config;
    rig.window.refresh_switcher_entries(config, {}, {});
    rig.window.set_running_apps(
        {{.name = "Alpha", .bundle = "org.alpha", .path = "/A.app", .pid = 5},
         {.name = "Beta", .bundle = "org.beta", .path = "/B.app", .pid = 6}});
    rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
    const auto listed = rig.window.refresh_switcher_entries(config, {}, {});
    ASSERT_EQ(listed.size(), 2u);
    const auto beta = std::ranges::find(listed, "Beta", [](const auto& e) { return e.app.name; });
    ASSERT_NE(beta, listed.end());
    // A running application brings no launch of its own, so its path is used.
    EXPECT_EQ(beta->app.launch, "/B.app");

    // With code 0 and no modifiers a press is plain text, so only the string matters here.
    for (const char* c : {"b", "e", "t"})
        rig.window.switcher_input({mac::draw::KeyPress{c, 0, 0}});
    EXPECT_EQ(rig.window.panel().query(), "bet");
    // Alpha doesn't match bet, so the selection has to move to Beta.
    EXPECT_EQ(rig.window.panel().selection().app, beta->id);
    // Taken after the typing, so finding the query here shows that the keys led to a redraw.
    const auto& shown = rig.panel->canvas->list();
    EXPECT_NE(std::ranges::find_if(shown,
                                   [](const Op& op) {
                                       const auto* t = std::get_if<Op::Text>(&op.value);
                                       return t && t->text == "bet";
                                   }),
              shown.end());

    const auto activated = rig.window.switcher_input({mac::draw::KeyPress{"\r", 0, 36}});
    ASSERT_TRUE(activated);
    // Return is answered with an action that names the application by id, for the caller to act
    // on.
    EXPECT_EQ(std::get<panel::PanelAction::Activate>(activated->value).app, beta->id);

    // Regions hold their left and top edges, not their right and bottom ones.
    const auto hits = rig.window.hits();
    const auto assign = std::ranges::find_if(hits, [](const auto& h) {
        return std::holds_alternative<panel::Hit::AssignShortcut>(h.second.value);
    });
    ASSERT_NE(assign, hits.end());
    const R r = assign->first;
    // The button starts a recording, so asking whether one is running tells whether the click hit.
    const auto click = [&](double x, double y) {
        rig.window.switcher_input({mac::draw::MouseInput{mac::draw::MouseInput::Click{x, y}}});
        return rig.window.recording();
    };
    // The two misses come first: the hit starts a recording, and after that the answer would be
    // true for them as well.
    EXPECT_FALSE(click(r.x + r.w, r.y));
    EXPECT_FALSE(click(r.x, r.y + r.h));
    EXPECT_TRUE(click(r.x, r.y));
}

TEST(SwitcherWindow, TheKeyTable) {
    using K = panel::PanelKey;
    struct Case {
        uint16_t code;
        uint32_t mods;
        std::string text;
        // The alternatives have different types, so a case stores the expected index, and only
        // text is compared by value as well.
        std::size_t kind; // index into PanelKey's variant
        std::string typed = {};
    };
    // The same bits as in a Hotkey's modifiers; the raw key further down is compared with them
    // directly.
    constexpr uint32_t opt = 1, ctl = 2, shift = 4, cmd = 8;
    const auto idx = [](auto k) { return K{k}.value.index(); };
    // Special keys are recognised by code, whatever text comes with them. Ctrl with 35 or 45 moves
    // up or down, but adding cmd to 35 cancels that. Opt and shift still type text, while cmd with
    // an unassigned letter gives Other. In the case that expects b!, the control and function-key
    // characters are taken out and the rest is kept.
    const std::vector<Case> cases{
        {36, cmd, "\r", idx(K::Enter{})},
        {76, 0, "\x03", idx(K::Enter{})},
        {53, 0, "\x1b", idx(K::Escape{})},
        {48, 0, "\t", idx(K::Tab{})},
        {51, 0, "\x7f", idx(K::Backspace{})},
        {126, 0, "\xef\x9c\x80", idx(K::Up{})},
        {125, 0, "", idx(K::Down{})},
        {35, ctl, "\x10", idx(K::Up{})},
        {35, cmd | ctl, "p", idx(K::Other{})},
        {35, 0, "p", idx(K::Text{}), "p"},
        {45, ctl, "\x0e", idx(K::Down{})},
        {45, shift, "N", idx(K::Text{}), "N"},
        {40, cmd, "k", idx(K::Record{})},
        {40, ctl, "\x0b", idx(K::Record{})},
        {40, 0, "k", idx(K::Text{}), "k"},
        {43, cmd, ",", idx(K::Settings{})},
        {0, ctl, "\x01", idx(K::SelectAll{})},
        {0, opt, "å", idx(K::Text{}), "å"},
        {11, cmd, "b", idx(K::Other{})},
        {11, 0, "b\x7f\xc2\x85\xef\x9c\x84!", idx(K::Text{}), "b!"},
        {122, 0, "\xef\x9c\x84", idx(K::Other{})}, // F1: only a function-key character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("code {} mods {}", c.code, c.mods));
        const auto mapped = mac::switcher_panel::map_key({c.text, c.mods, c.code});
        EXPECT_EQ(mapped.key.value.index(), c.kind);
        if (const auto* t = std::get_if<K::Text>(&mapped.key.value)) {
            EXPECT_EQ(t->text, c.typed);
        }
    }
    using Mode = K::Backspace::Mode;
    const auto mode = [](uint32_t mods) {
        return std::get<K::Backspace>(mac::switcher_panel::map_key({"", mods, 51}).key.value).mode;
    };
    EXPECT_EQ(mode(cmd), Mode::All);
    // Opt is held here too, and All has to win over the Word that opt gives alone.
    EXPECT_EQ(mode(ctl | opt), Mode::All);
    EXPECT_EQ(mode(opt), Mode::Word);
    EXPECT_TRUE(
        std::get<K::Tab>(mac::switcher_panel::map_key({"", shift, 48}).key.value).backwards);
    // The raw key carries the held modifiers; a code Hotkey doesn't know has none.
    const auto raw = mac::switcher_panel::map_key({"k", cmd | shift, 40}).raw;
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->modifiers, cmd | shift);
    EXPECT_EQ(raw->to_string(), "shift+cmd+k");
    EXPECT_FALSE(mac::switcher_panel::map_key({"", 0, 0xFFFF}).raw);
}

TEST(SwitcherWindow, PrintableTextKeepsOnlyWhatCanBeTyped) {
    // The cases sit on the edges of what is dropped: control characters below the space, U+007F to
    // U+009F, and the private-use range U+F700 to U+F8FF that holds the function keys. U+00A0 and
    // U+F900 lie just beyond these ranges and stay.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"abc", "abc"},
        {"\t\r\x1b ", " "},
        {"\x7f\xc2\x80\xc2\x9f\xc2\xa0", "\xc2\xa0"},
        {"\xef\x9c\x80x\xef\xa3\xbf\xef\xa4\x80", "x\xef\xa4\x80"},
        {"é日", "é日"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(mac::switcher_panel::printable_text(in), out) << in;
}

TEST(SwitcherWindow, PendingLaunchesLapseAfterFiveSecondsOrWithAWindow) {
    using mac::switcher_panel::LaunchClock;
    const LaunchClock::time_point t0{};
    // At five seconds app-a is exactly at the limit and lapses. The other two are three seconds
    // old: app-b goes because it has a window by now, and app-c has none and stays.
    mac::switcher_panel::PendingLaunches pending{
        {"app-a", t0}, {"app-b", t0 + seconds(2)}, {"app-c", t0 + seconds(2)}};
    const std::vector<switcher::Entry> list{entry("app-b", "B", 1), entry("app-c", "C", 0)};
    mac::switcher_panel::prune_pending_launches(pending, list, t0 + seconds(5));
    EXPECT_EQ(pending, (mac::switcher_panel::PendingLaunches{{"app-c", t0 + seconds(2)}}));
}

TEST(SwitcherWindow, LaunchingWithoutAWorkerSaysSo) {
    Rig rig;
    // A Rig has no worker until a test sets one, and launching then fails with a message instead
    // of doing nothing.
    const auto launched = rig.window.launch_app("app-a", {.name = "A", .launch = "/A.app"});
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), "The application launcher is unavailable; restart pallwick");
}

TEST(SwitcherWindow, ASecondLaunchWithinFiveSecondsDoesNothing) {
    testing::TempDir dir{"switcher-launch"};
    testing::EnvGuard env;
    env.set("PALLWICK_DATA", (dir.path() / "data").string());
    env.set("HOME", std::nullopt);
    const auto log = dir.path() / "opened";
    const auto opener = dir.path() / "opener";
    // The script appends its arguments to the log, one line for each call, so the log counts the
    // real launches. For anything with Bad in it, it writes to the error stream and fails.
    testing::write_file(opener, fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\n"
                                            "case \"$*\" in *Bad*) echo nope >&2; exit 1;; esac\n",
                                            log.string()));
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // Shared with the callback by value, so the counter lives as long as either side needs it, and
    // atomic so that the test can wait on it.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto worker = mac::app_catalog::Worker::start(
        [wakes] {
            wakes->fetch_add(1);
            wakes->notify_all();
        },
        {.opener = opener, .root = dir.path()});
    ASSERT_TRUE(worker) << worker.error();

    Rig rig;
    rig.window.set_worker(std::move(*worker));
    rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
    const switcher::App app{.name = "Notes", .launch = "/Notes.app"};
    ASSERT_TRUE(rig.window.launch_app("app-n", app));
    EXPECT_EQ(rig.window.panel().status(), "Opening Notes…");
    // The steps are measured from the first launch. At 3 seconds the call succeeds without
    // starting anything, and at 6 the limit has passed and a second launch starts.
    const struct {
        seconds after;
        std::size_t launches;
    } steps[] = {{seconds(3), 1}, {seconds(6), 2}};
    const auto first = rig.now;
    for (const auto& step : steps) {
        rig.now = first + step.after;
        ASSERT_TRUE(rig.window.launch_app("app-n", app));
        // An ignored call must not move the recorded time, or repeated attempts would keep pushing
        // the limit back.
        EXPECT_EQ(rig.window.pending_launches().at("app-n"), step.launches == 1 ? first : rig.now);
    }

    // A failed launch is forgotten and shown, and listed as a problem until the next opening.
    ASSERT_TRUE(rig.window.launch_app("app-x", {.name = "Bad", .launch = "/Bad.app"}));
    while (rig.window.pending_launches().contains("app-x")) {
        // Read before draining: an event that arrives between the drain and the wait has already
        // changed the count, so the wait returns at once. Reading it afterwards could miss that
        // wake-up and sleep for good.
        const int seen = wakes->load();
        if (!rig.window.drain_catalog_events()) wakes->wait(seen);
    }
    EXPECT_FALSE(rig.window.pending_launches().contains("app-x"));
    EXPECT_EQ(rig.window.panel().status(), "Couldn't open /Bad.app: nope");
    EXPECT_EQ(rig.window.problem(), "Couldn't open /Bad.app: nope");
    rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
    EXPECT_FALSE(rig.window.problem());
    // Three calls for Notes left two lines.
    EXPECT_EQ(testing::read_file(log), "-a /Notes.app\n-a /Notes.app\n-a /Bad.app\n");
}

TEST(SwitcherWindow, AHotkeyWhileRecordingBecomesTheRecordedKey) {
    Rig rig;
    config::Config config;
    rig.window.set_running_apps(
        {{.name = "Alpha", .bundle = "org.alpha", .path = "/A.app", .pid = 5}});
    rig.window.open_switcher_panel({0, 0, 1000, 800}, 800, false, std::nullopt);
    rig.window.refresh_switcher_entries(config, {}, {});
    // The letter k with cmd, bit 8, which starts a recording.
    rig.window.switcher_input({mac::draw::KeyPress{"k", 8, 40}});
    ASSERT_TRUE(rig.window.recording());
    const Hotkey key{keys::alt | keys::shift, 0x42};
    // The shortcut arrives as a hotkey and not as a key press, and while recording it must be
    // taken as the new key.
    rig.window.forward_hotkey_to_switcher(key);
    EXPECT_EQ(rig.window.panel().recorded(), key);
    rig.window.close();
    EXPECT_FALSE(rig.window.recording()) << "closing ends the recording";
}

TEST(SwitcherWindow, UsesAreSavedOnceTheSavedCountsAreInAndStoppingWritesTheLast) {
    testing::TempDir dir{"switcher-usage"};
    testing::EnvGuard env;
    env.set("PALLWICK_DATA", dir.path().string());
    env.set("HOME", std::nullopt);
    const switcher::Window alpha{.path = "/Alpha.app", .exe = "Alpha", .bundle = "org.alpha"};
    const switcher::Window beta{.path = "/Beta.app", .exe = "Beta", .bundle = "org.beta"};
    const switcher::App alpha_app{.bundle = "org.alpha"};
    switcher::UsageHistory saved;
    // Recording a use creates the entry under its proper key, and the count is then raised by hand
    // to 5.
    saved.record(alpha);
    saved.apps.begin()->second.count = 5;
    testing::write_file(mac::app_catalog::usage_file(), switcher::encode_usage(saved));

    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto worker = mac::app_catalog::Worker::start(
        [wakes] {
            wakes->fetch_add(1);
            wakes->notify_all();
        },
        {.opener = {}, .root = dir.path()});
    ASSERT_TRUE(worker) << worker.error();
    Rig rig;
    rig.window.set_worker(std::move(*worker));

    // Counted before the saved counts arrive, and written only with them.
    ASSERT_TRUE(rig.window.record_use(alpha));
    // Its two messages: the scan, and the saved counts.
    for (int seen = wakes->load(); seen < 2; seen = wakes->load())
        wakes->wait(seen);
    ASSERT_TRUE(rig.window.drain_catalog_events());
    // The 5 saved uses plus the one made before they arrived: loading adds to the counts and
    // replaces nothing.
    ASSERT_EQ(rig.window.usage().count(alpha_app), 6u);
    ASSERT_TRUE(rig.window.record_use(beta));
    // Beta was counted just before, so finding it in the file shows that stopping writes what was
    // still unsaved.
    rig.window.stop_worker();
    const auto written = switcher::parse_usage(testing::read_file(mac::app_catalog::usage_file()));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->count(alpha_app), 6u);
    EXPECT_EQ(written->count(switcher::App{.bundle = "org.beta"}), 1u);
    // Once the worker is stopped, a launch is refused in the same words as when there never was
    // one.
    EXPECT_EQ(rig.window.launch_app("app-a", {.name = "A", .launch = "/A.app"}).error(),
              "The application launcher is unavailable; restart pallwick");
}

} // namespace
} // namespace pallwick
