/*
 * Tests where the program keeps its files, how it replaces them and how it locks and loads them,
 * against real files in temporary folders. write_atomic is checked from several sides: concurrent
 * readers and writers, links, targets that are not regular files, failures, and writers killed
 * halfway, whose temporaries remove_stale_temporaries later clears. FileLock is tried within one
 * process and between two. Paths come from environment variables, so tests that change them hold
 * an EnvGuard. Some of the link cases create a device node and change a file's owner, which on
 * Linux needs root or the matching capabilities.
 */
#include "app/client/paths.hpp"
#include "core/config.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace paths = pallwick::mac::paths;
using paths::FileLock;
using paths::UniqueFd;

using pallwick::testing::EnvGuard;
using pallwick::testing::read_file;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;

// One environment and the paths expected from it. An empty optional stands for a variable that is
// not set, which differs from one set to an empty string: the two give different results for the
// PALLWICK variables.
struct PathCase {
    const char* name;
    std::optional<std::string> config, data, home, xdg_data, xdg_state;
    std::string config_file, data_dir, log_dir, lock_file;
};

class PathsFromEnvironment : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathsFromEnvironment, FollowTheVariables) {
    const auto& c = GetParam();
    EnvGuard env;
    env.set("PALLWICK_CONFIG", c.config);
    env.set("PALLWICK_DATA", c.data);
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.xdg_data);
    env.set("XDG_STATE_HOME", c.xdg_state);
    EXPECT_EQ(paths::config_file(), fs::path(c.config_file));
    EXPECT_EQ(paths::data_dir(), fs::path(c.data_dir));
    EXPECT_EQ(paths::log_dir(), fs::path(c.log_dir));
    EXPECT_EQ(paths::lock_file(), fs::path(c.lock_file));
    // These two files have no variable of their own and follow the data folder. With an empty data
    // folder the join gives the bare file name.
    EXPECT_EQ(paths::layout_file(), fs::path(c.data_dir) / "layout.json");
    EXPECT_EQ(paths::parked_file(), fs::path(c.data_dir) / "parked.json");
}

// The order of the strings is config, data, home, XDG data and XDG state, then the four expected
// paths. An override is taken as it stands, even when empty, and PALLWICK_DATA also moves the logs
// and the lock under itself, ahead of the XDG values. The case names become part of the test
// names, where GoogleTest allows just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathsFromEnvironment,
    ::testing::Values(
        PathCase{"home", std::nullopt, std::nullopt, "/h", std::nullopt, std::nullopt,
                 "/h/.config/pallwick/pallwick.toml", "/h/.local/share/pallwick",
                 "/h/.local/state/pallwick/logs", "/h/.local/share/pallwick/pallwick.lock"},
        PathCase{"no_home", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 "./.config/pallwick/pallwick.toml", "./.local/share/pallwick",
                 "./.local/state/pallwick/logs", "./.local/share/pallwick/pallwick.lock"},
        PathCase{"xdg", std::nullopt, std::nullopt, "/h", "/d", "/s",
                 "/h/.config/pallwick/pallwick.toml", "/d/pallwick", "/s/pallwick/logs",
                 "/d/pallwick/pallwick.lock"},
        // XDG ignores an empty or relative value.
        PathCase{"xdg_not_full", std::nullopt, std::nullopt, "/h", "", "rel",
                 "/h/.config/pallwick/pallwick.toml", "/h/.local/share/pallwick",
                 "/h/.local/state/pallwick/logs", "/h/.local/share/pallwick/pallwick.lock"},
        PathCase{"overrides", "/etc/p.toml", "/var/p", "/h", "/d", "/s", "/etc/p.toml", "/var/p",
                 "/var/p/logs", "/var/p/pallwick.lock"},
        PathCase{"empty_overrides", "", "", "/h", std::nullopt, std::nullopt, "", "", "logs",
                 "pallwick.lock"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files whose name says they are a writer's temporary.
int temporaries_in(const fs::path& dir) {
    // Searches folders below dir too, since a temporary is made beside its target and that may be
    // where a link leads. Only the file name is looked at, so a folder's own path cannot add to
    // the count.
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        count += entry.path().filename().string().find(".tmp") != std::string::npos;
    return count;
}

TEST(WriteAtomic, CreatesFoldersAndReplacesTheFileWhole) {
    for (const paths::Sync sync : {paths::Sync::disk, paths::Sync::cache}) {
        SCOPED_TRACE(sync == paths::Sync::disk ? "to the disk" : "to the cache");
        TempDir dir{"pallwick-paths"};
        const auto target = dir.path() / "a" / "b" / "layout.json";
        ASSERT_TRUE(paths::write_atomic(target, "first, and longer", sync).has_value());
        // The second content is shorter on purpose: writing over the old file in place would leave
        // the end of the first text behind.
        ASSERT_TRUE(paths::write_atomic(target, "second", sync).has_value());
        EXPECT_EQ(read_file(target), "second");
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1)
            << "no temporary file stays behind";
    }
}

TEST(WriteAtomic, ReaderSeesOldOrNewNeverAMixture) {
    TempDir dir{"pallwick-paths"};
    const auto target = dir.path() / "state.json";
    // Two long contents of one repeated letter each, so a read that catches a half-written file
    // shows up as a short or mixed string.
    const std::string a(200'000, 'a'), b(200'000, 'b');
    ASSERT_TRUE(paths::write_atomic(target, a).has_value());
    std::atomic<bool> done{false};
    // Declared after the flag, the strings and the folder, so it is destroyed first; its
    // destructor joins the thread while they still exist.
    std::jthread writer([&] {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(paths::write_atomic(target, i % 2 ? a : b));
        done = true;
    });
    int reads = 0;
    while (!done) {
        const auto seen = read_file(target);
        ASSERT_TRUE(seen == a || seen == b) << "read " << seen.size() << " mixed bytes";
        ++reads;
    }
    // Shows that the loop ran while the writer was busy; without a read the test would have proved
    // nothing.
    EXPECT_GT(reads, 0);
}

TEST(WriteAtomic, ConcurrentWritersAllSucceedAndOneWholeContentWins) {
    TempDir dir{"pallwick-paths"};
    const auto target = dir.path() / "pallwick.toml";
    constexpr int writers = 50;
    // Letters repeat after 26 writers, so the length tells the contents apart: writers 0 and 26
    // both write 'A', but 20,000 and 20,026 of them. The list is complete before the first thread
    // starts, because the threads read it without a lock.
    std::vector<std::string> contents;
    for (int i = 0; i < writers; ++i)
        contents.push_back(std::string(20'000 + i, static_cast<char>('A' + i % 26)));
    std::atomic<int> failures{0};
    {
        // The inner block ends the vector's life, which joins all the writers before the file and
        // the failure count are looked at.
        std::vector<std::jthread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([&, i] {
                if (auto written = paths::write_atomic(target, contents[i]); !written) {
                    ADD_FAILURE() << written.error();
                    ++failures;
                }
            });
    }
    EXPECT_EQ(failures, 0);
    const auto result = read_file(target);
    // Which writer comes last is open, so any one of the contents will do as long as it is whole.
    EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end())
        << "a torn file of " << result.size() << " bytes";
    EXPECT_EQ(temporaries_in(dir.path()), 0);
}

TEST(WriteAtomic, LinkedTargetKeepsItsLinkAndReplacesWhatItLeadsTo) {
    TempDir dir{"pallwick-paths"};
    const auto dotfiles = dir.path() / "dotfiles";
    const auto config = dir.path() / "config" / "pallwick.toml";
    fs::create_directories(config.parent_path());
    // The real file lives in another folder than its link. Renaming a temporary over the link
    // itself would cut it off from the file, so the write has to follow the links first.
    write_file(dotfiles / "pallwick.toml", "old");
    // A relative link, and a link to that link.
    fs::create_symlink("../dotfiles/pallwick.toml", config);
    // A relative link is resolved from the folder that holds it, so alias.toml leads to
    // config/pallwick.toml and from there to dotfiles/pallwick.toml.
    fs::create_symlink("pallwick.toml", config.parent_path() / "alias.toml");

    ASSERT_TRUE(paths::write_atomic(config, "new").has_value());
    ASSERT_TRUE(paths::write_atomic(config.parent_path() / "alias.toml", "newer").has_value());
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_TRUE(fs::is_symlink(config.parent_path() / "alias.toml"));
    EXPECT_EQ(read_file(dotfiles / "pallwick.toml"), "newer");
    EXPECT_EQ(temporaries_in(dir.path()), 0);

    // A link to a file not made yet: the file is made where the link leads.
    fs::create_symlink(dir.path() / "later" / "layout.json", dir.path() / "layout.json");
    // The folder "later" does not exist either, so write_atomic must create the folders of the
    // place the link leads to and not just those of the path it was given.
    ASSERT_TRUE(paths::write_atomic(dir.path() / "layout.json", "[1]").has_value());
    EXPECT_EQ(read_file(dir.path() / "later" / "layout.json"), "[1]");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "layout.json"));
}

TEST(WriteAtomic, PlantedTemporaryLinkIsNeverWrittenThrough) {
    TempDir dir{"pallwick-paths"};
    write_file(dir.path() / "victim", "keep");
    // The link sits at the obvious name for a temporary. The write must neither follow it, which
    // would change "victim", nor fail because the name is taken.
    fs::create_symlink(dir.path() / "victim", dir.path() / "layout.json.tmp");
    ASSERT_TRUE(paths::write_atomic(dir.path() / "layout.json", "new").has_value());
    EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
    EXPECT_EQ(read_file(dir.path() / "layout.json"), "new");
}

// What a link can lead to, made in the test's own folder.
struct LinkTarget {
    const char* name;
    void (*make)(const fs::path& target);
    mode_t kind; // the file type it has and keeps; 0 when there is nothing yet
};

// Leaves a socket file at the target. Closing the descriptor on return does not remove the file,
// since a bound Unix socket keeps its name until it is unlinked.
void make_socket(const fs::path& target) {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed, so the path
    // stays terminated.
    std::strncpy(address.sun_path, target.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

const LinkTarget link_targets[] = {
    {"fifo", [](const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, S_IFIFO},
    {"device",
     [](const fs::path& t) { ASSERT_EQ(::mknod(t.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0); },
     S_IFCHR},
    {"socket", make_socket, S_IFSOCK},
    {"folder", [](const fs::path& t) { fs::create_directory(t); }, S_IFDIR},
    {"dangling", [](const fs::path&) {}, 0},
    {"file_0600",
     [](const fs::path& t) {
         // The file gets a mode and an owner that a newly made one would not have by chance, so
         // finding them after the write shows that they were carried over. The chown needs
         // privileges, and without them this case fails here.
         write_file(t, "old");
         ASSERT_EQ(::chmod(t.c_str(), 0600), 0);
         ASSERT_EQ(::chown(t.c_str(), 4321, 8765), 0);
     },
     S_IFREG},
};

class WriteAtomicThroughLinks : public ::testing::TestWithParam<LinkTarget> {};

// Only a regular file is ever replaced; what is written keeps what the old file had, and a
// file made where a link dangles is the user's alone.
TEST_P(WriteAtomicThroughLinks, ReplaceOnlyFilesAndKeepTheirModeAndOwner) {
    const auto& c = GetParam();
    TempDir dir{"pallwick-paths"};
    const auto target = dir.path() / "elsewhere" / "target";
    fs::create_directory(target.parent_path());
    c.make(target);
    const auto link = dir.path() / "layout.json";
    fs::create_symlink(target, link);

    // A dangling link counts as a file, because writing through it creates one. Those two kinds
    // are written through the link; the others are also tried by their own path and must be
    // refused both ways.
    const bool file = c.kind == 0 || c.kind == S_IFREG;
    // A path that is itself the thing, and a path that leads to it.
    for (const auto& path : file ? std::vector{link} : std::vector{target, link}) {
        SCOPED_TRACE(path.string());
        const auto written = paths::write_atomic(path, "new");
        struct stat after {};
        // lstat looks at the target itself without following links, so a target that was swapped
        // for something else shows in its type.
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(temporaries_in(dir.path()), 0);
        if (!file) {
            ASSERT_FALSE(written);
            // The message names the path the caller gave, not the place the link leads to.
            EXPECT_EQ(written.error(),
                      fmt::format("couldn't write {}: it is not a regular file", path.string()));
            EXPECT_EQ(after.st_mode & S_IFMT, c.kind);
            // A refused target has no new content to read, and its type was just checked.
            continue;
        }
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_file(target), "new");
        // Covers both kinds of file: 0600 is the mode the old file had, and also the mode a file
        // made through a dangling link must get.
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        if (c.kind == S_IFREG) {
            EXPECT_EQ(after.st_uid, 4321u);
            EXPECT_EQ(after.st_gid, 8765u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, WriteAtomicThroughLinks, ::testing::ValuesIn(link_targets),
                         [](const auto& info) { return std::string(info.param.name); });

// Writers killed mid-write leave their temporaries; only old ones of the files named, in
// write_atomic's own naming, that no process holds, go.
TEST(StaleTemporaries, OldOnesOfTheNamedFilesNobodyHoldsAreRemoved) {
    TempDir dir{"pallwick-paths"};
    // Two minutes is old enough for removal, while a file written just now is not.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto make = [&](const std::string& name, bool old) {
        write_file(dir.path() / name, "half");
        // The time is set after the write, because writing would bring it back to the present.
        if (old) fs::last_write_time(dir.path() / name, old_time);
        return dir.path() / name;
    };
    // The name that counts is the target's, then ".tmp.pallwick-", then eight letters or digits.
    const auto stale = make("layout.json.tmp.pallwick-aB3dE6gH", true);
    const auto other_file = make("usage.json.tmp.pallwick-Zz09yY8x", true);
    const auto held = make("parked.json.tmp.pallwick-q1W2e3R4", true);
    // Stays open until the test ends, so that both clean-ups find the file in use. Its name and
    // age alone would have it removed, and opening it for reading is enough to keep it.
    const UniqueFd holding(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    // Each entry misses one condition: "fresh123" has the right form but is new, "short" and
    // "aB3dE6gH9" have five and nine characters, and "a_b-c.d!" has eight but not all letters or
    // digits.
    const std::vector<fs::path> kept{
        make("layout.json.tmp.pallwick-fresh123", false), // a writer may be at work on it
        held,
        make("layout.json.tmp.aB3dE6gH", true),           // not of write_atomic's naming
        make("layout.json.tmp.pallwick-short", true),     // nor this
        make("layout.json.tmp.pallwick-aB3dE6gH9", true), // nor this
        make("layout.json.tmp.pallwick-a_b-c.d!", true),  // nor this
        make("xlayout.json.tmp.pallwick-aB3dE6gH", true), // of another file
        make("layout.json", true),
    };

    const std::string_view layout[] = {"layout.json"};
    paths::remove_stale_temporaries(dir.path(), layout);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other_file)) << "only the named file's temporaries";
    const std::string_view all[] = {"layout.json", "usage.json", "parked.json"};
    // The second call also names the other two files, so usage.json's temporary goes now, while
    // the one of parked.json stays because it is held.
    paths::remove_stale_temporaries(dir.path(), all);
    EXPECT_FALSE(fs::exists(other_file));
    for (const auto& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
}

// A writer killed mid-write, as a full quota kills it (SIGXFSZ), leaves a temporary that the
// start-up clean-up knows as one of its own, in the data folder and beside the configuration.
TEST(StaleTemporaries, WhatAKilledWriterLeftIsRemoved) {
    TempDir dir{"pallwick-paths"};
    EnvGuard env;
    env.set("PALLWICK_DATA", (dir.path() / "data").string());
    env.set("PALLWICK_CONFIG", (dir.path() / "pallwick.toml").string());
    for (const auto& target : {paths::layout_file(), paths::config_file()}) {
        // The write runs in a child process because the limits and the signal would otherwise hit
        // the test itself. Past four bytes the kernel sends SIGXFSZ, which kills the child between
        // creating its temporary and cleaning up; a core limit of zero keeps a dump from being
        // left in its place.
        const auto killed = pallwick::testing::run_in_child([&] {
            const rlimit no_core{0, 0}, tiny{4, 4};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setrlimit(RLIMIT_FSIZE, &tiny);
            (void)paths::write_atomic(target, "more than four bytes");
        });
        EXPECT_FALSE(killed.exited);
        EXPECT_EQ(killed.code, SIGXFSZ);
    }
    // One temporary for each target: one in the data folder, one beside the configuration file.
    EXPECT_EQ(temporaries_in(dir.path()), 2);
    // Makes the leftovers look two minutes old, since fresh ones would be spared as belonging to a
    // writer at work.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - 2min);
    // Called without arguments, it finds the folders and file names itself through the variables
    // set above.
    paths::remove_stale_temporaries();
    EXPECT_EQ(temporaries_in(dir.path()), 0);
}

// A write that must fail. setup prepares the folder, target is relative to it, and message_start
// is a format string in which {} stands for the full target path.
struct AtomicFailure {
    const char* name;
    void (*setup)(const fs::path& dir);
    const char* target;
    std::string message_start;
    const char* untouched; // a path whose content must survive, or null
};

class WriteAtomicFailures : public ::testing::TestWithParam<AtomicFailure> {};

TEST_P(WriteAtomicFailures, ReportAndLeaveNoTemporary) {
    const auto& c = GetParam();
    for (const paths::Sync sync : {paths::Sync::disk, paths::Sync::cache}) {
        SCOPED_TRACE(sync == paths::Sync::disk ? "to the disk" : "to the cache");
        // A new folder for each sync mode, so that the second round does not meet what the first
        // one left.
        TempDir dir{"pallwick-paths"};
        c.setup(dir.path());
        const auto target = dir.path() / c.target;
        const auto written = paths::write_atomic(target, "new", sync);
        ASSERT_FALSE(written.has_value());
        // Compares just the start, so a message may go on with further detail. The format string
        // is known only at run time, hence fmt::runtime; fmt accepts an argument that is not used,
        // so a message without {} works as well.
        EXPECT_TRUE(written.error().starts_with(
            fmt::format(fmt::runtime(c.message_start), target.string())))
            << written.error();
        if (c.untouched) {
            EXPECT_EQ(read_file(dir.path() / c.untouched), "old");
        }
        EXPECT_EQ(temporaries_in(dir.path()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAtomicFailures,
    ::testing::Values(
        // The target is a folder: nothing is written, nothing replaced.
        AtomicFailure{"folder",
                      [](const fs::path& d) {
                          // The folder is not empty, so the case also shows that what lies inside
                          // it is left alone.
                          fs::create_directory(d / "layout.json");
                          write_file(d / "layout.json" / "keep", "old");
                      },
                      "layout.json", "couldn't write {}: it is not a regular file",
                      "layout.json/keep"},
        // The target is a loop of links: nothing is written anywhere.
        AtomicFailure{"link_loop",
                      [](const fs::path& d) {
                          // The two links point at each other, so following them never reaches a
                          // file and the system's loop error is reported.
                          fs::create_symlink("b.json", d / "layout.json");
                          fs::create_symlink("layout.json", d / "b.json");
                          write_file(d / "old", "old");
                      },
                      "layout.json", "Couldn't write {}: Too many levels of symbolic links", "old"},
        // The parent is a file: the folders cannot be made; the message is the error alone.
        AtomicFailure{"parent_is_file", [](const fs::path& d) { write_file(d / "f", "old"); },
                      "f/layout.json", "Not a directory", "f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileLock, SecondHolderInTheSameProcessIsBusyUntilTheFirstGoes) {
    TempDir dir{"pallwick-paths"};
    const auto path = dir.path() / "sub" / "pallwick.lock";
    // The result has two layers: the outer one holds an error message when the lock file cannot be
    // used at all, and the inner one is empty when another holder has the lock. The second
    // argument says whether to wait for it.
    auto first = FileLock::acquire(path, false);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_NE(::fcntl((*first)->fd(), F_GETFD) & FD_CLOEXEC, 0) << "children never inherit it";

    // A classic POSIX record lock belongs to the process and would be granted again here, so the
    // lock cannot rest on one alone.
    auto second = FileLock::acquire(path, false);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());

    // Destroying the holder frees the lock, but the file stays in place, as the last check shows;
    // a third attempt then succeeds on the same path.
    first->reset();
    auto third = FileLock::acquire(path, false);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->has_value());
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(FileLock, LockOfAnotherProcessIsBusyAtOnceAndTakenAfterRelease) {
    TempDir dir{"pallwick-paths"};
    const auto path = dir.path() / "config.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // run_in_child comes back only with the child's result, so it runs on a thread of its own
    // while the test goes on to try the lock.
    std::jthread child([&] {
        const auto result = pallwick::testing::run_in_child([&] {
            auto lock = FileLock::acquire(path, false);
            if (!lock || !*lock) std::_Exit(3);
            // Sent once the lock is held. The read in the test blocks until this byte arrives, so
            // the attempt below cannot run too early.
            [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            // Long enough for the first attempt to find the lock taken, and well within the time a
            // waiting attempt allows.
            std::this_thread::sleep_for(700ms);
        });
        EXPECT_TRUE(result.exited && result.code == 0);
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    auto busy = FileLock::acquire(path, false);
    ASSERT_TRUE(busy.has_value());
    EXPECT_FALSE(busy->has_value());

    // The waiting attempt starts while the child still holds the lock and must get it when the
    // child lets go.
    auto waited = FileLock::acquire(path, true);
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(waited->has_value()) << "released after 0.7 s, within the 3 s of waiting";
}

TEST(FileLock, WaitingGivesUpAfterTheLimit) {
    TempDir dir{"pallwick-paths"};
    const auto path = dir.path() / "update.lock";
    // Held for the whole test, so the wait can only end by running out of time. That is reported
    // as busy, with an empty inner value, and not as an error.
    auto held = FileLock::acquire(path, false);
    ASSERT_TRUE(held && *held);
    const auto start = std::chrono::steady_clock::now();
    auto waited = FileLock::acquire(path, true);
    ASSERT_TRUE(waited.has_value());
    EXPECT_FALSE(waited->has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, FileLock::wait_limit);
}

TEST(FileLock, UnusableLocationsAreMessages) {
    TempDir dir{"pallwick-paths"};
    write_file(dir.path() / "file", "x");
    fs::create_directory(dir.path() / "folder");
    // The parent of the lock file is itself a file, so the failure comes when its folder is to be
    // made, and the message names that parent. A folder in the lock's own place fails later, on
    // opening, and the message names the lock path.
    const auto under_file = FileLock::acquire(dir.path() / "file" / "x.lock", false);
    ASSERT_FALSE(under_file.has_value());
    EXPECT_TRUE(under_file.error().starts_with(
        fmt::format("couldn't create {}: ", (dir.path() / "file").string())));
    const auto is_folder = FileLock::acquire(dir.path() / "folder", false);
    ASSERT_FALSE(is_folder.has_value());
    EXPECT_TRUE(is_folder.error().starts_with(
        fmt::format("couldn't open {}: ", (dir.path() / "folder").string())));
}

class LoadConfig : public ::testing::Test {
  protected:
    // Sends config_file() to the given path; load_config and config_stamp are then called without
    // arguments. env_ is declared after dir_ and so is destroyed before the folder its value
    // points into.
    void use(const fs::path& path) { env_.set("PALLWICK_CONFIG", path.string()); }
    TempDir dir_{"pallwick-paths"};
    EnvGuard env_;
};

TEST_F(LoadConfig, MissingFileGivesTheBuiltInDefault) {
    // An empty path stands for PALLWICK_CONFIG set to nothing. It counts as a missing file, as an
    // absent one does: the defaults are loaded without an error, and there is no stamp.
    for (const auto& path : {dir_.path() / "absent.toml", fs::path()}) {
        use(path);
        const auto loaded = paths::load_config();
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(*loaded, pallwick::config::Config::default_config()) << path;
        EXPECT_FALSE(paths::config_stamp().has_value());
    }
}

TEST_F(LoadConfig, ReadsTheFileAndStampsIt) {
    const auto path = dir_.path() / "pallwick.toml";
    write_file(path, "[layout]\nouter_gap = 12\n");
    use(path);
    const auto loaded = paths::load_config();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->layout.outer_gap, 12);

    const auto stamp = paths::config_stamp();
    ASSERT_TRUE(stamp.has_value());
    // Sets the time by hand instead of writing again, because two quick writes may get the same
    // time on a file system with coarse stamps.
    fs::last_write_time(path, *stamp + 1s);
    EXPECT_NE(paths::config_stamp(), stamp);
}

TEST_F(LoadConfig, UnreadableOrInvalidFilesAreMessages) {
    const auto not_utf8 = dir_.path() / "latin1.toml";
    // A lone byte E9 is "é" in Latin-1 but not valid UTF-8, and it spoils the file even though it
    // stands in a comment.
    write_file(not_utf8, "# caf\xe9\n");
    const auto folder = dir_.path() / "folder.toml";
    fs::create_directory(folder);
    const auto two_problems = dir_.path() / "bad.toml";
    // Both values are out of range, so that the test can see whether loading stops at the first
    // problem or lists them all.
    write_file(two_problems, "[layout]\ncolumns = 0\nouter_gap = 999\n");

    const std::vector<std::pair<fs::path, std::string>> cases{
        {not_utf8, "couldn't read {}: "},
        {folder, "couldn't read {}: "},
        {two_problems, "{} has problems:\n- "},
    };
    for (const auto& [path, start] : cases) {
        use(path);
        const auto loaded = paths::load_config();
        ASSERT_FALSE(loaded.has_value()) << path;
        EXPECT_TRUE(loaded.error().starts_with(fmt::format(fmt::runtime(start), path.string())))
            << loaded.error();
    }
    use(two_problems);
    const auto message = paths::load_config().error();
    // One heading and two "- " lines with no line break at the end make two line breaks, so both
    // problems are in the message.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2) << message;
}
