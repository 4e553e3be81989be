// The state snapshot with its problems, and its publication to the subscribers when its text
// changed.
#include "app/daemon/daemon.hpp"

#include <fmt/format.h>

namespace pallwick::mac::daemon {

// Gathers the problems afresh from their owners on each call, so one disappears as soon as its
// owner drops it. They go into the view through the model, and therefore count when
// `Subscriptions::send` compares the view with the last one.
StateView Daemon::state_view() const {
    std::vector<std::string> problems;
    if (session.config_problem) problems.push_back(*session.config_problem);
    problems.insert(problems.end(), bound.problems.begin(), bound.problems.end());
    if (session.bar_problem) problems.push_back(*session.bar_problem);
    if (const auto& message = switcher.last_message()) problems.push_back(*message);
    if (auto catalog = platform.panels().switcher_problem())
        problems.push_back(std::move(*catalog));
    if (const auto reason = platform.untrusted())
        problems.push_back(fmt::format("pallwick can't move windows: {}", *reason));
    for (const auto& [pid, busy] : windows.not_answering)
        problems.push_back(fmt::format(
            "{} isn't responding, so its windows are left where they are for now", busy.first));

    StateView view = model.view(problems);
    if (session.update) view.update = session.update->get();
    return view;
}

// The lambda puts off building the snapshot: without a subscriber, `Subscriptions::publish`
// returns before calling it.
void Daemon::publish() {
    subscriptions.publish([&] { return state_view(); });
}

} // namespace pallwick::mac::daemon
