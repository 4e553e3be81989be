/*
 * Starts real programs through process::spawn and checks what they inherit, how their end is
 * reported and that none is left behind. Pipes carry data to and from the children, while /proc
 * shows their descriptors and signal state from outside. Most of the care goes into order: the
 * parent drops its copy of a child's pipe end after the spawn, and a child that reads its input
 * must see that input end, or be killed, before a blocking wait.
 */
#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "tests/support/temp_files.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using pallwick::mac::paths::UniqueFd;
namespace process = pallwick::process;

namespace {

struct Pipe {
    UniqueFd read, write;
};

// Close-on-exec keeps the test's pipe ends out of a spawned program except where a Stream passes
// one on. If cat inherited the write end of its own input, it would never see that input end.
Pipe make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads until end of file, which comes once every copy of the write end is closed, so the caller
// must drop its own first. A read error also ends the loop and returns what was gathered so far.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The entries of /proc/PID/fd are named by descriptor number. Looking from the parent, the
// descriptor opened for the listing belongs to this process and doesn't show up in the child's
// set.
std::set<int> open_fds(pid_t pid) {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid)))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

// A mask line of /proc/PID/status ("SigIgn", "SigBlk") as a number.
unsigned long long signal_mask(pid_t pid, std::string_view field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field) && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    ADD_FAILURE() << "no " << field << " line";
    // With all bits set, a caller that expects a bit to be clear fails too, instead of passing on
    // a mask that wasn't found.
    return ~0ULL;
}

// Ignores SIGPIPE and blocks SIGUSR1 for one test, as a parent might.
class HostileParent {
  public:
    // Ignored signals and the blocked mask both survive an exec, so a child keeps them unless the
    // spawn resets them. The mask belongs to the calling thread, so the spawn must happen on the
    // thread that built this object.
    HostileParent() {
        previous_ = std::signal(SIGPIPE, SIG_IGN);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &block, &mask_);
    }
    ~HostileParent() {
        std::signal(SIGPIPE, previous_);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

  private:
    void (*previous_)(int);
    sigset_t mask_;
};

} // namespace

TEST(Process, ChildHoldsOnlyItsStreamsWithDefaultSignals) {
    const HostileParent parent;
    // Descriptors a parent holds open, one without close-on-exec: neither may reach the child.
    const UniqueFd leaky(::open("/dev/null", O_RDONLY));
    const UniqueFd guarded(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(leaky && guarded);
    auto in = make_pipe();
    auto out = make_pipe();

    process::Options options;
    options.set = {{"LC_ALL", "C"}};
    options.in = process::Stream::from(in.read.get());
    options.out = process::Stream::from(out.write.get());
    options.new_process_group = true;
    auto child = process::spawn("/bin/cat", {}, options);
    ASSERT_TRUE(child) << child.error();
    // Without the parent's copies, a cat that died early makes the write below fail, with SIGPIPE
    // ignored here, or the read return 0. With them still open, the read would block for good.
    in.read.reset();
    out.write.reset();
    // An echoed line shows the child is past its start-up and inside its own read loop.
    ASSERT_EQ(::write(in.write.get(), "x\n", 2), 2);
    char echo[2];
    ASSERT_EQ(::read(out.read.get(), echo, 2), 2);

    const pid_t pid = child->pid();
    EXPECT_EQ(open_fds(pid), (std::set<int>{0, 1, 2}));
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so this tests bit 12, 0x1000.
    EXPECT_EQ(signal_mask(pid, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0U);
    EXPECT_EQ(signal_mask(pid, "SigBlk"), 0U);
    EXPECT_EQ(::getpgid(pid), pid);

    // Closing the last write end gives cat its end of input, so it exits with 0; a wait before
    // this would block.
    in.write.reset();
    const auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->success());
}

TEST(Process, ReportsHowTheChildEnded) {
    struct Case {
        std::string script;
        std::optional<int> code, signal;
        std::string text;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, "exit status 0"},
        {"exit 3", 3, std::nullopt, "exit status 3"},
        {"kill -TERM $$", std::nullopt, SIGTERM, "signal 15 (Terminated)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = process::spawn("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(child) << child.error();
        const auto status = child->wait();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->code(), c.code);
        EXPECT_EQ(status->signal(), c.signal);
        EXPECT_EQ(status->describe(), c.text);
        // An empty code compares unequal to 0, so the signalled case expects no success.
        EXPECT_EQ(status->success(), c.code == 0);
        EXPECT_EQ(child->wait()->describe(), c.text) << "a second wait repeats the status";
    }
}

TEST(Process, MissingProgramIsAnError) {
    const auto child = process::spawn("/nonexistent/pallwick-nothing", {});
    ASSERT_FALSE(child);
    // The failed start comes back from spawn itself, not as an exit status of a child.
    EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Process, EnvironmentChangesAndNullStreams) {
    pallwick::testing::EnvGuard env;
    env.set("PALLWICK_GONE", "still here");
    env.set("PALLWICK_KEPT", "kept");
    env.set("PALLWICK_CHANGED", "old");
    auto out = make_pipe();
    process::Options options;
    options.unset = {"PALLWICK_GONE"};
    options.set = {{"PALLWICK_CHANGED", "new"}, {"PALLWICK_ADDED", "a b"}};
    options.in = process::Stream::null();
    options.out = process::Stream::from(out.write.get());
    options.err = process::Stream::null();
    // The null input ends cat at once, so env runs next; an input left open would hold the script
    // up.
    auto child = process::spawn("/bin/sh", {"-c", "cat; env"}, options);
    ASSERT_TRUE(child) << child.error();
    out.write.reset();
    // Reading to the end before waiting keeps a child with much output from blocking on a full
    // pipe while the parent waits for it.
    const auto text = read_all(out.read.get());
    EXPECT_TRUE(child->wait()->success());

    EXPECT_EQ(text.find("PALLWICK_GONE"), std::string::npos);
    // The newlines on both sides make each match a whole line, and the one put before the text
    // lets the first line of the output match too.
    for (const auto* line :
         {"\nPALLWICK_KEPT=kept\n", "\nPALLWICK_CHANGED=new\n", "\nPALLWICK_ADDED=a b\n"})
        EXPECT_NE(("\n" + text).find(line), std::string::npos) << line;
}

TEST(Process, PollKillAndDropReapTheChild) {
    auto in = make_pipe();
    process::Options reading;
    reading.in = process::Stream::from(in.read.get());
    auto child = process::spawn("/bin/cat", {}, reading);
    ASSERT_TRUE(child) << child.error();
    const auto running = child->try_wait();
    ASSERT_TRUE(running) << running.error();
    // The outer result says the query worked; the empty inner one says the child hasn't ended. The
    // write end in `in` stays open, so cat is blocked in its read.
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill(SIGTERM));
    EXPECT_EQ(child->wait()->signal(), SIGTERM);
    EXPECT_TRUE(child->kill()) << "signalling a reaped child is a no-op";

    // Dropped while still running: killed and reaped, no zombie left.
    pid_t dropped = 0;
    {
        auto other = process::spawn("/bin/cat", {}, reading);
        ASSERT_TRUE(other) << other.error();
        dropped = other->pid();
    }
    // A zombie would give its pid here and a running child 0; -1 with ECHILD means that no such
    // child is left to collect.
    EXPECT_EQ(::waitpid(dropped, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
