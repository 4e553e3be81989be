/*
 * Starts the settings window, or hands over to the one already open. run takes the data folder's
 * lock first, since the steps after it, from the pid file to the window, assume a single holder. A
 * start that finds the lock taken calls hand_over and returns 0. The holder opens the toolkit,
 * loads the model for the present displays, builds the window and answers show messages from later
 * starts while the toolkit runs.
 */
#include "app/settings/settings.hpp"

#include "app/services/monitors.hpp"
#include "app/settings/instance.hpp"
#include "app/settings/model.hpp"
#include "app/settings/ui.hpp"
#include "app/settings/window.hpp"
#include "io/read.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>

namespace pallwick::mac::settings {
namespace {

void say(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
}

// The key of the display the window manager has focused, when it answers.
std::optional<std::string> focused_display() {
    const auto state = model::fetch_state();
    // The index comes with the fetched state, so it is checked first: with two monitors, index 2
    // gives no key.
    if (!state || state->focused_monitor >= state->monitors.size()) return std::nullopt;
    return state->monitors[state->focused_monitor].key;
}

} // namespace

void hand_over(Toolkit& toolkit) {
    const auto data_dir = paths::data_dir();
    instance::post_show(instance::socket_file(), data_dir.string());
    const auto text = io::read_file(instance::pid_file(), io::limit::small);
    if (!text) return;
    const auto pid = instance::parse_pid(*text);
    if (!pid || !instance::holds_lock(*pid, instance::lock_file())) return;
    toolkit.activate(*pid);
}

int run(std::span<const std::string> args, Toolkit& toolkit) {
    if (::getpid() != ::gettid()) {
        say("pallwick settings must start on the main thread");
        return 1;
    }
    if (!args.empty()) {
        say("pallwick settings takes no arguments");
        return 1;
    }
    const auto data_dir = paths::data_dir().string();
    auto lock = paths::FileLock::acquire(instance::lock_file(), false);
    if (!lock) {
        say(lock.error());
        return 1;
    }
    // An empty result without an error means the lock is held elsewhere, which is a normal
    // hand-over and so exits with 0.
    if (!*lock) {
        hand_over(toolkit);
        return 0;
    }
    (void)paths::write_atomic(instance::pid_file(), fmt::format("{}", ::getpid()));

    // Opened before the model is loaded, so that a load failure can still be shown in an alert.
    if (const auto opened = toolkit.open(); !opened) {
        say(fmt::format("pallwick settings can't open a window: {}", opened.error()));
        return 1;
    }
    const auto displays = monitors::enumerate();
    const auto preferred = focused_display();
    auto model = model::Model::load(displays, preferred);
    if (!model) {
        say(model.error());
        toolkit.critical_alert("pallwick Settings can't open", model.error());
        return 1;
    }

    // Without the socket a second start can still bring this window forward by its pid.
    const auto socket = instance::ShowSocket::open(instance::socket_file());
    if (!socket) say(socket.error());

    auto& controls = toolkit.build_window(window_layout());
    Ui ui(std::move(*model), controls, system_updater());
    ui.build();
    if (socket)
        toolkit.watch(socket->fd(), [&socket, &ui, data_dir] {
            if (socket->take_show(data_dir)) ui.come_forward();
        });
    toolkit.run();
    return 0;
}

} // namespace pallwick::mac::settings
