/*
 * Checks what the bar's metrics pass turns into messages, then how a sample and a clock become
 * readout texts and timer delays. The fixture builds small proc and sys trees and a config file in
 * a temporary folder, and each test edits those files between calls to pass() on one Readings
 * object. That object carries state from pass to pass, so the order of edits and passes is part of
 * each test: a message is expected only when something differs from the pass before.
 */
#include "app/bar/metrics.hpp"
#include "app/bar/view.hpp"
#include "app/client/paths.hpp"
#include "core/config.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/temp_files.hpp"

#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
using mac::bar::BarMessage;
namespace fs = std::filesystem;

namespace {

class BarMetrics : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("PALLWICK_CONFIG", config_file().string());
        fs::create_directories(proc());
        pt::write_file(proc() / "stat", "cpu 100 100 100 100\nbtime 0\n");
        pt::write_file(proc() / "meminfo", "MemTotal: 3 kB\nMemAvailable: 2 kB\n");
        const auto battery = root_.path() / "sys" / "class" / "power_supply" / "BAT0";
        fs::create_directories(battery);
        pt::write_file(battery / "type", "Battery\n");
        pt::write_file(battery / "capacity", "80\n");
        pt::write_file(battery / "status", "Charging\n");
        // These flags have to agree with the file written next. Readings starts from settings_, so
        // a difference between the two would add a Config message to the first pass.
        settings_.show_cpu = settings_.show_memory = settings_.show_temperature = true;
        write_config("[bar]\nshow_cpu = true\nshow_memory = true\nshow_temperature = true\n");
    }

    fs::path proc() const { return root_.path() / "proc"; }
    fs::path config_file() const { return root_.path() / "pallwick.toml"; }
    mac::bar::metrics::Readings make_readings() const {
        return mac::bar::metrics::Readings(settings_, {proc(), root_.path() / "sys"});
    }

    // Each write gets a stamp of its own, however quickly the test runs.
    void write_config(const std::string& text) {
        pt::write_file(config_file(), text);
        touch();
    }
    // Moves the stamp on by a whole second and leaves the text alone, so a test can separate a
    // newer file from a changed one.
    void touch() {
        stamp_ += std::chrono::seconds(1);
        fs::last_write_time(config_file(), stamp_);
    }

    pt::TempDir root_{"bar-metrics"};
    pt::EnvGuard env_;
    config::Bar settings_;
    fs::file_time_type stamp_ = fs::file_time_type::clock::now();
};

// Returns a pointer into the given vector, or null when it holds no sample. The vector must
// outlive the pointer, so callers that read fields keep the messages in a named variable.
const bar::Sample* sample_of(const std::vector<BarMessage>& messages) {
    for (const auto& m : messages)
        if (const auto* s = std::get_if<BarMessage::Sample>(&m.value)) return &s->sample;
    return nullptr;
}

// Like sample_of, this borrows from the vector. On a temporary result of pass() only the null
// check is usable, since the settings go away with the messages.
const config::Bar* config_of(const std::vector<BarMessage>& messages) {
    for (const auto& m : messages)
        if (const auto* c = std::get_if<BarMessage::Config>(&m.value)) return c->settings.get();
    return nullptr;
}

} // namespace

TEST_F(BarMetrics, PostsOnlyChanges) {
    pt::LogCapture log("pallwick_app::mac::bar::metrics");
    auto readings = make_readings();
    auto first = readings.pass();
    ASSERT_EQ(first.size(), 1u) << "a config that matches posts nothing";
    const auto* sample = sample_of(first);
    ASSERT_TRUE(sample);
    // CPU load is the difference between two readings of the counters, and the first pass has
    // nothing to compare with.
    EXPECT_EQ(sample->cpu, std::nullopt) << "no CPU value on the first pass";
    // 3 kB in total with 2 kB available leaves 1 kB used, a third, which is cut to 33.
    EXPECT_EQ(sample->memory, 33u);
    EXPECT_EQ(sample->battery, "80% +");
    EXPECT_EQ(sample->temperature.kind, bar::TemperatureKind::NoReading);

    EXPECT_TRUE(readings.pass().empty()) << "the same counters give no CPU value, unchanged";

    // The counters grow by 10 + 0 + 0 + 30 = 40, and 30 of that is idle time in the fourth column,
    // so 10 of 40 is busy: 25%.
    pt::write_file(proc() / "stat", "cpu 110 100 100 130\nbtime 0\n");
    auto changed = readings.pass();
    ASSERT_TRUE(sample_of(changed));
    EXPECT_EQ(sample_of(changed)->cpu, 25);

    // Three passes ran with the temperature shown, yet the line appears once.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info macOS has no supported way to read a "
                                                    "temperature sensor; the bar says so"});
}

TEST_F(BarMetrics, BrokenReadingsLeaveEmptyFields) {
    pt::write_file(proc() / "stat", "garbage");
    fs::remove(proc() / "meminfo");
    fs::remove_all(root_.path() / "sys");
    auto readings = make_readings();
    // The first pass still posts a sample, with its fields empty. The second finds the same
    // failures, so nothing has changed and nothing is posted.
    for (int pass = 0; pass < 2; ++pass) {
        const auto messages = readings.pass();
        if (pass == 1) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        const auto* sample = sample_of(messages);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->cpu, std::nullopt);
        EXPECT_EQ(sample->memory, std::nullopt);
        EXPECT_EQ(sample->battery, std::nullopt);
    }
}

TEST_F(BarMetrics, FollowsTheConfigFile) {
    pt::LogCapture log("pallwick_app::mac::bar::metrics");
    auto readings = make_readings();
    readings.pass();

    touch();
    EXPECT_FALSE(config_of(readings.pass())) << "a touch changes nothing";

    // Only the dim colour differs from the settings in use, which is enough for a Config message.
    write_config("[bar]\nshow_cpu = true\nshow_memory = true\nshow_temperature = true\n"
                 "dim = \"#010203\"\n");
    auto messages = readings.pass();
    ASSERT_TRUE(config_of(messages));
    EXPECT_EQ(config_of(messages)->dim, (config::Colour{1, 2, 3}));
    EXPECT_FALSE(config_of(readings.pass())) << "posted once";

    write_config("[bar]\nheight = \"tall\"\n");
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_FALSE(config_of(readings.pass())) << "a broken file keeps the bar as it is";
    const auto lines = log.lines();
    // One temperature line from the first pass, then one warning for each of the two passes over
    // the broken file.
    ASSERT_EQ(lines.size(), 3u) << "warned at every pass";
    EXPECT_TRUE(lines[1].starts_with("warning keeping the bar as it is: ")) << lines[1];

    fs::remove(config_file());
    messages = readings.pass();
    ASSERT_TRUE(config_of(messages)) << "a deleted file loads the default";
    // The expected value is loaded through the same PALLWICK_CONFIG path, which now names a
    // missing file, so both sides are the default.
    EXPECT_EQ(*config_of(messages), mac::paths::load_config()->bar);
    // Switching those readouts off alters the sample too, so one pass carries both messages.
    EXPECT_TRUE(sample_of(messages)) << "the default shows no CPU, memory or temperature";
}

TEST(BarReadoutTexts, InPanelOrder) {
    config::Bar all;
    all.show_cpu = all.show_memory = all.show_temperature = all.show_uptime = true;
    all.clock_24h = false;
    bar::Sample sample;
    sample.memory = 40;
    sample.battery = "90%";
    sample.uptime_minutes = 61;
    sample.temperature.kind = bar::TemperatureKind::NoReading;
    // Weekday 3 counted from Sunday as 0, then day, month, year, hour and minute: Wednesday 4
    // February 2026, 13:05.
    const bar::Clock clock{3, 4, 2, 2026, 13, 5};
    using R = mac::bar::view::Readout;
    EXPECT_EQ(mac::bar::view::readout_texts(all, sample, clock),
              (std::vector<R>{{"1:05 PM", false},
                              {"Wed 4 February 2026", true},
                              {"90%", true},
                              {"CPU —", true},
                              {"RAM 40%", true},
                              {"TEMP no sensor data", true},
                              {"UP 1h 1m", true}}));
    // The sample still holds memory, uptime and a battery, but the settings decide what is listed,
    // so the clock stands alone.
    config::Bar fewest;
    fewest.show_date = fewest.show_battery = false;
    EXPECT_EQ(mac::bar::view::readout_texts(fewest, sample, clock),
              (std::vector<R>{{"13:05", false}}));
    // A missing battery drops its entry, unlike a missing CPU value, which keeps its place with a
    // dash. CPU therefore moves up to index 2, after the clock and the date.
    all.show_battery = true;
    sample.battery.reset();
    sample.cpu = 7;
    EXPECT_EQ(mac::bar::view::readout_texts(all, sample, clock).at(2), (R{"CPU 7%", true}));
}

TEST(BarClockTick, TwentyMillisecondsAfterTheMinute) {
    using namespace std::chrono;
    // A whole number of minutes since the epoch, so the time lies exactly on a minute. The wait is
    // then a full minute plus 20 ms; at 59.990 s it is the remaining 10 ms plus 20.
    const system_clock::time_point minute{minutes(29'000'000)};
    EXPECT_EQ(mac::bar::view::until_next_tick(minute), milliseconds(60'020));
    EXPECT_EQ(mac::bar::view::until_next_tick(minute + seconds(59) + milliseconds(990)),
              milliseconds(30));
}
