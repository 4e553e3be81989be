// The bar's hot paths. Targets: `content` for one of 4 displays holding 200 windows under
// 20 us; pumping 100 queued states under 1 ms; one readouts pass on the real /proc under
// 200 us; one redraw of a 2560-point panel with icons, a title and five readouts under 2 ms.
// bar_idle_cpu runs the subscription, the readouts, the clock and the main loop for 60 s on a
// silent stream and reports the share of a core they used (target under 0.1 %) and how often
// the panel was painted against the minute ticks it saw (target: no paint between two ticks).
#include "app/bar/bar.hpp"

#include "app/bar/metrics.hpp"
#include "app/bar/panels.hpp"
#include "app/bar/render.hpp"
#include "app/bar/subscribe.hpp"
#include "app/bar/view.hpp"
#include "core/bar.hpp"
#include "platform/cairo_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace pallwick;
using mac::bar::BarMessage;

// Builds 4 displays of 10 workspaces with 5 windows each, 200 windows in all. The ids run on
// across workspaces and displays, so "display-3" holds 150 to 199.
StateView big_state() {
    StateView state;
    int64_t id = 0;
    for (int m = 0; m < 4; ++m) {
        // The reference stays valid while this display is filled, because the vector grows again
        // only on the next turn. The same goes for workspace and window.
        auto& monitor = state.monitors.emplace_back();
        monitor.key = "display-" + std::to_string(m);
        for (int w = 0; w < 10; ++w) {
            auto& workspace = monitor.workspaces.emplace_back();
            workspace.name = std::to_string(w + 1);
            workspace.layout = Layout::columns;
            workspace.columns = 3;
            for (int i = 0; i < 5; ++i, ++id) {
                auto& window = workspace.windows.emplace_back();
                window.id = id;
                window.title = "Window " + std::to_string(id);
                // Seven applications share the windows: id 150 gets "App 3", as 150 % 7 is 3.
                window.path = "/Applications/App " + std::to_string(id % 7) + ".app";
            }
            // Must come after the windows are added, since front() needs one to exist.
            workspace.focused = workspace.windows.front().id;
        }
    }
    return state;
}

// The state is built once outside the loop, so only the work for a single display is timed.
void bar_content(benchmark::State& bench) {
    const auto state = big_state();
    for (auto _ : bench)
        benchmark::DoNotOptimize(bar::content(state, "display-3"));
}
BENCHMARK(bar_content)->Name("bar_content/200");

// Does nothing when called, so bar_pump measures the handling of messages without theme, panel or
// paint work.
class NullView final : public mac::bar::view::View {
    void make_theme(const config::Bar&) override {}
    void create_status(mac::bar::BarState&) override {}
    void rebuild_panels(mac::bar::BarState&) override {}
    void refresh(mac::bar::BarState&) override {}
    void repaint() override {}
    void arm_clock(mac::bar::BarState&) override {}
    bool icon_shown(const mac::bar::BarState&) override { return true; }
    void stop(mac::bar::BarState&) override {}
};

void bar_pump(benchmark::State& bench) {
    auto [sender, inbox] = make_channel<BarMessage>();
    auto state = mac::bar::initial_state(std::move(inbox), {}, std::make_unique<NullView>());
    const auto snapshot = big_state();
    for (auto _ : bench) {
        // Each message owns its own copy of the 200-window state. Making 100 copies is kept out of
        // the timing, which covers the pump alone.
        bench.PauseTiming();
        for (int i = 0; i < 100; ++i)
            sender.send({BarMessage::State{std::make_unique<StateView>(snapshot)}});
        bench.ResumeTiming();
        mac::bar::pump(state);
    }
}
BENCHMARK(bar_pump)->Name("bar_pump/100");

void bar_metrics_pass(benchmark::State& bench) {
    config::Bar settings;
    settings.show_cpu = settings.show_memory = settings.show_uptime = true;
    // One object serves every pass, so its construction isn't part of the measured time.
    mac::bar::metrics::Readings readings(settings);
    for (auto _ : bench)
        benchmark::DoNotOptimize(readings.pass());
}
BENCHMARK(bar_metrics_pass)->Name("bar_metrics_pass/proc");

// The sample state's panel, every readout on, painted with cairo and pango at scale 1.
void bar_redraw(benchmark::State& bench) {
    config::Bar settings;
    settings.show_cpu = settings.show_memory = true; // with time, date and battery: five
    const auto theme = mac::bar::view::new_theme(settings, nullptr);
    // A fixed time keeps the drawn text, and so the work, the same in each run.
    const pallwick::bar::Clock noon{3, 16, 12, 2026, 12, 0};
    auto readouts =
        mac::bar::view::readout_texts(settings, mac::bar::render::sample_readings(), noon);
    auto view = mac::bar::view::new_view(theme, {0, 0, 2560, 30}, 1);
    // The content is set once: the loop measures drawing, not the building of texts.
    view.set_content(std::move(readouts), bar::content(mac::bar::render::sample_state(), "sample"),
                     "0.3.0");
    auto bitmap = platform::make_bitmap(2560, 30, 1);
    if (!bitmap) {
        bench.SkipWithError(bitmap.error().c_str());
        return;
    }
    // The painter gets a plain pointer into the bitmap, which therefore has to outlive it.
    platform::CairoPainter painter(bitmap->context.get());
    view.draw(painter); // fills the icon cache, as the first frame does
    for (auto _ : bench)
        view.draw(painter);
}
BENCHMARK(bar_redraw)->Name("bar_redraw/2560")->Unit(benchmark::kMicrosecond);

// Counts user and system time of the whole process, so the work of background threads is included.
// A timeval of 1 s and 250,000 us becomes 1.25.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace view = mac::bar::view;

// One display whose panel only counts its paints.
class CountingScreen final : public view::Screen {
  public:
    // Keeps a reference, as do the panels it opens, so the counter must outlive them all.
    explicit CountingScreen(int& paints) : paints_(paints) {}
    std::vector<MonitorSpec> displays(const config::Bar&) override {
        // The key has to match a display in big_state, or the panel would have no windows to show.
        // The second box leaves out the top 30 points: 1440 - 30 = 1410.
        return {{"display-3", "Display", {}, {0, 0, 2560, 1440}, {0, 30, 2560, 1410}, true}};
    }
    bool menu_bar_showing() override { return false; }
    double main_height() override { return 1440; }
    std::unique_ptr<view::PanelWindow> open_panel(platform::Box, int64_t, platform::Rgba) override {
        struct Panel final : view::PanelWindow {
            explicit Panel(int& paints) : paints(paints) {}
            void set_frame(platform::Box) override {}
            void order_front() override {}
            void display(view::BarView&) override { ++paints; }
            int& paints;
        };
        return std::make_unique<Panel>(paints_);
    }
    std::unique_ptr<mac::bar::status::Host>
    status_host(std::function<void(int64_t)>, std::function<std::optional<platform::Box>()>,
                std::function<void()>) override {
        return nullptr;
    }

  private:
    int& paints_;
};

// Whole minutes since the epoch, rounded down, so the difference of two calls is the number of
// minute boundaries between them: 12:00:50 to 12:01:50 gives 1.
int64_t minute_now() {
    using namespace std::chrono;
    return duration_cast<minutes>(system_clock::now().time_since_epoch()).count();
}

// Accepts one subscriber, sends it one state and then nothing more.
void silent_server(int listener) {
    // Blocks until the subscriber connects, which is why this runs on its own thread.
    const int connection = ::accept(listener, nullptr, nullptr);
    char request[256];
    [[maybe_unused]] auto got = ::read(connection, request, sizeof request);
    // The newline ends the message; the reader can't tell otherwise that the state is complete.
    const auto line = write_state_view(big_state()) + "\n";
    [[maybe_unused]] auto sent = ::write(connection, line.data(), line.size());
    // The connection stays open meanwhile, so the subscriber waits on a quiet stream instead of
    // seeing its end.
    std::this_thread::sleep_for(std::chrono::hours(1));
}

void bar_idle_cpu(benchmark::State& bench) {
    // Static, because the detached threads go on after this function returns and may still use the
    // folder.
    static testing::TempDir data("bar-bench");
    ::setenv("PALLWICK_DATA", data.path().c_str(), 1);
    ::setenv("PALLWICK_CONFIG", (data.path() / "none.toml").c_str(), 1);
    const auto socket = data.path() / "pallwick.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the array holds; the zeroed struct supplies the ending null.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // The socket listens before either thread starts, so the subscriber can connect even if accept
    // hasn't been reached yet.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        bench.SkipWithError("couldn't listen");
        return;
    }
    std::thread(silent_server, listener).detach();

    const auto loop = mac::runloop::RunLoop::current();
    auto source = mac::runloop::Source::add(loop, mac::bar::perform);
    auto [sender, inbox] = make_channel<BarMessage>();
    // Handed over before the subscriber and the readouts start, so that the first message finds
    // the sender, the loop and the source in place.
    mac::bar::set_poster({std::move(sender), loop, *source});
    // Static for the same reason as the folder: the installed state holds the screen, which refers
    // to this counter.
    static int paints = 0;
    auto state = mac::bar::initial_state(std::move(inbox), {},
                                         view::panels(std::make_unique<CountingScreen>(paints)));
    state.view->make_theme(state.settings);
    state.view->create_status(state);
    state.view->rebuild_panels(state);
    state.view->arm_clock(state);
    // Moves the state away, so every set-up call on it has to come before this line.
    mac::bar::install(std::move(state));
    std::thread([] { mac::bar::subscribe_forever(::getppid()); }).detach();
    (void)mac::bar::metrics::start(config::Bar{});
    loop.run_for(std::chrono::seconds(2)); // the first state and readouts arrive

    for (auto _ : bench) {
        // The starting values are taken after the two seconds of warm-up, so start-up work and
        // first paints don't count.
        const double before = cpu_seconds();
        const int painted = paints;
        const int64_t minute = minute_now();
        loop.run_for(std::chrono::seconds(60));
        // Share of one core: 0.06 s of processor time in 60 s is 0.1 %. Busy threads on several
        // cores could take it past 100.
        bench.counters["cpu_percent"] = (cpu_seconds() - before) / 60.0 * 100.0;
        bench.counters["paints"] = paints - painted;
        bench.counters["minute_ticks"] = double(minute_now() - minute);
    }
}
// Fixed at one iteration, so the library doesn't call the function again to settle on a count. A
// second call would try to bind the same socket path.
BENCHMARK(bar_idle_cpu)->Name("bar_idle_cpu/60s")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
