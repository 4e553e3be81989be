// `open-exec FD PROGRAM [ARG...]`: what `open` puts before the command of an entry it starts,
// so that it learns whether the entry's program really started: this runs PROGRAM in its own
// place, and FD, closed on that exec, tells the opener it did; when the program cannot start,
// the reason is written on FD and this exits 127, as a shell does for a command it can't run.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int cannot_run = 127;
// The most of a script's first line read for its interpreter.
constexpr std::size_t first_line_limit = 256;

std::optional<int> descriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3) return std::nullopt;
    return fd;
}

// The file `program` names: itself when it has a slash, else the first on PATH.
std::optional<fs::path> program_file(std::string_view program) {
    if (program.find('/') != std::string_view::npos) return fs::path(program);
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        auto candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        folders = colon == std::string_view::npos ? "" : folders.substr(colon + 1);
    }
    return std::nullopt;
}

// The interpreter a script's "#!" line names, when `file` is a regular file that has one.
std::optional<std::string> interpreter(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string head(first_line_limit, '\0');
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 2 || !head.starts_with("#!")) return std::nullopt;
    head.resize(static_cast<std::size_t>(got));
    const auto start = head.find_first_not_of(" \t", 2);
    if (start == std::string::npos) return std::nullopt;
    // The system ends the name at a blank or the line's end alone, so a carriage return stays.
    const auto end = head.find_first_of(" \t\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Why `program` did not start: a script whose interpreter is missing says so, where the
// system says only that there is no such file.
std::string reason(std::string_view program, int error) {
    if (error == ENOENT)
        if (const auto file = program_file(program))
            if (const auto named = interpreter(*file)) {
                if (named->ends_with('\r'))
                    return fmt::format("its interpreter line #!{} ends in a carriage return "
                                       "(the file has CRLF line endings)",
                                       named->substr(0, named->size() - 1));
                return fmt::format("its interpreter {} is missing", *named);
            }
    return std::error_code(error, std::generic_category()).message();
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto fd = argc >= 3 ? descriptor(argv[1]) : std::nullopt;
    if (!fd || ::fcntl(*fd, F_SETFD, FD_CLOEXEC) != 0) {
        std::fputs("usage: open-exec FD PROGRAM [ARG...], FD open for writing\n", stderr);
        return cannot_run;
    }
    ::execvp(argv[2], argv + 2);
    const int error = errno;
    write_all(*fd, fmt::format("couldn't run {}: {}", argv[2], reason(argv[2], error)));
    return cannot_run;
}
