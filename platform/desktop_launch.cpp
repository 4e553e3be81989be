#include "platform/desktop_launch.hpp"

#include "io/read.hpp"
#include "io/unique_fd.hpp"
#include "platform/default_apps.hpp"
#include "platform/glib_owned.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pallwick::platform::desktop {

namespace fs = std::filesystem;

namespace {

std::string text_of(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string shell_quoted(std::string_view text) {
    return glib::Text(g_shell_quote(std::string(text).c_str())).get();
}

// A local file's path for a file:// URI; none for anything else.
std::optional<std::string> local_path(const std::string& uri) {
    const glib::Text path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    if (!path) return std::nullopt;
    return std::string(path.get());
}

// One target as a field code takes it: a file code only a local file, as its path; a URL
// code a local file as its path too (as GIO hands them), unless it carries a fragment.
std::optional<std::string> target_for(char code, const std::string& uri) {
    const bool file_code = code == 'f' || code == 'F';
    if (const auto path = local_path(uri); path && (file_code || uri.find('#') == uri.npos))
        return shell_quoted(*path);
    if (file_code) return std::nullopt;
    return shell_quoted(uri);
}

// What a launched child does before its program runs: a session of its own, so that a caller
// waiting on the opener's output is never held by it; the entry's own folder; and the report's
// descriptor kept open across the exec (GLib closes every other one), for the reporter after
// it. Only calls a forked child of a threaded process may make.
struct ChildSetup {
    int report = -1;
    const char* folder = nullptr;
};

void child_setup(gpointer data) {
    const auto* setup = static_cast<const ChildSetup*>(data);
    setsid();
    if (setup->folder) {
        [[maybe_unused]] const int entered = chdir(setup->folder); // checked before the start
    }
    if (setup->report >= 0) fcntl(setup->report, F_SETFD, 0);
}

// A text as an entry's Exec holds it: its field-code marks doubled.
std::string exec_text(std::string_view text) {
    std::string exec;
    for (const char c : text)
        exec += c == '%' ? std::string("%%") : std::string(1, c);
    return exec;
}

// What one start runs: a command line whose field codes are filled in already.
struct Start {
    std::string line;
    std::string name;
    bool terminal = false;
    std::string entry_file{}; // noted in the process's environment, when there is one
    std::string folder{};     // where it runs; empty for here
};

// GIO's launcher for a command line of ours: one made from a command line, unlike one made
// from an entry, never has GIO read the entry folders. GIO notes the process id of what it
// starts itself; the entry file is noted here.
std::expected<void, std::string> start(const Start& what, int report = -1) {
    GError* raw = nullptr;
    const glib::Owned<GAppInfo> info(g_app_info_create_from_commandline(
        exec_text(what.line).c_str(), what.name.c_str(),
        what.terminal ? G_APP_INFO_CREATE_NEEDS_TERMINAL : G_APP_INFO_CREATE_NONE, &raw));
    if (!info) {
        const glib::Error error(raw);
        return std::unexpected(error ? std::string(error->message) : std::string("no command"));
    }
    const io::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const io::UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const glib::Owned<GAppLaunchContext> context(g_app_launch_context_new());
    if (!what.entry_file.empty())
        g_app_launch_context_setenv(context.get(), launched_file_variable.data(),
                                    what.entry_file.c_str());
    ChildSetup setup{report, what.folder.empty() ? nullptr : what.folder.c_str()};
    const bool started = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(info.get()), nullptr, context.get(), G_SPAWN_SEARCH_PATH, child_setup,
        &setup, nullptr, nullptr, null_in.get(), null_out.get(), null_out.get(), &raw);
    const glib::Error error(raw);
    if (started) return {};
    return std::unexpected(error ? std::string(error->message) : std::string("it didn't start"));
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

// Starts a command line through `reporter`, so that the start waits for the command's own
// program. Without a reporter, or in a terminal (which would hold the report open as long as
// it runs), GIO's launch is the start.
std::expected<void, std::string> run(Start what, const fs::path& reporter) {
    if (reporter.empty() || what.terminal) return start(what);
    auto report = StartReport::open();
    if (!report) return std::unexpected(report.error());
    what.line =
        fmt::format("{} {} {}", shell_quoted(reporter.string()), report->writing(), what.line);
    if (auto started = start(what, report->writing()); !started) return started;
    if (auto failed = report->outcome()) return std::unexpected(std::move(*failed));
    return {};
}

// A command line as typed, started as an entry's command is.
std::expected<void, std::string> start_command(const std::string& command,
                                               const fs::path& reporter) {
    if (auto started = run({.line = command, .name = command}, reporter); !started)
        return std::unexpected(fmt::format("couldn't start {}: {}", command, started.error()));
    return {};
}

// A command line whose program is there to run.
bool is_program(const char* command) {
    int count = 0;
    char** words = nullptr;
    if (!g_shell_parse_argv(command, &count, &words, nullptr)) return false;
    const glib::Texts owned(words);
    return count > 0 && glib::Text(g_find_program_in_path(words[0])) != nullptr;
}

// Why a program can't run in `folder`; none when it can, or when there is no folder to enter.
// The child that enters it has no way left to say why it couldn't.
std::optional<std::string> cannot_enter(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return io::system_error_text(errno);
    if (!S_ISDIR(info.st_mode)) return io::system_error_text(ENOTDIR);
    if (::access(folder.c_str(), X_OK) != 0) return io::system_error_text(errno);
    return std::nullopt;
}

bool is_a(std::string_view kind, std::string_view of) {
    return g_content_type_is_a(std::string(kind).c_str(), std::string(of).c_str());
}

} // namespace

std::vector<std::string> command_lines(const Entry& entry, const std::vector<std::string>& uris) {
    std::size_t next = 0; // the first target not handed over yet
    const auto one = [&](char code, std::string& line) {
        if (next == uris.size()) return;
        if (const auto target = target_for(code, uris[next++])) line += *target;
    };
    const auto all = [&](char code, std::string& line) {
        for (bool first = true; next < uris.size();)
            if (const auto target = target_for(code, uris[next++])) {
                line += (first ? "" : " ") + *target;
                first = false;
            }
    };
    std::vector<std::string> lines;
    do {
        const std::size_t before = next;
        std::string line;
        const std::string_view command = entry.command;
        for (std::size_t i = 0; i < command.size(); ++i) {
            if (command[i] != '%' || i + 1 == command.size()) {
                line += command[i];
                continue;
            }
            switch (const char code = command[++i]) {
            case 'f':
            case 'u':
                one(code, line);
                break;
            case 'F':
            case 'U':
                all(code, line);
                break;
            case 'i':
                if (!entry.icon.empty()) line += "--icon " + shell_quoted(entry.icon);
                break;
            case 'c':
                line += shell_quoted(entry.name);
                break;
            case 'k':
                line += shell_quoted(entry.path);
                break;
            case '%':
                line += '%';
                break;
            default:
                break; // the deprecated codes stand for nothing
            }
        }
        if (next == before && next < uris.size()) {
            line += ' ';
            one('f', line);
        }
        lines.push_back(std::move(line));
    } while (next < uris.size());
    return lines;
}

std::expected<void, std::string> launch(const fs::path& path, const std::vector<std::string>& uris,
                                        const fs::path& reporter) {
    const auto bytes = io::read_file(path, io::limit::desktop_entry);
    if (!bytes) return std::unexpected(bytes.error().message());
    const auto entry = parse(*bytes, {}, path, true);
    if (!entry)
        return std::unexpected(fmt::format("{} is not an application entry", path.string()));
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("couldn't start {}: {}", path.string(), why));
    };
    if (entry->command.empty()) return failed("it names no command (Exec)");
    if (const auto why = cannot_enter(entry->folder))
        return failed(fmt::format("its folder {} can't be entered: {}", entry->folder, *why));
    for (auto& line : command_lines(*entry, uris)) {
        const auto started = run({.line = std::move(line),
                                  .name = entry->name,
                                  .terminal = entry->terminal,
                                  .entry_file = path.string(),
                                  .folder = entry->folder},
                                 reporter);
        if (!started) return failed(started.error());
    }
    return {};
}

std::expected<void, std::string> start_terminal(const std::vector<Entry>& entries,
                                                const fs::path& reporter) {
    for (const char* program : {"xdg-terminal-exec", "x-terminal-emulator"})
        if (const glib::Text found(g_find_program_in_path(program)); found)
            return start_command(shell_quoted(found.get()), reporter);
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
    const glib::Text uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : target;
}

std::expected<void, std::string> open_with_default(std::string_view target,
                                                   const fs::path& reporter) {
    const std::string text(target);
    const glib::Text scheme(g_uri_parse_scheme(text.c_str()));
    std::error_code error;
    const bool is_path = fs::exists(text, error);
    std::string uri;
    std::string kind;
    std::string kind_named; // for the message
    if (is_path || (scheme && std::string_view(scheme.get()) == "file")) {
        const glib::Owned<GFile> file(is_path ? g_file_new_for_path(text.c_str())
                                              : g_file_new_for_uri(text.c_str()));
        const glib::Owned<GFileInfo> info(
            g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                              G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        if (!info) return std::unexpected(fmt::format("{} does not exist", text));
        kind = kind_named = text_of(g_file_info_get_content_type(info.get()));
        uri = glib::Text(g_file_get_uri(file.get())).get();
    } else if (scheme) {
        kind = fmt::format("x-scheme-handler/{}", scheme.get());
        kind_named = fmt::format("{} addresses", scheme.get());
        uri = text;
    } else {
        return std::unexpected(fmt::format("{} does not exist", text));
    }
    const auto entries = scan(application_folders());
    const Entry* handler = default_for(kind, entries, list_folders(), current_desktops(), is_a);
    if (!handler)
        return std::unexpected(fmt::format("no application opens {} ({})", text, kind_named));
    if (auto started = launch(handler->path, {uri}, reporter); !started)
        return std::unexpected(fmt::format("couldn't open {}: {}", text, started.error()));
    return {};
}

} // namespace pallwick::platform::desktop
