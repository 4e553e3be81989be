/*
 * Writes, removes and looks for one autostart entry. set locates the daemon and hands over to
 * set_for, which does the file work, with desktop_entry building the text. No state is kept: the
 * file on disk is the setting, so is_enabled looks anew on each call.
 */
#include "app/client/autostart.hpp"

#include "core/unicode.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <unistd.h>

namespace pallwick::mac::autostart {
namespace {

// A desktop entry's string value: backslashes and control characters escaped.
std::string entry_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Exec's one argument: quoted, with the characters special inside quotes escaped and every %
// doubled, so that no path reads as a field code or a second argument.
std::string exec_argument(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    return out + '"';
}

} // namespace

paths::Path entry_path() {
    return paths::xdg_dir("XDG_CONFIG_HOME", ".config") / "autostart" / "pallwick.desktop";
}

std::string desktop_entry(const paths::Path& program) {
    const std::string path = unicode::replace_invalid(program.native());
    // Exec needs both passes in this order, since a reader undoes the string escapes before it
    // splits the arguments: a$b becomes "a\$b", then "a\\$b" in the file. TryExec holds a bare
    // path, so it gets only the second.
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Pallwick\n"
                       "Comment=Starts the pallwick window manager\n"
                       "Exec={}\n"
                       "TryExec={}\n",
                       entry_value(exec_argument(path)), entry_value(path));
}

bool is_enabled() {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link counts as enabled.
    const auto status = std::filesystem::symlink_status(entry_path(), error);
    return !error && std::filesystem::exists(status);
}

std::expected<void, std::string> set(bool on) {
    // Turning off needs no program path, so it works even when the daemon can't be located.
    if (!on) return set_for(false, {});
    const auto daemon = paths::beside_program("pallwickd");
    if (!daemon) return std::unexpected(daemon.error());
    return set_for(true, *daemon);
}

std::expected<void, std::string> set_for(bool on, const paths::Path& daemon) {
    const auto entry = entry_path();
    if (!on) {
        if (::unlink(entry.c_str()) == 0 || errno == ENOENT) return {};
        return std::unexpected(
            fmt::format("couldn't remove {}: {}", entry.string(), paths::system_error_text(errno)));
    }
    std::error_code error;
    // Checked before the write, so a missing daemon leaves an existing entry as it was.
    const auto status = std::filesystem::symlink_status(daemon, error);
    if (error || !std::filesystem::exists(status))
        return std::unexpected(fmt::format("{} is missing; reinstall pallwick", daemon.string()));
    return paths::write_atomic(entry, desktop_entry(daemon));
}

} // namespace pallwick::mac::autostart
