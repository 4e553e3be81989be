// The "bar-metrics" thread: every 2 s it reloads the `[bar]` settings when the configuration
// file's stamp changed and takes the readings, posting only what changed since last time.
#pragma once

#include "app/bar/bar.hpp"
#include "platform/readouts.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::mac::bar::metrics {

std::expected<void, std::string> start(config::Bar settings);

[[noreturn]] void run(config::Bar settings);

// The thread's state and one pass of its loop.
class Readings {
  public:
    explicit Readings(config::Bar settings, platform::readouts::Roots roots = {});

    // The messages this pass posts: a changed `[bar]` section, a changed sample.
    std::vector<BarMessage> pass();

  private:
    std::optional<BarMessage> watch_config();
    pallwick::bar::Sample take_sample();
    std::optional<uint8_t> cpu();

    config::Bar settings_;
    platform::readouts::Roots roots_;
    // Known only once a load worked, so a file broken from the start is tried every pass.
    std::optional<std::filesystem::file_time_type> stamp_;
    bool stamp_known_ = false;
    std::optional<pallwick::bar::CpuTicks> previous_ticks_;
    std::optional<pallwick::bar::Sample> posted_;
    bool temperature_told_ = false;
};

} // namespace pallwick::mac::bar::metrics
