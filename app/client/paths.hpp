// Where the configuration, data and log files live, how a file is replaced whole, and the
// lock files that keep one process at a time working on a data folder. Every call reads the
// environment afresh; nothing is cached.
#pragma once

#include "io/read.hpp"
#include "io/unique_fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pallwick::config {
struct Config; // config.hpp, which callers of load_config include
}

namespace pallwick::mac::paths {

using Path = std::filesystem::path;

// An XDG base folder: the variable when it holds a full path (XDG ignores any other value),
// else `fallback` under HOME ("." when HOME is unset).
Path xdg_dir(const char* variable, const char* fallback);
// PALLWICK_CONFIG, else ~/.config/pallwick/pallwick.toml.
Path config_file();
// PALLWICK_DATA, else pallwick in $XDG_DATA_HOME (~/.local/share).
Path data_dir();
// "logs" in PALLWICK_DATA, else pallwick/logs in $XDG_STATE_HOME (~/.local/state).
Path log_dir();
Path lock_file();
Path layout_file();
Path parked_file();

// The configuration file read and checked; the built-in default when there is no file.
std::expected<config::Config, std::string> load_config();

// Modification time of the configuration file; none when it cannot be read.
std::optional<std::filesystem::file_time_type> config_stamp();

// The file a chain of symbolic links ends at (the path itself when it is no link), which need
// not exist yet; else the error number.
std::expected<Path, int> resolve_links(Path path);

// How far a write goes before it is done: to the disk, or only to the system's cache, for a
// file that need not outlive the machine.
enum class Sync : uint8_t { disk, cache };

// Writes a temporary of its own beside the file, syncs it and renames it over the file, so a
// reader sees the old or the new content whole and concurrent writers never fail: the last
// rename wins. A path that is a symbolic link keeps its link; the file it leads to is replaced,
// or made (0600) when the link dangles. Only a regular file is replaced, keeping its mode and,
// where this process may, its owner: anything else there is "couldn't write {path}: it is not
// a regular file", and nothing is written.
std::expected<void, std::string> write_atomic(const Path& path, std::string_view bytes,
                                              Sync sync = Sync::disk);

// Removes the temporaries of write_atomic that a writer killed mid-write left in `folder`:
// those named as it names them, of a file named in `of`, older than `age`, that no process
// holds open. Nothing else is touched, whatever the folder is.
void remove_stale_temporaries(const Path& folder, std::span<const std::string_view> of,
                              std::chrono::seconds age = std::chrono::minutes(1));
// The same for the data folder's files in it and for the configuration file beside it.
void remove_stale_temporaries();

// The running program's own path as the system reports it, else the system's error text.
std::expected<Path, std::string> program_path();
// `name` in the running program's folder: its own path with the file name replaced.
std::expected<Path, std::string> beside_program(std::string_view name);

// The system's text for an errno value ("No such file or directory").
using io::system_error_text;

// An owned file descriptor, opened close-on-exec by its makers, closed when dropped.
using UniqueFd = io::UniqueFd;

// An exclusive flock on a file, held until dropped. The file itself is never written.
class FileLock {
  public:
    static constexpr auto retry_interval = std::chrono::milliseconds(25);
    static constexpr auto wait_limit = std::chrono::seconds(3);

    // A held lock; none when busy (an ordinary outcome); a message when the file cannot be
    // opened. With `wait`, retries until the lock comes free or the wait limit passes.
    static std::expected<std::optional<FileLock>, std::string> acquire(const Path& path, bool wait);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    int fd() const { return fd_.get(); }

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    void unlock();

    UniqueFd fd_;
};

} // namespace pallwick::mac::paths
