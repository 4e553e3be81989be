#include "app/client/paths.hpp"

#include "core/config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <map>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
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

// What is at `path` now, links not followed; none when nothing is (or it can't be looked at:
// writing there says why).
std::optional<struct stat> existing(const Path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// A file made where a link leads may be outside the user's own folders: only they read it.
constexpr mode_t new_behind_link = 0600;

// The replacement keeps the mode of the file it replaces, and its owner where this process
// may give it away (as root); the owner goes first, since changing it clears set-id bits.
void take_on(int fd, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        [[maybe_unused]] const int refused = ::fchown(fd, old.st_uid, old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
}

struct Temporary {
    Path path;
    UniqueFd fd;
};

// A temporary is named "{file}.tmp.pallwick-" and this many of these letters: a shape no
// other program makes, so that clearing stale ones never takes a file of the user's.
constexpr std::string_view temporary_mark = ".tmp.pallwick-";
constexpr std::size_t temporary_letters = 8;
constexpr std::string_view letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The files of the data folder that the programs write with write_atomic.
constexpr std::string_view data_files[] = {"layout.json", "parked.json", "app-usage.json",
                                           "settings.pid"};

// Whether `name` is a temporary of one of the files named `of`.
bool is_temporary_of(std::string_view name, std::span<const std::string_view> of) {
    return std::ranges::any_of(of, [&](std::string_view file) {
        return !file.empty() &&
               name.size() == file.size() + temporary_mark.size() + temporary_letters &&
               name.starts_with(file) && name.substr(file.size()).starts_with(temporary_mark) &&
               name.substr(name.size() - temporary_letters).find_first_not_of(letters) ==
                   std::string_view::npos;
    });
}

// A new file beside `target` with a name no other writer uses, never through a link.
std::expected<Temporary, int> make_temporary(const Path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = target.filename().string() + std::string(temporary_mark);
        for (std::size_t i = 0; i < temporary_letters; ++i)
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

using FileId = std::pair<dev_t, ino_t>;

// Which of `files` some process has open, as far as this process may look.
std::set<FileId> held_open(const std::set<FileId>& files) {
    std::set<FileId> held;
    std::error_code error;
    for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const auto pid = process->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable; // a process that ended, or not ours to look into
        for (std::filesystem::directory_iterator fd(process->path() / "fd", unreadable);
             !unreadable && fd != end; fd.increment(unreadable)) {
            struct stat info {};
            if (::stat(fd->path().c_str(), &info) != 0) continue;
            if (files.contains({info.st_dev, info.st_ino})) held.insert({info.st_dev, info.st_ino});
        }
    }
    return held;
}

bool try_lock(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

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

Path xdg_dir(const char* variable, const char* fallback) {
    if (auto value = env_path(variable); value && value->is_absolute()) return *value;
    return home_dir() / fallback;
}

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
    // Renaming over a device, a FIFO, a socket or a folder would put a file in its place.
    const auto there = existing(*target);
    if (there && !S_ISREG(there->st_mode))
        return std::unexpected(
            fmt::format("couldn't write {}: it is not a regular file", path.string()));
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
    if (there)
        take_on(fd.get(), *there);
    else if (*target != path)
        ::fchmod(fd.get(), new_behind_link);
    const bool to_disk = sync == Sync::disk;
    if (!write_all(fd.get(), bytes) || (to_disk && ::fsync(fd.get()) != 0))
        return fail("Couldn't write", errno);
    if (::close(fd.release()) != 0) return fail("Couldn't write", errno);
    if (::rename(temporary->path.c_str(), target->c_str()) != 0)
        return fail("Couldn't replace", errno);
    if (to_disk) sync_folder(*target);
    return {};
}

void remove_stale_temporaries(const Path& folder, std::span<const std::string_view> of,
                              std::chrono::seconds age) {
    const auto cutoff = std::chrono::system_clock::now() - age;
    std::map<FileId, Path> stale;
    std::error_code error;
    const auto where = folder.empty() ? Path(".") : folder;
    for (std::filesystem::directory_iterator entry(where, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!is_temporary_of(entry->path().filename().string(), of)) continue;
        struct stat info {};
        if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (std::chrono::system_clock::from_time_t(info.st_mtime) > cutoff) continue;
        stale.emplace(FileId{info.st_dev, info.st_ino}, entry->path());
    }
    if (stale.empty()) return;
    std::set<FileId> files;
    for (const auto& [id, path] : stale)
        files.insert(id);
    const auto held = held_open(files);
    for (const auto& [id, path] : stale)
        if (!held.contains(id)) ::unlink(path.c_str());
}

void remove_stale_temporaries() {
    remove_stale_temporaries(data_dir(), data_files);
    // A configuration kept behind a link is written, and left half-written, where it leads.
    const auto config = resolve_links(config_file());
    if (!config || !config->has_filename()) return;
    const auto name = config->filename().string();
    const std::string_view names[] = {name};
    remove_stale_temporaries(config->parent_path(), names);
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
