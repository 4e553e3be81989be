/*
 * Tests how a settings process is recognised by its lock and asked to show itself through a
 * socket. Pid text and lock table text are parsed from plain strings, while the lock and socket
 * tests use real files in a temporary directory. A pid counts only while that process holds the
 * lock, and a show request counts only if it names the same data folder as the receiver.
 */
#include "app/settings/instance.hpp"
#include "tests/support/temp_files.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pallwick::mac::settings::instance {
namespace {

using pallwick::testing::TempDir;
using pallwick::testing::write_file;

TEST(SettingsInstance, PidFileText) {
    const struct {
        const char* text;
        // The largest int32_t, 2147483647, still parses, while one more gives no value instead of
        // wrapping to a negative pid.
        std::optional<int32_t> pid;
    } cases[] = {
        {" 123 \n", 123},
        {"+7", 7},
        {"-5", -5},
        {"\u00a042\u2003", 42}, // Unicode white space trims too
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"+-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_pid(c.text), c.pid) << '"' << c.text << '"';
}

TEST(SettingsInstance, LockHoldersComeFromTheMatchingFileOnly) {
    // The file sought is device fe:00, inode 77; device numbers are hexadecimal and the inode
    // decimal. Row 301 is only waiting ("->"), 302 and 303 differ in one device number, and inode
    // 770 merely begins with 77. The last row has no newline and must still be read; its -1 is a
    // lock without an owning pid.
    const std::string locks = "1: FLOCK  ADVISORY  WRITE 300 fe:00:77 0 EOF\n"
                              "1: -> FLOCK  ADVISORY  WRITE 301 fe:00:77 0 EOF\n"
                              "2: POSIX  ADVISORY  WRITE 302 fe:01:77 0 EOF\n"
                              "3: FLOCK  ADVISORY  WRITE 303 08:00:77 0 EOF\n"
                              "4: FLOCK  ADVISORY  READ 304 fe:00:770 0 EOF\n"
                              "garbage\n"
                              "5: OFDLCK ADVISORY  WRITE -1 fe:00:77 0 EOF";
    EXPECT_EQ(lock_holders(locks, 0xfe, 0, 77), (std::vector<int64_t>{300, -1}));
    EXPECT_TRUE(lock_holders("", 0xfe, 0, 77).empty());
}

TEST(SettingsInstance, OnlyTheLockHolderCounts) {
    const TempDir dir("settings-lock");
    const auto lock_path = dir.path() / "settings.lock";
    write_file(lock_path, "");
    const auto self = static_cast<int32_t>(::getpid());
    EXPECT_FALSE(holds_lock(self, lock_path)); // alive, but without the lock
    auto lock = paths::FileLock::acquire(lock_path, false);
    // Both layers must hold a value: the outer one can carry an error, and the inner one can be
    // empty.
    ASSERT_TRUE(lock && *lock);
    EXPECT_TRUE(holds_lock(self, lock_path));
    EXPECT_FALSE(holds_lock(self + 1, lock_path));
    EXPECT_FALSE(holds_lock(self, dir.path() / "missing"));
}

// Goes round post_show so that a test can queue payloads it would not send. The result of sendto
// is ignored, so a datagram the system refuses simply doesn't arrive.
void send_raw(const paths::Path& path, std::string_view bytes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const paths::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
}

TEST(SettingsInstance, ShowSocketAnswersOnlyItsOwnMessage) {
    const TempDir dir("settings-sock");
    const auto path = dir.path() / "settings.sock";
    {
        // A socket left behind by an earlier holder is replaced.
        const auto stale = ShowSocket::open(path);
        ASSERT_TRUE(stale) << stale.error();
    }
    const auto socket = ShowSocket::open(path);
    ASSERT_TRUE(socket) << socket.error();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto data = dir.path().string();
    EXPECT_FALSE(socket->take_show(data)); // nothing waiting
    send_raw(path, "garbage");
    send_raw(path, show_message("/another/data/folder"));
    send_raw(path, std::string(70000, 'x'));
    // One extra newline is enough to spoil a request, so the whole datagram has to match.
    send_raw(path, show_message(data) + "\n");
    EXPECT_FALSE(socket->take_show(data));
    post_show(path, data);
    send_raw(path, "more garbage");
    // The request counts although garbage is queued behind it, and the next call shows that it is
    // used up.
    EXPECT_TRUE(socket->take_show(data));
    EXPECT_FALSE(socket->take_show(data));
    post_show(dir.path() / "nobody.sock", data); // no listener: no error, nothing happens
}

TEST(SettingsInstance, SomethingElseUnderTheSocketNameStays) {
    const TempDir dir("settings-sock");
    const auto path = dir.path() / "settings.sock";
    write_file(path, "mine");
    // Unlike a stale socket, an ordinary file makes open fail and keeps its contents.
    EXPECT_FALSE(ShowSocket::open(path));
    EXPECT_EQ(pallwick::testing::read_file(path), "mine");
}

} // namespace
} // namespace pallwick::mac::settings::instance
