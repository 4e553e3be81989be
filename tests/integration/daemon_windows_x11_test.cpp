// The window manager over the real accessibility thread and X test clients: new windows are
// tiled, a workspace switch parks them with one point showing and brings them back, and a
// client that dies takes its windows out of the model.
#include "app/ax/ax.hpp"
#include "app/client/paths.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/tick.hpp"
#include "app/daemon/timers.hpp"
#include "app/services/monitors.hpp"
#include "core/park.hpp"
#include "tests/support/daemon/fake_platform.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/x11/x_client.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <utility>
#include <vector>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;
using testing::x_frame;
using testing::XTestClient;

class DaemonX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started =
            XTestClient::start({"--title", "one", "--geometry", "300x200+10+20", "--window",
                                "--title", "two", "--geometry", "300x200+400+20", "--window",
                                "--title", "three", "--geometry", "300x200+800+20"},
                               3);
        ASSERT_TRUE(started.has_value()) << started.error();
        client.emplace(std::move(*started));

        auto [events_tx, events_rx] = make_channel<ax::Event>();
        auto spawned = ax::Ax::spawn(std::move(events_tx), [] {});
        ASSERT_TRUE(spawned.has_value()) << spawned.error();
        daemon = std::make_unique<Daemon>(
            mac::daemon::Setup{{},
                               &platform,
                               link(std::move(*spawned)),
                               std::move(events_rx),
                               make_channel<ipc::Inbound>().second,
                               dir.path(),
                               std::make_shared<updater::AvailableUpdate>()});
        const std::vector<MonitorSpec> specs = monitors::enumerate();
        ASSERT_FALSE(specs.empty());
        platform.displays = specs;
        daemon->placer.monitors = specs;
        daemon->model.set_monitors(specs, daemon->config);
        daemon->session.config_stamp = paths::config_stamp();
    }

    void TearDown() override {
        if (daemon) daemon->ax->stop(5s);
    }

    // Hands every accessibility event to the daemon, placing when one asks for it, as batches
    // do, and runs its tick every second, the clock following real time, until `done` holds.
    // On a loaded machine a late reply makes the client count as not answering, and its windows
    // are left alone for 8 s before the tick gives them back: false when `done` does not hold
    // within 30 s.
    bool run_until(const std::function<bool()>& done) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + 30s;
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline) return false;
            platform.clock = Instant{} + (now - started);
            if (now >= next_tick) {
                next_tick = now + 1s;
                if (on_timer_event(*daemon, timer_id::tick)) daemon->apply();
            }
            auto event = daemon->windows.events.recv_until(std::min(deadline, next_tick));
            if (!event && event.error() == RecvError::closed) return false;
            if (!event) continue;
            if (const auto* p = std::get_if<ax::Event::Placed>(&event->value))
                placed.insert_or_assign(p->id, p->requested);
            if (daemon->windows.on_event(std::move(*event))) daemon->apply();
        }
        return true;
    }

    // What was last asked of the window.
    std::optional<Applied> applied(WindowId id) const {
        const WindowRecord* record = daemon->windows.find(id);
        return record ? record->placement.applied : std::nullopt;
    }

    // The window's latest placement report answers what was last asked of it.
    bool answered(WindowId id) const {
        const auto report = placed.find(id);
        const auto asked = applied(id);
        if (report == placed.end() || !asked) return false;
        return asked->kind == Applied::Kind::Tiled ? report->second == asked->rect
                                                   : !report->second;
    }

    // Places, then runs until every client window has answered.
    bool place_all() {
        placed.clear();
        daemon->apply();
        return run_until([&] { return all_answered(); });
    }

    bool all_answered() const {
        return std::ranges::all_of(client->windows, [&](uint32_t w) { return answered(w); });
    }

    std::vector<Rect> display_frames() const {
        std::vector<Rect> frames;
        for (const MonitorSpec& m : daemon->placer.monitors)
            frames.push_back(m.rect);
        return frames;
    }

    testing::TempDir dir{"pallwick-daemon-x11"};
    testing::FakePlatform platform;
    std::optional<XTestClient> client;
    std::unique_ptr<Daemon> daemon;
    std::map<WindowId, std::optional<Rect>> placed; // requested frame of the last report
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point next_tick = started + 1s;
};

// The part of `r` that lies on `display`, as width and height.
std::pair<int64_t, int64_t> showing(Rect r, Rect display) {
    const auto overlap = [](int64_t a, int64_t al, int64_t b, int64_t bl) {
        return std::max<int64_t>(0, std::min(a + al, b + bl) - std::max(a, b));
    };
    return {overlap(r.x, r.w, display.x, display.w), overlap(r.y, r.h, display.y, display.h)};
}

TEST_F(DaemonX11, WindowsAreTiledParkedWithOnePointShowingBroughtBackAndForgotten) {
    daemon->ax->send(ax::Request{ax::Request::Refresh{true}});
    ASSERT_TRUE(run_until([&] { return all_answered(); }))
        << "the client's windows were not all tiled";
    for (const uint32_t w : client->windows) {
        const Applied asked = applied(w).value();
        ASSERT_EQ(asked.kind, Applied::Kind::Tiled) << w;
        const auto frame = x_frame(w);
        ASSERT_TRUE(frame) << w;
        EXPECT_TRUE(near_equal(*frame, asked.rect)) << w;
    }
    std::map<WindowId, Rect> tiles;
    for (const uint32_t w : client->windows)
        tiles[w] = applied(w).value().rect;

    const Rect display = daemon->model.monitors.at(0).spec.rect;
    ASSERT_TRUE(daemon->model.switch_workspace(0, command::Number{1}));
    ASSERT_TRUE(place_all());
    for (const uint32_t w : client->windows) {
        const auto frame = x_frame(w);
        ASSERT_TRUE(frame) << w;
        EXPECT_TRUE(park::is_parked(*frame, display_frames())) << w;
        EXPECT_EQ(showing(*frame, display), (std::pair<int64_t, int64_t>{1, 1})) << w;
    }

    ASSERT_TRUE(daemon->model.switch_workspace(0, command::Number{0}));
    ASSERT_TRUE(place_all());
    for (const uint32_t w : client->windows) {
        const auto frame = x_frame(w);
        ASSERT_TRUE(frame) << w;
        EXPECT_TRUE(near_equal(*frame, tiles.at(w))) << w;
    }

    ::kill(client->process.pid(), SIGKILL);
    ASSERT_TRUE(run_until([&] { return daemon->model.window_ids().empty(); }))
        << "the killed client's windows stayed";
    EXPECT_TRUE(std::ranges::none_of(daemon->windows, [](const auto& entry) {
        return entry.second.placement.applied.has_value();
    }));
}

} // namespace
} // namespace pallwick::mac::daemon
