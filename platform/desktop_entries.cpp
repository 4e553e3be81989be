/*
 * Reads desktop entry files into `Entry` values and finds the entry a running application belongs
 * to. `application_folders` gives the folders in order of precedence, `scan` walks them and has
 * `parse` turn each file's bytes into an entry, and `match` searches the result from the surest
 * sign to the weakest. `launched_from` reads from a process's environment which entry file it was
 * started from, the kind of sign that `match` tries first. Nothing is cached, so each call sees
 * the files and the environment as they are then.
 */
#include "platform/desktop_entries.hpp"

#include "io/read.hpp"
#include "platform/glib_owned.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <glib.h>
#include <map>
#include <memory>
#include <ranges>
#include <system_error>

namespace pallwick::platform::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view suffix = ".desktop";
constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

// GLib answers null for a key that is missing, and building a string from null is undefined, so
// null becomes empty text.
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

// The casts matter: `std::tolower` is undefined for negative values, which a plain char above 127
// can be.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Follows links to the real file. A path that can't be resolved comes back unchanged, so callers
// always have something to compare.
std::string canonical_or_same(const std::string& path) {
    std::error_code error;
    const auto real = fs::canonical(path, error);
    return error ? path : real.string();
}

std::string string_of(GKeyFile* file, const char* key) {
    return text_of(glib::Text(g_key_file_get_string(file, group, key, nullptr)).get());
}

// A key that is missing or not a boolean reads as false.
bool flag_of(GKeyFile* file, const char* key) {
    return g_key_file_get_boolean(file, group, key, nullptr);
}

std::vector<std::string> list_of(GKeyFile* file, const char* key) {
    const glib::Texts items(g_key_file_get_string_list(file, group, key, nullptr, nullptr));
    std::vector<std::string> out;
    for (gchar** item = items.get(); item && *item; ++item)
        out.emplace_back(*item);
    return out;
}

// A program named on a command line, as the path PATH finds it at; empty when it is not there.
std::string program_path(const std::string& program) {
    return text_of(glib::Text(g_find_program_in_path(program.c_str())).get());
}

// OnlyShowIn and NotShowIn against the desktops XDG_CURRENT_DESKTOP names, the first named
// deciding.
bool shows_here(GKeyFile* file) {
    const auto only = list_of(file, G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN);
    const auto not_in = list_of(file, G_KEY_FILE_DESKTOP_KEY_NOT_SHOW_IN);
    // With "first:second" as the current desktops, OnlyShowIn naming "second" and NotShowIn naming
    // "first", the answer is false, since "first" is looked up before "second".
    for (const auto part : env_or("XDG_CURRENT_DESKTOP", "") | std::views::split(':')) {
        const std::string desktop(part.begin(), part.end());
        if (std::ranges::find(only, desktop) != only.end()) return true;
        if (std::ranges::find(not_in, desktop) != not_in.end()) return false;
    }
    // No current desktop is named in either list, so only an entry that restricts itself with
    // OnlyShowIn stays out.
    return only.empty();
}

// The same file by path, else by identity (a folder reached through a link).
bool same_file(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    // Requiring equal file names spares a file system lookup for nearly every entry, and keeps a
    // link under another name from counting as the same file.
    if (a.filename() != b.filename()) return false;
    std::error_code error;
    return fs::equivalent(a, b, error);
}

} // namespace

std::vector<fs::path> application_folders() {
    const std::string user =
        env_or("XDG_DATA_HOME", home().empty() ? std::string() : home() + "/.local/share");
    std::vector<fs::path> folders;
    if (!user.empty()) folders.push_back(fs::path(user) / "applications");
    const std::string system = env_or("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
    // For "/a::/b" the parts end at 2, 3 and 6: the empty one at 3 is skipped, and `start` reaches
    // 7, past the size of 6, which ends the loop. Without the `std::min` the last part would end
    // at npos and `start` would wrap to 0.
    for (size_t start = 0; start <= system.size();) {
        const size_t end = std::min(system.find(':', start), system.size());
        if (end > start)
            folders.push_back(fs::path(system.substr(start, end - start)) / "applications");
        start = end + 1;
    }
    return folders;
}

// Gives nothing for a file that is no application entry, is hidden (unless `hidden_too`), or names
// a program that is not installed. An entry without a command is still accepted, with `executable`
// left empty.
std::optional<Entry> parse(std::string_view bytes, std::string id, const fs::path& path,
                           bool hidden_too) {
    const glib::KeyFile owned(g_key_file_new());
    GKeyFile* file = owned.get();
    if (!g_key_file_load_from_data(file, bytes.data(), bytes.size(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    if (text_of(glib::Text(g_key_file_get_start_group(file)).get()) != group ||
        string_of(file, G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION)
        return std::nullopt;
    if (!hidden_too && flag_of(file, G_KEY_FILE_DESKTOP_KEY_HIDDEN)) return std::nullopt;
    if (const auto try_exec = string_of(file, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
        !try_exec.empty() && program_path(try_exec).empty())
        return std::nullopt;
    Entry entry;
    entry.command = string_of(file, G_KEY_FILE_DESKTOP_KEY_EXEC);
    if (!entry.command.empty()) {
        int count = 0;
        gchar** words = nullptr;
        if (!g_shell_parse_argv(entry.command.c_str(), &count, &words, nullptr))
            return std::nullopt;
        // Takes over the words only after the parse succeeded. Success also means at least one
        // word, which is why `words[0]` can be read unchecked.
        const glib::Texts owned_words(words);
        const auto program = program_path(words[0]);
        if (program.empty()) return std::nullopt;
        // Resolved here because `match` compares it with a path resolved the same way; a link on
        // either side would otherwise hide the match.
        entry.executable = canonical_or_same(program);
    }
    entry.id = std::move(id);
    entry.path = path.string();
    const glib::Text name(
        g_key_file_get_locale_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
    entry.name = name ? std::string(name.get()) : std::string("Unnamed");
    entry.icon = string_of(file, G_KEY_FILE_DESKTOP_KEY_ICON);
    entry.startup_wm_class = string_of(file, G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS);
    // Unlike a hidden entry, one that is not to be displayed is still returned, only marked, so
    // `match` can find it.
    entry.shown = !flag_of(file, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY) && shows_here(file);
    const auto categories = list_of(file, G_KEY_FILE_DESKTOP_KEY_CATEGORIES);
    entry.terminal_emulator = std::ranges::find(categories, "TerminalEmulator") != categories.end();
    entry.folder = string_of(file, G_KEY_FILE_DESKTOP_KEY_PATH);
    entry.terminal = flag_of(file, G_KEY_FILE_DESKTOP_KEY_TERMINAL);
    entry.mime_types = list_of(file, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE);
    return entry;
}

std::vector<Entry> scan(const std::vector<fs::path>& folders) {
    // An id whose file could not be read or parsed is kept with no value. It then still masks the
    // same id in later folders, so a hidden entry in the user's folder removes the system's one.
    std::map<std::string, std::optional<Entry>> by_id;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        // Holds one folder's files by id before any is read. "a-b.desktop" and "a/b.desktop" both
        // have the id "a-b"; the first one the walk meets is kept.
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
    // Entries come out sorted by id, as the map holds them, not by folder.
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
    // Several entries can fit one sign, for instance when they share a program. The earliest id in
    // `preferred` then decides, and without one the first fitting entry in the order of `entries`.
    const auto guess = [&](auto&& fits) -> const Entry* {
        std::vector<const Entry*> fitting;
        for (const Entry& e : entries)
            if (fits(e)) fitting.push_back(&e);
        for (const std::string& id : preferred)
            for (const Entry* e : fitting)
                if (e->id == id) return e;
        return fitting.empty() ? nullptr : fitting.front();
    };
    // An empty class must not get this far, or it would equal the `startup_wm_class` of every
    // entry that sets none.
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
    const auto file_prefix = fmt::format("{}=", launched_file_variable);
    const auto pid_prefix = fmt::format("{}=", launched_pid_variable);
    std::string_view file;
    std::string_view launched;
    // The variables are separated by NUL bytes; the views point into `environment`, so they must
    // not outlive it.
    for (const auto part : *environment | std::views::split('\0')) {
        const std::string_view variable(part.begin(), part.end());
        if (variable.starts_with(file_prefix)) file = variable.substr(file_prefix.size());
        if (variable.starts_with(pid_prefix)) launched = variable.substr(pid_prefix.size());
    }
    // Child processes inherit both variables, so the file counts only when the recorded pid is the
    // process's own. If process 100 was launched with pid 100 recorded and starts process 200, the
    // child still carries 100 and gets an empty answer.
    return launched == std::to_string(pid) ? std::string(file) : std::string();
}

} // namespace pallwick::platform::desktop
