#include "app/client/autostart.hpp"

#include "app/client/system.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <cstdlib>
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

const char* home() {
    const char* home = std::getenv("HOME");
    return home ? home : ".";
}

} // namespace

paths::Path plist_path() {
    return paths::Path(home()) / "Library" / "LaunchAgents" /
           fmt::format("{}.plist", system::bundle_id);
}

paths::Path entry_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const paths::Path base = config && paths::Path(config).is_absolute()
                                 ? paths::Path(config)
                                 : paths::Path(home()) / ".config";
    return base / "autostart" / "pallwick.desktop";
}

std::string desktop_entry(const paths::Path& program) {
    const std::string path = unicode::replace_invalid(program.native());
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Pallwick\n"
                       "Comment=Starts the pallwick window manager\n"
                       "Exec={}\n"
                       "TryExec={}\n",
                       entry_value(exec_argument(path)), entry_value(path));
}

std::string plist(std::string_view bundle_id, const paths::Path& program) {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>{0}</string>
    <key>ProgramArguments</key>
    <array>
        <string>{1}</string>
    </array>
    <key>RunAtLoad</key>
    <true/>
    <key>ProcessType</key>
    <string>Interactive</string>
    <key>LimitLoadToSessionType</key>
    <string>Aqua</string>
    <key>AssociatedBundleIdentifiers</key>
    <string>{0}</string>
</dict>
</plist>
)",
                       bundle_id, unicode::xml_escaped(unicode::replace_invalid(program.native())));
}

bool is_enabled() {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(plist_path(), error);
    return !error && std::filesystem::exists(status);
}

std::expected<void, std::string> set(bool on) {
    if (!on) return set_for(false, {});
    const auto daemon = paths::beside_program("pallwickd");
    if (!daemon) return std::unexpected(daemon.error());
    return set_for(true, *daemon);
}

std::expected<void, std::string> set_for(bool on, const paths::Path& daemon) {
    if (!on) {
        // Both go, even when one cannot; the first failure is told.
        std::expected<void, std::string> removed;
        for (const auto& path : {plist_path(), entry_path()}) {
            if (::unlink(path.c_str()) == 0 || errno == ENOENT || !removed) continue;
            removed = std::unexpected(fmt::format("couldn't remove {}: {}", path.string(),
                                                  paths::system_error_text(errno)));
        }
        return removed;
    }
    std::error_code error;
    const auto status = std::filesystem::symlink_status(daemon, error);
    if (error || !std::filesystem::exists(status))
        return std::unexpected(fmt::format("{} is missing; reinstall pallwick", daemon.string()));
    if (auto written = paths::write_atomic(plist_path(), plist(system::bundle_id, daemon));
        !written)
        return written;
    return paths::write_atomic(entry_path(), desktop_entry(daemon));
}

} // namespace pallwick::mac::autostart
