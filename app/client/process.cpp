/*
 * Starts a child with posix_spawn and keeps its pid in a handle until its status is collected.
 * spawn builds the argument and environment strings, then the file actions for the standard
 * streams, then the signal and process group attributes. The resulting Child remembers the status
 * once waitpid has returned it, and wait, try_wait, kill and the destructor look at that before
 * they use the pid again.
 */
#include "app/client/process.hpp"

#include "app/client/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if !__GLIBC_PREREQ(2, 34)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace pallwick::process {
namespace {

// The parent's environment with the caller's changes, as "NAME=value" strings.
std::vector<std::string> environment(const Options& options) {
    // Keyed by name, so a variable is passed on once; emplace keeps the first of two entries with
    // the same name.
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    // Removal comes first, so a name in both lists ends up with the value from `set`.
    for (const auto& name : options.unset)
        vars.erase(name);
    for (const auto& [name, value] : options.set)
        vars.insert_or_assign(name, value);
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// posix_spawn's two attribute objects, destroyed however the start ends.
struct Actions {
    posix_spawn_file_actions_t value;
    Actions() { posix_spawn_file_actions_init(&value); }
    ~Actions() { posix_spawn_file_actions_destroy(&value); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
};
struct Attributes {
    posix_spawnattr_t value;
    Attributes() { posix_spawnattr_init(&value); }
    ~Attributes() { posix_spawnattr_destroy(&value); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Returns an error number, as the posix_spawn calls do, and leaves errno out of it. Actions are
// only recorded here; they run later, in the child.
int add_stream(posix_spawn_file_actions_t& actions, const Stream& stream, int target) {
    switch (stream.kind) {
    case Stream::Kind::inherit:
        return 0;
    case Stream::Kind::null:
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stream::Kind::fd:
        // A descriptor given for its own slot is kept: dup2 onto itself clears close-on-exec.
        return posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
    }
    return EINVAL;
}

// Everything above the standard streams is closed in the child, whatever flags it carries:
// a lock or socket held by the parent must not outlive it in a child.
int close_the_rest(posix_spawn_file_actions_t& actions) {
#if __GLIBC_PREREQ(2, 34)
    return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#else
    // Marking close-on-exec changes nothing for the parent, so the sweep is safe while other
    // threads work; the child's own dup2 onto 0-2 clears the mark where it must.
    static_cast<void>(actions);
    // A marked descriptor stays open until exec, so the recorded dup2 calls can still copy from
    // the caller's descriptors.
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return errno;
    return 0;
#endif
}

} // namespace

// The pointers stay valid only while `strings` lives and is not changed, as growing it can move
// the texts. The null at the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An exit and a death by signal exclude each other: on Linux a raw 256 gives code 1 and no signal,
// a raw 9 gives signal 9 and no code.
std::optional<int> Status::code() const {
    if (!WIFEXITED(raw_)) return std::nullopt;
    return WEXITSTATUS(raw_);
}

std::optional<int> Status::signal() const {
    if (!WIFSIGNALED(raw_)) return std::nullopt;
    return WTERMSIG(raw_);
}

std::string Status::describe() const {
    if (const auto exit = code()) return fmt::format("exit status {}", *exit);
    if (const auto sig = signal()) {
        const char* name = ::strsignal(*sig);
        return fmt::format("signal {} ({})", *sig, name ? name : "unknown");
    }
    return fmt::format("wait status {}", raw_);
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held until now is killed and reaped before its pid is overwritten; afterwards
        // this handle could not reach it.
        finish();
        pid_ = std::exchange(other.pid_, -1);
        ended_ = other.ended_;
    }
    return *this;
}

Child::~Child() {
    finish();
}

void Child::finish() {
    // Nothing to do after release() or a move, which leave -1, or once the status is known.
    if (pid_ <= 0 || ended_) return;
    static_cast<void>(kill(SIGKILL));
    static_cast<void>(wait());
}

std::expected<Status, std::string> Child::wait() {
    // A reaped child cannot be waited for twice: waitpid would fail with ECHILD, so the stored
    // status answers.
    if (ended_) return *ended_;
    if (pid_ <= 0) return std::unexpected("no child to wait for");
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid_, &status, 0);
        if (done == pid_) break;
        if (done < 0 && errno == EINTR) continue;
        return std::unexpected(mac::paths::system_error_text(errno));
    }
    ended_ = Status(status);
    return *ended_;
}

std::expected<std::optional<Status>, std::string> Child::try_wait() {
    if (ended_) return ended_;
    if (pid_ <= 0) return std::unexpected("no child to wait for");
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(mac::paths::system_error_text(errno));
    // With WNOHANG, 0 means the child exists but has not ended.
    if (done == 0) return std::nullopt;
    ended_ = Status(status);
    return ended_;
}

std::expected<void, std::string> Child::kill(int signal) {
    if (ended_) return {};
    // Must come before ::kill, where pid -1 would signal every process this one may signal, and 0
    // its own process group.
    if (pid_ <= 0) return std::unexpected("no child to signal");
    if (::kill(pid_, signal) != 0) return std::unexpected(mac::paths::system_error_text(errno));
    return {};
}

std::expected<Child, std::string>
spawn(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    auto argv = pointers(argv_strings);
    auto env_strings = environment(options);
    auto envp = pointers(env_strings);

    Actions actions;
    int error = 0;
    const std::pair<const Stream&, int> streams[] = {
        {options.in, STDIN_FILENO}, {options.out, STDOUT_FILENO}, {options.err, STDERR_FILENO}};
    // The first error is kept and skips the rest. The child runs the actions in this order, so
    // Stream::from(1) for `err` means its new standard output.
    for (const auto& [stream, target] : streams)
        if (error == 0) error = add_stream(actions.value, stream, target);
    // Last of the actions: closing earlier would take away the descriptors that the dup2 calls
    // copy from.
    if (error == 0) error = close_the_rest(actions.value);

    Attributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored SIGPIPE survives exec; a pipeline in the child would then see EPIPE errors
    // instead of ending quietly.
    sigaddset(&defaults, SIGPIPE);
    if (options.new_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    // Blocked signals are inherited through exec, so without this a signal blocked in the calling
    // thread would stay blocked in the child.
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes.value, &empty);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes.value, &defaults);
    // Group 0 makes the child lead a group numbered by its own pid; without POSIX_SPAWN_SETPGROUP
    // in the flags the value is ignored.
    if (error == 0) error = posix_spawnattr_setpgroup(&attributes.value, 0);
    if (error == 0) error = posix_spawnattr_setflags(&attributes.value, flags);
    if (error != 0) return std::unexpected(mac::paths::system_error_text(error));

    pid_t pid = 0;
    error = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(),
                          envp.data());
    if (error != 0) return std::unexpected(mac::paths::system_error_text(error));
    return Child(pid);
}

} // namespace pallwick::process
