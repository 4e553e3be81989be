// The status-bar program's skeleton: the messages every thread sends to the main thread, the
// once-set poster they go through, the main thread's state, the pump that applies a batch of
// messages with one rebuild or refresh, and the program's entry.
#pragma once

#include "app/client/channel.hpp"
#include "app/client/logging.hpp"
#include "app/services/runloop.hpp"
#include "core/bar.hpp"
#include "core/config.hpp"
#include "core/protocol.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace pallwick::mac::bar {

namespace view {
class View;
}

struct BarMessage {
    // A state line; null while the bar is not connected to the window manager.
    struct State {
        std::unique_ptr<StateView> state;
    };
    // The `[bar]` section, changed in the configuration file.
    struct Config {
        std::unique_ptr<config::Bar> settings;
    };
    struct Sample {
        pallwick::bar::Sample sample;
    };
    struct Screens {};
    struct Clock {};
    struct IconCheck {};
    // Application icons found off the main thread have landed: the panels paint again.
    struct IconsLanded {};
    // The status item went into a system tray or came back: the band's end it takes changed.
    struct StatusMoved {};
    // Sets the notice, or clears it when empty.
    struct Notice {
        std::optional<std::string> text;
    };
    struct Stop {};

    std::variant<State, Config, Sample, Screens, Clock, IconCheck, IconsLanded, StatusMoved, Notice,
                 Stop>
        value;
};

// How any thread reaches the main thread: the channel, the main run loop and its source.
struct Poster {
    Sender<BarMessage> sender;
    runloop::RunLoop loop;
    runloop::Source source;
};

// Sets the process's poster once; a later poster is refused (false) and dropped.
bool set_poster(Poster poster);

// Any thread. Sends the message and wakes the main thread; dropped while no poster is set
// or once the main thread's inbox is gone. Never blocks.
void post(BarMessage message);

// The main thread's state; every change to it happens in `pump`.
struct BarState {
    std::optional<runloop::Timer> clock_timer;
    std::optional<runloop::Timer> icon_timer;
    Receiver<BarMessage> inbox;
    std::optional<logging::Guard> log_guard;
    pallwick::bar::Sample sample;
    config::Bar settings;
    std::optional<StateView> state;
    std::optional<std::string> notice;
    // The panels, the status item and their theme.
    std::unique_ptr<view::View> view;
};

// The state at start-up: nothing received yet, no timers.
BarState initial_state(Receiver<BarMessage> inbox, config::Bar settings,
                       std::unique_ptr<view::View> view);

// Applies every message waiting now, then rebuilds or refreshes once. True when it met
// `Stop`, whose later messages are dropped.
bool pump(BarState& state);

// Gives the main thread's state to `perform`; main thread only.
void install(BarState state);
// The source's callback: pumps the installed state, and on `Stop` stops the view and ends
// the process with 0.
void perform();

// What the system's wake from sleep does: re-arm the clock and rebuild the panels. X has
// no such notice, so this is the hook a wake source (or a test) calls.
void system_did_wake();

// The program: a preview when the first argument asks for one, else start-up and then the
// main run loop. The exit code.
int run(int argc, char** argv);

} // namespace pallwick::mac::bar
