#include "app/daemon/focus.hpp"

#include <chrono>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

using namespace std::chrono_literals;

constexpr auto stale_report = 400ms; // the system catching up with a focus request
constexpr auto settle_time = 400ms;  // after which the system's report holds
constexpr auto close_grace = 600ms;  // a parked window coming forward this soon after a close

} // namespace

bool Focus::take_wish() {
    return std::exchange(wanted_, false);
}

void Focus::ask(WindowId id, Instant now) {
    asked_ = id;
    request_ = FocusRequest{id, now};
}

void Focus::to_self() {
    asked_.reset();
    request_.reset();
}

Focus::Report Focus::reported(WindowId id, Instant now) {
    seen_ = id;
    asked_again_ = false;
    if (request_ && request_->id != id && now - request_->at < stale_report) return Report::stale;
    request_.reset();
    return std::exchange(asked_, id) == id ? Report::unchanged : Report::moved;
}

bool Focus::lost() {
    seen_.reset();
    asked_again_ = false;
    return std::exchange(asked_, std::nullopt).has_value();
}

std::optional<Focus::Settled> Focus::settle(Instant now) {
    if (!request_ || now - request_->at < settle_time) return std::nullopt;
    request_.reset();
    // No window reported focused counts too: the manager no longer holds the focus it asked for.
    const bool changed = std::exchange(asked_, seen_) != seen_;
    return Settled{seen_, changed};
}

void Focus::ask_again() {
    if (!std::exchange(asked_again_, true)) wanted_ = true;
}

void Focus::park(WindowId window, std::optional<WindowId> model_focus) {
    parked_ = ParkedFocus{window, model_focus};
}

void Focus::drop_parked() {
    parked_.reset();
}

std::optional<Focus::ParkedVerdict> Focus::decide_parked(const Model& model, Instant now) {
    const std::optional<ParkedFocus> report = std::exchange(parked_, std::nullopt);
    if (!report || asked_ != report->window) return std::nullopt;
    const bool lost_focus = report->model_focus && !model.manages(*report->model_focus);
    const bool just_closed = closed_at_ && now - *closed_at_ < close_grace;
    if (lost_focus || just_closed) {
        wanted_ = true;
        return ParkedVerdict{report->window, false};
    }
    return ParkedVerdict{report->window, true};
}

void Focus::gone(WindowId id) {
    if (asked_ == id) asked_.reset();
}

} // namespace pallwick::mac::daemon
