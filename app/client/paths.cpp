#include "app/client/paths.hpp"

#include "core/config.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pallwick::mac::paths {
namespace {

// Set counts even when empty; the value is used as it stands.
std::optional<Path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return Path(value);
}

Path home_dir() {
    return env_path("HOME").value_or(Path("."));
}

std::expected<void, std::error_code> create_parent(const Path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(error);
    return {};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool try_lock(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

Path config_file() {
    return env_path("PALLWICK_CONFIG")
        .value_or(home_dir() / ".config" / "pallwick" / "pallwick.toml");
}

Path data_dir() {
    return env_path("PALLWICK_DATA")
        .value_or(home_dir() / "Library" / "Application Support" / "pallwick");
}

Path log_dir() {
    if (auto data = env_path("PALLWICK_DATA")) return *data / "logs";
    return home_dir() / "Library" / "Logs" / "pallwick";
}

Path lock_file() {
    return data_dir() / "pallwick.lock";
}
Path layout_file() {
    return data_dir() / "layout.json";
}
Path parked_file() {
    return data_dir() / "parked.json";
}

std::expected<std::string, int> read_bytes(const Path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    std::string text;
    char buffer[16384];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<std::string, int> read_text(const Path& path) {
    auto text = read_bytes(path);
    if (text && !unicode::is_valid_utf8(*text)) return std::unexpected(0);
    return text;
}

std::string read_failure(const Path& path, int code) {
    const auto reason = code == 0 ? "the file is not valid UTF-8" : system_error_text(code);
    return fmt::format("couldn't read {}: {}", path.string(), reason);
}

std::expected<config::Config, std::string> load_config() {
    const auto path = config_file();
    const auto text = read_text(path);
    if (!text && text.error() == ENOENT) return config::Config::default_config();
    if (!text) return std::unexpected(read_failure(path, text.error()));
    auto parsed = config::Config::parse(*text);
    if (!parsed)
        return std::unexpected(
            fmt::format("{} has problems:\n{}", path.string(), parsed.error().to_string()));
    return std::move(*parsed);
}

std::optional<std::filesystem::file_time_type> config_stamp() {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(config_file(), error);
    if (error) return std::nullopt;
    return stamp;
}

std::expected<void, std::string> write_atomic(const Path& path, std::string_view bytes) {
    if (auto made = create_parent(path); !made) return std::unexpected(made.error().message());

    auto temporary = path;
    temporary += ".tmp";
    const auto fail = [&](std::string_view what, int code) {
        // A half-written or unrenamed temporary is of no use to anyone: never leave it.
        ::unlink(temporary.c_str());
        return std::unexpected(
            fmt::format("{} {}: {}", what, path.string(), system_error_text(code)));
    };

    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail("Couldn't write", errno);
    if (!write_all(fd.get(), bytes)) return fail("Couldn't write", errno);
    if (::close(fd.release()) != 0) return fail("Couldn't write", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("Couldn't replace", errno);
    return {};
}

std::expected<Path, std::string> program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    return path;
}

std::expected<Path, std::string> beside_program(std::string_view name) {
    auto path = program_path();
    if (path) path->replace_filename(name);
    return path;
}

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<std::optional<FileLock>, std::string> FileLock::acquire(const Path& path, bool wait) {
    if (auto made = create_parent(path); !made)
        return std::unexpected(fmt::format("couldn't create {}: {}", path.parent_path().string(),
                                           made.error().message()));

    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        return std::unexpected(
            fmt::format("couldn't open {}: {}", path.string(), system_error_text(errno)));

    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (!try_lock(fd.get())) {
        if (!wait || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(retry_interval);
    }
    return FileLock(std::move(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

FileLock::~FileLock() {
    unlock();
}

void FileLock::unlock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

} // namespace pallwick::mac::paths
