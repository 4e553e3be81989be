// `pallwick-bar --render` and `--render-status`, run as the program with pinned fonts, read
// back by size, probe pixels and reference pictures.
#include "app/bar/render.hpp"
#include "generated/test_settings.hpp"
#include "platform/cairo_painter.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <cmath>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
namespace fs = std::filesystem;

namespace {

// The readouts that change by the minute are switched off, so pictures stay comparable.
constexpr std::string_view steady_config = "[bar]\nshow_date = false\nshow_battery = false\n";

// A decoded PNG and its pixel size. When loading fails the bitmap is empty and both sizes are 0,
// so has() runs no iteration and gives false, while at() dereferences the bitmap and needs one
// loaded and a point inside it.
struct Picture {
    mutable std::optional<platform::Bitmap> bitmap; // reading a pixel flushes it
    int width = 0;
    int height = 0;

    // Red, green and blue at a pixel.
    std::array<int, 3> at(int x, int y) const {
        const uint32_t pixel = platform::pixel(*bitmap, x, y);
        return {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
    }
    // Looks for an exact colour in the columns from x_from up to but not including x_to, over the
    // full height. A negative x_to means the picture's width; a positive one isn't clipped, so it
    // has to stay within the width.
    bool has(std::array<int, 3> colour, int x_from = 0, int x_to = -1) const {
        for (int y = 0; y < height; ++y)
            for (int x = x_from; x < (x_to < 0 ? width : x_to); ++x)
                if (at(x, y) == colour) return true;
        return false;
    }
};

Picture load(const fs::path& path) {
    auto bitmap = pt::read_png(path);
    if (!bitmap) return {};
    // The sizes are copied out before the return moves the bitmap, whose content can't be relied
    // on after that.
    const int width = static_cast<int>(bitmap->pixel_width);
    const int height = static_cast<int>(bitmap->pixel_height);
    return Picture{std::move(bitmap), width, height};
}

// Gives each test its own folder holding the fonts file, the config and the output picture, and an
// environment that points the program there. bar() runs the program with any arguments; panel()
// builds on it for runs that must succeed.
class BarRender : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto fonts = dir_.path() / "fonts.conf";
        // Naming a single font folder and a cache inside the temporary folder keeps text shapes
        // and widths from depending on which other fonts a machine has. The probe pixels and
        // reference pictures rest on that.
        pt::write_file(fonts, "<?xml version=\"1.0\"?><fontconfig>"
                              "<dir>/usr/share/fonts/truetype/jetbrains-mono</dir>"
                              "<cachedir>" +
                                  (dir_.path() / "fc-cache").string() + "</cachedir></fontconfig>");
        write_config(std::string(steady_config));
        env_ = {{"FONTCONFIG_FILE", fonts.string()},
                {"PALLWICK_CONFIG", (dir_.path() / "pallwick.toml").string()},
                {"PALLWICK_DATA", (dir_.path() / "data").string()},
                {"TZ", "UTC"}};
    }

    void write_config(const std::string& text) {
        pt::write_file(dir_.path() / "pallwick.toml", text);
    }

    pt::Run bar(std::vector<std::string> args) {
        return pt::run_captured(pt::built("programs/pallwick-bar"), args, env_);
    }

    // Renders the panel with the extra arguments and loads the picture.
    Picture panel(std::vector<std::string> extra = {}) {
        // The output path comes first, because the program reads what follows by position: width,
        // scale, then mode.
        std::vector<std::string> args{"--render", png().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto run = bar(args);
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions need a function returning
        // void and this one returns the Picture. Each call writes the same out.png, so the picture
        // is loaded before the next run replaces it.
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        return load(png());
    }

    fs::path png() const { return dir_.path() / "out.png"; }

    pt::TempDir dir_{"bar-render"};
    pt::Env env_;
};

// These are compared exactly by has() and at(), so a probe is met by a fully covered pixel and not
// by a blended edge.
constexpr std::array<int, 3> badge{63, 185, 80};
constexpr std::array<int, 3> accent{0xae, 0x95, 0xc7};
constexpr std::array<int, 3> background{0x1c, 0x20, 0x23};

} // namespace

TEST_F(BarRender, SizesFollowWidthAndScale) {
    struct Case {
        std::vector<std::string> extra;
        int width, height;
    };
    // The expected sizes are width × scale by 30 × scale. With the path alone that is 1280 × 2 =
    // 2560 by 60, and unreadable numbers give the same. Out-of-range values are clamped: width 50
    // counts as 100, so 200 pixels at scale 2; 9000 counts as 8000; scale 0.5 counts as 1, and 10
    // as 4, so 640 becomes 2560 by 120.
    const Case cases[] = {
        {{}, 2560, 60},
        {{"50"}, 200, 60},
        {{"9000", "1"}, 8000, 30},
        {{"x"}, 2560, 60},
        {{"nan", "nan"}, 2560, 60},
        {{"640", "0.5"}, 640, 30},
        {{"640", "10"}, 2560, 120},
        {{"640", "1", "plain", "ignored", "too"}, 640, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "path alone" : c.extra[0]);
        const auto picture = panel(c.extra);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
    }
}

TEST_F(BarRender, ModesShowBadgePillsAndWaiting) {
    // An unknown mode word draws the full panel. Scale 1 makes pixels equal points, so the column
    // ranges below can be read as positions in the bar.
    const auto full = panel({"1280", "1", "anything"});
    const auto plain = panel({"1280", "1", "plain"});
    const auto paused = panel({"1280", "1", "paused"});
    const auto waiting = panel({"1280", "1", "waiting"});
    // The badge from the update, the accent on the focused display's active pill.
    EXPECT_TRUE(full.has(badge));
    EXPECT_TRUE(full.has(accent, 0, 200));
    EXPECT_FALSE(plain.has(badge));
    EXPECT_TRUE(plain.has(accent, 0, 200));
    EXPECT_TRUE(paused.has(badge));
    EXPECT_FALSE(waiting.has(badge));
    EXPECT_FALSE(waiting.has(accent));
    // A blank picture would also lack the badge and the accent; this pixel shows that the bar
    // itself was painted while waiting.
    EXPECT_EQ(waiting.at(900, 2), background);
    // "paused" adds accent-coloured text beyond the pills.
    EXPECT_FALSE(plain.has(accent, 200, 600));
    EXPECT_TRUE(paused.has(accent, 200, 600));
}

TEST_F(BarRender, MatchesTheReferencePictures) {
    const fs::path references = fs::path(PALLWICK_SOURCE_DIR) / "tests/fixtures/bar";
    // The variable's presence is what counts, so even an empty value switches the test to
    // renewing.
    const bool renew = std::getenv("PALLWICK_RENEW_PICTURES") != nullptr;
    for (const std::string mode : {"full", "plain", "paused", "waiting"}) {
        SCOPED_TRACE(mode);
        const auto picture = panel({"1000", "2", mode});
        const auto reference = references / ("render-" + mode + ".png");
        // Copies the file panel() has just written and skips the comparison, so a renewing run
        // checks nothing against the old pictures.
        if (renew) {
            fs::create_directories(references);
            fs::copy_file(png(), reference, fs::copy_options::overwrite_existing);
            continue;
        }
        const auto expected = load(reference);
        // Fatal, because the loop below reads both pictures at the same points. A reference that
        // can't be read loads as 0 by 0 and stops the test here, before at() touches an empty
        // bitmap.
        ASSERT_EQ(expected.width, picture.width);
        ASSERT_EQ(expected.height, picture.height);
        // Everything left of the clock, which shows the time of the run.
        long differing = 0;
        // The pictures are 1000 × 2 = 2000 pixels wide, so the last 500 columns are left out. The
        // count is per colour channel: a pixel wrong in all three adds 3, so 66 such pixels (198)
        // pass and 67 (201) fail.
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < 1500; ++x) {
                const auto a = picture.at(x, y);
                const auto b = expected.at(x, y);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(a[c] - b[c]) > 24) ++differing;
            }
        EXPECT_LT(differing, 200) << "pixels off in " << reference;
    }
}

TEST_F(BarRender, StatusGlyphsWhateverTheConfig) {
    // Replaces the steady config with one that doesn't parse. The glyph picture must come out
    // regardless, while the panel run at the end, with the same file, must fail and name it.
    write_config("[bar\nbroken");
    const auto run = bar({"--render-status", png().string()});
    EXPECT_EQ(run.code, 0) << run.err;
    const auto picture = load(png());
    // The picture is drawn at 8 times size: 480 × 208 is 60 × 26 units, and the probes below are
    // written as 8 × a position in those units.
    EXPECT_EQ(picture.width, 480);
    EXPECT_EQ(picture.height, 208);
    // Inside the filled glyph's tall tile, then inside the outlined one's.
    EXPECT_EQ(picture.at(8 * 10, 8 * 13), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(picture.at(8 * 41, 8 * 13), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(picture.at(2, 2), (std::array<int, 3>{217, 217, 222}));

    const auto panel_run = bar({"--render", png().string()});
    EXPECT_EQ(panel_run.code, 1);
    EXPECT_NE(panel_run.err.find("pallwick.toml"), std::string::npos) << panel_run.err;
}

TEST_F(BarRender, FailuresSayWhatWentWrong) {
    const std::string usage = "usage: pallwick-bar --render <png> [width] [scale] "
                              "[waiting|plain|paused] | --render-status <png>\n";
    // The folder "absent" is not created by the test, and the program must report that instead of
    // making it.
    const auto missing = (dir_.path() / "absent" / "out.png").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--render"}, usage},
        {{"--render-status"}, usage},
        {{"--render", missing}, "couldn't write " + missing + ": No such file or directory\n"},
        {{"--render-status", missing},
         "couldn't write " + missing + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " missing folder" : c.args[0]);
        const auto run = bar(c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    // SetUp names this folder in the environment without creating it, so finding it here would
    // mean that one of the runs above made it.
    EXPECT_FALSE(fs::exists(dir_.path() / "data")) << "a preview touches no data folder";
}

TEST(BarRenderSample, ActiveWorkspaceTwoWithTheStackedTitle) {
    const auto content = bar::content(mac::bar::render::sample_state(), "sample");
    ASSERT_TRUE(content);
    // Fatal, as the lines below index into the segments.
    ASSERT_EQ(content->segments.size(), 3u); // "III" has no windows
    EXPECT_EQ(content->segments[1].name, "II");
    EXPECT_EQ(content->segments[1].active, true);
    EXPECT_EQ(content->segments[1].apps.at(0).second,
              "/System/Applications/Utilities/Terminal.app");
    EXPECT_EQ(content->layout, "columns 2");
    EXPECT_EQ(content->title, "[2/3] Typography gjpqy — a long window title that may need cutting");
}

// Teardown of the font libraries at exit once crashed one run in a hundred; the machine's own
// fonts configuration (many fonts, a shared cache) is where it showed.
TEST(BarRenderExit, EveryRunEndsCleanlyWithTheMachinesFonts) {
    const pt::TempDir dir{"bar-render-exit"};
    pt::write_file(dir.path() / "pallwick.toml", std::string(steady_config));
    // No fonts file is pinned here, unlike in the fixture, and no time zone either, since these
    // pictures are not compared.
    const pt::Env env{{"FONTCONFIG_FILE", std::nullopt},
                      {"PALLWICK_CONFIG", (dir.path() / "pallwick.toml").string()},
                      {"PALLWICK_DATA", (dir.path() / "data").string()}};
    constexpr int runs_per_mode = 100;
    constexpr int workers = 8;
    // Worker w takes runs w, w + 8, w + 16 and so on, which splits the 200 runs into 25 each with
    // no overlap. The step is even, so a worker keeps to one mode: worker 0 renders panels, worker
    // 1 status glyphs.
    auto worker = [&](int first) {
        std::vector<std::string> failures;
        for (int i = first; i < 2 * runs_per_mode; i += workers) {
            const std::string mode = i % 2 ? "--render-status" : "--render";
            // Eight programs run at once, so each run writes a picture of its own.
            const auto png = (dir.path() / (std::to_string(i) + ".png")).string();
            const auto run = pt::run_captured(pt::built("programs/pallwick-bar"), {mode, png}, env);
            if (run.code != 0)
                failures.push_back(mode + " exited " + std::to_string(run.code) + ": " + run.err);
        }
        return failures;
    };
    // Declared after the folder and the environment, which the workers use by reference. Futures
    // from std::async wait for their task when destroyed, so the threads end before those two go
    // away.
    std::vector<std::future<std::vector<std::string>>> running;
    // The explicit async policy starts a thread per worker; a deferred one would run its share
    // inside get(), one after another.
    for (int w = 0; w < workers; ++w)
        running.push_back(std::async(std::launch::async, worker, w));
    for (auto& r : running)
        for (const auto& failure : r.get())
            ADD_FAILURE() << failure;
}
