// Where a program's log events go: a file per UTC day in the log folder, written by a
// background thread, and optionally the terminal. Also the program's panic report: a panic
// or an uncaught exception becomes an ERROR event in the log instead of vanishing.
#pragma once

#include "app/client/paths.hpp"
#include "core/enum_names.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <spdlog/logger.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallwick::logging {

enum class Level { trace, debug, info, warn, error, off };

} // namespace pallwick::logging

namespace pallwick {
template <> struct EnumNames<logging::Level> {
    static constexpr std::array<std::string_view, 6> names{"trace", "debug", "info",
                                                           "warn",  "error", "off"};
};
} // namespace pallwick

namespace pallwick::logging {

// Which events pass: a level per module path (the longest matching path wins), else a
// fallback level. Written as comma-separated directives: "debug", "path=level", "path".
struct Filter {
    Level fallback = Level::info;
    std::vector<std::pair<std::string, Level>> directives;

    // None when any directive is malformed.
    static std::optional<Filter> parse(std::string_view text);
    Level level_for(std::string_view target) const;

    bool operator==(const Filter&) const = default;
};

// From PALLWICK_LOG; "info" when it is unset or cannot be parsed.
Filter filter_from_env();

// Terminal colour is on unless NO_COLOR holds a non-empty, valid UTF-8 value.
bool terminal_colour();

// The terminal layer writing to `target`, coloured by terminal_colour(). On a terminal every
// line is cleaned as the command line's output is (control characters and bytes that are not
// UTF-8 become U+FFFD, line ends kept); elsewhere it is written as it stands.
std::shared_ptr<spdlog::sinks::sink> terminal_sink(std::FILE* target);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "{prefix}.{YYYY-MM-DD}.log" for the UTC day of `time`.
std::string file_name(std::string_view prefix, std::chrono::system_clock::time_point time);

// The day's log file, moved on to a new file with the first line of each UTC day. Before
// opening a file it trims the folder's files of this prefix to make room, so that at most
// `max_files` remain.
class DailyFile {
  public:
    static constexpr std::size_t max_files = 7;

    // A message when the folder cannot be read or the day's file cannot be opened.
    static std::expected<DailyFile, std::string> open(std::filesystem::path dir, std::string prefix,
                                                      Clock clock);

    void write(std::string_view line);

  private:
    DailyFile(std::filesystem::path dir, std::string prefix, Clock clock);
    std::expected<void, std::string> roll(std::chrono::system_clock::time_point now);
    void trim() const;

    std::filesystem::path dir_;
    std::string prefix_;
    Clock clock_;
    std::string day_file_;
    mac::paths::UniqueFd fd_;
};

// Kept by the program for its whole life: dropping it writes out every queued line and
// ends the writer thread. Lines still queued at exit() are written out as well.
class Guard {
  public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, false)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

  private:
    friend Guard init(bool terminal, std::string_view name);
    explicit Guard(bool owner) : owner_(owner) {}
    bool owner_ = false;
};

// Once, first thing in a program: name is the file prefix ("pallwick", "pallwick-bar").
// A later call changes nothing and returns an inert guard.
[[nodiscard]] Guard init(bool terminal, std::string_view name);

// Lines the writer queue holds before it drops new ones rather than block the emitter.
inline constexpr std::size_t queue_capacity = 128'000;

// The logger for one module path ("pallwick_app::mac::ax"); cheap to keep in a static.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// What a panic throws once it is logged; the daemon's batch catches it and recovers.
class Panic : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Logs "panic at {file}:{line}: {message}" and throws Panic.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Logs a caught exception as a panic ("panic: {text}"), unless panic() already logged it.
void report_panic(std::exception_ptr error);

} // namespace pallwick::logging
