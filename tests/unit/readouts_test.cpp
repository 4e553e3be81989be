/*
 * Checks how processor, memory, boot time and battery figures are pulled out of Linux proc and sys
 * files. The parsers take file text and give back nothing when it is malformed, so those cases run
 * on plain strings. The battery search is tested on a made-up tree in a temporary folder, reached
 * through the Roots value that tells the readers where to look. The last test uses the default
 * roots and therefore needs a machine whose proc files are readable.
 */
#include "platform/readouts.hpp"
#include "tests/support/temp_files.hpp"

#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
namespace readouts = platform::readouts;

TEST(Readouts, ProcessorTicksFromStat) {
    struct Case {
        const char* name;
        std::string stat;
        std::optional<bar::CpuTicks> expected;
    };
    // The kernel order is user, nice, system, idle, but the positional initialisers follow the
    // struct: user, system, idle, nice. So "10 20 30 40" is expected as {10, 30, 40, 20}. With ten
    // fields, system adds fields 3, 6, 7 and 8 to give 24, idle adds 4 and 5 to give 9, and the
    // last two are left out.
    const Case cases[] = {
        {"all ten fields", "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 1 1 1\n",
         bar::CpuTicks{.user = 1, .system = 3 + 6 + 7 + 8, .idle = 4 + 5, .nice = 2}},
        {"only four", "cpu 10 20 30 40\n", bar::CpuTicks{10, 30, 40, 20}},
        {"not the first line", "intr 5\ncpu 1 1 1 1", bar::CpuTicks{1, 1, 1, 1}},
        {"too few", "cpu 1 2 3\n", std::nullopt},
        {"not numbers", "cpu 1 2 x 4\n", std::nullopt},
        {"negative", "cpu 1 2 -3 4\n", std::nullopt},
        {"only per-processor lines", "cpu0 1 2 3 4\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = readouts::cpu_ticks_from_stat(c.stat);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->user, c.expected->user);
        EXPECT_EQ(got->nice, c.expected->nice);
        EXPECT_EQ(got->system, c.expected->system);
        EXPECT_EQ(got->idle, c.expected->idle);
    }
    EXPECT_EQ(readouts::boot_time_from_stat("cpu 1 1 1 1\nbtime 1700000000\n"), 1700000000);
    EXPECT_EQ(readouts::boot_time_from_stat("btime soon\n"), std::nullopt);
}

TEST(Readouts, MemoryFromMeminfo) {
    const auto got = readouts::memory_from_meminfo(
        "MemTotal:       3000 kB\nMemFree:     10 kB\nMemAvailable:   2000 kB\n");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->installed, 3000u * 1024);
    // Used is total minus available, 3000 - 2000 = 1000 kB, in bytes. MemFree plays no part.
    EXPECT_EQ(got->used, 1000u * 1024);
    EXPECT_EQ(readouts::memory_from_meminfo("MemTotal: 3000 kB\n"), std::nullopt);
    EXPECT_EQ(readouts::memory_from_meminfo("MemTotal: 3000 MB\nMemAvailable: 1 kB\n"),
              std::nullopt);
    // Available above total must give zero; a plain unsigned subtraction would wrap to a huge
    // number.
    const auto more_free = readouts::memory_from_meminfo("MemTotal: 1 kB\nMemAvailable: 9 kB\n");
    ASSERT_TRUE(more_free);
    EXPECT_EQ(more_free->used, 0u);
}

TEST(Readouts, BatteryPercent) {
    EXPECT_EQ(readouts::battery_percent(50, 100), 50);
    // 200 / 3 is cut down to 66, not rounded to 67.
    EXPECT_EQ(readouts::battery_percent(2, 3), 66);
    EXPECT_EQ(readouts::battery_percent(-5, 100), 0);
    EXPECT_EQ(readouts::battery_percent(150, 100), 100);
    EXPECT_EQ(readouts::battery_percent(5, 0), std::nullopt);
    EXPECT_EQ(readouts::battery_percent(5, -10), std::nullopt);
    // Multiplying this charge by 100 would overflow a signed 64-bit integer, yet the result must
    // still be 100.
    EXPECT_EQ(readouts::battery_percent(INT64_MAX, 1), 100);
}

TEST(Readouts, FirstInternalBatteryByName) {
    pt::TempDir root("readouts");
    const auto supply = root.path() / "class" / "power_supply";
    const auto write = [&](const std::string& name, const std::string& file,
                           const std::string& text) {
        std::filesystem::create_directories(supply / name);
        pt::write_file(supply / name / file, text);
    };
    // The second root stands in for /sys, so the supplies sit directly below it in
    // class/power_supply.
    readouts::Roots roots{root.path() / "proc", root.path()};
    EXPECT_FALSE(readouts::battery(roots)) << "no power supplies at all";

    write("AC", "type", "Mains\n");
    // Its Device scope marks a peripheral's battery, so its 10 percent must not be reported.
    write("hid-mouse", "type", "Battery\n");
    write("hid-mouse", "scope", "Device\n");
    write("hid-mouse", "capacity", "10\n");
    write("BAT1", "type", "Battery\n");
    // Without a capacity file the percentage comes from energy: 30 of 40 is 75.
    write("BAT1", "energy_now", "30\n");
    write("BAT1", "energy_full", "40\n");
    write("BAT1", "status", "Charging\n");
    write("BAT0", "type", "Battery\n");
    write("BAT0", "capacity", "garbage\n");
    auto got = readouts::battery(roots);
    ASSERT_TRUE(got) << "BAT0 has no reading, so BAT1 gives it";
    EXPECT_EQ(got->percent, 75);
    EXPECT_TRUE(got->charging);

    // With a readable capacity BAT0 now wins over BAT1, which is still there with its 75 percent.
    write("BAT0", "capacity", "42\n");
    write("BAT0", "status", "Discharging\n");
    got = readouts::battery(roots);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->percent, 42);
    EXPECT_FALSE(got->charging);
}

TEST(Readouts, MissingFilesReadAsNothing) {
    pt::TempDir root("readouts");
    const readouts::Roots roots{root.path() / "proc", root.path() / "sys"};
    EXPECT_FALSE(readouts::cpu_ticks(roots));
    EXPECT_FALSE(readouts::memory(roots));
    EXPECT_FALSE(readouts::boot_time(roots));
    EXPECT_FALSE(readouts::battery(roots));
    // A folder where a file should be.
    std::filesystem::create_directories(root.path() / "proc" / "stat");
    EXPECT_FALSE(readouts::cpu_ticks(roots));
}

TEST(Readouts, TheRealMachine) {
    const readouts::Roots roots;
    EXPECT_TRUE(readouts::cpu_ticks(roots));
    EXPECT_TRUE(readouts::memory(roots));
    EXPECT_TRUE(readouts::boot_time(roots));
}
