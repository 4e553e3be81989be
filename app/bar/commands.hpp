// What the bar does on a click: commands sent to the window manager on a "bar-command"
// thread, the sibling `pallwick` run and waited for on a "bar-child" thread, and the notice
// that tells the user what went wrong (cleared by the next success).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pallwick::mac::bar {

// What a click or a menu item asks for: a run of `pallwick` with one argument, or commands
// sent in order as one batch.
struct RunPallwick {
    std::string argument;
    friend bool operator==(const RunPallwick&, const RunPallwick&) = default;
};
struct SendCommands {
    std::vector<std::string> commands;
    friend bool operator==(const SendCommands&, const SendCommands&) = default;
};
using Deed = std::variant<RunPallwick, SendCommands>;

// Carries the deed out through `run_pallwick` or `send`.
void carry_out(Deed deed);

// Logs the text as a warning and shows it as the notice. Any thread.
void notice(std::string text);

// Sends the commands in order on a thread of its own; the first failure stops the rest.
void send(std::vector<std::string> commands);
// The body of that thread: the notice it posts, none when every command went through.
std::optional<std::string> send_now(const std::vector<std::string>& commands);

// Runs the `pallwick` beside this program with one argument, and waits for it on a thread.
void run_pallwick(std::string argument);
// The same with the program given.
void run_program(const std::filesystem::path& program, std::string argument);

} // namespace pallwick::mac::bar
