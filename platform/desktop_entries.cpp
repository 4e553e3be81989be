#include "platform/desktop_entries.hpp"

#include "io/read.hpp"
#include "io/unique_fd.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <ranges>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pallwick::platform::desktop {

namespace fs = std::filesystem;

namespace {

struct Unref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T> using Owned = std::unique_ptr<T, Unref>;
struct FreeKeyFile {
    void operator()(GKeyFile* file) const noexcept { g_key_file_free(file); }
};
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;
struct FreeError {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorOwned = std::unique_ptr<GError, FreeError>;

constexpr std::string_view suffix = ".desktop";
// Set by GIO's launcher in what it starts: the entry file, and the process id of the process
// it started (which its children inherit unchanged).
constexpr const char* launched_file_variable = "GIO_LAUNCHED_DESKTOP_FILE";
constexpr std::string_view launched_pid_variable = "GIO_LAUNCHED_DESKTOP_FILE_PID";

std::string text_of(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string home() {
    return env_or("HOME", "");
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string canonical_or_same(const std::string& path) {
    std::error_code error;
    const auto real = fs::canonical(path, error);
    return error ? path : real.string();
}

std::string executable_of(GAppInfo* info) {
    const std::string program = text_of(g_app_info_get_executable(info));
    if (program.empty()) return {};
    const GText found(g_find_program_in_path(program.c_str()));
    return found ? canonical_or_same(found.get()) : program;
}

std::unique_ptr<GKeyFile, FreeKeyFile> key_file_of(std::string_view bytes) {
    std::unique_ptr<GKeyFile, FreeKeyFile> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), bytes.data(), bytes.size(), G_KEY_FILE_NONE,
                                   nullptr))
        return nullptr;
    return file;
}

// What a launched child does before its program runs: a session of its own, so that a caller
// waiting on the opener's output is never held by it, and the report's descriptor kept open
// across the exec (GLib closes every other one), for the reporter after it.
struct ChildSetup {
    int report = -1;
};

void child_setup(gpointer data) {
    setsid();
    if (const int report = static_cast<const ChildSetup*>(data)->report; report >= 0)
        fcntl(report, F_SETFD, 0);
}

// `entry_file`, when there is one, is noted in the started process's environment, where GIO
// notes its process id too (launched_from reads both).
std::expected<void, std::string> start(GDesktopAppInfo* info, const std::vector<std::string>& uris,
                                       const std::string& entry_file, int report = -1) {
    const io::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const io::UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    GList* list = nullptr;
    for (const auto& uri : uris)
        list = g_list_append(list, const_cast<char*>(uri.c_str()));
    const Owned<GAppLaunchContext> context(g_app_launch_context_new());
    if (!entry_file.empty())
        g_app_launch_context_setenv(context.get(), launched_file_variable, entry_file.c_str());
    ChildSetup setup{report};
    GError* raw = nullptr;
    const bool started = g_desktop_app_info_launch_uris_as_manager_with_fds(
        info, list, context.get(), G_SPAWN_SEARCH_PATH, child_setup, &setup, nullptr, nullptr,
        null_in.get(), null_out.get(), null_out.get(), &raw);
    g_list_free(list);
    const GErrorOwned error(raw);
    if (started) return {};
    return std::unexpected(error ? std::string(error->message) : std::string("it didn't start"));
}

// A text as an entry's Exec holds it: its field-code marks doubled.
std::string exec_text(std::string_view text) {
    std::string exec;
    for (const char c : text)
        exec += c == '%' ? std::string("%%") : std::string(1, c);
    return exec;
}

// The opener's end of the reporter's pipe (tools/open_exec.cpp). GIO reports a launch once the
// first program it runs has started, and that may be a wrapper of its own; the reporter, put
// before the entry's command, runs the entry's program itself and writes why when it can't,
// or closes its end with that program's start.
class StartReport {
  public:
    static std::expected<StartReport, std::string> open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return std::unexpected(
                fmt::format("couldn't make a pipe: {}", io::system_error_text(errno)));
        return StartReport(io::UniqueFd(ends[0]), io::UniqueFd(ends[1]));
    }

    int writing() const { return write_.get(); }

    // Waits for the program's start: the reason it failed, none once it started (or when
    // nothing was started, which leaves no other end open).
    std::optional<std::string> outcome() {
        write_.reset();
        std::string reason;
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(read_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (reason.size() < reason_limit) reason.append(buffer, static_cast<std::size_t>(got));
        }
        if (reason.empty()) return std::nullopt;
        return reason.substr(0, reason_limit);
    }

  private:
    static constexpr std::size_t reason_limit = 4096;

    StartReport(io::UniqueFd read, io::UniqueFd write)
        : read_(std::move(read)), write_(std::move(write)) {}

    io::UniqueFd read_;
    io::UniqueFd write_;
};

constexpr const char* entry_group = G_KEY_FILE_DESKTOP_GROUP;

// Starts `entry`, read from `file`, its command run through `reporter` so that the start
// waits for the command's program. Without a reporter, or for an entry run in a terminal
// (which would hold the report open as long as it runs), GIO's launch is the start.
std::expected<void, std::string> start_entry(GKeyFile* file, GDesktopAppInfo* entry,
                                             const std::vector<std::string>& uris,
                                             const std::string& entry_file,
                                             const fs::path& reporter) {
    if (reporter.empty() ||
        g_key_file_get_boolean(file, entry_group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, nullptr))
        return start(entry, uris, entry_file);
    auto report = StartReport::open();
    if (!report) return std::unexpected(report.error());
    const GText command(
        g_key_file_get_string(file, entry_group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    const GText quoted(g_shell_quote(reporter.c_str()));
    const auto reported =
        fmt::format("{} {} {}", exec_text(quoted.get()), report->writing(), text_of(command.get()));
    g_key_file_set_string(file, entry_group, G_KEY_FILE_DESKTOP_KEY_EXEC, reported.c_str());
    const Owned<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(file));
    if (!info) return std::unexpected(fmt::format("{} can't be run", reporter.string()));
    if (auto started = start(info.get(), uris, entry_file, report->writing()); !started)
        return started;
    if (auto failed = report->outcome()) return std::unexpected(std::move(*failed));
    return {};
}

// A command line, as an entry's Exec would hold it, started as `start_entry` starts an entry.
std::expected<void, std::string> start_command(const std::string& command,
                                               const fs::path& reporter) {
    const std::unique_ptr<GKeyFile, FreeKeyFile> file(g_key_file_new());
    g_key_file_set_string(file.get(), entry_group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file.get(), entry_group, G_KEY_FILE_DESKTOP_KEY_NAME, command.c_str());
    g_key_file_set_string(file.get(), entry_group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          exec_text(command).c_str());
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("couldn't start {}: {}", command, why));
    };
    const Owned<GDesktopAppInfo> entry(g_desktop_app_info_new_from_keyfile(file.get()));
    if (!entry) return failed("it is no command");
    if (auto started = start_entry(file.get(), entry.get(), {}, {}, reporter); !started)
        return failed(started.error());
    return {};
}

// A command line whose program is there to run.
bool is_program(const char* command) {
    int count = 0;
    char** words = nullptr;
    if (!g_shell_parse_argv(command, &count, &words, nullptr)) return false;
    const std::unique_ptr<char*, decltype(&g_strfreev)> owned(words, g_strfreev);
    return count > 0 && GText(g_find_program_in_path(words[0])) != nullptr;
}

// The same file by path, else by identity (a folder reached through a link).
bool same_file(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    if (a.filename() != b.filename()) return false;
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Set once GIO's own thread runs.
std::atomic<bool> gio_started = false;

// Starts a thread that ends at once and waits until the system has let go of it; the
// system's error when it could not start.
std::expected<void, std::string> try_a_thread() {
    std::atomic<pid_t> id = 0;
    pthread_t thread{};
    const auto body = [](void* arg) -> void* {
        static_cast<std::atomic<pid_t>*>(arg)->store(::gettid());
        return nullptr;
    };
    if (const int error = ::pthread_create(&thread, nullptr, body, &id); error != 0)
        return std::unexpected(io::system_error_text(error));
    ::pthread_join(thread, nullptr);
    // A joined thread still counts against the process's limits until the system reaps it.
    const auto task = fmt::format("/proc/self/task/{}", id.load());
    for (int i = 0; i < 1000 && ::access(task.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

} // namespace

std::expected<void, std::string> start_gio() {
    if (gio_started) return {};
    static std::mutex starting;
    const std::lock_guard lock(starting);
    if (gio_started) return {};
    if (auto room = try_a_thread(); !room) return room;
    // Any entry makes GIO start its thread, while the room just seen is still free.
    const auto file = key_file_of("[Desktop Entry]\nType=Application\nName=-\nExec=true\n");
    const Owned<GDesktopAppInfo> info(file ? g_desktop_app_info_new_from_keyfile(file.get())
                                           : nullptr);
    gio_started = true;
    return {};
}

std::vector<fs::path> application_folders() {
    const std::string user =
        env_or("XDG_DATA_HOME", home().empty() ? std::string() : home() + "/.local/share");
    std::vector<fs::path> folders;
    if (!user.empty()) folders.push_back(fs::path(user) / "applications");
    const std::string system = env_or("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
    for (size_t start = 0; start <= system.size();) {
        const size_t end = std::min(system.find(':', start), system.size());
        if (end > start)
            folders.push_back(fs::path(system.substr(start, end - start)) / "applications");
        start = end + 1;
    }
    return folders;
}

std::optional<Entry> parse(std::string_view bytes, std::string id, const fs::path& path) {
    if (!start_gio()) return std::nullopt;
    const auto file = key_file_of(bytes);
    if (!file) return std::nullopt;
    if (g_key_file_get_boolean(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN,
                               nullptr))
        return std::nullopt;
    const Owned<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(file.get()));
    if (!info) return std::nullopt;
    GAppInfo* app = G_APP_INFO(info.get());
    Entry entry;
    entry.id = std::move(id);
    entry.path = path.string();
    entry.name = text_of(g_app_info_get_name(app));
    const GText icon(g_desktop_app_info_get_string(info.get(), G_KEY_FILE_DESKTOP_KEY_ICON));
    entry.icon = text_of(icon.get());
    entry.executable = executable_of(app);
    entry.startup_wm_class = text_of(g_desktop_app_info_get_startup_wm_class(info.get()));
    entry.shown = g_app_info_should_show(app);
    const std::string categories = text_of(g_desktop_app_info_get_categories(info.get()));
    entry.terminal_emulator =
        std::ranges::any_of(categories | std::views::split(';'), [](auto category) {
            return std::string_view(category.begin(), category.end()) == "TerminalEmulator";
        });
    return entry;
}

std::vector<Entry> scan(const std::vector<fs::path>& folders) {
    if (!start_gio()) return {};
    std::map<std::string, std::optional<Entry>> by_id;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        std::map<std::string, fs::path> here;
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::path& file = it->path();
            const std::string name = file.filename().string();
            if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
            // "kde/editor.desktop" under a folder has the id "kde-editor".
            std::string id = file.lexically_relative(folder).string();
            id.resize(id.size() - suffix.size());
            std::ranges::replace(id, '/', '-');
            here.emplace(std::move(id), file);
        }
        for (const auto& [id, file] : here) {
            if (by_id.contains(id)) continue;
            const auto bytes = io::read_file(file, io::limit::desktop_entry);
            by_id.emplace(id, bytes ? parse(*bytes, id, file) : std::nullopt);
        }
    }
    std::vector<Entry> out;
    for (auto& [id, entry] : by_id)
        if (entry) out.push_back(std::move(*entry));
    return out;
}

const Entry* match(const std::vector<Entry>& entries, const Running& app,
                   std::span<const std::string> preferred) {
    if (!app.launched_from.empty())
        for (const Entry& e : entries)
            if (same_file(e.path, app.launched_from)) return &e;
    const auto guess = [&](auto&& fits) -> const Entry* {
        std::vector<const Entry*> fitting;
        for (const Entry& e : entries)
            if (fits(e)) fitting.push_back(&e);
        for (const std::string& id : preferred)
            for (const Entry* e : fitting)
                if (e->id == id) return e;
        return fitting.empty() ? nullptr : fitting.front();
    };
    if (!app.wm_class.empty()) {
        if (const auto* found =
                guess([&](const Entry& e) { return e.startup_wm_class == app.wm_class; }))
            return found;
        if (const auto* found =
                guess([&](const Entry& e) { return ascii_iequal(e.id, app.wm_class); }))
            return found;
    }
    if (app.executable.empty()) return nullptr;
    const std::string real = canonical_or_same(std::string(app.executable));
    return guess([&](const Entry& e) { return !e.executable.empty() && e.executable == real; });
}

std::string launched_from(int32_t pid, const fs::path& proc) {
    const auto environment = io::read_file(proc / std::to_string(pid) / "environ", io::limit::proc);
    if (!environment) return {};
    const std::string file_prefix = std::string(launched_file_variable) + "=";
    const std::string pid_prefix = std::string(launched_pid_variable) + "=";
    std::string_view file;
    std::string_view launched;
    for (const auto part : *environment | std::views::split('\0')) {
        const std::string_view variable(part.begin(), part.end());
        if (variable.starts_with(file_prefix)) file = variable.substr(file_prefix.size());
        if (variable.starts_with(pid_prefix)) launched = variable.substr(pid_prefix.size());
    }
    return launched == std::to_string(pid) ? std::string(file) : std::string();
}

std::expected<void, std::string> launch(const fs::path& path, const std::vector<std::string>& uris,
                                        const fs::path& reporter) {
    const auto bytes = io::read_file(path, io::limit::desktop_entry);
    if (!bytes) return std::unexpected(bytes.error().message());
    if (auto gio = start_gio(); !gio)
        return std::unexpected(fmt::format("couldn't start {}: {}", path.string(), gio.error()));
    const auto file = key_file_of(*bytes);
    const Owned<GDesktopAppInfo> entry(file ? g_desktop_app_info_new_from_keyfile(file.get())
                                            : nullptr);
    if (!entry)
        return std::unexpected(fmt::format("{} is not an application entry", path.string()));
    const auto started = start_entry(file.get(), entry.get(), uris, path.string(), reporter);
    if (!started)
        return std::unexpected(
            fmt::format("couldn't start {}: {}", path.string(), started.error()));
    return {};
}

std::expected<void, std::string> start_terminal(const std::vector<Entry>& entries,
                                                const fs::path& reporter) {
    for (const char* program : {"xdg-terminal-exec", "x-terminal-emulator"})
        if (const GText found(g_find_program_in_path(program)); found) {
            const GText quoted(g_shell_quote(found.get()));
            return start_command(quoted.get(), reporter);
        }
    if (const char* chosen = std::getenv("TERMINAL"); chosen && is_program(chosen))
        return start_command(chosen, reporter);
    for (const Entry& e : entries)
        if (e.shown && e.terminal_emulator) return launch(e.path, {}, reporter);
    return std::unexpected(
        "no terminal emulator: neither xdg-terminal-exec nor x-terminal-emulator is installed, "
        "TERMINAL names no program, and no application entry is a terminal emulator");
}

std::string uri_of(const std::string& target) {
    std::error_code error;
    if (!fs::exists(target, error)) return target;
    const auto path = fs::absolute(target, error).lexically_normal();
    const GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : target;
}

std::expected<void, std::string> open_with_default(std::string_view target,
                                                   const fs::path& reporter) {
    const std::string text(target);
    if (auto gio = start_gio(); !gio)
        return std::unexpected(fmt::format("couldn't open {}: {}", text, gio.error()));
    const GText scheme(g_uri_parse_scheme(text.c_str()));
    std::error_code error;
    const bool is_path = fs::exists(text, error);
    Owned<GAppInfo> handler;
    std::string uri;
    std::string kind;
    if (is_path || (scheme && std::string_view(scheme.get()) == "file")) {
        const Owned<GFile> file(is_path ? g_file_new_for_path(text.c_str())
                                        : g_file_new_for_uri(text.c_str()));
        const Owned<GFileInfo> info(g_file_query_info(file.get(),
                                                      G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        if (!info) return std::unexpected(fmt::format("{} does not exist", text));
        kind = text_of(g_file_info_get_content_type(info.get()));
        handler.reset(g_app_info_get_default_for_type(kind.c_str(), FALSE));
        uri = GText(g_file_get_uri(file.get())).get();
    } else if (scheme) {
        kind = fmt::format("{} addresses", scheme.get());
        handler.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
        uri = text;
    } else {
        return std::unexpected(fmt::format("{} does not exist", text));
    }
    if (!handler) return std::unexpected(fmt::format("no application opens {} ({})", text, kind));
    if (G_IS_DESKTOP_APP_INFO(handler.get())) {
        GDesktopAppInfo* entry = G_DESKTOP_APP_INFO(handler.get());
        const char* file = g_desktop_app_info_get_filename(entry);
        // A handler the session bus starts is the bus's to report on.
        const bool by_bus = g_desktop_app_info_get_boolean(entry, "DBusActivatable");
        const auto started =
            file && !by_bus ? launch(file, {uri}, reporter) : start(entry, {uri}, text_of(file));
        if (!started)
            return std::unexpected(fmt::format("couldn't open {}: {}", text, started.error()));
        return {};
    }
    GList one{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* raw = nullptr;
    if (g_app_info_launch_uris(handler.get(), &one, nullptr, &raw)) return {};
    const GErrorOwned failed(raw);
    return std::unexpected(
        fmt::format("couldn't open {}: {}", text, failed ? failed->message : "it didn't start"));
}

} // namespace pallwick::platform::desktop
