// The machine's readings for the bar, from the kernel's text files: processor ticks and boot
// time (/proc/stat), memory (/proc/meminfo) and the internal battery
// (/sys/class/power_supply). The roots are given, so tests read fixture trees.
#pragma once

#include "core/bar.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pallwick::platform::readouts {

struct Roots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
};

struct Memory {
    uint64_t used = 0;
    uint64_t installed = 0;
};

struct Battery {
    uint8_t percent = 0;
    bool charging = false;
};

std::optional<bar::CpuTicks> cpu_ticks(const Roots& roots);
std::optional<Memory> memory(const Roots& roots);
// Seconds since the Unix epoch.
std::optional<int64_t> boot_time(const Roots& roots);
// The first internal battery, by name, that gives a reading.
std::optional<Battery> battery(const Roots& roots);

// The conversions on the files' text.
std::optional<bar::CpuTicks> cpu_ticks_from_stat(std::string_view stat);
std::optional<int64_t> boot_time_from_stat(std::string_view stat);
std::optional<Memory> memory_from_meminfo(std::string_view meminfo);
// From the current and full amounts: none when the full one is 0 or a value is out of range.
std::optional<uint8_t> battery_percent(int64_t current, int64_t full);

} // namespace pallwick::platform::readouts
