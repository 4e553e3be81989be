/*
 * Runs a program to its end and collects its exit code, standard output and standard error. The
 * child writes into two pipes, which the parent empties in turn while it checks whether the child
 * has ended or the deadline has passed. Reading during the run is essential: a child that fills a
 * pipe nobody reads would block and never end.
 */
#include "tests/support/run_captured.hpp"

#include "generated/test_settings.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pallwick::testing {
namespace {

// Starts from this process's own variables and applies `changes` on top, so a test names only what
// differs. The map leaves one entry for each name, and entries without "=" are dropped.
std::vector<std::string> environment(const Env& changes) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// False at the end of the stream.
bool drain(int fd, std::string& into) {
    char buffer[4096];
    while (true) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

} // namespace

Run run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const Env& env, std::chrono::milliseconds limit) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};

    // The pointers in `argv` and `envp` point into `strings` and `env_strings`, so those must
    // neither change nor go away before the spawn.
    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    auto env_strings = environment(env);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    pid_t pid = 0;
    // Unlike posix_spawnp this does not search PATH, so `program` has to be a usable path.
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    Run run;
    // A program that could not start is told from one that failed by its text: `code` stays -1 and
    // `err` holds the system's message.
    if (spawned != 0) {
        run.err = std::strerror(spawned);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return run;
    }
    // Without this, a read on the quiet stream would block while the other one fills up, and the
    // deadline would not be looked at.
    for (const int fd : {out_pipe[0], err_pipe[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Waiting at most 20 ms lets the loop notice the child's end or the deadline even when
        // nothing is printed.
        std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
        ::poll(fds.data(), fds.size(), 20);
        drain(out_pipe[0], run.out);
        drain(err_pipe[0], run.err);
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        // A child that ends just before the kill keeps its own exit code, because the signal no
        // longer changes its status.
        if (!ended && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ended = true;
        }
    }
    // Picks up what the child wrote between the last drain and its end. It doesn't wait for a
    // grandchild that still holds the pipe open.
    drain(out_pipe[0], run.out);
    drain(err_pipe[0], run.err);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// An absolute argument would replace the build directory, as the path operator does, so pass a
// relative one.
std::filesystem::path built(const std::string& relative) {
    return std::filesystem::path(PALLWICK_BUILD_DIR) / relative;
}

} // namespace pallwick::testing
