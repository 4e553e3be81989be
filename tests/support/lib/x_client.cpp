/*
 * Starts child programs with pipes on their standard input and output and talks to them a line at
 * a time under time limits. A Spawned owns one process and the two pipe ends the test keeps, and a
 * negative value in any of them means there is nothing left to close, signal or reap.
 * XTestClient::start builds on it: it spawns the X client and reads one window id per line until
 * the wanted number has arrived.
 */
#include "support/x_client.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace pallwick::testing {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

// `argv` needs at least the program's name. Both pipes are close-on-exec, so the child keeps only
// the copies that dup2 puts on its descriptors 0 and 1.
std::expected<Spawned, std::string> Spawned::start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return std::unexpected(std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while this process held the write end of `out`,
    // read_line could never see the end of the output.
    close(in[0]), close(out[1]);
    // posix_spawnp returns the error number itself, so the message is made from `err` and not from
    // errno.
    if (err != 0) {
        close(in[1]), close(out[0]);
        return std::unexpected("couldn't run " + argv[0] + ": " + std::strerror(err));
    }
    return Spawned(pid, in[1], out[0]);
}

// The source is left with -1 everywhere, so its destructor neither closes the pipes nor kills the
// child that now belongs to this object.
Spawned::Spawned(Spawned&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)), buffered_(std::move(other.buffered_)) {}

Spawned::~Spawned() {
    close_fd(in_);
    close_fd(out_);
    // The guard matters because kill with pid -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> Spawned::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The buffer is searched before the clock is looked at, so a line already received is
        // returned even with a limit of 0. With "12\n34\n" buffered, one call gives "12" and
        // leaves "34\n" for the next.
        if (const size_t nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the remaining time decides
        // whether to stop.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, size_t(n));
    }
}

void Spawned::write_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

std::optional<int> Spawned::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        // The child is asked before the deadline is checked, so a limit of 0 still notices one
        // that has already ended.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, the number may be given to another process, so it is forgotten before
            // anything can signal it. A later wait returns none at once.
            pid_ = -1;
            return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

void Spawned::terminate(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait(limit)) return;
    // wait also gives none when SIGTERM killed the child, but then it has reset `pid_`; only a
    // child still running is killed here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(std::exchange(pid_, -1), nullptr, 0);
    }
}

int run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    auto child = Spawned::start(argv);
    if (!child) return -1;
    // On a time-out, `child` goes out of scope still running and its destructor kills it.
    return child->wait(limit).value_or(-1);
}

std::string test_program(std::string_view name) {
    return std::string(PALLWICK_TEST_BIN_DIR) + "/" + std::string(name);
}

std::expected<XTestClient, std::string> XTestClient::start(const std::vector<std::string>& args,
                                                           size_t count) {
    std::vector<std::string> argv{test_program("x_test_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = Spawned::start(argv);
    if (!process) return std::unexpected(process.error());
    XTestClient client{std::move(*process), {}};
    while (client.windows.size() < count) {
        // The ten seconds apply to each line, not to the whole start. Returning early destroys
        // `client`, which ends the process.
        const auto line = client.process.read_line(std::chrono::seconds(10));
        if (!line) return std::unexpected(std::string("the X test client mapped no window"));
        client.windows.push_back(uint32_t(std::stoul(*line)));
    }
    return client;
}

} // namespace pallwick::testing
