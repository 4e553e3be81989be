// The batch handler on fakes: events in queue order, one placement at the end, the reference
// panel's keys and pages, the switcher's recording and actions, screen notices and the inbox.
#include "app/daemon/daemon.hpp"
#include "app/daemon/queue.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;

const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
// Bindings take ids from 1 up, so this high value can't collide with the three used here. It must
// equal the id the daemon registers Esc under, which the test of the panel's Esc checks.
constexpr uint32_t escape_id = 0xE5C000;

Command command(std::string_view text) {
    return Command::from_str(text).value();
}

Event hotkey(uint32_t id, bool released = false) {
    return Event{Event::Hotkey{id, released}};
}

// One display with two windows; bindings 1 "cmd+a" → `app one`, 2 "alt+s" → `shortcuts`,
// 3 "ctrl+b" → `app two`.
class Batch : public ::testing::Test {
  protected:
    // Declared before d, which refers into it, as members are initialised in this order. bound()
    // is static because it runs before the fixture is complete.
    DaemonRig rig{bound()};
    Daemon& d = *rig.daemon;
    testing::LogCapture log{"pallwick_app::mac::daemon", spdlog::level::trace};

    static config::Config bound() {
        config::Config c;
        for (const auto& [key, text] :
             {std::pair{"cmd+a", "app one"}, {"alt+s", "shortcuts"}, {"ctrl+b", "app two"}})
            c.bindings.push_back({Hotkey::from_str(key).value(), command(text)});
        return c;
    }

    void SetUp() override {
        rig.set_displays({display_a});
        rig.manage(1, 0);
        rig.manage(2, 0);
        // Ids start at 1 and the bindings vector at 0, hence id - 1: id 1 is `app one` and id 3 is
        // `app two`.
        for (uint32_t id = 1; id <= d.config.bindings.size(); ++id)
            d.bound.commands.emplace(id, d.config.bindings[id - 1].command);
    }

    // Ends the events with the EndOfBatch marker and runs them as one batch. Messages already in
    // the inbox are handled in the same call, so a test runs a command from send() by calling
    // batch({}) and reads the answer from the replies returned here.
    std::vector<Reply> batch(std::vector<Event> events) {
        events.push_back(Event{Event::EndOfBatch{}});
        std::vector<Reply> replies;
        d.handle_batch(events, replies);
        return replies;
    }

    Receiver<Response> send(std::string_view text) {
        auto [reply, answer] = make_channel<Response>();
        rig.inbox.send(ipc::Inbound{ipc::Inbound::Command{command(text), std::move(reply)}});
        return std::move(answer);
    }

    // Counts trace lines from the start of the test, so a test that wants one batch's share has to
    // subtract the count before it. Capturing the log at a higher level would make every count 0.
    long placements() const {
        const auto lines = log.lines();
        return std::ranges::count_if(
            lines, [](const std::string& l) { return l.starts_with("trace applied"); });
    }

    std::vector<std::string> lines_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : log.lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
};

TEST_F(Batch, AnEmptyBatchDoesNothing) {
    EXPECT_TRUE(batch({}).empty());
    EXPECT_EQ(placements(), 0);
    EXPECT_TRUE(rig.ax->requests.empty());
    EXPECT_FALSE(rig.record(1).placement.applied.has_value());
}

// Three commands fail in one batch, yet one placement follows them all. The hotkey failures go to
// the log, while that of `app three` travels back in its reply, which is why two log lines are
// expected, not three.
TEST_F(Batch, HotkeysThenSocketCommandsInQueueOrderAndOnePlacement) {
    send("app three");
    const auto replies = batch({hotkey(1), hotkey(3)});

    // Both application shortcuts fail (nothing is installed), in the order pressed.
    const auto failures = lines_starting("info app ");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].starts_with("info app one: "));
    EXPECT_TRUE(failures[1].starts_with("info app two: "));
    EXPECT_TRUE(d.switcher.last_message()) << "an `app` failure shows in the switcher";
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].result);
    EXPECT_EQ(placements(), 1);
    EXPECT_TRUE(rig.record(1).placement.applied.has_value() &&
                rig.record(2).placement.applied.has_value());
}

// `app nowhere` fails and still asks for a placement: the kind of command counts, not its outcome.
// The queries ask for none but get one reply each, like the others.
TEST_F(Batch, OnlyCommandsThatChangeThingsAskForAPlacement) {
    const struct {
        std::string_view text;
        long placements;
    } cases[] = {{"ping", 0}, {"state", 0}, {"apps", 0}, {"app nowhere", 1}, {"retile", 1}};
    long before = 0;
    for (const auto& c : cases) {
        send(c.text);
        EXPECT_EQ(batch({}).size(), 1u) << c.text;
        EXPECT_EQ(placements() - before, c.placements) << c.text;
        before = placements();
    }
}

TEST_F(Batch, KeysIdsOutsideTheBindingsAndZeroAreIgnored) {
    for (const uint32_t id : {0u, 4u, 99u})
        batch({hotkey(id)});
    EXPECT_TRUE(lines_starting("info").empty());
    EXPECT_EQ(placements(), 0);
}

// A panel opened by a hotkey remembers the binding's id and modifiers and stays up while the key
// is held. The release of id 2 closes it; an Esc press and the releases of 1 and 3 don't.
TEST_F(Batch, AHeldReferencePanelClosesOnItsOwnReleaseOnly) {
    batch({hotkey(2)});
    ASSERT_EQ(rig.platform.panel_opens.size(), 1u);
    const uint64_t alt = Hotkey::from_str("alt+s")->modifiers;
    EXPECT_EQ(d.shortcut_panel.shown(), (ShortcutAsk{ShortcutAsk::Held{2, alt}}));

    batch({hotkey(escape_id), hotkey(1, true), hotkey(3, true)});
    EXPECT_TRUE(d.shortcut_panel.shown()) << "Esc and other releases leave a held panel";
    batch({hotkey(2, true)});
    EXPECT_FALSE(d.shortcut_panel.shown());
    EXPECT_EQ(rig.platform.panel_calls, std::vector<std::string>{"close shortcuts"});
}

// Opened by the command, the panel has no held key to wait for and closes on a press of Esc; the
// releases of Esc and of binding 2 don't count. The second press finds nothing open, so the list
// still holds a single close.
TEST_F(Batch, AnOpenReferencePanelClosesOnEscOnly) {
    ASSERT_TRUE(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
    batch({hotkey(2, true), hotkey(escape_id, true)});
    EXPECT_TRUE(d.shortcut_panel.shown());
    batch({hotkey(escape_id)});
    EXPECT_FALSE(d.shortcut_panel.shown());
    batch({hotkey(escape_id)});
    EXPECT_EQ(rig.platform.panel_calls, std::vector<std::string>{"close shortcuts"});
}

// While shown, the reference panel holds its Esc (unless held open by a binding) and its poll;
// closing frees both, so Esc reaches other programs again.
TEST_F(Batch, TheReferencePanelHoldsEscAndItsPollOnlyWhileShown) {
    using Registered = std::map<uint64_t, std::pair<uint64_t, Hotkey>>;
    const std::pair<uint32_t, bool> poll{30, true};
    rig.platform.panel_pages = 2;
    ASSERT_TRUE(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
    ASSERT_EQ(rig.platform.registered.size(), 1u);
    EXPECT_EQ(rig.platform.registered.begin()->second,
              (std::pair<uint64_t, Hotkey>{escape_id, Hotkey{0, 27}}));
    EXPECT_EQ(rig.platform.timers.at(timer_id::shortcuts), poll);
    EXPECT_EQ(d.shortcut_panel.pages(), 2u);
    EXPECT_FALSE(d.shortcut_panel.esc_failed());

    // Opening again replaces the panel and its Esc.
    ASSERT_TRUE(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
    EXPECT_EQ(rig.platform.registered.size(), 1u);
    batch({hotkey(escape_id)});
    EXPECT_FALSE(d.shortcut_panel.shown());
    EXPECT_EQ(rig.platform.registered, Registered{});
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::shortcuts));

    // Held open by a binding: no Esc, the poll all the same.
    batch({hotkey(2)});
    EXPECT_EQ(rig.platform.registered, Registered{});
    EXPECT_EQ(rig.platform.timers.at(timer_id::shortcuts), poll);
    batch({hotkey(2, true)});

    // Esc taken by another program: the panel opens and the poll watches the key instead.
    rig.platform.refused.emplace(Hotkey{0, 27}, "taken");
    // A refused Esc isn't an error for the caller: the panel opens, esc_failed() turns true and
    // the poll takes over. The same key is 27 in a Hotkey and 53 in keys_down. Closing clears
    // esc_failed().
    ASSERT_TRUE(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
    EXPECT_TRUE(d.shortcut_panel.esc_failed());
    rig.platform.keys_down.insert(53);
    batch({Event{Event::Timer{timer_id::shortcuts}}});
    EXPECT_FALSE(d.shortcut_panel.shown());
    EXPECT_FALSE(d.shortcut_panel.esc_failed());
}

// The platform's text reaches the caller unchanged, and a failed opening leaves neither an Esc
// hotkey nor a poll behind.
TEST_F(Batch, AReferencePanelThatCannotBeShownIsReported) {
    rig.platform.panel_refusal = "couldn't create a panel window";
    const auto shown = d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "couldn't create a panel window");
    EXPECT_FALSE(d.shortcut_panel.shown());
    EXPECT_TRUE(rig.platform.registered.empty());
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::shortcuts));
}

// Id 2 is passed on as its key text and `shortcuts` doesn't run. Id 4 has no binding, so there's
// no text to forward.
TEST_F(Batch, ARecordingSwitcherTakesBoundKeysInsteadOfRunningThem) {
    ASSERT_TRUE(d.open_switcher(false));
    rig.platform.recording = true;
    batch({hotkey(2), hotkey(4)});
    EXPECT_EQ(rig.platform.panel_calls, std::vector<std::string>{"forward alt+s"});
    EXPECT_TRUE(rig.platform.panel_opens.empty());
    EXPECT_EQ(placements(), 0);
}

// A click on the last page goes back to the first: on three pages, 2 becomes 0. Scrolling stops at
// either end, yet the page is drawn again even when it stays the same. With no pages nothing is
// drawn.
TEST_F(Batch, ReferencePanelPagesWrapOnClickAndStopOnScroll) {
    const MouseInput click{MouseInput::Click{5, 5}};
    const MouseInput up{MouseInput::Scroll{true}};
    const MouseInput down{MouseInput::Scroll{false}};
    const struct {
        std::size_t pages, page;
        MouseInput input;
        std::optional<std::size_t> shown; // none: nothing drawn
    } cases[] = {
        {3, 0, click, 1},
        {3, 2, click, 0},
        {1, 0, click, 0},
        {3, 1, up, 0},
        {3, 0, up, 0},
        {3, 2, down, 2},
        {3, 0, down, 1},
        {0, 0, click, std::nullopt},
        {0, 0, up, std::nullopt},
    };
    for (const auto& c : cases) {
        rig.platform.panel_pages = c.pages;
        ASSERT_TRUE(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
        // Clicks forward from page 0, where opening the panel again starts. c.page is below
        // c.pages wherever it isn't 0, so none of these clicks wraps.
        for (std::size_t turned = 0; turned < c.page; ++turned)
            batch({Event{Event::ShortcutsPage{click}}});
        rig.platform.panel_calls.clear();
        batch({Event{Event::ShortcutsPage{c.input}}});
        if (c.shown) {
            EXPECT_EQ(d.shortcut_panel.page(), *c.shown) << c.pages << " " << c.page;
            EXPECT_EQ(rig.platform.panel_calls,
                      std::vector<std::string>{fmt::format("render page {}", *c.shown)});
        } else {
            EXPECT_TRUE(rig.platform.panel_calls.empty());
        }
    }
    d.shortcut_panel.close();
    rig.platform.panel_calls.clear();
    batch({Event{Event::ShortcutsPage{click}}});
    EXPECT_TRUE(rig.platform.panel_calls.empty()) << "a closed panel ignores its input";
}

TEST_F(Batch, SwitcherActionsAskForAPlacementAndShowTheirFailures) {
    ASSERT_TRUE(d.open_switcher(false));
    // The fake switcher answers each input with the next entry, so one Resigned input serves for
    // all three batches: no action, an unknown application, a close. Both actions ask for a
    // placement, the failed one included.
    rig.platform.switcher_actions = {std::nullopt,
                                     panel::PanelAction{panel::PanelAction::Activate{"one", {}}},
                                     panel::PanelAction{panel::PanelAction::Close{}}};
    const Event input{Event::Switcher{SwitcherInput{SwitcherInput::Resigned{}}}};

    batch({input});
    EXPECT_EQ(placements(), 0) << "an input without an action";
    batch({input});
    EXPECT_EQ(placements(), 1);
    EXPECT_TRUE(d.switcher.last_message()) << "the unknown application's failure is shown";
    batch({input});
    EXPECT_FALSE(d.switcher.shown());
    EXPECT_EQ(rig.platform.panel_calls.back(), "close switcher");
    EXPECT_EQ(placements(), 2);
}

// The keyboard goes back to the window that had it when the switcher opened, here 1, or to the one
// under the pointer if that window has gone. If another window took the keyboard itself, nothing
// is asked for, as that would take it away again.
TEST_F(Batch, ClosingTheSwitcherWithoutAChoiceGivesTheKeyboardBack) {
    rig.platform.pointer_at = Point{1000, 500};
    const auto input = [&](SwitcherInput in) {
        rig.platform.switcher_actions = {panel::PanelAction{panel::PanelAction::Close{}}};
        batch({Event{Event::Switcher{std::move(in)}}});
    };
    const auto esc = [&] { input(SwitcherInput{KeyPress{}}); };
    struct Case {
        std::string_view name;
        std::function<void()> close;
        std::optional<WindowId> given;
    };
    const Case cases[] = {
        {"Esc", esc, 1},
        {"the switcher command again", [&] { ASSERT_TRUE(d.run(command("switcher"))); }, 1},
        {"a screen notice", [&] { batch({Event{Event::ScreensChanged{}}}); }, 1},
        {"another window took the keyboard",
         [&] { input(SwitcherInput{SwitcherInput::Resigned{}}); }, std::nullopt},
        {"Esc once that window closed",
         [&] {
             // Removes window 1 while the switcher is open, which leaves the pointer at (1000,
             // 500) to decide. Window 2 spans x from 960 to 1920, so it's the one.
             d.windows.on_event(ax::Event{ax::Event::Gone{1}});
             esc();
         },
         2}, // the one under the pointer
    };
    // Our own window server gives it at once, in order with a panel opened next; otherwise the
    // accessibility thread asks.
    for (const bool server : {false, true}) {
        rig.platform.window_server = server;
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} with server {}", c.name, server));
            // The last case removes window 1, so the second round of the outer loop has to add it
            // again.
            if (!d.windows.known(1)) rig.manage(1, 0);
            d.windows.find(2)->known->frame = {960, 0, 960, 1080};
            rig.platform.advance(std::chrono::seconds(5)); // past the last case's request
            // Window 1 must have the focus before the switcher opens, as that is the window to go
            // back to. The requests made up to the closing are then dropped, so the checks see
            // what closing alone caused.
            d.focus.reported(1, rig.platform.now());
            ASSERT_TRUE(d.run(command("switcher")));
            ASSERT_TRUE(d.switcher.shown());
            d.focus.lost(); // the panel has the keyboard
            rig.ax->take();
            rig.platform.keyboard_given.clear();
            c.close();
            EXPECT_FALSE(d.switcher.shown());
            std::vector<std::string> asked;
            for (const auto& line : rig.ax->take())
                if (line.starts_with("Focus")) asked.push_back(line);
            // One of the two lists holds c.given and the other stays empty: keyboard_given with
            // the window server, the Focus requests without. With no window expected, both are
            // empty.
            const auto expected = [&](bool by_server) {
                return by_server == server && c.given ? std::vector{*c.given}
                                                      : std::vector<WindowId>{};
            };
            EXPECT_EQ(rig.platform.keyboard_given, expected(true));
            EXPECT_EQ(asked.size(), expected(false).size());
            if (c.given && !server) {
                EXPECT_EQ(asked.front(), fmt::format("Focus {}", *c.given));
            }
            if (c.given) {
                EXPECT_EQ(d.focus.asked(), c.given);
            }
        }
    }
}

// The notice itself places nothing; each of the three timer firings gives one placement, and the
// third sets no further timer. The loop checks the wait before it fires the timer, so the 500 is
// the one set by the notice.
TEST_F(Batch, AScreenNoticeClosesThePanelsAndReadsTheDisplaysThreeTimes) {
    ASSERT_TRUE(d.open_switcher(false));
    rig.platform.recording = true;
    ASSERT_TRUE(d.show_shortcuts(ShortcutAsk{ShortcutAsk::Command{}}));
    batch({Event{Event::ScreensChanged{}}});
    EXPECT_FALSE(d.shortcut_panel.shown());
    EXPECT_FALSE(d.switcher.shown());
    EXPECT_FALSE(rig.platform.recording);
    EXPECT_EQ(placements(), 0);

    // 0.5 s, then twice 1.5 s later: 0.5, 2.0 and 3.5 s after the notice.
    for (const uint32_t wait : {500u, 1500u, 1500u}) {
        ASSERT_TRUE(rig.platform.timers.contains(timer_id::screens));
        EXPECT_EQ(rig.platform.timers.at(timer_id::screens), std::pair(wait, false));
        batch({Event{Event::Timer{timer_id::screens}}});
    }
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::screens));
    EXPECT_EQ(d.session.counters.screen_retries, 0u);
    EXPECT_EQ(placements(), 3);
}

// apply() publishes a state, so last() has one to hand over. The second subscriber gets it without
// another apply() call, from a batch that has no events of its own.
TEST_F(Batch, ASubscriberGetsTheLastStateAtOnce) {
    auto first = std::make_shared<slot::Slot>();
    d.subscriptions.add(first);
    d.apply();
    ASSERT_TRUE(d.subscriptions.last());
    first->next();

    auto second = std::make_shared<slot::Slot>();
    rig.inbox.send(ipc::Inbound{ipc::Inbound::Subscribe{second}});
    EXPECT_TRUE(batch({}).empty()) << "a subscription has no reply";
    ASSERT_EQ(d.subscriptions.size(), 2u);
    const auto got = second->next();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *d.subscriptions.last());
}

// Quit sets a flag, and a batch run after it still handles its hotkey. After the power-off notice
// that hotkey is refused with an explanation, and the placement sends no requests. take() empties
// the list, so the last check sees the second batch alone.
TEST_F(Batch, ApplicationsPowerOffAndQuit) {
    batch({Event{Event::AppsChanged{}}, Event{Event::PowerOff{}}, Event{Event::Quit{}}});
    EXPECT_EQ(rig.ax->take(), std::vector<std::string>{"Refresh"});
    EXPECT_EQ(d.session.counters.app_refreshes, 3u);
    EXPECT_EQ(d.session.power_off_at, rig.platform.clock);
    EXPECT_TRUE(d.session.quit);

    batch({hotkey(1)});
    EXPECT_EQ(lines_starting("info app one: "),
              std::vector<std::string>{
                  "info app one: macOS is ending the session, so every window was put back; "
                  "tiling resumes within a minute if the session carries on"});
    EXPECT_TRUE(rig.ax->requests.empty()) << "the placement does nothing meanwhile";
}

// One save runs at a time, and its reply is held back until the writer is done. In the first batch
// the second command therefore gets the one reply, an error asking to try again.
TEST_F(Batch, BindAppIsAnsweredAfterItsWritersResultAndASecondIsRefusedAtOnce) {
    testing::EnvGuard env;
    // Both paths lead into the rig's own directory, so that a save made by this test stays there.
    env.set("PALLWICK_CONFIG", (rig.dir.path() / "pallwick.toml").string());
    env.set("PALLWICK_DATA", rig.dir.path().string());
    env.set("PALLWICK_NO_BAR", "");
    // The switcher lists the application.
    rig.platform.switcher_entries.push_back(
        {"term", switcher::App{.name = "Term", .launch = "/Applications/Term.app"}});

    send("bind-app term ctrl+alt+y");
    send("bind-app term ctrl+alt+u");
    const auto refused = batch({});
    ASSERT_EQ(refused.size(), 1u) << "the first waits for its writer: "
                                  << (refused[0].result ? "" : refused[0].result.error());
    ASSERT_FALSE(refused[0].result);
    EXPECT_NE(refused[0].result.error().find("try again"), std::string::npos);
    EXPECT_TRUE(d.writer.holds_reply());

    // The writer's result wakes the next batch, which answers the first command.
    ASSERT_TRUE(d.writer.wait(std::chrono::seconds(10)));
    const auto answered = batch({});
    ASSERT_EQ(answered.size(), 1u) << "the held reply, whatever the save came to";
    EXPECT_FALSE(d.writer.holds_reply());
    EXPECT_FALSE(d.writer.saving());
}

TEST_F(Batch, ScriptedHandlerRunsInstead) {
    int calls = 0;
    rig.scripted->handle_batch = [&](Daemon&, std::vector<Event>& events, std::vector<Reply>&) {
        calls += static_cast<int>(events.size());
    };
    // Hands the rig's daemon over to post() and drain_batch(); take_daemon() gets it back
    // afterwards. d refers to the same object throughout, so it has to be back in rig.owned for
    // the last check.
    rig.install();
    post(Event{Event::Quit{}});
    std::vector<Reply> replies;
    EXPECT_FALSE(drain_batch(replies));
    rig.owned = take_daemon();
    // The posted event and the end marker make 2. The usual handler didn't run, so Quit was
    // counted but set no flag.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(d.session.quit);
}

} // namespace
} // namespace pallwick::mac::daemon
