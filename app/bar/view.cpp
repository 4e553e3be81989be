/*
 * Computes the readout texts from the settings, a system sample and a clock reading, and the wait
 * before the clock text goes stale. Only the overload without a clock and local_clock read the
 * system time; the rest depends on its arguments alone.
 */
#include "app/bar/view.hpp"

#include <ctime>
#include <fmt/core.h>

namespace pallwick::mac::bar::view {

std::chrono::milliseconds until_next_tick(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // At 59.990 s into a minute this is 59990, giving a wait of 10 + 20 = 30 ms; exactly on a
    // boundary the wait is 60020 ms, never zero.
    const auto into_minute = duration_cast<milliseconds>(now.time_since_epoch()) % minutes(1);
    return minutes(1) - into_minute + milliseconds(20);
}

pallwick::bar::Clock local_clock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return {};
    // Negative values become 0 as well.
    const auto fit = [](long value) -> uint16_t {
        return value >= 0 && value <= UINT16_MAX ? static_cast<uint16_t>(value) : 0;
    };
    // tm_mon counts from 0 and tm_year from 1900. Widening to long first keeps the additions from
    // overflowing int.
    return {fit(local.tm_wday),          fit(local.tm_mday),
            fit(long{local.tm_mon} + 1), fit(long{local.tm_year} + 1900),
            fit(local.tm_hour),          fit(local.tm_min)};
}

std::vector<Readout> readout_texts(const config::Bar& settings, const pallwick::bar::Sample& sample,
                                   const pallwick::bar::Clock& now) {
    // The clock comes first because the list runs leftwards from the right edge; it is always
    // there and the only one not dimmed.
    std::vector<Readout> out{{now.time_text(settings.clock_24h), false}};
    const auto dim = [&](std::string text) { out.push_back({std::move(text), true}); };
    if (settings.show_date) dim(now.date_text());
    // Without a battery reading there is no readout at all, while CPU and memory keep their place
    // with a dash.
    if (settings.show_battery && sample.battery) dim(*sample.battery);
    if (settings.show_cpu)
        dim(sample.cpu ? fmt::format("CPU {}%", unsigned{*sample.cpu}) : "CPU —");
    if (settings.show_memory) dim(sample.memory ? fmt::format("RAM {}%", *sample.memory) : "RAM —");
    if (settings.show_temperature) dim(sample.temperature.text());
    if (settings.show_uptime) dim(pallwick::bar::uptime_text(sample.uptime_minutes));
    return out;
}

std::vector<Readout> readout_texts(const config::Bar& settings,
                                   const pallwick::bar::Sample& sample) {
    return readout_texts(settings, sample, local_clock());
}

} // namespace pallwick::mac::bar::view
