/*
 * Reads the kernel's text files below the given roots and turns them into numbers for the bar.
 * Processor, memory and boot time each have a function that loads the file and a conversion that
 * works on text alone; the battery is put together from several one-value files. The conversions
 * share a line finder that returns views into the caller's text, so that text must outlive the
 * words taken from it.
 */
#include "platform/readouts.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace pallwick::platform::readouts {
namespace {

// Enough for any of these files; a longer one is cut, never read without end.
constexpr std::size_t read_limit = 1 << 20;

std::optional<std::string> read_small(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[4096];
    // The last read usually comes up short and fails, yet its count is above 0, so the tail is
    // kept; the read after it counts 0 and ends the loop.
    while (text.size() < read_limit && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Reaching the end also sets the fail bit, so only the bad bit means a real read error.
    if (in.bad()) return std::nullopt;
    return text;
}

// The whole text must be one number in T's range: "12kB", " 12" and an empty text all give none.
template <class T> std::optional<T> number(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        // At the end of the line the search gives npos, which the minimum turns into the line's
        // length.
        const auto end = std::min(line.find_first_of(" \t", start), line.size());
        out.push_back(line.substr(start, end - start));
        pos = end;
    }
    return out;
}

// The fields after the first line that starts with `key` and white space.
std::optional<std::vector<std::string_view>> line_of(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = std::min(text.find('\n', pos), text.size());
        auto words = fields(text.substr(pos, end - pos));
        // The whole first word is compared, so "cpu" does not match the per-core lines "cpu0",
        // "cpu1" and so on.
        if (!words.empty() && words.front() == key) {
            words.erase(words.begin());
            return words;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<int64_t> file_number(const std::filesystem::path& path) {
    const auto text = read_small(path);
    if (!text) return std::nullopt;
    return number<int64_t>(trim(*text));
}

// A file that can't be read gives an empty word, so a supply without a scope file is not taken for
// a device's battery.
std::string file_word(const std::filesystem::path& path) {
    return std::string(trim(read_small(path).value_or("")));
}

// Prefers the capacity the kernel states, then tries charge and then energy as a ratio: 30000000
// now of 40000000 full gives 75. A supply with none of these gives no reading, and the caller goes
// on to the next one.
std::optional<Battery> battery_at(const std::filesystem::path& supply) {
    if (file_word(supply / "type") != "Battery") return std::nullopt;
    // Batteries of mice and keyboards have the scope "Device".
    if (file_word(supply / "scope") == "Device") return std::nullopt;
    std::optional<uint8_t> percent;
    if (const auto capacity = file_number(supply / "capacity"))
        percent = battery_percent(*capacity, 100);
    for (const auto* kind : {"charge", "energy"}) {
        if (percent) break;
        const auto now = file_number(supply / (std::string(kind) + "_now"));
        const auto full = file_number(supply / (std::string(kind) + "_full"));
        if (now && full) percent = battery_percent(*now, *full);
    }
    if (!percent) return std::nullopt;
    return Battery{*percent, file_word(supply / "status") == "Charging"};
}

} // namespace

// The line "cpu 10 1 5 80 4 2 3 0" gives user 10, nice 1, system 5 + 2 + 3 + 0 = 10 and idle 80 +
// 4 = 84. One malformed counter rejects the whole line.
std::optional<bar::CpuTicks> cpu_ticks_from_stat(std::string_view stat) {
    const auto words = line_of(stat, "cpu");
    if (!words || words->size() < 4) return std::nullopt;
    std::vector<uint64_t> ticks;
    for (const auto word : *words) {
        const auto value = number<uint64_t>(word);
        if (!value) return std::nullopt;
        ticks.push_back(*value);
    }
    // Columns that are not there count as 0, so indexes 0 to 7 exist below. Guest columns after
    // them are left out, as the kernel already counts guest time in user and nice.
    ticks.resize(std::max<std::size_t>(ticks.size(), 8), 0);
    // user nice system idle iowait irq softirq steal: waiting counts as idle, interrupts and
    // time stolen by a hypervisor as system.
    return bar::CpuTicks{.user = ticks[0],
                         .system = ticks[2] + ticks[5] + ticks[6] + ticks[7],
                         .idle = ticks[3] + ticks[4],
                         .nice = ticks[1]};
}

std::optional<int64_t> boot_time_from_stat(std::string_view stat) {
    const auto words = line_of(stat, "btime");
    if (!words || words->size() != 1) return std::nullopt;
    return number<int64_t>(words->front());
}

std::optional<Memory> memory_from_meminfo(std::string_view meminfo) {
    const auto kilobytes = [&](std::string_view key) -> std::optional<uint64_t> {
        const auto words = line_of(meminfo, key);
        if (!words || words->empty() || words->size() > 2) return std::nullopt;
        if (words->size() == 2 && (*words)[1] != "kB") return std::nullopt;
        const auto value = number<uint64_t>(words->front());
        // Larger values would wrap when multiplied by 1024.
        if (!value || *value > UINT64_MAX / 1024) return std::nullopt;
        return *value * 1024;
    };
    const auto total = kilobytes("MemTotal:");
    const auto available = kilobytes("MemAvailable:");
    if (!total || !available) return std::nullopt;
    // Capping the available amount at the total keeps the unsigned subtraction from wrapping below
    // 0.
    return Memory{*total - std::min(*available, *total), *total};
}

std::optional<uint8_t> battery_percent(int64_t current, int64_t full) {
    if (full == 0) return std::nullopt;
    // The product is taken in 128 bits, as current * 100 can overflow 64. A negative current
    // amount counts as 0 and the result stops at 100, so 104 of 100 gives 100.
    const __int128 percent =
        std::min<__int128>(__int128{std::max<int64_t>(current, 0)} * 100 / full, 100);
    if (percent < 0 || percent > 255) return std::nullopt;
    return static_cast<uint8_t>(percent);
}

std::optional<bar::CpuTicks> cpu_ticks(const Roots& roots) {
    const auto stat = read_small(roots.proc / "stat");
    return stat ? cpu_ticks_from_stat(*stat) : std::nullopt;
}

std::optional<Memory> memory(const Roots& roots) {
    const auto meminfo = read_small(roots.proc / "meminfo");
    return meminfo ? memory_from_meminfo(*meminfo) : std::nullopt;
}

std::optional<int64_t> boot_time(const Roots& roots) {
    const auto stat = read_small(roots.proc / "stat");
    return stat ? boot_time_from_stat(*stat) : std::nullopt;
}

std::optional<Battery> battery(const Roots& roots) {
    std::error_code error;
    std::vector<std::filesystem::path> supplies;
    // An error ends the listing, but supplies gathered before it are still tried; a missing
    // directory simply gives none.
    for (std::filesystem::directory_iterator it(roots.sys / "class" / "power_supply", error), end;
         !error && it != end; it.increment(error))
        supplies.push_back(it->path());
    // Directory order is unspecified, so sorting makes the choice repeatable: BAT0 is tried before
    // BAT1.
    std::ranges::sort(supplies);
    for (const auto& supply : supplies)
        if (auto found = battery_at(supply)) return found;
    return std::nullopt;
}

} // namespace pallwick::platform::readouts
