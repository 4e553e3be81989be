// The window manager's batch on fakes. daemon_workspace_switch: from a queued event to the last
// accessibility request queued for a workspace switch (50 windows over 2 displays, half of
// them parked or shown each time); target under 1 ms. daemon_apply_unchanged: a placement
// pass that finds nothing to change (200 windows); target under 50 µs. daemon_state_command:
// the `state` command's reply, the snapshot as a JSON value (50 windows); target under 100 µs.
// daemon_tick_unchanged: the 1 s tick with nothing to fix (500 windows); target under 200 µs.
// daemon_new_windows: 200 descriptions of new windows in one batch, to the last request
// queued; target under 2 ms.
#include "app/client/paths.hpp"
#include "app/daemon/queue.hpp"
#include "app/daemon/tick.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/daemon/fake_platform.hpp"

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
    rig.daemon->subscriptions.add(std::make_shared<slot::Slot>());
    rig.daemon->apply();
    rig.ax->requests.clear();
}

void daemon_workspace_switch(benchmark::State& state) {
    testing::DaemonRig rig;
    fill(rig, state.range(0));
    rig.scripted->handle_batch = [](Daemon& d, std::vector<Event>&, std::vector<Reply>&) {
        auto& monitor = d.model.monitors.front();
        monitor.active = 1 - monitor.active;
        d.apply();
    };
    rig.install();
    std::vector<Reply> replies;
    for (auto _ : state) {
        post(Event{Event::Hotkey{1, false}});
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

void daemon_state_command(benchmark::State& state) {
    testing::DaemonRig rig;
    fill(rig, state.range(0));
    const Command command = Command::State{};
    for (auto _ : state) {
        auto reply = rig.daemon->run(command);
        if (!reply) state.SkipWithError("state failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(daemon_state_command)->Arg(50)->Unit(benchmark::kMicrosecond);

void daemon_tick_unchanged(benchmark::State& state) {
    testing::DaemonRig rig;
    fill(rig, state.range(0));
    Daemon& d = *rig.daemon;
    // Every window where it was put: tiles at their tiles, parked ones at their spots.
    d.windows.edit_all([&](WindowId id, WindowRecord& window) {
        const Placement& placement = window.placement;
        if (!window.known || !placement.applied) return;
        Rect& frame = window.known->frame;
        if (placement.is(Applied::Kind::Tiled)) frame = placement.applied->rect;
        if (placement.is(Applied::Kind::Parked))
            if (const auto spot = d.placer.park_spot(id, frame.w))
                frame = {spot->x, spot->y, frame.w, frame.h};
    });
    d.session.config_stamp = paths::config_stamp();
    for (auto _ : state) {
        // Never a fifth tick, so that no rescan is sent.
        d.session.counters.ticks = 1;
        benchmark::DoNotOptimize(on_timer_event(d, timer_id::tick));
    }
    if (!rig.ax->requests.empty()) state.SkipWithError("a tick with nothing to fix sent requests");
}
BENCHMARK(daemon_tick_unchanged)->Arg(500)->Unit(benchmark::kMicrosecond);

void daemon_new_windows(benchmark::State& state) {
    const auto windows = state.range(0);
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto owned_rig = std::make_unique<testing::DaemonRig>();
        testing::DaemonRig& rig = *owned_rig;
        rig.set_displays({{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}});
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
