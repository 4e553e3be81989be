// The drawing layer without a window: list comparison, the painting arithmetic (border inset,
// vertical centring, operations that cannot be drawn), scrolling, keys and fonts.
#include "app/draw/draw.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>

namespace pallwick {
namespace {

using mac::draw::Canvas;
using mac::draw::MouseInput;
using mac::draw::Op;
using mac::draw::R;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Turns the 0-to-1 channels back into 0xRRGGBB. Rounding matters: a channel stored as 18/255 can
// come back a hair under 18, and plain truncation would print 11 instead of 12. Alpha is left out,
// so the recorded calls say nothing about opacity.
uint32_t hex(platform::Rgba c) {
    const auto part = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    return part(c.r) << 16 | part(c.g) << 8 | part(c.b);
}

// Writes down what is painted; text reports a fixed height.
struct Recorder final : mac::draw::Painter {
    std::vector<std::string> calls;
    double text_height = 16;
    // Runs in the middle of a paint, right after a fill is recorded, so a test can call back into
    // the canvas while it draws. Empty by default, and calling an empty std::function throws,
    // hence the check in fill.
    std::function<void()> during_fill;

    void fill(R r, double radius, platform::Rgba color) override {
        calls.push_back(
            fmt::format("fill {} {} {} {} r{} {:06x}", r.x, r.y, r.w, r.h, radius, hex(color)));
        if (during_fill) during_fill();
    }
    void stroke(R r, double radius, double width, platform::Rgba color) override {
        calls.push_back(fmt::format("stroke {} {} {} {} r{} w{} {:06x}", r.x, r.y, r.w, r.h, radius,
                                    width, hex(color)));
    }
    void line(double x1, double y1, double x2, double y2, double width, platform::Rgba) override {
        calls.push_back(fmt::format("line {} {} {} {} w{}", x1, y1, x2, y2, width));
    }
    // Gives one size for whatever text and font come in. The 50 never shows up in an expected
    // call, since left-aligned text is given the full width of its rectangle.
    platform::TextSize measure(std::string_view, const platform::FontSpec&) override {
        return {50, text_height};
    }
    platform::FontMetrics metrics(const platform::FontSpec&) override { return {9, 12}; }
    void text(std::string_view text, const platform::FontSpec&, platform::Rgba, R r,
              platform::Align) override {
        calls.push_back(fmt::format("text {} {} {} {} {}", text, r.x, r.y, r.w, r.h));
    }
    void image(const platform::ImageRef& image, R r) override {
        calls.push_back(fmt::format("image {}x{} {} {} {} {}", image->width(), image->height(), r.x,
                                    r.y, r.w, r.h));
    }
    void gear(R r, platform::Rgba) override {
        calls.push_back(fmt::format("gear {} {} {} {}", r.x, r.y, r.w, r.h));
    }
};

// Paints into a fresh recorder, so the result holds the calls of this one list in painting order.
std::vector<std::string> painted(const std::vector<Op>& list, double text_height = 16) {
    Recorder recorder;
    recorder.text_height = text_height;
    mac::draw::paint(recorder, list, std::nullopt);
    return recorder.calls;
}

// Fixes x at 10, the width at 200 and the font size at 13, so an expected call differs only in its
// text, y and height.
Op text(std::string s, double y = 0, double h = 28) {
    return {Op::Text{std::move(s), 13, mac::draw::Weight::regular, 10, y, 200, h, 0xffffff,
                     mac::draw::Align::left}};
}

// A stroke is centred on its path, so a border 2 wide moves in by 1 on each side to stay within
// its rectangle: 0 0 100 40 becomes 1 1 98 38. The radius shrinks by the same 1, from 8 to 7, and
// stops at 0 where 0.5 - 1 would be negative.
TEST(Draw, BorderLiesInsideItsRectangle) {
    struct Case {
        double radius;
        std::string stroke;
    };
    for (const Case& c :
         {Case{8, "stroke 1 1 98 38 r7 w2 123456"}, Case{0.5, "stroke 1 1 98 38 r0 w2 123456"}})
        EXPECT_EQ(painted({{Op::Border{0, 0, 100, 40, c.radius, 2, 0x123456}}}),
                  std::vector<std::string>{c.stroke});
}

TEST(Draw, TextIsCentredVerticallyAndNeverTallerThanItsRectangle) {
    struct Case {
        double measured, h;
        std::string drawn;
    };
    // The text box is as high as the rounded-up measurement but at most h, and half of what is
    // left goes above it: (28 - 16) / 2 = 6, so y is 106. A measured 40 is cut to 28, which leaves
    // no offset. A NaN measurement carries through to y and height, and the text is still painted
    // because the operation's own numbers are finite.
    for (const Case& c : {Case{16, 28, "text a 10 106 200 16"},   // 6 points down
                          Case{15.2, 28, "text a 10 106 200 16"}, // measured height rounds up
                          Case{40, 28, "text a 10 100 200 28"},   // taller: the rectangle's top
                          Case{nan, 28, "text a 10 nan 200 nan"}})
        EXPECT_EQ(painted({text("a", 100, c.h)}, c.measured), std::vector<std::string>{c.drawn})
            << c.measured;
}

TEST(Draw, OperationsThatCannotBeDrawnAreSkippedAndTheRestPainted) {
    // Each of the first five operations has one number that isn't finite, each in a different
    // place: an x, a width, an end point, a font size and an icon's height. The last three are
    // sound and must come out in list order, which shows that a skipped operation doesn't end the
    // paint.
    const std::vector<Op> list{
        {Op::Fill{nan, 0, 10, 10, 0, 1}}, {Op::Border{0, 0, inf, 10, 0, 1, 1}},
        {Op::Line{0, 0, 5, -inf, 1, 1}},  {Op::Text{"x", nan, {}, 0, 0, 9, 9, 1, {}}},
        {Op::Icon{"/a", 0, 0, 1, nan}},   {Op::Fill{0, 0, 10, 10, 2, 0xff0000}},
        {Op::Line{0, 1, 5, 1, 2, 1}},     {Op::Icon{"/b.app", 1, 2, 3, 4}}};
    // A bundle that isn't there shows the generic icon.
    EXPECT_EQ(painted(list), (std::vector<std::string>{"fill 0 0 10 10 r2 ff0000",
                                                       "line 0 1 5 1 w2", "image 32x32 1 2 3 4"}));
}

TEST(Draw, AnEqualListIsNotRepaintedAndAnyDifferenceIs) {
    const std::vector<Op> base{{Op::Fill{0, 0, 10, 10, 4, 0x101010}}, text("abc")};
    struct Case {
        const char* what;
        std::vector<Op> list;
        bool repaint;
    };
    // Every row but the first departs from base in a single respect, so a comparison that
    // overlooked that respect would fail on that row alone.
    std::vector<Case> cases{
        {"equal", base, false},
        {"one colour", {{Op::Fill{0, 0, 10, 10, 4, 0x101011}}, text("abc")}, true},
        {"one coordinate", {{Op::Fill{0, 0.5, 10, 10, 4, 0x101010}}, text("abc")}, true},
        {"one character", {{Op::Fill{0, 0, 10, 10, 4, 0x101010}}, text("abd")}, true},
        {"shorter", {{Op::Fill{0, 0, 10, 10, 4, 0x101010}}}, true},
        {"another variant", {{Op::Border{0, 0, 10, 10, 4, 1, 0x101010}}, text("abc")}, true},
    };
    for (Case& c : cases) {
        int asked = 0;
        auto canvas = Canvas::create([](const MouseInput&) {});
        // The base list is set before the callback is attached, so the request it causes isn't
        // counted and asked starts from 0.
        canvas->set(base);
        canvas->set_needs_display([&] { ++asked; });
        EXPECT_EQ(canvas->set(std::move(c.list)), c.repaint) << c.what;
        EXPECT_EQ(asked, c.repaint ? 1 : 0) << c.what;
    }
    // A NaN never equals itself, so such a list always counts as changed.
    auto canvas = Canvas::create([](const MouseInput&) {});
    // The same list is offered twice: the second call would return false if lists were compared by
    // identity or by their bytes.
    const std::vector<Op> odd{{Op::Fill{nan, 0, 1, 1, 0, 0}}};
    EXPECT_TRUE(canvas->set(odd));
    EXPECT_TRUE(canvas->set(odd));
}

TEST(Draw, AListOfferedDuringAPaintIsKeptAndPaintedNext) {
    auto canvas = Canvas::create([](const MouseInput&) {});
    int asked = 0;
    canvas->set({{Op::Fill{0, 0, 1, 1, 0, 1}}});
    canvas->set_needs_display([&] { ++asked; });
    const std::vector<Op> newer{{Op::Fill{0, 0, 2, 2, 0, 2}}};
    const std::vector<Op> newest{{Op::Fill{0, 0, 3, 3, 0, 3}}};
    Recorder recorder;
    bool first = true;
    // Both offers come while draw is still walking the old list, so set keeps them aside and
    // returns false. The later one replaces the earlier one, and a single repaint is requested.
    // The exchange on first makes the hook act just once, even if more fills follow.
    recorder.during_fill = [&] {
        if (!std::exchange(first, false)) return;
        EXPECT_FALSE(canvas->set(newer));
        EXPECT_FALSE(canvas->set(newest));
    };
    canvas->draw(recorder);
    EXPECT_EQ(canvas->list(), newest);
    EXPECT_EQ(asked, 1) << "the newest list asks for the next paint";
    Recorder next;
    canvas->draw(next);
    EXPECT_EQ(next.calls, std::vector<std::string>{"fill 0 0 3 3 r0 000003"});
}

// The vertical delta comes first, as in scroll_wheel; precise marks a trackpad's fine-grained
// deltas as opposed to a wheel's notches.
struct Scroll {
    double dy, dx;
    bool precise;
};

// Each call has a canvas of its own, so no distance is carried over from an earlier sequence. The
// callback refers to reported, which is therefore declared first and outlives the canvas.
std::vector<MouseInput> scrolled(const std::vector<Scroll>& events) {
    std::vector<MouseInput> reported;
    auto canvas = Canvas::create([&](const MouseInput& m) { reported.push_back(m); });
    for (const Scroll& s : events)
        canvas->scroll_wheel(s.dy, s.dx, s.precise);
    return reported;
}

TEST(Draw, ScrollsAccumulateOnATrackpadAndStepOnAWheel) {
    const MouseInput up{MouseInput::Scroll{true}};
    const MouseInput down{MouseInput::Scroll{false}};
    // Precise deltas add up until they reach 40: ten events of 4 make one step, nine make 36 and
    // none. Twelve make 48, and the 8 beyond the step is too little for another.
    std::vector<Scroll> twelve(12, Scroll{4, 0, true});
    EXPECT_EQ(scrolled(twelve), std::vector<MouseInput>{up}) << "one step at the tenth";
    std::vector<Scroll> ten(10, Scroll{4, 0, true});
    EXPECT_EQ(scrolled(ten), std::vector<MouseInput>{up});
    std::vector<Scroll> nine(9, Scroll{4, 0, true});
    EXPECT_TRUE(scrolled(nine).empty());
    // Opposite movements cancel: the running sum goes between 30 and 0 and never reaches a step.
    std::vector<Scroll> mixed;
    for (int i = 0; i < 10; ++i) {
        mixed.push_back({30, 0, true});
        mixed.push_back({-30, 0, true});
    }
    EXPECT_TRUE(scrolled(mixed).empty());
    // A wheel event is one step whatever its size, so -1 and -3 both give one step down, and the
    // sign alone picks the direction.
    EXPECT_EQ(scrolled({{-1, 0, false}}), std::vector<MouseInput>{down});
    EXPECT_EQ(scrolled({{0, -3, false}, {0, 3, false}}), (std::vector<MouseInput>{down, up}))
        << "a horizontal delta counts when the vertical one is 0";
    // Horizontal trackpad deltas add up too: -30 - 13 = -43 passes 40 once, downwards.
    EXPECT_EQ(scrolled({{0, -30, true}, {0, -13, true}}), std::vector<MouseInput>{down});
    EXPECT_TRUE(scrolled({{0, 0, false}, {0, 0, true}}).empty());
}

TEST(Draw, ClicksAndKeysReachTheCallbacks) {
    std::vector<MouseInput> clicks;
    std::vector<mac::draw::KeyPress> keys;
    auto canvas = Canvas::create([&](const MouseInput& m) { clicks.push_back(m); },
                                 [&](const mac::draw::KeyPress& k) { keys.push_back(k); });
    canvas->mouse_up(12.5, 30);
    EXPECT_EQ(clicks, (std::vector<MouseInput>{MouseInput{MouseInput::Click{12.5, 30}}}));

    const mac::draw::KeyPress cmd_k{"k", mac::draw::mod_command, 40};
    // The second argument says whether the window is the key window. A shortcut is taken only with
    // that and Command together; the single entry in keys afterwards shows that the two refused
    // presses never reached the callback.
    EXPECT_FALSE(canvas->perform_key_equivalent(cmd_k, false)) << "not the key window";
    EXPECT_FALSE(canvas->perform_key_equivalent({"k", 0, 40}, true)) << "no Command";
    EXPECT_TRUE(canvas->perform_key_equivalent(cmd_k, true));
    EXPECT_EQ(keys, std::vector<mac::draw::KeyPress>{cmd_k});

    // Without a key callback the canvas declines the focus and leaves shortcuts unhandled, so that
    // they can go elsewhere.
    auto deaf = Canvas::create([](const MouseInput&) {});
    EXPECT_FALSE(deaf->accepts_first_responder());
    EXPECT_FALSE(deaf->perform_key_equivalent(cmd_k, true));
    deaf->key_down(cmd_k); // reaches nothing, harmlessly
    EXPECT_TRUE(canvas->accepts_first_responder());
}

TEST(Draw, EventFlagsBecomeKeyModifiers) {
    using namespace mac::draw;
    EXPECT_EQ(key_mods(0), 0u);
    EXPECT_EQ(key_mods(flag_option), mod_option);
    EXPECT_EQ(key_mods(flag_control), mod_control);
    EXPECT_EQ(key_mods(flag_shift), mod_shift);
    EXPECT_EQ(key_mods(flag_command), mod_command);
    // Command and Shift combine to 4 + 8 = 12, and a flag that is no known modifier is dropped, so
    // Caps Lock can't make a shortcut fail to match.
    EXPECT_EQ(key_mods(flag_command | flag_shift | 0x10000 /* caps lock */), 12u);
}

TEST(Draw, FontsFallBackToTheSystemFont) {
    using mac::draw::Weight;
    struct Case {
        std::optional<std::string> name;
        Weight weight;
        std::string family;
    };
    const std::string mono(mac::draw::monospaced_family);
    const std::string system(mac::draw::system_family);
    // Names match without regard to case, and the font keeps the spelling that was asked for.
    // Falling back changes the family alone; the requested weight stays.
    for (const Case& c : {Case{mono, Weight::regular, mono},
                          Case{"jetbrains mono", Weight::regular, "jetbrains mono"},
                          Case{"JetBrains", Weight::regular, system}, // exact names only
                          Case{"No Such Font 42", Weight::regular, system},
                          Case{mono, Weight::semibold, system}, // heavier weights ignore it
                          Case{std::nullopt, Weight::medium, system}}) {
        const auto font = mac::draw::font_for(c.name, 13, c.weight);
        EXPECT_EQ(font.family, c.family) << c.name.value_or("none");
        EXPECT_EQ(font.weight, c.weight);
        // Sizes are told apart by hundredths: 13 and 13.001 both come to 1300, so tiny differences
        // don't create further fonts.
        EXPECT_EQ(font, mac::draw::font_for(c.name, 13.001, c.weight)) << "one entry per 1/100";
    }
}

} // namespace
} // namespace pallwick
