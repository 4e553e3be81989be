/*
 * Checks how queued messages are applied to the bar's state and which view calls follow. The
 * BarPump tests fill a channel and call pump() directly, reading the result from a view that
 * records its calls. The BarPerform tests go through the run loop instead: a poster sends and
 * signals, the loop runs perform(), and that pumps the installed state. Those run in child
 * processes, where each failed step exits with a code of its own and returning normally gives 0.
 */
#include "app/bar/bar.hpp"
#include "app/bar/view.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/client/log_capture.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
using mac::bar::BarMessage;
using mac::bar::BarState;

namespace {

// Records what the pump asks of the view, with the status title it would show.
class RecordingView final : public mac::bar::view::View {
  public:
    // Keeps a reference to the caller's list, so the calls stay readable after the state that owns
    // this view has been moved into install().
    explicit RecordingView(std::vector<std::string>& calls) : calls_(calls) {}
    // Runs inside refresh(), after the call is recorded, while the pump is still working on the
    // state. Tests use it to re-enter perform() or to fail on an unwanted refresh.
    std::function<void(BarState&)> on_refresh;
    bool shown = true;

    void make_theme(const config::Bar&) override { calls_.push_back("theme"); }
    void create_status(BarState&) override { calls_.push_back("status"); }
    void rebuild_panels(BarState& state) override {
        // The title shows which state had been applied by the time the view was called; with no
        // state it is empty, which leaves "rebuild " with its trailing space.
        calls_.push_back("rebuild " + bar::status_title(state.state));
    }
    void refresh(BarState& state) override {
        calls_.push_back("refresh " + bar::status_title(state.state));
        if (on_refresh) on_refresh(state);
    }
    void repaint() override { calls_.push_back("repaint"); }
    void arm_clock(BarState&) override { calls_.push_back("clock"); }
    // Not recorded, so a test can still expect an empty call list after the icon has been checked.
    bool icon_shown(const BarState&) override { return shown; }
    void stop(BarState&) override { calls_.push_back("stop"); }

  private:
    std::vector<std::string>& calls_;
};

// One monitor with one workspace is enough for status_title() to give back the name, which lets
// the recorded calls tell states apart.
BarMessage state_named(const std::string& name) {
    auto state = std::make_unique<StateView>();
    state->monitors.emplace_back().workspaces.emplace_back().name = name;
    return {BarMessage::State{std::move(state)}};
}

BarMessage notice(std::optional<std::string> text) {
    return {BarMessage::Notice{std::move(text)}};
}

// A state wired to a recording view and a sender for its inbox. The view refers to calls, so calls
// is declared before state and is destroyed after it, and a Rig must stay where it was built.
struct Rig {
    std::vector<std::string> calls;
    Sender<BarMessage> sender;
    BarState state;
    // Borrowed; state.view owns the object. Moving the state hands over ownership without moving
    // the view, so the pointer holds as long as the installed state keeps it.
    RecordingView* view;

    Rig() : Rig(make_channel<BarMessage>()) {}
    // Takes a ready channel so that a test can first give a copy of the sender to the poster, with
    // both senders feeding this inbox.
    explicit Rig(std::pair<Sender<BarMessage>, Receiver<BarMessage>> channel)
        : sender(std::move(channel.first)),
          state(mac::bar::initial_state(std::move(channel.second), {}, nullptr)) {
        // The state is made with a null view and gets its real one here, because the recording
        // view needs the calls member.
        auto recording = std::make_unique<RecordingView>(calls);
        view = recording.get();
        state.view = std::move(recording);
    }
};

} // namespace

TEST(BarPump, OneRebuildOrRefreshPerBatch) {
    struct Case {
        const char* name;
        // A factory, since sending moves a message away and the table itself is const.
        std::function<std::vector<BarMessage>()> messages;
        std::vector<std::string> calls;
        bool stop;
    };
    // Calls the given factories from left to right, so messages are queued in the order written.
    // With no arguments it gives an empty batch.
    const auto list = [](auto... made) {
        return [=] {
            std::vector<BarMessage> out;
            (out.push_back(made()), ...);
            return out;
        };
    };
    const auto named = [](const char* n) { return [n] { return state_named(n); }; };
    const auto screens = [] { return BarMessage{BarMessage::Screens{}}; };
    const auto stop = [] { return BarMessage{BarMessage::Stop{}}; };
    const auto clock = [] { return BarMessage{BarMessage::Clock{}}; };
    const auto config = [] {
        return BarMessage{BarMessage::Config{std::make_unique<config::Bar>()}};
    };
    // View calls are merged per batch: states, screens and configs lead to one refresh or rebuild
    // after the last message, and a rebuild replaces the refresh. Clock messages are the
    // exception, each arming the timer as it is met. In "screens turn it into a rebuild" the title
    // is 2, so the rebuild waited for the state queued after the screens message. A stop cancels
    // the pending refresh as well, so even state 1 before it causes no call.
    const Case cases[] = {
        {"nothing waiting", list(), {}, false},
        {"states keep the last", list(named("1"), named("2"), named("3")), {"refresh 3"}, false},
        {"screens turn it into a rebuild",
         list(named("1"), screens, named("2")),
         {"rebuild 2"},
         false},
        {"a config rebuilds the theme and the panels",
         list(config, named("1")),
         {"theme", "rebuild 1"},
         false},
        {"the clock is re-armed at once",
         list(clock, clock),
         {"clock", "clock", "refresh "},
         false},
        {"stop drops the rest", list(named("1"), stop, named("2"), screens), {}, true},
        {"absent state",
         list(named("1"), [] { return BarMessage{BarMessage::State{}}; }),
         {"refresh "},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (auto& message : c.messages())
            rig.sender.send(std::move(message));
        EXPECT_EQ(mac::bar::pump(rig.state), c.stop);
        EXPECT_EQ(rig.calls, c.calls);
        // Holds for the stop case too: what follows the stop is taken out of the inbox and
        // discarded.
        EXPECT_FALSE(rig.state.inbox.try_recv()) << "the batch is drained";
    }
}

// Messages ahead of the stop are applied and those behind it are not, so the notice stays "first"
// and the CPU value stays 5 rather than 9.
TEST(BarPump, StopLeavesTheStateAsItWas) {
    Rig rig;
    rig.sender.send(notice("first"));
    bar::Sample five;
    five.cpu = 5;
    rig.sender.send({BarMessage::Sample{five}});
    rig.sender.send({BarMessage::Stop{}});
    rig.sender.send(notice("after the stop"));
    bar::Sample nine;
    nine.cpu = 9;
    rig.sender.send({BarMessage::Sample{nine}});
    EXPECT_TRUE(mac::bar::pump(rig.state));
    EXPECT_EQ(rig.state.notice, "first");
    EXPECT_EQ(rig.state.sample.cpu, 5);
}

TEST(BarPump, IconCheckWarnsOnlyWhenHidden) {
    pt::LogCapture log("pallwick_app::mac::bar");
    for (const bool shown : {true, false}) {
        Rig rig;
        rig.view->shown = shown;
        // The callback does nothing, as the test sends IconCheck itself. The timer exists so that
        // the test can see the pump let go of it, whether or not the icon is shown.
        rig.state.icon_timer = mac::runloop::Timer::start(60'000, false, 0, [](std::uintptr_t) {});
        ASSERT_TRUE(rig.state.icon_timer);
        rig.sender.send({BarMessage::IconCheck{}});
        EXPECT_FALSE(mac::bar::pump(rig.state));
        EXPECT_FALSE(rig.state.icon_timer);
        // An icon check by itself asks for neither a refresh nor a rebuild.
        EXPECT_TRUE(rig.calls.empty());
    }
    // The capture spans both rounds, so a single line means that just one of them warned.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning macOS hasn't shown pallwick's menu bar icon; allow it in "
                               "System Settings > Menu Bar, or start pallwick from its "
                               "application"}));
}

TEST(BarPump, ConfigIsLogged) {
    pt::LogCapture log("pallwick_app::mac::bar");
    Rig rig;
    config::Bar changed;
    // Differs from the default settings the Rig starts with, so the comparison below fails if the
    // message isn't applied.
    changed.clock_24h = false;
    rig.sender.send({BarMessage::Config{std::make_unique<config::Bar>(changed)}});
    mac::bar::pump(rig.state);
    EXPECT_EQ(rig.state.settings, changed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info the bar's config changed"});
}

// The poster, the installed state and the process's exit are once per process, so each of
// these runs in a child of its own; the child's exit code says what it found.
TEST(BarPerform, PostingAndTheOncePoster) {
    const auto result = pt::run_in_child([] {
        mac::bar::post(notice("before any poster")); // dropped, and no crash
        const auto loop = mac::runloop::RunLoop::current();
        auto [first, inbox] = make_channel<BarMessage>();
        auto [second, other] = make_channel<BarMessage>();
        // The source's callback is empty and the loop isn't run, so a posted message stays in the
        // channel for the test to read.
        auto source = mac::runloop::Source::add(loop, [] {});
        if (!mac::bar::set_poster({std::move(first), loop, *source})) ::_exit(10);
        // The second call must be refused and leave the first poster in place; codes 12 to 14
        // check that the message reached the first channel, once, and not the other.
        if (mac::bar::set_poster({std::move(second), loop, *source})) ::_exit(11);
        mac::bar::post(notice("delivered"));
        auto got = inbox.try_recv();
        if (!got) ::_exit(12);
        if (std::get<BarMessage::Notice>(got->value).text != "delivered") ::_exit(13);
        if (other.try_recv() || inbox.try_recv()) ::_exit(14);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
}

// perform() can be entered again while the pump is in a view call. The inner call must leave the
// state alone, yet the waiting message must still be applied later without a new post.
TEST(BarPerform, NestedPerformStillAppliesWhatWaits) {
    const auto result = pt::run_in_child([] {
        const auto loop = mac::runloop::RunLoop::current();
        auto channel = make_channel<BarMessage>();
        auto source = mac::runloop::Source::add(loop, mac::bar::perform);
        // The sender is copied here because the channel is moved into the Rig next.
        mac::bar::set_poster({channel.first, loop, *source});
        Rig rig(std::move(channel));
        bool nested = false;
        rig.view->on_refresh = [&nested, &rig](BarState& state) {
            if (nested) return;
            // Set before perform() is called, so that the second refresh returns at once instead
            // of nesting again.
            nested = true;
            // A message that is waiting when a nested run of the loop performs the source,
            // whose signal that run has used up.
            rig.sender.send(notice("while borrowed"));
            // The notice was sent without a signal, so this inner call has to arrange another run.
            // The notice must still read "first" afterwards, or the borrowed state was changed
            // underneath the outer pump.
            mac::bar::perform();
            if (state.notice != "first") ::_exit(20);
        };
        auto& calls = rig.calls;
        mac::bar::install(std::move(rig.state));
        mac::bar::post(notice("first"));
        // The first run applies "first" and nests; the second applies the notice that was waiting.
        // If nothing signals the source again, that run times out and the child exits with 21.
        for (int i = 0; i < 2; ++i)
            if (!loop.run_once(std::chrono::seconds(5))) ::_exit(21);
        if (calls != std::vector<std::string>{"refresh ", "refresh "}) ::_exit(22);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
}

TEST(BarPerform, StopStopsTheViewAndExitsZero) {
    const auto result = pt::run_in_child([] {
        const auto loop = mac::runloop::RunLoop::current();
        auto channel = make_channel<BarMessage>();
        auto source = mac::runloop::Source::add(loop, mac::bar::perform);
        mac::bar::set_poster({channel.first, loop, *source});
        Rig rig(std::move(channel));
        auto& calls = rig.calls;
        // A refresh would mean that the notice behind the stop, or the stop itself, was treated as
        // an ordinary change.
        rig.view->on_refresh = [](BarState&) { ::_exit(30); };
        mac::bar::install(std::move(rig.state));
        // Both messages are queued before the loop runs, so the stop and the notice fall into the
        // same batch. Exit code 31 would mean that the view was stopped but the process lived on,
        // 32 that the recorded calls were different.
        mac::bar::post({BarMessage::Stop{}});
        mac::bar::post(notice("never applied"));
        // The stop exits from inside the loop; reaching the end is a failure.
        loop.run_once(std::chrono::seconds(5));
        ::_exit(calls == std::vector<std::string>{"stop"} ? 31 : 32);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
}

TEST(BarPerform, WakeFromSleepRearmsTheClockAndRebuilds) {
    const auto result = pt::run_in_child([] {
        const auto loop = mac::runloop::RunLoop::current();
        auto channel = make_channel<BarMessage>();
        auto source = mac::runloop::Source::add(loop, mac::bar::perform);
        mac::bar::set_poster({channel.first, loop, *source});
        Rig rig(std::move(channel));
        auto& calls = rig.calls;
        mac::bar::install(std::move(rig.state));
        // The effects show once the loop runs: the clock is armed first, then there is one
        // rebuild, with an empty title because no state has arrived.
        mac::bar::system_did_wake();
        if (!loop.run_once(std::chrono::seconds(5))) ::_exit(40);
        if (calls != std::vector<std::string>{"clock", "rebuild "}) ::_exit(41);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
}
