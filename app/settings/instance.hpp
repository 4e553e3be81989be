// One settings window per data folder: the lock holder's process id file, who holds the lock
// now (from /proc/locks), and the datagram socket through which a second start asks the open
// window to come forward.
#pragma once

#include "app/client/paths.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::settings::instance {

using paths::Path;

Path lock_file();   // "settings.lock" in the data folder
Path pid_file();    // "settings.pid"
Path socket_file(); // "settings.sock"

// The text of settings.pid: white space trimmed at both ends, then a signed 32-bit decimal
// number with an optional sign; none for anything else.
std::optional<int32_t> parse_pid(std::string_view text);

// The processes holding a lock on the file with this device and inode, as /proc/locks
// lists them (waiting requests are not holders).
std::vector<int64_t> lock_holders(std::string_view proc_locks, uint32_t dev_major,
                                  uint32_t dev_minor, uint64_t inode);

// Whether `pid` holds a lock on `lock` now. A pid read from a file may have been reused by
// another program since, so only a holder of the lock may be brought forward.
bool holds_lock(int32_t pid, const Path& lock, const Path& proc_locks = "/proc/locks");

// The one message the socket answers: the notification's name and the data folder.
std::string show_message(std::string_view data_dir);

// The lock holder's end of the notification socket.
class ShowSocket {
  public:
    // Binds `path` (mode 0600), removing a stale socket first.
    static std::expected<ShowSocket, std::string> open(const Path& path);

    int fd() const { return fd_.get(); }
    // Reads every datagram waiting; true when one of them was `show_message(data_dir)`.
    // Anything else is ignored.
    bool take_show(std::string_view data_dir) const;

  private:
    explicit ShowSocket(paths::UniqueFd fd) : fd_(std::move(fd)) {}
    paths::UniqueFd fd_;
};

// Sends the show message to the socket at `path`; a missing or dead socket is no error,
// since the pid is tried too.
void post_show(const Path& path, std::string_view data_dir);

} // namespace pallwick::mac::settings::instance
