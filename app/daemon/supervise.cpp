/*
 * Keeps the bar alive through repeated calls: each `check` asks whether the child has ended and,
 * if so, tries to start another. The times in `starts_` limit this to five attempts within 60
 * seconds; after that `gave_up_` stays set for the life of the object. `stop` ends the child but
 * keeps those times, so starts after a deliberate stop count towards the same limit.
 */
#include "app/daemon/supervise.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"

#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <fmt/std.h>
#include <thread>

namespace pallwick::mac::supervise {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::supervise");
    return logger;
}

std::string give_up_text() {
    return fmt::format("the bar exited {} times within a minute, so it isn't restarted; see the "
                       "pallwick-bar log",
                       Supervisor::max_starts);
}

} // namespace

Supervisor::Seams Supervisor::system_seams() {
    return {
        .own_path = [] { return paths::program_path(); },
        .now = [] { return Clock::now(); },
        .sleep = [](Clock::duration span) { std::this_thread::sleep_for(span); },
    };
}

std::optional<pid_t> Supervisor::pid() const {
    if (!child_) return std::nullopt;
    return child_->pid();
}

std::optional<std::string> Supervisor::check() {
    // Set to anything, even nothing: the user runs without a bar.
    if (std::getenv("PALLWICK_NO_BAR")) return std::nullopt;

    if (child_) {
        const auto ended = child_->try_wait();
        // The result has two layers: an error means the child can't be asked, a success without a
        // status means it still runs.
        if (ended && !*ended) return std::nullopt;
        if (ended)
            log()->warn("the bar exited ({}); restarting it", (*ended)->describe());
        else
            log()->warn("lost track of the bar: {}", ended.error());
        // The child is already reaped or beyond reach: nothing for the handle to kill.
        child_->release();
        child_.reset();
    }

    if (gave_up_) return give_up_text();

    const auto now = seams_.now();
    // With starts at 0, 10, 20, 30 and 40 seconds, a check at 50 finds five and gives up; had the
    // first check come at 61, the start at 0 would have dropped out.
    while (!starts_.empty() && now - starts_.front() > start_window)
        starts_.pop_front();
    if (starts_.size() >= static_cast<std::size_t>(max_starts)) {
        gave_up_ = true;
        log()->error("{}", give_up_text());
        return give_up_text();
    }

    const auto own = seams_.own_path();
    if (!own) return fmt::format("couldn't find the bar: {}", own.error());
    const auto program = own->parent_path() / "pallwick-bar";
    // Counted before the attempt, so a bar that cannot start is given up on too.
    starts_.push_back(now);
    auto started = process::spawn(program.string(), {});
    if (!started) return fmt::format("couldn't start {}: {}", program.string(), started.error());
    child_ = std::move(*started);
    return std::nullopt;
}

void Supervisor::stop() {
    if (!child_) return;
    // Taken out of `child_` first, so `pid` reports no bar from here on.
    auto child = std::move(*child_);
    child_.reset();

    static_cast<void>(child.kill(SIGTERM));
    const auto deadline = seams_.now() + stop_grace;
    while (seams_.now() < deadline) {
        const auto ended = child.try_wait();
        if (ended && *ended) return;
        seams_.sleep(stop_poll);
    }
    // The wait reaps the killed child, which would otherwise stay as a zombie.
    static_cast<void>(child.kill(SIGKILL));
    static_cast<void>(child.wait());
}

} // namespace pallwick::mac::supervise
