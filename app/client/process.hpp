// Starting child programs: the one place every child is started, with only the standard
// streams its caller names, the default SIGPIPE and an empty signal mask, and a handle that
// waits for, polls or kills that one child.
#pragma once

#include <csignal>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace pallwick::process {

// What one standard stream of the child is.
struct Stream {
    enum class Kind { inherit, null, fd };
    Kind kind = Kind::inherit;
    int fd = -1; // for Kind::fd: the caller's descriptor, still the caller's to close

    static Stream inherit() { return {}; }
    static Stream null() { return {.kind = Kind::null}; }
    static Stream from(int fd) { return {.kind = Kind::fd, .fd = fd}; }
};

struct Options {
    std::vector<std::string> unset;                       // variables removed
    std::vector<std::pair<std::string, std::string>> set; // variables set, after removal
    Stream in, out, err;
    bool new_process_group = false; // out of reach of the terminal's job-control signals
};

// How a child ended, as waitpid reports it.
class Status {
  public:
    explicit Status(int raw) : raw_(raw) {}
    bool success() const { return code() == 0; }
    std::optional<int> code() const;   // the exit code, when it exited
    std::optional<int> signal() const; // the signal, when one ended it
    // "exit status 1", "signal 9 (Killed)".
    std::string describe() const;

  private:
    int raw_;
};

// One started child. Dropping a handle whose child was neither waited for nor released kills
// and reaps it, so no child outlives its owner unnoticed and none is left a zombie.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), ended_(other.ended_) {}
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Blocks until the child ends; again after that, the same status.
    std::expected<Status, std::string> wait();
    // The status when the child has ended, nothing while it runs.
    std::expected<std::optional<Status>, std::string> try_wait();
    // Sends the signal, unless the child was already reaped (its pid may be another's now).
    std::expected<void, std::string> kill(int signal = SIGKILL);
    // Leaves the child to run on its own; the handle then holds nothing.
    pid_t release() { return std::exchange(pid_, -1); }

  private:
    void finish();

    pid_t pid_;
    std::optional<Status> ended_;
};

// The null-ended list of `strings`' texts that exec and spawn take, pointing into them.
std::vector<char*> pointers(std::vector<std::string>& strings);

// Starts `program` (a path; no search of PATH) with `args` after it as argv[0]. The error is
// the system's text ("No such file or directory"); callers add what they were starting.
std::expected<Child, std::string> spawn(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const Options& options = {});

} // namespace pallwick::process
