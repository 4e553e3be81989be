// The bounded reader on the files a user or another program can put in a file's place.
#include "io/read.hpp"
#include "tests/support/temp_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using Why = io::ReadError::Why;

constexpr std::size_t limit = 1024;

// Each test gets a folder of its own, so names such as "exact" can't clash between tests.
class BoundedRead : public ::testing::Test {
  protected:
    testing::TempDir dir{"pallwick-read"};
    fs::path at(const char* name) const { return dir.path() / name; }
};

TEST_F(BoundedRead, ReadsRegularFilesUpToTheLimit) {
    testing::write_file(at("exact"), std::string(limit, 'a'));
    // Exactly 1024 bytes is still accepted; the next test adds one byte and is refused.
    EXPECT_EQ(io::read_file(at("exact"), limit), std::string(limit, 'a'));
    testing::write_file(at("empty"), "");
    EXPECT_EQ(io::read_file(at("empty"), limit), "");
    // Files the kernel writes report no size and are read to their end.
    EXPECT_TRUE(io::read_file("/proc/self/status", limit * 64).has_value());
    // Links are followed, and what counts is the file they lead to: this one is read, while a link
    // to a device is refused below.
    fs::create_symlink(at("exact"), at("link"));
    EXPECT_EQ(io::read_file(at("link"), limit), std::string(limit, 'a'));
}

TEST_F(BoundedRead, RefusesWhatIsNotASmallRegularFile) {
    testing::write_file(at("over"), std::string(limit + 1, 'a'));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at("zero"));
    fs::create_directory(at("folder"));
    // Binding is enough to create the socket's file. Nobody ever listens on it, as the open fails
    // on the file's kind.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socket_path = at("socket").string();
    // Leaves the last byte alone, which is 0 from the initialisation, so the path is always
    // terminated.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        fs::path path;
        Why why;
        std::string reason;
    };
    // The reader itself refuses the first three by size or file type. The others carry the
    // system's own error text, here for a folder, a socket and an absent file.
    const Case cases[] = {
        {at("over"), Why::too_large, "it holds more than 1024 bytes, the most read of such a file"},
        {at("fifo"), Why::not_regular, "it is a FIFO, not a file"},
        {at("zero"), Why::not_regular, "it is a device, not a file"},
        {at("folder"), Why::system, "Is a directory"},
        {at("socket"), Why::system, "No such device or address"},
        {at("missing"), Why::system, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto read = io::read_file(c.path, limit);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().why, c.why);
        EXPECT_EQ(read.error().message(), "couldn't read " + c.path.string() + ": " + c.reason);
        // Only an absent file counts as missing, so a caller can tell "not there" from "there but
        // unreadable".
        EXPECT_EQ(read.error().missing(), c.path == at("missing"));
    }
    ::close(listener);
}

TEST_F(BoundedRead, UnreadableFileSaysSo) {
    testing::write_file(at("secret"), "x");
    // Lets other users pass through the folder, so that the refusal comes from the file's own
    // mode.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(at("secret"), fs::perms::none);
    const auto expected = "couldn't read " + at("secret").string() + ": Permission denied";
    // Permissions don't stop root: the read runs as nobody in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, changing it isn't permitted. Exit
        // code 2 sets a failed switch apart from a wrong message, and _exit keeps the child from
        // running the test program's own cleanup.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        const auto read = io::read_file(at("secret"), limit);
        ::_exit(!read && read.error().message() == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(BoundedRead, TextMustBeUtf8) {
    // A lone 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte character that never comes.
    testing::write_file(at("latin1"), "caf\xe9");
    const auto read = io::read_text(at("latin1"), limit);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().why, Why::not_utf8);
    EXPECT_EQ(read.error().reason, "the file is not valid UTF-8");
    testing::write_file(at("utf8"), "caf\xc3\xa9");
    EXPECT_EQ(io::read_text(at("utf8"), limit), "caf\xc3\xa9");
}

} // namespace
} // namespace pallwick
