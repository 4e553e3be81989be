/*
 * Fetches the window manager's state and lays it out as text, or follows its stream of state
 * lines. status makes a single exchange and passes the decoded state to status_text, which only
 * builds a string, so the caller decides whether names are made fit for a terminal.
 * print_subscription keeps one connection open and copies line by line until the stream ends, a
 * read fails or standard output takes no more.
 */
#include "app/cli/status.hpp"

#include "app/cli/print.hpp"
#include "app/cli/send.hpp"
#include "core/enum_names.hpp"

#include <csignal>
#include <cstdio>
#include <fmt/format.h>

namespace pallwick::cli {
namespace {

// `j` is the number to print, counted from 1, not an index. If no window has the focused id, no
// line gets the star.
void add_workspace(std::string& text, const WorkspaceView& workspace, std::size_t j, bool active,
                   bool terminal) {
    text +=
        fmt::format("  {}{} {} [{}{}]\n", active ? ">" : " ", j, shown(workspace.name, terminal),
                    to_str(workspace.layout), workspace.monocle ? ", monocle" : "");
    for (const auto& window : workspace.windows) {
        const bool focused = workspace.focused == window.id;
        text += fmt::format("     {} {} - {}{}\n", focused ? "*" : " ", shown(window.exe, terminal),
                            shown(window.title, terminal), window.floating ? " (floating)" : "");
    }
}

// False when standard output can take no more (its reader has gone, its disk is full).
bool copy_line(std::string_view line) {
    // The line feed goes first, so that a "\r\n" ending loses both characters; exactly one "\n" is
    // then put back.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return write_out(fmt::format("{}\n", line));
}

} // namespace

std::string status_text(const StateView& state, bool terminal) {
    std::string text;
    if (state.paused) text += "tiling is PAUSED (toggle-pause to resume)\n";
    for (std::size_t i = 0; i < state.monitors.size(); ++i) {
        const auto& monitor = state.monitors[i];
        // Indexes count from 0 and the printed numbers from 1, so a focused_monitor of 0 puts the
        // star on "monitor 1".
        text += fmt::format("{}monitor {} {} ({}) {}x{} at {},{}\n",
                            i == state.focused_monitor ? "*" : " ", i + 1,
                            shown(monitor.name, terminal), shown(monitor.key, terminal),
                            monitor.rect.w, monitor.rect.h, monitor.rect.x, monitor.rect.y);
        for (std::size_t j = 0; j < monitor.workspaces.size(); ++j) {
            const auto& workspace = monitor.workspaces[j];
            const bool active = j == monitor.active_workspace;
            // Empty workspaces are left out unless active, yet the others keep their numbers: with
            // only 1 and 4 in use, the list shows 1 and 4.
            if (active || !workspace.windows.empty())
                add_workspace(text, workspace, j + 1, active, terminal);
        }
    }
    for (const auto& problem : state.problems)
        text += fmt::format("! {}\n", shown(problem, terminal));
    return text;
}

int status() {
    const auto reply = mac::ipc::request("state");
    if (!reply) return print_client_error(reply.error());
    if (reply->data) {
        if (const auto state = state_view_from_value(*reply->data)) {
            write_out(status_text(*state, output_is_terminal()));
            return 0;
        }
    }
    // Reached when the reply has no data or its data can't be read as a state; the reply's own
    // error text is preferred.
    err(reply->error.value_or("no state"));
    return 1;
}

std::expected<void, mac::ipc::ClientError> print_subscription() {
    auto stream = mac::ipc::connect();
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (auto sent = mac::ipc::send_request(stream->get(), "subscribe"); !sent)
        return std::unexpected(std::move(sent.error()));
    // A reader that stops reading ends the copy with a message instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The reader uses the stream's descriptor, so `stream` has to stay alive as long as the loop
    // runs.
    mac::ipc::LineReader reader(stream->get());
    while (true) {
        auto line = reader.read_line();
        if (!line)
            return std::unexpected(mac::ipc::ClientError{mac::ipc::ClientError::Io{line.error()}});
        // An empty result is the end of the stream. A failed write also returns success here, but
        // print.cpp has recorded it, and finish turns it into exit code 1.
        if (line->empty() || !copy_line(*line)) return {};
    }
}

} // namespace pallwick::cli
