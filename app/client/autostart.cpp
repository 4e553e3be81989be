#include "app/client/autostart.hpp"

#include "app/client/system.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

namespace pallwick::mac::autostart {
namespace {

// The path as text, with &, < and > escaped; quotes stay as they are.
std::string escaped(const paths::Path& path) {
    std::string out;
    for (const char c : unicode::replace_invalid(path.native())) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

paths::Path plist_path() {
    const char* home = std::getenv("HOME");
    return paths::Path(home ? home : ".") / "Library" / "LaunchAgents" /
           fmt::format("{}.plist", system::bundle_id);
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
                       bundle_id, escaped(program));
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
    const auto path = plist_path();
    if (!on) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
        return std::unexpected(
            fmt::format("couldn't remove {}: {}", path.string(), paths::system_error_text(errno)));
    }
    std::error_code error;
    const auto status = std::filesystem::symlink_status(daemon, error);
    if (error || !std::filesystem::exists(status))
        return std::unexpected(fmt::format("{} is missing; reinstall pallwick", daemon.string()));
    return paths::write_atomic(path, plist(system::bundle_id, daemon));
}

} // namespace pallwick::mac::autostart
