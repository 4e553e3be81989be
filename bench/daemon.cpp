// The window manager's batch on fakes. daemon_workspace_switch: from a queued event to the last
// accessibility request queued for a workspace switch (50 windows over 2 displays, half of
// them parked or shown each time); target under 1 ms. daemon_apply_unchanged: a placement
// pass that finds nothing to change (200 windows); target under 50 µs. daemon_new_windows:
// 200 descriptions of new windows in one batch, to the last request queued; target under 2 ms.
#include "app/mac/daemon/queue.hpp"
#include "support/fake_platform.hpp"

#include <benchmark/benchmark.h>
#include <memory>
#include <utility>

namespace pallwick::mac::daemon {
namespace {

// `windows` split between workspaces 1 and 2 of display A, with a tenth of them on B.
void fill(testing::DaemonRig& rig, int64_t windows) {
    rig.set_displays({{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                      {"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false}});
    for (WindowId id = 1; id <= windows; ++id) {
        rig.describe(id, {100, 100, 400, 300});
        const std::size_t monitor = id % 10 == 0 ? 1 : 0;
        rig.daemon->model.put_back(id, monitor, config::WorkspaceRef{std::size_t(id % 2)},
                                   id % 7 == 0, {"title", "app", "/Applications/App.app"});
    }
    rig.daemon->subscribers.push_back(std::make_shared<slot::Slot>());
    rig.daemon->apply();
    rig.ax->requests.clear();
}

void daemon_workspace_switch(benchmark::State& state) {
    testing::DaemonRig rig;
    fill(rig, state.range(0));
    rig.daemon->scripted.handle_batch = [](Daemon& d, std::vector<Event>&, std::vector<Reply>&) {
        auto& monitor = d.model.monitors.front();
        monitor.active = 1 - monitor.active;
        d.apply();
    };
    install(std::move(rig.owned));
    std::vector<Reply> replies;
    for (auto _ : state) {
        post_message(Event{Event::Hotkey{1, false}});
        drain_batch(replies);
        benchmark::DoNotOptimize(rig.ax->requests.size());
        rig.ax->requests.clear();
    }
    take_daemon();
}
BENCHMARK(daemon_workspace_switch)->Arg(50)->Unit(benchmark::kMicrosecond);

void daemon_apply_unchanged(benchmark::State& state) {
    testing::DaemonRig rig;
    fill(rig, state.range(0));
    for (auto _ : state)
        rig.daemon->apply();
    if (!rig.ax->requests.empty()) state.SkipWithError("an unchanged apply sent requests");
}
BENCHMARK(daemon_apply_unchanged)->Arg(200)->Unit(benchmark::kMicrosecond);

void daemon_new_windows(benchmark::State& state) {
    const auto windows = state.range(0);
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto owned_rig = std::make_unique<testing::DaemonRig>();
        testing::DaemonRig& rig = *owned_rig;
        rig.set_displays({{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}});
        // As the batch's end does: every accessibility event in order, then one placement.
        rig.daemon->scripted.handle_batch = [](Daemon& d, std::vector<Event>&,
                                               std::vector<Reply>&) {
            bool place = false;
            while (auto event = d.ax_events.try_recv())
                place = d.on_ax_event(std::move(*event)) || place;
            if (place) d.apply();
        };
        for (WindowId id = 1; id <= windows; ++id) {
            WindowFacts facts;
            facts.exe = "app";
            facts.title = "window";
            rig.ax_events.send(
                ax::Event{ax::Event::Described{std::move(facts), id, {100, 100, 400, 300}, 100}});
        }
        testing::AxRecorder* recorder = rig.ax;
        install(std::move(rig.owned));
        std::vector<Reply> replies;
        post_message(Event{Event::Hotkey{1, false}});
        state.ResumeTiming();

        drain_batch(replies);

        state.PauseTiming();
        requests = recorder->requests.size();
        take_daemon();
        owned_rig.reset();
        state.ResumeTiming();
    }
    if (std::cmp_less(requests, windows)) state.SkipWithError("not every window was placed");
}
BENCHMARK(daemon_new_windows)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace pallwick::mac::daemon
