/*
 * Turns clicks into work off the main thread and reports the outcome through the bar's notice.
 * `carry_out` picks one of two paths: `send` passes commands to the window manager on a thread,
 * and `run_pallwick` starts the sibling program, whose exit a second kind of thread waits for.
 * Both paths end in a `Notice` message, with text on failure and empty on success, so the last one
 * to finish decides what is shown. When a thread can't be started, the log alone tells of it.
 */
#include "app/bar/commands.hpp"

#include "app/bar/bar.hpp"
#include "app/client/ipc.hpp"
#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "app/client/threads.hpp"

#include <fmt/core.h>
#include <memory>

namespace pallwick::mac::bar {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::commands");
    return logger;
}

// The failure text of one command, none when it went through.
std::optional<std::string> failure(const std::string& command) {
    const auto reply = ipc::request(command);
    if (!reply) {
        // A window manager told to quit may close the connection before it answers.
        if (command == "quit") return std::nullopt;
        return reply.error().to_string();
    }
    if (reply->ok) return std::nullopt;
    // A refusal without a reason still needs some text, because an empty result means success to
    // the caller.
    return reply->error.value_or("it failed");
}

// Blocks its thread until the child ends. Losing track of the child says nothing about whether it
// worked, so the notice is then left as it was.
void wait_for(process::Child child, const std::string& argument) {
    const auto status = child.wait();
    if (!status) {
        log()->warn("lost track of `pallwick {}`: {}", argument, status.error());
        return;
    }
    if (status->success()) {
        post({BarMessage::Notice{}});
        return;
    }
    notice(fmt::format("`pallwick {}` didn't work ({}); run it in a terminal to see why", argument,
                       status->describe()));
}

} // namespace

void notice(std::string text) {
    log()->warn("{}", text);
    post({BarMessage::Notice{std::move(text)}});
}

std::optional<std::string> send_now(const std::vector<std::string>& commands) {
    // With commands `a`, `b`, `c` where `b` is refused with "no such window", the result is "`b`:
    // no such window", `c` is not sent and `a` stays done. An empty list counts as success.
    for (const auto& command : commands)
        if (auto failed = failure(command)) return fmt::format("`{}`: {}", command, *failed);
    return std::nullopt;
}

void send(std::vector<std::string> commands) {
    auto thread = threads::spawn("bar-command", [commands = std::move(commands)] {
        if (auto failed = send_now(commands))
            notice(std::move(*failed));
        else
            post({BarMessage::Notice{}});
    });
    // None of the commands have been sent in this case.
    if (!thread) {
        log()->warn("couldn't start a thread to send a command: {}", thread.error());
        return;
    }
    thread->detach();
}

void run_pallwick(std::string argument) {
    const auto program = paths::beside_program("pallwick");
    if (!program) {
        notice(fmt::format("couldn't find pallwick to run `{}`: {}", argument, program.error()));
        return;
    }
    run_program(*program, std::move(argument));
}

void run_program(const std::filesystem::path& program, std::string argument) {
    process::Options streams;
    // The child's output goes nowhere, which is why the failure notice tells the user to run it in
    // a terminal.
    streams.in = streams.out = streams.err = process::Stream::null();
    auto child = process::spawn(program.string(), {argument}, streams);
    if (!child) {
        notice(fmt::format("couldn't run `pallwick {}` ({}): {}", argument, program.string(),
                           child.error()));
        return;
    }
    // Shared between this function and the thread's closure: if the thread can't start, the child
    // is still at hand here to be released.
    auto waiting = std::make_shared<std::optional<process::Child>>(std::move(*child));
    auto thread = threads::spawn("bar-child",
                                 [waiting, argument] { wait_for(std::move(**waiting), argument); });
    if (!thread) {
        // Nobody waits for it, and it keeps running.
        (*waiting)->release();
        log()->warn("couldn't start a thread to wait for `pallwick {}`: {}", argument,
                    thread.error());
        return;
    }
    thread->detach();
}

void carry_out(Deed deed) {
    if (auto* run = std::get_if<RunPallwick>(&deed))
        run_pallwick(std::move(run->argument));
    else
        send(std::move(std::get<SendCommands>(deed).commands));
}

} // namespace pallwick::mac::bar
