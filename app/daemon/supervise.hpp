// Keeping one status bar running: started again when it exits, given up on when it keeps
// exiting, stopped at shutdown or when its settings change. Main thread only.
#pragma once

#include "app/client/process.hpp"

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace pallwick::mac::supervise {

class Supervisor {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int max_starts = 5;
    static constexpr auto start_window = std::chrono::seconds(60);
    static constexpr auto stop_grace = std::chrono::milliseconds(1500);
    static constexpr auto stop_poll = std::chrono::milliseconds(25);

    // What the supervisor asks of the system, replaceable in tests.
    struct Seams {
        // The running program's own path; the bar lives beside it.
        std::function<std::expected<std::filesystem::path, std::string>()> own_path;
        std::function<Clock::time_point()> now;
        std::function<void(Clock::duration)> sleep;
    };
    static Seams system_seams();

    Supervisor() : Supervisor(system_seams()) {}
    explicit Supervisor(Seams seams) : seams_(std::move(seams)) {}
    // Dropping a supervisor stops its bar.
    ~Supervisor() { stop(); }
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Starts the bar when none runs; the problem to show, if any.
    std::optional<std::string> check();
    // SIGTERM, then SIGKILL when the bar is still there after the grace time.
    void stop();

    // The running bar's process id, if one was started and not yet seen to exit.
    std::optional<pid_t> pid() const;

  private:
    Seams seams_;
    std::deque<Clock::time_point> starts_;
    std::optional<process::Child> child_;
    bool gave_up_ = false;
};

} // namespace pallwick::mac::supervise
