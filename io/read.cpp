/*
 * Reads a whole file into memory under a byte limit and reports each refusal as a ReadError with
 * the path and a reason. read_file opens the path, judges the open descriptor by its type and
 * reported size, and only then reads in chunks until the end. read_text runs read_file first and
 * then checks the encoding, so its caller sees the same errors plus one more. The small helpers at
 * the top build those errors, and take the error number as an argument so that errno is read right
 * at the failing call.
 */
#include "io/read.hpp"

#include "core/unicode.hpp"
#include "io/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace pallwick::io {
namespace {

ReadError failure(const std::filesystem::path& path, ReadError::Why why, int code,
                  std::string_view reason) {
    return {why, code, path.string(), std::string(reason)};
}

ReadError system_failure(const std::filesystem::path& path, int code) {
    return failure(path, ReadError::Why::system, code, system_error_text(code));
}

// Called only after folders and regular files have been ruled out, so the last answer covers
// whatever is left.
std::string_view kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

std::string too_large(std::size_t limit) {
    return fmt::format("it holds more than {} bytes, the most read of such a file", limit);
}

} // namespace

// Only ENOENT counts. A path that runs through something other than a folder fails with ENOTDIR
// and is not reported as missing.
bool ReadError::missing() const {
    return why == Why::system && code == ENOENT;
}

std::string ReadError::message() const {
    return fmt::format("couldn't read {}: {}", path, reason);
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t limit) {
    // Non-blocking, so a FIFO with no writer opens at once and is turned away below.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(system_failure(path, errno));
    // The checks use the open descriptor and not the path, so the file that is judged is the one
    // that is read, even if the path is renamed or replaced in between.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_failure(path, errno));
    // A folder gets the system's own word for it, as reading it would.
    if (S_ISDIR(info.st_mode)) return std::unexpected(system_failure(path, EISDIR));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(failure(path, ReadError::Why::not_regular, 0,
                                       fmt::format("it is {}, not a file", kind_of(info.st_mode))));
    // A file of exactly `limit` bytes passes. The sign is tested before the cast, which would turn
    // a negative size into a huge one.
    if (info.st_size > 0 && static_cast<uintmax_t>(info.st_size) > limit)
        return std::unexpected(failure(path, ReadError::Why::too_large, 0, too_large(limit)));

    // Files of the kernel's own report a size of 0 and are read until they end.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    char buffer[16384];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal arrived before any data did; nothing was consumed, so the read is simply
        // repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(system_failure(path, errno));
        // End of file is the only successful way out of the loop, and an empty file gives an empty
        // string.
        if (got == 0) return bytes;
        // The file may have grown since it was looked at.
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return std::unexpected(failure(path, ReadError::Why::too_large, 0, too_large(limit)));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<std::string, ReadError> read_text(const std::filesystem::path& path,
                                                std::size_t limit) {
    auto bytes = read_file(path, limit);
    // A failed read skips the check and is returned as it came, so `why` still tells a system
    // error from a bad encoding.
    if (bytes && !unicode::is_valid_utf8(*bytes))
        return std::unexpected(
            failure(path, ReadError::Why::not_utf8, 0, "the file is not valid UTF-8"));
    return bytes;
}

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

} // namespace pallwick::io
