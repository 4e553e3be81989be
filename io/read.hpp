// Reading a file that comes from outside the program: only a regular file is read (a FIFO,
// a device or a folder is refused without waiting on it), never more than a limit for its
// kind, and a failure names the file and what was wrong with it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace pallwick::io {

// The most bytes read of each kind of file; a larger file is refused whole.
namespace limit {
inline constexpr std::size_t config = 4 * 1024 * 1024; // what the configuration reader takes
inline constexpr std::size_t store = 16 * 1024 * 1024; // layout.json, parked.json, usage
inline constexpr std::size_t plist = 1024 * 1024;
inline constexpr std::size_t desktop_entry = 1024 * 1024;
inline constexpr std::size_t icon = 16 * 1024 * 1024;
inline constexpr std::size_t small = 64 * 1024;       // pid files
inline constexpr std::size_t proc = 16 * 1024 * 1024; // lists the kernel writes (/proc/locks)
} // namespace limit

struct ReadError {
    enum class Why { system, not_regular, too_large, not_utf8 };
    Why why = Why::system;
    int code = 0;       // the error number when `why` is `system`
    std::string path;   // as given
    std::string reason; // what was wrong, for people

    bool missing() const;
    // "couldn't read {path}: {reason}"
    std::string message() const;
};

// The whole file, at most `limit` bytes.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t limit);
// The whole file as UTF-8 text, at most `limit` bytes.
std::expected<std::string, ReadError> read_text(const std::filesystem::path& path,
                                                std::size_t limit);

// The system's text for an error number ("No such file or directory").
std::string system_error_text(int code);

} // namespace pallwick::io
