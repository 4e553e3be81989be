// The panels' life on a fake screen: one per display, frames set only when they move, the
// band's side, content by display key, and the status item updated with them.
#include "app/bar/panels.hpp"
#include "core/bar.hpp"
#include "tests/support/bar/recording_painter.hpp"
#include "tests/support/client/log_capture.hpp"

#include <gtest/gtest.h>

using namespace pallwick;
using namespace pallwick::mac::bar;
using namespace pallwick::mac::bar::view;

namespace {

struct Record {
    std::vector<platform::Box> frames;
    int fronts = 0;
    int displays = 0;
    bool closed = false;
    bool waiting = false; // the last display had no content
    double gear_end = 0;  // where the last display's gear ended
};

class FakePanel final : public PanelWindow {
  public:
    explicit FakePanel(Record& record) : record_(record) {}
    ~FakePanel() override { record_.closed = true; }
    void set_frame(platform::Box frame) override { record_.frames.push_back(frame); }
    void order_front() override { ++record_.fronts; }
    void display(BarView& view) override {
        ++record_.displays;
        pallwick::testing::RecordingPainter painter;
        view.draw(painter);
        const auto gear = painter.of(pallwick::testing::Painted::Kind::Gear);
        record_.waiting = painter.drew("waiting for pallwick…");
        record_.gear_end = gear.empty() ? 0 : gear[0].box.x + gear[0].box.w;
    }

  private:
    Record& record_;
};

class FakeHost final : public status::Host {
  public:
    explicit FakeHost(int& updates) : updates_(updates) {}
    void set_glyph(bool) override { ++updates_; }
    void set_button(std::string_view, bool, std::string_view) override { ++updates_; }
    void set_menu(const std::vector<pallwick::bar::MenuEntry>&) override { ++updates_; }
    bool shown() const override { return true; }
    double width() const override { return 62; }

  private:
    int& updates_;
};

// Two displays side by side, the main one 900 high with the menu bar's 25 points; work areas
// before the band, which the screen cuts as the settings ask.
struct World {
    std::vector<MonitorSpec> displays{
        {"main", "Main", {}, {0, 0, 1440, 900}, {0, 25, 1440, 875}, true},
        {"side", "Side", {}, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, false}};
    bool menu_bar = false;
    std::vector<std::unique_ptr<Record>> panels;
    int status_updates = 0;
    std::function<std::optional<platform::Box>()> status_band;
};

class FakeScreen final : public Screen {
  public:
    explicit FakeScreen(World& world) : world_(world) {}
    std::vector<MonitorSpec> displays(const config::Bar& settings) override {
        const bool bottom = settings.position == config::BarPosition::bottom ||
                            (settings.position == config::BarPosition::auto_ && world_.menu_bar);
        auto cut = world_.displays;
        for (auto& display : cut)
            display.work =
                pallwick::bar::reserve(display.work, band_height(settings.height), bottom);
        return cut;
    }
    bool menu_bar_showing() override { return world_.menu_bar; }
    double main_height() override { return 900; }
    std::unique_ptr<PanelWindow> open_panel(platform::Box, int64_t, platform::Rgba) override {
        world_.panels.push_back(std::make_unique<Record>());
        return std::make_unique<FakePanel>(*world_.panels.back());
    }
    std::unique_ptr<status::Host> status_host(std::function<void(int64_t)>,
                                              std::function<std::optional<platform::Box>()> band,
                                              std::function<void()>) override {
        world_.status_band = std::move(band);
        return std::make_unique<FakeHost>(world_.status_updates);
    }

  private:
    World& world_;
};

class BarPanels : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [sender, inbox] = make_channel<BarMessage>();
        config::Bar settings;
        settings.position = config::BarPosition::top;
        state_.emplace(initial_state(std::move(inbox), settings,
                                     panels(std::make_unique<FakeScreen>(world_))));
        state_->view->create_status(*state_);
    }

    BarState& state() { return *state_; }
    View& view() { return *state_->view; }

    // A state holding the main display only.
    static StateView connected() {
        StateView s;
        auto& monitor = s.monitors.emplace_back();
        monitor.key = "main";
        monitor.rect = {0, 0, 1440, 900};
        monitor.work = {0, 80, 1440, 820};
        monitor.workspaces.emplace_back().name = "one";
        return s;
    }

    World world_;
    std::optional<BarState> state_;
};

} // namespace

TEST_F(BarPanels, OnePanelPerDisplayPlacedOnce) {
    pallwick::testing::LogCapture log("pallwick_app::mac::bar::view");
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 2u);
    EXPECT_EQ(log.lines().back(), "info bars on 2 monitors");
    // The band along each display's top, below the menu bar on the main one; frames in the
    // bottom-left form.
    EXPECT_EQ(world_.panels[0]->frames, (std::vector<platform::Box>{{0, 845, 1440, 30}}));
    EXPECT_EQ(world_.panels[1]->frames, (std::vector<platform::Box>{{1440, 870, 1920, 30}}));
    EXPECT_TRUE(world_.panels[0]->waiting);
    const int updates = world_.status_updates;
    EXPECT_GT(updates, 0);

    view().refresh(state());
    for (const auto& panel : world_.panels) {
        EXPECT_EQ(panel->frames.size(), 1u);
        EXPECT_EQ(panel->fronts, 1);
        EXPECT_EQ(panel->displays, 1);
    }
    EXPECT_EQ(world_.status_updates, updates) << "the same look touches nothing";

    // Connected to a state that lists the main display alone: its panel moves to the state's
    // work area and shows content; the other keeps its own display's band and waits.
    state().state = connected();
    view().refresh(state());
    ASSERT_EQ(world_.panels.size(), 2u);
    EXPECT_EQ(world_.panels[0]->frames.back(), (platform::Box{0, 820, 1440, 30}));
    EXPECT_FALSE(world_.panels[0]->waiting);
    EXPECT_EQ(world_.panels[1]->frames.size(), 1u);
    EXPECT_TRUE(world_.panels[1]->waiting);
    EXPECT_GT(world_.status_updates, updates);
}

// X can change its displays without a notice (`xrandr --setmonitor`); the window manager's
// tick sees it and its state lists them, at which the bar reads X again.
TEST_F(BarPanels, AStateWithOtherDisplaysHasXReadAgain) {
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 2u);
    StateView split = connected();
    split.monitors[0].key = "LEFT";
    split.monitors[0].rect = {0, 0, 720, 900};
    split.monitors[0].work = {0, 30, 720, 870};
    split.monitors.push_back(split.monitors[0]);
    split.monitors[1].key = "RIGHT";
    split.monitors[1].rect = {720, 0, 720, 900};
    split.monitors[1].work = {720, 30, 720, 870};
    world_.displays = {{"LEFT", "Left", {}, {0, 0, 720, 900}, {0, 0, 720, 900}, true},
                       {"RIGHT", "Right", {}, {720, 0, 720, 900}, {720, 0, 720, 900}, false}};
    state().state = split;
    view().refresh(state());
    ASSERT_EQ(world_.panels.size(), 4u);
    EXPECT_EQ(world_.panels[2]->frames.back(), (platform::Box{0, 870, 720, 30}));
    EXPECT_EQ(world_.panels[3]->frames.back(), (platform::Box{720, 870, 720, 30}));
    EXPECT_FALSE(world_.panels[3]->waiting) << "its content found by its key";

    // A state with the same displays refreshes.
    split.monitors[1].workspaces.emplace_back().name = "two";
    state().state = split;
    view().refresh(state());
    EXPECT_EQ(world_.panels.size(), 4u);

    // A display X turned off has no panel, though the state read a moment before still lists
    // it; the panels stay as they are until the state changes.
    world_.displays.pop_back();
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 5u);
    for (int i = 0; i < 3; ++i)
        view().refresh(state());
    EXPECT_EQ(world_.panels.size(), 5u);
    EXPECT_FALSE(world_.panels[4]->closed);
    EXPECT_EQ(world_.panels[4]->frames.back(), (platform::Box{0, 870, 720, 30}));
}

TEST_F(BarPanels, AutoPositionFollowsTheMenuBar) {
    state().settings.position = config::BarPosition::auto_;
    world_.menu_bar = true;
    view().rebuild_panels(state());
    EXPECT_EQ(world_.panels.at(1)->frames.back(), (platform::Box{1440, -180, 1920, 30}));
    EXPECT_EQ(world_.status_band(), std::nullopt) << "the item keeps to its own strip";
    EXPECT_EQ(world_.panels.at(0)->gear_end, 1440 - 10);
    // The menu bar hiding changes the displays' work areas, which X tells of.
    world_.menu_bar = false;
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 4u);
    EXPECT_EQ(world_.panels.at(3)->frames.back(), (platform::Box{1440, 870, 1920, 30}));
    EXPECT_EQ(world_.status_band(), (platform::Box{0, 25, 1440, 30}))
        << "the item stands in the main display's band";
    EXPECT_EQ(world_.panels.at(2)->gear_end, 1440 - 62 - 10) << "its end of the band left free";
    EXPECT_EQ(world_.panels.at(3)->gear_end, 1920 - 10);
}

// A desktop panel along the top changes X's work areas first, the window manager's band a
// moment later, once it has read X too: the panels stay at the edge it keeps, neither
// leaving the band empty nor lying under a tile meanwhile.
TEST_F(BarPanels, AutoPositionFollowsTheBandTheWindowManagerKeeps) {
    state().settings.position = config::BarPosition::auto_;
    StateView told = connected();
    told.monitors[0].work = {0, 55, 1440, 845}; // the band cut along the top
    state().state = told;
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 2u);
    EXPECT_EQ(world_.panels[0]->frames.back(), (platform::Box{0, 845, 1440, 30}));

    world_.displays[0].work = {0, 65, 1440, 835};
    world_.menu_bar = true;
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 4u);
    EXPECT_EQ(world_.panels[2]->frames.back(), (platform::Box{0, 845, 1440, 30}))
        << "where the window manager still keeps it";

    told.monitors[0].work = {0, 65, 1440, 805}; // its band cut from the bottom
    state().state = told;
    view().refresh(state());
    EXPECT_EQ(world_.panels[2]->frames.back(), (platform::Box{0, 0, 1440, 30}));
    EXPECT_EQ(world_.status_band(), std::nullopt) << "the item keeps to its own strip";
}

TEST_F(BarPanels, RebuildsCloseTheOldPanels) {
    view().rebuild_panels(state());
    world_.displays.pop_back();
    view().rebuild_panels(state());
    ASSERT_EQ(world_.panels.size(), 3u);
    EXPECT_TRUE(world_.panels[0]->closed && world_.panels[1]->closed);
    EXPECT_FALSE(world_.panels[2]->closed);

    pallwick::testing::LogCapture log("pallwick_app::mac::bar::view");
    state().settings.enabled = false;
    const int updates = world_.status_updates;
    state().notice = "couldn't run pallwick";
    view().rebuild_panels(state());
    EXPECT_TRUE(world_.panels[2]->closed);
    EXPECT_EQ(log.lines().at(0), "info bars on 0 monitors");
    EXPECT_GT(world_.status_updates, updates) << "the status item still updates";

    view().stop(state());
    EXPECT_EQ(log.lines().back(), "info bar stopped");
}

TEST(BarBand, HeightFitsOrFallsBack) {
    EXPECT_EQ(band_height(0), 1);
    EXPECT_EQ(band_height(30), 30);
    EXPECT_EQ(band_height(uint32_t{INT32_MAX}), INT32_MAX);
    EXPECT_EQ(band_height(uint32_t{INT32_MAX} + 1), 30);
}
