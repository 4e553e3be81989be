// Seeded random runs of the window manager on the fake platform, its requests answered by a
// small simulated window system: windows open, close, are moved by their applications, take the
// keyboard, are minimised, go full screen and come back, displays change and commands arrive.
// Odd seeds run with the manager standing in for the window server. Once each batch has settled
// (every request answered, every timer due fired), no record outlives a gone window or is
// empty, every managed window is known, only planned windows have a placement, the model
// focuses the window the focus reports last confirmed, a full-screen window served by the
// manager covers its display while its workspace shows and is parked otherwise, and a second
// `apply` sends nothing. A failure names its seed and the last steps.
#include "app/client/paths.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/timers.hpp"
#include "core/overloaded.hpp"
#include "core/park.hpp"
#include "tests/support/daemon/fake_platform.hpp"
#include "tests/support/temp_files.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t batches_per_run = 100;
// How long the manager may take to settle after a batch, on its clock.
constexpr auto settle_limit = 30s;
constexpr uint32_t tick_ms = 1000;
// Floating, opening maximised and sent to workspace 2 by rule; the rest tile.
constexpr std::string_view config_text = R"([[rule]]
exe = "calc"
action = "float"

[[rule]]
exe = "big"
maximize = true

[[rule]]
exe = "mail"
action = "tile"
workspace = 2
)";

struct AppSpec {
    std::string_view exe;
    ax::Pid pid;
};
constexpr std::array<AppSpec, 4> apps{{{"term", 101}, {"mail", 102}, {"calc", 103}, {"big", 104}}};

// Argument words for commands: valid ones of every grammar, some out of range, and the
// applications' ids.
constexpr std::array<std::string_view, 18> argument_words{
    "left", "right", "next", "prev", "back",     "1",        "2",        "4",        "follow",
    "bsp",  "tall",  "+5",   "-15",  "vertical", "app-term", "app-mail", "app-calc", "app-none"};

// Kinds that write the configuration file, start programs or stop the manager stay out.
constexpr std::array<CommandKind, 5> left_out{CommandKind::toggle_maximize_app, CommandKind::exec,
                                              CommandKind::bind_app, CommandKind::switcher_option,
                                              CommandKind::quit};

// A window as the simulated system has it.
struct SimWindow {
    WindowFacts facts;
    Rect frame;
    Rect windowed; // the frame to go back to after full screen
    ax::Pid pid = 0;
    int32_t min_w = 0;
    int32_t min_h = 0;
};

std::string rect_text(Rect r) {
    return fmt::format("{},{} {}x{}", r.x, r.y, r.w, r.h);
}

std::string event_text(const ax::Event& event) {
    using E = ax::Event;
    return std::visit(
        Overloaded{
            [](const E::Described& e) {
                return fmt::format("Described {} {}{}{}", e.id, rect_text(e.frame),
                                   e.facts.minimized ? " minimised" : "",
                                   e.facts.cloaked ? " full screen" : "");
            },
            [](const E::Gone& e) { return fmt::format("Gone {}", e.id); },
            [](const E::Frame& e) { return fmt::format("Frame {} {}", e.id, rect_text(e.frame)); },
            [](const E::Placed& e) {
                return fmt::format("Placed {} {}", e.id, rect_text(e.actual));
            },
            [](const E::Verified& e) {
                return fmt::format("Verified {} {}", e.id, rect_text(e.actual));
            },
            [](const E::Focused& e) {
                return fmt::format("Focused {}", e.window ? std::to_string(*e.window) : "none");
            },
            [](const auto&) { return std::string("other"); },
        },
        event.value);
}

// The simulated window system: it carries out the manager's requests and reports back as the
// accessibility thread would, and the user's actions become its reports too. When the window
// with the keyboard goes, the keyboard passes to the window that had it before.
class Screen {
  public:
    // `serving`: the manager is the window server, so a full-screen window takes the frames it
    // is given; under another one it keeps its own.
    Screen(Sender<ax::Event>& events, std::vector<std::string>& log, bool serving)
        : events_(events), log_(log), serving_(serving) {}

    const std::map<WindowId, SimWindow>& windows() const { return windows_; }
    bool alive(WindowId id) const { return windows_.contains(id); }
    // Reports sent since the last call.
    std::size_t take_sent() { return std::exchange(sent_, 0); }

    void open(WindowId id, SimWindow window) {
        windows_.insert_or_assign(id, std::move(window));
        describe(id);
    }
    void close(WindowId id) {
        if (windows_.erase(id) == 0) return;
        send({ax::Event::Gone{id}});
        hand_on(id);
    }
    void move_by_app(WindowId id, Rect frame) {
        SimWindow* w = find(id);
        if (!w) return;
        w->frame = frame;
        send({ax::Event::Frame{id, frame}});
    }
    void minimise(WindowId id) {
        SimWindow* w = find(id);
        if (!w || w->facts.minimized) return;
        w->facts.minimized = true;
        describe(id);
        hand_on(id);
    }
    // Full screen and back; the keyboard stays where it is. The window server leaves a parked
    // window in its corner.
    void toggle_full_screen(WindowId id, Rect display, bool parked) {
        SimWindow* w = find(id);
        if (!w || w->facts.minimized) return;
        w->facts.cloaked = !w->facts.cloaked;
        if (w->facts.cloaked) {
            w->windowed = w->frame;
            if (!serving_ || !parked) w->frame = display;
        } else {
            w->frame = w->windowed;
        }
        describe(id);
    }
    // A click, or the Dock bringing a minimised window back.
    void activate(WindowId id) {
        SimWindow* w = find(id);
        if (!w) return;
        if (w->facts.minimized) {
            w->facts.minimized = false;
            describe(id);
        }
        focus(id);
    }
    // The manager made itself active: no window has the keyboard.
    void to_manager() {
        if (!keyboard_) return;
        keyboard_.reset();
        send({ax::Event::Focused{0, std::nullopt}});
    }

    void answer(const ax::Request& request) {
        using R = ax::Request;
        std::visit(Overloaded{
                       [&](const R::SetFrame& r) { set_frame(r.id, r.frame, r.frame); },
                       [&](const R::Move& r) {
                           if (const SimWindow* w = find(r.id))
                               set_frame(r.id, {r.x, r.y, w->frame.w, w->frame.h}, std::nullopt);
                       },
                       [&](const R::Focus& r) {
                           if (const SimWindow* w = find(r.id); w && !w->facts.minimized)
                               focus(r.id);
                       },
                       [&](const R::Show& r) {
                           if (SimWindow* w = find(r.id); w && w->facts.minimized) {
                               w->facts.minimized = false;
                               describe(r.id);
                           }
                       },
                       [&](const R::Close& r) { close(r.id); },
                       [&](const R::Minimize& r) { minimise(r.id); },
                       [&](const R::Describe& r) {
                           if (find(r.id)) describe(r.id);
                       },
                       [&](const R::Verify& r) {
                           if (const SimWindow* w = find(r.id))
                               send({ax::Event::Verified{r.id, r.expected, w->frame}});
                       },
                       [](const auto&) {},
                   },
                   request.value);
    }

  private:
    Sender<ax::Event>& events_;
    std::vector<std::string>& log_;
    std::map<WindowId, SimWindow> windows_;
    std::optional<WindowId> keyboard_;
    std::vector<WindowId> recent_; // the windows that had the keyboard, the latest last
    std::size_t sent_ = 0;
    bool serving_ = false;

    SimWindow* find(WindowId id) {
        const auto found = windows_.find(id);
        return found == windows_.end() ? nullptr : &found->second;
    }
    void send(ax::Event event) {
        log_.push_back("    told: " + event_text(event));
        events_.send(std::move(event));
        ++sent_;
    }
    void describe(WindowId id) {
        const SimWindow& w = windows_.at(id);
        send({ax::Event::Described{w.facts, id, w.frame, w.pid}});
    }
    // A full-screen window takes its frame from the window server alone; the others grow to
    // their least size.
    void set_frame(WindowId id, Rect frame, std::optional<Rect> requested) {
        SimWindow* w = find(id);
        if (!w) return;
        if (w->facts.cloaked && serving_)
            w->frame = frame;
        else if (!w->facts.cloaked)
            w->frame = {frame.x, frame.y, std::max(frame.w, w->min_w), std::max(frame.h, w->min_h)};
        send({ax::Event::Placed{id, w->frame, requested}});
    }
    void focus(WindowId id) {
        std::erase(recent_, id);
        recent_.push_back(id);
        if (keyboard_ == id) return;
        keyboard_ = id;
        send({ax::Event::Focused{windows_.at(id).pid, id}});
    }
    void hand_on(WindowId id) {
        if (keyboard_ != id) return;
        std::erase(recent_, id);
        for (auto next = recent_.rbegin(); next != recent_.rend(); ++next)
            if (const SimWindow* w = find(*next); w && !w->facts.minimized) return focus(*next);
        keyboard_.reset();
        send({ax::Event::Focused{0, std::nullopt}});
    }
};

// The displays a run plugs in: the first at the origin, the second to its right, the third to
// its left.
std::vector<MonitorSpec> layout_displays(const std::vector<std::string>& keys) {
    constexpr std::array<std::pair<int32_t, int32_t>, 3> sizes{
        {{1920, 1080}, {1600, 900}, {1280, 1024}}};
    std::vector<MonitorSpec> specs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [w, h] = sizes.at(static_cast<std::size_t>(keys[i][0] - 'A'));
        const int32_t x = i == 0 ? 0 : i == 1 ? specs[0].rect.w : -w;
        const Rect rect{x, 0, w, h};
        specs.push_back({keys[i],
                         keys[i] + " display",
                         {keys[i] + "-serial"},
                         rect,
                         Rect{x, 25, w, h - 25},
                         i == 0});
    }
    return specs;
}

class RandomRun {
  public:
    explicit RandomRun(uint64_t seed) : seed_(seed), rng_(seed), rig_(configuration()) {
        rig_.platform.window_server = serving_;
        const auto file = rig_.dir.path() / "pallwick.toml";
        testing::write_file(file, config_text);
        env_.set("PALLWICK_CONFIG", file.string());
        for (const AppSpec& app : apps)
            rig_.platform.catalog.emplace(
                fmt::format("app-{}", app.exe),
                switcher::App{.name = std::string(app.exe), .bundle = bundle(app.exe)});
    }

    void run() {
        start();
        if (!settle_and_check("start-up")) return;
        for (std::size_t n = 0; n < batches_per_run; ++n) {
            std::vector<Event> events;
            for (std::size_t actions = 1 + pick(3); actions > 0; --actions)
                act(events);
            batch(std::move(events));
            if (!settle_and_check(fmt::format("batch {}", n))) return;
        }
    }

  private:
    uint64_t seed_;
    std::mt19937_64 rng_;
    std::vector<std::string> log_;
    testing::EnvGuard env_;
    testing::DaemonRig rig_;
    Daemon& d_ = *rig_.daemon;
    bool serving_ = seed_ % 2 == 1;
    Screen screen_{rig_.ax_events, log_, serving_};
    WindowId next_id_ = 0x400001;
    std::map<std::uintptr_t, Instant> due_; // the running timers' next firing
    std::vector<CommandKind> deck_;
    int activations_ = 0;

    static config::Config configuration() {
        auto parsed = config::Config::parse(config_text);
        EXPECT_TRUE(parsed) << parsed.error().to_string();
        return parsed ? *parsed : config::Config{};
    }
    static std::string bundle(std::string_view exe) { return fmt::format("org.{}", exe); }

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    int32_t between(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(rng_);
    }
    void note(std::string what) { log_.push_back(std::move(what)); }

    // ---- the manager's side: start-up, batches and timers, as the run loop drives them ----

    // As the program starts: the displays, the windows already open, the tick.
    void start() {
        d_.session.config_stamp = paths::config_stamp();
        rig_.platform.displays = random_displays(false);
        rig_.platform.pointer_at = Point{100, 100};
        d_.register_hotkeys();
        d_.refresh_monitors();
        std::vector<ax::Event> listed;
        for (std::size_t n = 1 + pick(4); n > 0; --n)
            open_window();
        while (auto event = d_.windows.events.try_recv())
            listed.push_back(std::move(*event));
        screen_.take_sent();
        d_.restore(std::move(listed));
        rig_.platform.start_timer(timer_id::tick, tick_ms, true);
        d_.apply();
        follow_timers();
    }

    void batch(std::vector<Event> events) {
        events.push_back(Event{Event::EndOfBatch{}});
        std::vector<Reply> replies;
        d_.handle_batch(events, replies);
        follow_timers();
    }

    // Timers started since are due one interval from now; a timer the manager starts again
    // while it runs keeps its time.
    void follow_timers() {
        std::erase_if(due_, [&](const auto& e) { return !rig_.platform.timers.contains(e.first); });
        for (const auto& [id, timer] : rig_.platform.timers)
            due_.try_emplace(id, rig_.platform.clock + std::chrono::milliseconds(timer.first));
    }

    // The clock moves to the next timer; every timer then due fires, in one batch.
    void fire_next() {
        const auto next =
            std::ranges::min_element(due_, {}, [](const auto& e) { return e.second; });
        rig_.platform.clock = std::max(rig_.platform.clock, next->second);
        std::vector<Event> events;
        for (auto at = due_.begin(); at != due_.end();) {
            if (at->second > rig_.platform.clock) {
                ++at;
                continue;
            }
            const std::uintptr_t id = at->first;
            events.push_back(Event{Event::Timer{id}});
            const auto [interval, repeat] = rig_.platform.timers.at(id);
            if (id != timer_id::shortcuts) note(fmt::format("  timer {}", id));
            if (repeat) {
                at->second = rig_.platform.clock + std::chrono::milliseconds(interval);
                ++at;
                continue;
            }
            // A one-shot timer is gone once it fired.
            rig_.platform.timers.erase(id);
            at = due_.erase(at);
        }
        batch(std::move(events));
    }

    // The system answers what the manager asked; true when it reported anything.
    bool answer_requests() {
        for (const ax::Request& request : std::exchange(rig_.ax->requests, {})) {
            note("  asked: " + testing::request_text(request));
            screen_.answer(request);
        }
        if (const int before = std::exchange(activations_, rig_.platform.activations);
            before != activations_)
            screen_.to_manager();
        if (!rig_.platform.warps.empty()) rig_.platform.pointer_at = rig_.platform.warps.back();
        return screen_.take_sent() > 0;
    }

    bool settled() const {
        const bool one_shot_running = std::ranges::any_of(
            rig_.platform.timers, [](const auto& timer) { return !timer.second.second; });
        return !one_shot_running && !d_.focus.request() && !d_.focus.parked();
    }

    bool settle() {
        const Instant limit = rig_.platform.clock + settle_limit;
        while (rig_.platform.clock <= limit) {
            if (answer_requests()) {
                batch({});
                continue;
            }
            if (settled()) return true;
            fire_next();
        }
        return false;
    }

    // ---- the user's and the applications' side ----

    void act(std::vector<Event>& events) {
        const auto roll = pick(100);
        if (roll < 16) return open_window(true);
        if (roll < 26) return close_window();
        if (roll < 32) return move_window();
        if (roll < 44) return activate_window();
        if (roll < 52) return minimise_window();
        if (roll < 60) return full_screen();
        if (roll < 66) return change_displays(events);
        if (roll < 70) return move_pointer();
        return send_command();
    }

    std::optional<WindowId> any_window() {
        const auto& windows = screen_.windows();
        if (windows.empty()) return std::nullopt;
        return std::next(windows.begin(), static_cast<std::ptrdiff_t>(pick(windows.size())))->first;
    }

    Rect random_frame() {
        const auto& displays = rig_.platform.displays;
        if (displays.empty() || chance(0.05))
            return {between(-4000, 4000), between(-3000, 3000), between(200, 1200),
                    between(150, 900)};
        const Rect d = displays[pick(displays.size())].rect;
        return {between(d.x, d.x + d.w - 300), between(d.y, d.y + d.h - 200), between(200, 1000),
                between(150, 700)};
    }

    void open_window(bool may_focus = false) {
        const AppSpec& app = apps[pick(apps.size())];
        SimWindow w;
        w.pid = app.pid;
        w.facts.exe = std::string(app.exe);
        w.facts.bundle = bundle(app.exe);
        w.facts.path = fmt::format("/usr/bin/{}", app.exe);
        w.facts.title = fmt::format("{} {}", app.exe, next_id_);
        if (chance(0.1)) w.facts.kind = WindowKind::dialog;
        if (chance(0.1)) w.facts.resizable = false;
        if (chance(0.15)) {
            w.min_w = between(700, 1700);
            w.min_h = between(500, 1000);
        }
        w.frame = random_frame();
        const WindowId id = next_id_++;
        note(fmt::format("open {} ({}{}) at {},{} {}x{}", id, app.exe,
                         w.facts.kind == WindowKind::dialog ? ", dialog" : "", w.frame.x, w.frame.y,
                         w.frame.w, w.frame.h));
        screen_.open(id, std::move(w));
        if (!may_focus || !chance(0.6)) return;
        note(fmt::format("{} takes the keyboard", id));
        screen_.activate(id);
    }

    void close_window() {
        if (const auto id = any_window()) {
            note(fmt::format("close {}", *id));
            screen_.close(*id);
        }
    }

    void move_window() {
        if (const auto id = any_window()) {
            const Rect frame = random_frame();
            note(fmt::format("application moves {} to {},{} {}x{}", *id, frame.x, frame.y, frame.w,
                             frame.h));
            screen_.move_by_app(*id, frame);
        }
    }

    void activate_window() {
        if (const auto id = any_window()) {
            note(fmt::format("activate {}", *id));
            screen_.activate(*id);
        }
    }

    void minimise_window() {
        if (const auto id = any_window()) {
            note(fmt::format("minimise {}", *id));
            screen_.minimise(*id);
        }
    }

    void full_screen() {
        const auto id = any_window();
        if (!id) return;
        const auto& displays = rig_.platform.displays;
        const Rect frame = screen_.windows().at(*id).frame;
        const auto holding = std::ranges::find_if(
            displays, [&](const MonitorSpec& m) { return m.rect.contains(frame.x, frame.y); });
        const Rect display = holding != displays.end() ? holding->rect
                             : displays.empty()        ? frame
                                                       : displays.front().rect;
        std::vector<Rect> frames;
        for (const MonitorSpec& m : displays)
            frames.push_back(m.rect);
        note(fmt::format("full screen or back: {}", *id));
        screen_.toggle_full_screen(*id, display, park::is_parked(frame, frames));
    }

    // One to three displays, now and then none.
    std::vector<MonitorSpec> random_displays(bool allow_none) {
        std::vector<std::string> keys{"A", "B", "C"};
        std::ranges::shuffle(keys, rng_);
        keys.resize(allow_none && chance(0.05) ? 0 : 1 + pick(3));
        return layout_displays(keys);
    }

    void change_displays(std::vector<Event>& events) {
        rig_.platform.displays = random_displays(true);
        std::string keys;
        for (const MonitorSpec& m : rig_.platform.displays)
            keys += m.key;
        note(fmt::format("displays [{}]", keys));
        events.push_back(Event{Event::ScreensChanged{}});
    }

    void move_pointer() {
        const Rect frame = random_frame();
        rig_.platform.pointer_at = Point{frame.x + 10, frame.y + 10};
        note(fmt::format("pointer to {},{}", frame.x + 10, frame.y + 10));
    }

    // Every kind but those left out once per round, in random order.
    CommandKind next_kind() {
        if (deck_.empty()) {
            for (std::size_t k = 0; k < command::kind_count; ++k)
                if (std::ranges::find(left_out, static_cast<CommandKind>(k)) == left_out.end())
                    deck_.push_back(static_cast<CommandKind>(k));
            std::ranges::shuffle(deck_, rng_);
        }
        const CommandKind kind = deck_.back();
        deck_.pop_back();
        return kind;
    }

    // The kind's words and up to two random argument words, until they parse.
    Command random_command() {
        const CommandKind kind = next_kind();
        for (;;) {
            std::string text(command::row(kind).text);
            for (std::size_t n = pick(3); n > 0; --n)
                text += fmt::format(" {}", argument_words[pick(argument_words.size())]);
            if (auto command = Command::from_str(text); command && command->kind() == kind)
                return *command;
        }
    }

    void send_command() {
        const Command command = random_command();
        note(fmt::format("command `{}`", command));
        auto [reply, answer] = make_channel<Response>();
        rig_.inbox.send(ipc::Inbound{ipc::Inbound::Command{command, std::move(reply)}});
    }

    // ---- the checks ----

    ::testing::AssertionResult records() const {
        for (const auto& [id, record] : d_.windows) {
            if (record.empty())
                return ::testing::AssertionFailure() << "window " << id << " has an empty record";
            if (!screen_.alive(id))
                return ::testing::AssertionFailure()
                       << "window " << id << " is gone but its record stays";
        }
        for (const WindowId id : d_.model.window_ids()) {
            const WindowRecord* record = d_.windows.find(id);
            if (!record || !record->known)
                return ::testing::AssertionFailure()
                       << "the model manages window " << id << ", which is not known";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult placements() const {
        // Planned on a copy: planning arranges the model's tiles.
        const Plan plan = Model(d_.model).plan();
        for (const auto& [id, record] : d_.windows) {
            WindowRecord placement_only;
            placement_only.placement = record.placement;
            if (placement_only.empty()) continue;
            const bool planned =
                plan.active ? std::ranges::any_of(plan.placements,
                                                  [&](const auto& p) { return p.first == id; })
                            : d_.model.manages(id);
            if (!planned)
                return ::testing::AssertionFailure()
                       << "window " << id << " has a placement but no place in the plan";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult focus() const {
        // While paused, or without displays, the manager asks nothing of the windows.
        if (d_.model.paused || d_.model.no_monitors) return ::testing::AssertionSuccess();
        const auto seen = d_.focus.seen();
        if (!seen || !d_.model.manages(*seen)) return ::testing::AssertionSuccess();
        const auto focused = d_.model.focused_window();
        if (focused == seen) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the keyboard is on window " << *seen << " but the model focuses "
               << (focused ? std::to_string(*focused) : std::string("none")) << "\n"
               << model_text();
    }

    // Served by the manager, each window held in full screen covers its display while its
    // workspace shows and is parked otherwise.
    ::testing::AssertionResult full_screen_frames() const {
        if (!serving_ || d_.model.paused || d_.model.no_monitors)
            return ::testing::AssertionSuccess();
        for (const auto& [id, record] : d_.windows) {
            if (!in_full_screen(record)) continue;
            const auto place = full_screen_place(d_.model, *record.away->home);
            if (!place) continue;
            const Monitor& display = d_.model.monitors.at(place->monitor);
            const Rect frame = screen_.windows().at(id).frame;
            if (display.active != place->workspace) {
                if (Point{frame.x, frame.y} == d_.placer.park_spot_on(display.spec.rect, frame.w))
                    continue;
                return ::testing::AssertionFailure()
                       << "full-screen window " << id << " of a hidden workspace is at "
                       << rect_text(frame) << ", not parked";
            }
            if (frame != display.spec.rect)
                return ::testing::AssertionFailure()
                       << "full-screen window " << id << " is at " << rect_text(frame)
                       << ", not over display " << display.spec.key << "\n"
                       << model_text();
        }
        return ::testing::AssertionSuccess();
    }

    // Each display's workspaces, the shown one marked, with their windows, the focused marked.
    std::string model_text() const {
        std::string out;
        for (std::size_t m = 0; m < d_.model.monitors.size(); ++m) {
            const Monitor& monitor = d_.model.monitors[m];
            out +=
                fmt::format("  display {}{}:", monitor.spec.key, m == d_.model.focused ? "*" : "");
            for (std::size_t w = 0; w < monitor.workspaces.size(); ++w) {
                const Workspace& ws = monitor.workspaces[w];
                out += fmt::format(" {}{}[", w + 1, w == monitor.active ? "*" : "");
                for (const WindowId id : ws.ids())
                    out += fmt::format(" {}{}", id, ws.focused == id ? "*" : "");
                out += " ]";
            }
            out += "\n";
        }
        return out;
    }

    ::testing::AssertionResult second_apply() {
        d_.apply();
        auto first = std::exchange(rig_.ax->requests, {});
        const std::size_t warps = rig_.platform.warps.size();
        const int activations = rig_.platform.activations;
        d_.apply();
        std::string sent;
        for (const std::string& line : rig_.ax->lines())
            sent += "\n    " + line;
        if (rig_.platform.warps.size() != warps) sent += "\n    a pointer warp";
        if (rig_.platform.activations != activations) sent += "\n    an activation";
        // What the first sent is carried out with the next batch.
        first.insert(first.end(), std::make_move_iterator(rig_.ax->requests.begin()),
                     std::make_move_iterator(rig_.ax->requests.end()));
        rig_.ax->requests = std::move(first);
        if (sent.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a second apply sent:" << sent;
    }

    bool settle_and_check(const std::string& after) {
        auto ok = settle() ? ::testing::AssertionSuccess()
                           : ::testing::AssertionFailure()
                                 << "the manager has not settled after 30 s: a focus request, a "
                                    "parked focus report or a one-shot timer still waits";
        if (ok) ok = records();
        if (ok) ok = placements();
        if (ok) ok = focus();
        if (ok) ok = full_screen_frames();
        if (ok) ok = second_apply();
        if (ok) return true;
        std::string recent;
        for (std::size_t i = log_.size() > 60 ? log_.size() - 60 : 0; i < log_.size(); ++i)
            recent += fmt::format("\n  {}", log_[i]);
        ADD_FAILURE() << "seed " << seed_ << ", after " << after << ": " << ok.message()
                      << "\nlast steps:" << recent;
        return false;
    }
};

class DaemonRandom : public ::testing::TestWithParam<uint64_t> {};

TEST_P(DaemonRandom, InvariantsHoldThroughARandomRun) {
    RandomRun(GetParam()).run();
}

INSTANTIATE_TEST_SUITE_P(Seeds, DaemonRandom, ::testing::Range<uint64_t>(50, 60));

} // namespace
} // namespace pallwick::mac::daemon
