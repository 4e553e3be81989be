// The accessibility thread's cost: one pass that coalesces 100 SetFrame requests for 20
// windows against the fake backend, and under X (DISPLAY set) the time from SetFrame, or
// Move, to Placed for 50 real windows of the X test client. Target: a pass under 1 ms; the 50
// windows placed with a median under 3 ms, so that a workspace switch fits in one 60 Hz frame.
#include "app/ax/ax.hpp"

#include "tests/support/ax/fake_ax.hpp"
#include "tests/support/x11/x_client.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace pallwick;
using namespace pallwick::mac::ax;

void ax_coalesced_pass(benchmark::State& state) {
    testing::FakeAx fake;
    fake.set_apps({mac::apps::RunningApp{"Editor", "org.editor", "/apps/Editor", 100, false}}, 0);
    for (uint32_t xid = 1; xid <= 20; ++xid) {
        testing::FakeAx::Window w;
        w.pid = 100;
        fake.add_window(xid, w);
    }
    auto [events, taken] = make_channel<Event>();
    auto [requests, queue] = make_channel<Request>();
    Thread thread(fake, events, [] {});
    requests.send(Request{Request::Refresh{true}});
    thread.pass(queue);
    while (taken.try_recv()) {
    }
    int32_t step = 0;
    for (auto _ : state) {
        ++step;
        for (int i = 0; i < 100; ++i)
            requests.send(Request{Request::SetFrame{i % 20 + 1, {step, i, 300 + i, 200}}});
        thread.pass(queue);
        while (taken.try_recv()) {
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(ax_coalesced_pass);

// Sends one request per window each iteration and waits for every window's Placed.
template <class MakeRequest>
void x11_requests_to_placed(benchmark::State& state, MakeRequest make_request) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs DISPLAY (run under scripts/with-display)");
        return;
    }
    constexpr int windows = 50;
    std::vector<std::string> args;
    for (int i = 0; i < windows; ++i) {
        if (i > 0) args.push_back("--window");
        args.insert(args.end(), {"--title", fmt::format("w{}", i), "--geometry", "200x100+0+0"});
    }
    auto client = testing::XTestClient::start(args, windows);
    if (!client) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    auto [events, taken] = make_channel<Event>();
    auto ax = Ax::spawn(events, [] {});
    if (!ax) {
        state.SkipWithError(ax.error().c_str());
        return;
    }
    ax->send(Request{Request::Refresh{true}});
    ax->send(Request{Request::Sync{1}});
    while (auto e = taken.recv_timeout(std::chrono::seconds(5)))
        if (std::holds_alternative<Event::Synced>(e->value)) break;

    int32_t step = 0;
    for (auto _ : state) {
        ++step;
        for (int i = 0; i < windows; ++i)
            ax->send(make_request(client->windows[i], step, i));
        int placed = 0;
        while (placed < windows) {
            auto e = taken.recv_timeout(std::chrono::seconds(5));
            if (!e) {
                state.SkipWithError("no Placed within 5 s");
                ax->stop(std::chrono::seconds(1));
                return;
            }
            placed += std::holds_alternative<Event::Placed>(e->value);
        }
    }
    state.SetItemsProcessed(state.iterations() * windows);
    ax->stop(std::chrono::seconds(5));
}

void ax_x11_set_frame_to_placed(benchmark::State& state) {
    x11_requests_to_placed(state, [](WindowId id, int32_t step, int32_t i) {
        return Request{Request::SetFrame{id, {step % 500, i * 10, 300, 200}}};
    });
}
BENCHMARK(ax_x11_set_frame_to_placed)->Unit(benchmark::kMillisecond)->UseRealTime();

void ax_x11_move_to_placed(benchmark::State& state) {
    x11_requests_to_placed(state, [](WindowId id, int32_t step, int32_t i) {
        return Request{Request::Move{id, step % 500, i * 10}};
    });
}
BENCHMARK(ax_x11_move_to_placed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
