/*
 * Runs a test body in a forked child and waits for it under a time limit. The remaining helpers
 * act on whichever process calls them: one gives up its user and its thread allowance, and the
 * others list its descriptors and compare them with an earlier listing.
 */
#include "tests/support/child_process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pallwick::testing {

ChildResult run_in_child(const std::function<void()>& body, std::chrono::milliseconds limit) {
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        body();
        std::_Exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so this polls every 5 ms; after a
    // timeout the blocking waitpid reaps the killed child.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {false, -1};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

void run_out_of_threads() {
    // The limit on threads holds for every user but root.
    constexpr uid_t nobody = 65534;
    const rlimit none{0, 0};
    // The user goes last: once it is given up, the process may no longer change its groups.
    if (::setrlimit(RLIMIT_NPROC, &none) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        std::_Exit(126);
}

std::set<int> open_fds() {
    std::set<int> fds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto name = entry.path().filename().string();
        fds.insert(std::stoi(name));
    }
    return fds;
}

bool new_fds_close_on_exec(const std::set<int>& before) {
    for (const int fd : open_fds()) {
        if (before.contains(fd)) continue;
        // A descriptor closed since the listing, such as the one that read the directory, gives -1
        // and is passed over.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) return false;
    }
    return true;
}

} // namespace pallwick::testing
