/*
 * Lets a second start find the process that holds the settings lock and ask it to show its window.
 * holds_lock identifies the lock file by device and inode and looks for the pid among the holders
 * that lock_holders reads from the kernel's list. For the request, post_show sends one datagram;
 * the holder's ShowSocket, opened with the lock already held, empties its queue in take_show and
 * compares each datagram with the text of the same show_message.
 */
#include "app/settings/instance.hpp"

#include "app/client/ipc.hpp"
#include "app/client/system.hpp"
#include "core/unicode.hpp"
#include "io/read.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace pallwick::mac::settings::instance {
namespace {

// Datagrams longer than this are not ours.
constexpr std::size_t datagram_limit = 4096;

paths::UniqueFd datagram_socket() {
    return paths::UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// The whole text must be the number: 12a in base 10 gives none, and so does an empty text or a
// value that T cannot hold.
template <class T> std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    const auto end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

} // namespace

Path lock_file() {
    return paths::data_dir() / "settings.lock";
}
Path pid_file() {
    return paths::data_dir() / "settings.pid";
}
Path socket_file() {
    return paths::data_dir() / "settings.sock";
}

std::optional<int32_t> parse_pid(std::string_view text) {
    text = unicode::trim(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars reads a minus but no plus, so the plus is taken off by hand and must not be
        // followed by a second sign: +12 is 12, while +-12 is none.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return number<int32_t>(text);
}

std::vector<int64_t> lock_holders(std::string_view proc_locks, uint32_t dev_major,
                                  uint32_t dev_minor, uint64_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10970441 0 EOF"; waiters carry "->" after the id.
    std::vector<int64_t> holders;
    while (!proc_locks.empty()) {
        const auto end = std::min(proc_locks.find('\n'), proc_locks.size());
        const auto line = proc_locks.substr(0, end);
        // A last line without a newline has `end` equal to the size; the clamp then empties the
        // view and ends the loop.
        proc_locks.remove_prefix(std::min(end + 1, proc_locks.size()));
        const auto words = unicode::split_white_space(line);
        if (words.size() < 6 || words[1] == "->") continue;
        const auto pid = number<int64_t>(words[4]);
        const auto id = words[5];
        const auto first = id.find(':');
        const auto second = id.find(':', first == id.npos ? id.npos : first + 1);
        if (!pid || second == id.npos) continue;
        // The device numbers are hexadecimal and the inode is decimal: fe:00:10970441 is device
        // 254, 0 and inode 10970441. A part that does not parse is none, which equals no number,
        // so its line does not match.
        const auto major = number<uint32_t>(id.substr(0, first), 16);
        const auto minor = number<uint32_t>(id.substr(first + 1, second - first - 1), 16);
        const auto node = number<uint64_t>(id.substr(second + 1));
        if (major == dev_major && minor == dev_minor && node == inode) holders.push_back(*pid);
    }
    return holders;
}

bool holds_lock(int32_t pid, const Path& lock, const Path& proc_locks) {
    struct stat info {};
    // A lock file or a lock list that cannot be read counts as not held.
    if (::stat(lock.c_str(), &info) != 0) return false;
    const auto text = io::read_file(proc_locks, io::limit::proc);
    if (!text) return false;
    const auto holders = lock_holders(*text, major(info.st_dev), minor(info.st_dev), info.st_ino);
    return std::find(holders.begin(), holders.end(), int64_t{pid}) != holders.end();
}

std::string show_message(std::string_view data_dir) {
    return fmt::format("{}.settings.show\n{}", system::bundle_id,
                       unicode::replace_invalid(data_dir, false));
}

std::expected<ShowSocket, std::string> ShowSocket::open(const Path& path) {
    const auto address = ipc::address_of(path);
    if (!address) return std::unexpected(fmt::format("{} is too long for a socket", path.string()));
    auto fd = datagram_socket();
    if (!fd) return std::unexpected(paths::system_error_text(errno));
    // Only the lock holder gets here, so a socket file left behind is stale. Anything else
    // under that name is not ours to remove.
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a socket is left in place, and bind then
    // fails on the taken name.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return std::unexpected(fmt::format("couldn't listen on {}: {}", path.string(),
                                           paths::system_error_text(errno)));
    if (::chmod(path.c_str(), 0600) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int code = errno;
        ::unlink(path.c_str());
        return std::unexpected(
            fmt::format("couldn't protect {}: {}", path.string(), paths::system_error_text(code)));
    }
    return ShowSocket(std::move(fd));
}

bool ShowSocket::take_show(std::string_view data_dir) const {
    const auto wanted = show_message(data_dir);
    bool shown = false;
    char buffer[datagram_limit];
    for (;;) {
        // MSG_TRUNC returns the datagram's real length, so one of 5000 bytes is recognised as
        // longer than the buffer and is not compared. The socket does not block: an empty queue
        // makes recv fail, which ends the loop with whatever was seen so far.
        const auto n = ::recv(fd_.get(), buffer, sizeof(buffer), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return shown;
        }
        if (static_cast<std::size_t>(n) <= sizeof(buffer) &&
            std::string_view(buffer, static_cast<std::size_t>(n)) == wanted)
            shown = true;
    }
}

void post_show(const Path& path, std::string_view data_dir) {
    const auto address = ipc::address_of(path);
    const auto fd = datagram_socket();
    if (!address || !fd) return;
    const auto message = show_message(data_dir);
    ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
}

} // namespace pallwick::mac::settings::instance
