/*
 * Carries out commands for the bar without making it wait for their outcome. `send` passes them to
 * the window manager over ipc, while `run_pallwick` and `run_program` start the program as a child
 * process. A detached thread waits in either case and posts a `Notice`: with text after a failure,
 * without text after success. As those threads outlive the call that started them, they own copies
 * of what they use.
 */
#include "app/mac/bar/commands.hpp"

#include "app/logging.hpp"
#include "app/mac/bar/bar.hpp"
#include "app/mac/ipc.hpp"
#include "app/mac/paths.hpp"
#include "app/threads.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pallwick::mac::bar {
namespace {

// The logger is made on first use; a local static is initialized once even when several threads
// arrive together.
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
        // Here no reply came at all; below, the window manager answered but refused, perhaps
        // without saying why.
        return reply.error().to_string();
    }
    if (reply->ok) return std::nullopt;
    return reply->error.value_or("it failed");
}

// How a child ended, as the notice says it.
std::string status_text(int status) {
    // An exit with 3 reads "exit code 3"; a child ended by signal 9 reads "signal 9 (SIGKILL)", as
    // the abbreviation comes without "SIG" and is null for an unknown number.
    if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        return name ? fmt::format("signal {} (SIG{})", signal, name)
                    : fmt::format("signal {}", signal);
    }
    return fmt::format("wait status {}", status);
}

// Starts `program` with one argument and every standard stream on the null device.
std::expected<pid_t, std::string> start_child(const std::filesystem::path& program,
                                              const std::string& argument) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The child can neither read the bar's input nor write into its output, which is why a failure
    // notice suggests running it in a terminal.
    for (const int fd : {0, 1, 2})
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                           0);
    const std::string path = program.string();
    // `argv` takes pointers to writable characters, so both texts are local strings that live
    // until the spawn returns. The null ends the list.
    std::string arg0 = "pallwick";
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not `errno`. The path is used as given, without a
    // search through PATH.
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected(paths::system_error_text(failed));
    return pid;
}

// Blocks until the child ends, so it runs on a thread of its own; waiting also lets the system
// release the ended process.
void wait_for(pid_t pid, const std::string& argument) {
    int status = 0;
    pid_t got = -1;
    // A signal can interrupt the wait while the child still runs, so that case tries again.
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        log()->warn("lost track of `pallwick {}`: {}", argument, paths::system_error_text(errno));
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        post({BarMessage::Notice{}});
        return;
    }
    notice(fmt::format("`pallwick {}` didn't work ({}); run it in a terminal to see why", argument,
                       status_text(status)));
}

} // namespace

// The log line comes first because the text is moved into the message.
void notice(std::string text) {
    log()->warn("{}", text);
    post({BarMessage::Notice{std::move(text)}});
}

// Stops at the first failure: if the second of three commands fails, the third isn't sent and the
// first stays done. Blocks until each command is answered; an empty list counts as success.
std::optional<std::string> send_now(const std::vector<std::string>& commands) {
    for (const auto& command : commands)
        if (auto failed = failure(command)) return fmt::format("`{}`: {}", command, *failed);
    return std::nullopt;
}

// The commands of one call go in order, but each call has its own thread, so two calls close
// together may overlap.
void send(std::vector<std::string> commands) {
    auto thread = threads::spawn("bar-command", [commands = std::move(commands)] {
        if (auto failed = send_now(commands))
            notice(std::move(*failed));
        else
            post({BarMessage::Notice{}});
    });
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

// The child is started on the caller's thread, so a program that can't be started is reported
// before this returns; only the wait is handed over.
void run_program(const std::filesystem::path& program, std::string argument) {
    const auto pid = start_child(program, argument);
    if (!pid) {
        notice(fmt::format("couldn't run `pallwick {}` ({}): {}", argument, program.string(),
                           pid.error()));
        return;
    }
    // `argument` is copied, not moved, because the warning below still needs it.
    auto thread = threads::spawn("bar-child", [pid = *pid, argument] { wait_for(pid, argument); });
    // By now the child is running and goes on; only the report of how it ended is lost.
    if (!thread) {
        log()->warn("couldn't start a thread to wait for `pallwick {}`: {}", argument,
                    thread.error());
        return;
    }
    thread->detach();
}

} // namespace pallwick::mac::bar
