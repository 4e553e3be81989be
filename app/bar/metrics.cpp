/*
 * Watches the configuration file and takes the machine's readings on a thread of its own. `start`
 * spawns that thread, and `run` loops over `Readings::pass`, posting what it returns to the main
 * thread and then sleeping. `Readings` remembers the last settings, ticks and sample between
 * passes, so messages are made just for what changed. That memory belongs to the one thread and
 * needs no lock.
 */
#include "app/bar/metrics.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "core/config.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <thread>

namespace pallwick::mac::bar::metrics {
namespace {

namespace readouts = platform::readouts;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::metrics");
    return logger;
}

constexpr auto period = std::chrono::seconds(2);

uint64_t uptime_minutes(const readouts::Roots& roots) {
    const auto boot = readouts::boot_time(roots);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // An unknown boot time gives 0, not a blank. With a boot at 1000 and now at 1185, the 185
    // seconds become 3 whole minutes; a clock set back before the boot is held at 0.
    if (!boot || *boot < 0 || now <= 0) return 0;
    return static_cast<uint64_t>(std::max<int64_t>(now - *boot, 0)) / 60;
}

} // namespace

Readings::Readings(config::Bar settings, readouts::Roots roots)
    : settings_(std::move(settings)), roots_(std::move(roots)) {}

std::vector<BarMessage> Readings::pass() {
    std::vector<BarMessage> out;
    // The configuration comes first, so the sample below already follows the new settings and the
    // bar receives `Config` ahead of the `Sample` made under it.
    if (auto changed = watch_config()) out.push_back(std::move(*changed));
    auto sample = take_sample();
    if (posted_ != sample) {
        log()->debug("{}", pallwick::bar::debug_text(sample));
        // Copied before the sample is moved into the message; the copy is what the next pass
        // compares with.
        posted_ = sample;
        out.push_back({BarMessage::Sample{std::move(sample)}});
    }
    return out;
}

std::optional<BarMessage> Readings::watch_config() {
    // The stamp is read before the file. If an edit lands between the two, the older stamp is kept
    // and the next pass loads again.
    const auto stamp = paths::config_stamp();
    // Until one load has worked, `stamp_known_` is false and the file is tried on every pass.
    if (stamp_known_ && stamp == stamp_) return std::nullopt;
    auto loaded = paths::load_config();
    if (!loaded) {
        // The stamp is kept only after a load that worked, so a broken file is tried again.
        log()->warn("keeping the bar as it is: {}", loaded.error());
        return std::nullopt;
    }
    stamp_ = stamp;
    stamp_known_ = true;
    // An edit elsewhere in the file changes the stamp but not the bar's section, and so posts
    // nothing.
    if (loaded->bar == settings_) return std::nullopt;
    settings_ = loaded->bar;
    return BarMessage{BarMessage::Config{std::make_unique<config::Bar>(settings_)}};
}

std::optional<uint8_t> Readings::cpu() {
    const auto ticks = settings_.show_cpu ? readouts::cpu_ticks(roots_) : std::nullopt;
    // A percentage needs ticks from two passes in a row. If passes read A, B, nothing, D, E, the
    // results are none, A to B, none, none, D to E. Turning the readout off clears the ticks in
    // the same way, so turning it on never measures across the gap.
    const auto before = std::exchange(previous_ticks_, ticks);
    if (!ticks || !before) return std::nullopt;
    return pallwick::bar::cpu_percent(*before, *ticks);
}

// A readout that is switched off, or whose reading fails, is left unset in the fresh sample, so an
// old value doesn't linger.
pallwick::bar::Sample Readings::take_sample() {
    pallwick::bar::Sample sample;
    sample.cpu = cpu();
    if (settings_.show_temperature && !temperature_told_) {
        log()->info("macOS has no supported way to read a temperature sensor; the bar says so");
        // The flag lasts as long as this object, so the line is logged once and not on every pass.
        temperature_told_ = true;
    }
    if (settings_.show_memory)
        if (const auto memory = readouts::memory(roots_))
            sample.memory = pallwick::bar::memory_percent(memory->used, memory->installed);
    if (settings_.show_uptime) sample.uptime_minutes = uptime_minutes(roots_);
    if (settings_.show_battery)
        if (const auto battery = readouts::battery(roots_))
            sample.battery = pallwick::bar::battery_text(true, battery->percent, battery->charging);
    sample.temperature.kind = settings_.show_temperature ? pallwick::bar::TemperatureKind::NoReading
                                                         : pallwick::bar::TemperatureKind::Pending;
    return sample;
}

void run(config::Bar settings) {
    Readings readings(std::move(settings));
    for (;;) {
        for (auto& message : readings.pass())
            post(std::move(message));
        // The sleep follows the work, so passes start two seconds plus the pass's own time apart.
        std::this_thread::sleep_for(period);
    }
}

std::expected<void, std::string> start(config::Bar settings) {
    auto thread =
        threads::spawn("bar-metrics", [settings = std::move(settings)] { run(settings); });
    if (!thread)
        return std::unexpected(
            fmt::format("couldn't start the bar's readouts: {}", thread.error()));
    thread->detach();
    return {};
}

} // namespace pallwick::mac::bar::metrics
