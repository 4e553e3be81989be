// The lines one module logs while a test runs, message text only.
#pragma once

#include "app/client/logging.hpp"

#include <memory>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::testing {

// Adds a ring-buffer sink to a module's shared logger for as long as the object lives, and changes
// the logger's level for that time. The destructor takes out that one sink and puts the earlier
// level back, so nested captures on one logger must end in reverse order.
class LogCapture {
  public:
    explicit LogCapture(std::string_view target,
                        spdlog::level::level_enum from = spdlog::level::info)
        : log_(logging::logger(target)), level_(log_->level()) {
        // The empty end-of-line string leaves each captured line without a newline, so tests can
        // compare whole strings.
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%l %v", spdlog::pattern_time_type::local, std::string()));
        log_->sinks().push_back(sink_);
        log_->set_level(from);
    }
    ~LogCapture() {
        std::erase(log_->sinks(), sink_);
        log_->set_level(level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "warning a batch took 51 ms", "error ...".
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

  private:
    std::shared_ptr<spdlog::logger> log_;
    // Holds the latest 64 lines: a 65th pushes out the first.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    spdlog::level::level_enum level_;
};

} // namespace pallwick::testing
