#include "app/client/paths.hpp"

#include "core/config.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <random>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pallwick::mac::paths {
namespace {

// As many links as the system itself follows in one path.
constexpr int max_link_hops = 40;

// Set counts even when empty; the value is used as it stands.
std::optional<Path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return Path(value);
}

Path home_dir() {
    return env_path("HOME").value_or(Path("."));
}

// An XDG base folder: the variable when it holds a full path (XDG ignores any other value),
// else its default under the home folder.
Path xdg_dir(const char* variable, const char* fallback) {
    if (auto value = env_path(variable); value && value->is_absolute()) return *value;
    return home_dir() / fallback;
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

// The file a chain of symbolic links ends at (the path itself when it is no link), which
// need not exist yet; else the error number.
std::expected<Path, int> resolve_links(Path path) {
    for (int hops = 0; hops < max_link_hops; ++hops) {
        // A path that can't be looked at is no link; writing to it says what is wrong.
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::is_symlink(status)) return path;
        auto next = std::filesystem::read_symlink(path, error);
        if (error) return std::unexpected(error.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

struct Temporary {
    Path path;
    UniqueFd fd;
};

// A new file beside `target` with a name no other writer uses, never through a link.
std::expected<Temporary, int> make_temporary(const Path& target) {
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = target.filename().string() + ".tmp.";
        for (int i = 0; i < 8; ++i)
            name += letters[pick(random)];
        auto path = target.parent_path() / name;
        UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) return Temporary{std::move(path), std::move(fd)};
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// So the rename itself survives a power cut; a folder that can't be synced changes nothing.
void sync_folder(const Path& target) {
    const auto folder = target.parent_path().empty() ? Path(".") : target.parent_path();
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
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
        .value_or(xdg_dir("XDG_DATA_HOME", ".local/share") / "pallwick");
}

Path log_dir() {
    if (auto data = env_path("PALLWICK_DATA")) return *data / "logs";
    return xdg_dir("XDG_STATE_HOME", ".local/state") / "pallwick" / "logs";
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

std::expected<config::Config, std::string> load_config() {
    const auto path = config_file();
    const auto text = io::read_text(path, io::limit::config);
    if (!text && text.error().missing()) return config::Config::default_config();
    if (!text) return std::unexpected(text.error().message());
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

std::expected<void, std::string> write_atomic(const Path& path, std::string_view bytes, Sync sync) {
    // A link (a configuration kept among dotfiles) stays: the file it leads to is replaced.
    auto target = resolve_links(path);
    if (!target)
        return std::unexpected(
            fmt::format("Couldn't write {}: {}", path.string(), system_error_text(target.error())));
    if (auto made = create_parent(*target); !made) return std::unexpected(made.error().message());

    auto temporary = make_temporary(*target);
    if (!temporary)
        return std::unexpected(fmt::format("Couldn't write {}: {}", path.string(),
                                           system_error_text(temporary.error())));
    const auto fail = [&](std::string_view what, int code) {
        // Only this writer's own temporary: a half-written one is of no use to anyone.
        ::unlink(temporary->path.c_str());
        return std::unexpected(
            fmt::format("{} {}: {}", what, path.string(), system_error_text(code)));
    };
    auto fd = std::move(temporary->fd);
    const bool to_disk = sync == Sync::disk;
    if (!write_all(fd.get(), bytes) || (to_disk && ::fsync(fd.get()) != 0))
        return fail("Couldn't write", errno);
    if (::close(fd.release()) != 0) return fail("Couldn't write", errno);
    if (::rename(temporary->path.c_str(), target->c_str()) != 0)
        return fail("Couldn't replace", errno);
    if (to_disk) sync_folder(*target);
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
