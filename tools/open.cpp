// Opens what people open: `open [-n] [-g] [-a APPLICATION] [TARGET...]`.
// - An application bundle (APP.app, with or without -a): Contents/MacOS/ and the executable
//   named by Contents/Info.plist.
// - A desktop entry, by its file (NAME.desktop) or its desktop file id.
// - -a Terminal: the desktop's terminal emulator.
// - -a NAME: the desktop entry whose name, desktop file id or program is NAME (ASCII case
//   ignored), or the entry in the file NAME; the TARGETs go to it together.
// - Any other file, folder or URL: its default handler, as xdg-open finds it; several are
//   opened one after another.
// Everything started runs in a session of its own with its standard streams on the null
// device, so a caller reading open's output is not held open by it; open waits until the
// program itself has started (through open-exec, beside it), not for it to end, and exits 0;
// else exits 1 with the reason on standard error. Every new start is a new
// instance and nothing takes the focus here, so -n and -g change nothing. Flags come first and
// may be joined ("-na"); after them a target that starts with "-" is a target.
#include "core/unicode.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/desktop_launch.hpp"
#include "platform/plist.hpp"

#include <cstddef>
#include <cstdio>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace desktop = pallwick::platform::desktop;
using pallwick::platform::plist::read_file;
using pallwick::unicode::equal_ignoring_ascii_case;
using Outcome = std::expected<void, std::string>;

constexpr std::string_view usage = "usage: open [-n] [-g] [-a APPLICATION] [TARGET...]";

int fail(std::string_view reason) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

struct Request {
    std::optional<std::string> application; // after -a
    std::vector<std::string> targets;
};

// "-n", "-g", "-a" or several of them joined, -a last since its value follows.
bool is_flags(std::string_view arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    arg.remove_prefix(1);
    if (arg.ends_with('a')) arg.remove_suffix(1);
    return arg.find_first_not_of("ng") == std::string_view::npos;
}

// None when the arguments are not of the accepted form.
std::optional<Request> request_of(const std::vector<std::string_view>& args) {
    Request request;
    std::size_t i = 0;
    for (; i < args.size() && is_flags(args[i]); ++i) {
        if (!args[i].ends_with('a')) continue;
        if (request.application || ++i == args.size()) return std::nullopt;
        request.application = std::string(args[i]);
    }
    request.targets.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (!request.application && request.targets.empty()) return std::nullopt;
    return request;
}

bool is_bundle(std::string_view target) {
    while (target.size() > 1 && target.ends_with('/'))
        target.remove_suffix(1);
    return equal_ignoring_ascii_case(fs::path(target).extension().string(), ".app");
}

// A name that stays inside Contents/MacOS.
bool is_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Outcome start_bundle(const fs::path& bundle) {
    std::error_code error;
    if (!fs::exists(bundle, error))
        return std::unexpected(fmt::format("{} does not exist", bundle.string()));
    const auto info = read_file(bundle / "Contents" / "Info.plist");
    if (!info)
        return std::unexpected(
            fmt::format("{} is not an application: {}", bundle.string(), info.error()));
    const auto name = info->find("CFBundleExecutable");
    if (name == info->end())
        return std::unexpected(fmt::format("{} is not an application: its Info.plist names no "
                                           "CFBundleExecutable",
                                           bundle.string()));
    if (!is_file_name(name->second))
        return std::unexpected(fmt::format("{} is not an application: CFBundleExecutable \"{}\" "
                                           "is not a file name",
                                           bundle.string(), name->second));

    std::string program = (bundle / "Contents" / "MacOS" / name->second).string();
    char* const child_argv[] = {program.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&streams, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &streams, &attributes, child_argv, environ);
    posix_spawn_file_actions_destroy(&streams);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return std::unexpected(
            fmt::format("couldn't start {}: {}", program,
                        std::error_code(spawned, std::generic_category()).message()));
    return {};
}

bool is_entry_file(std::string_view target) {
    std::error_code error;
    return target.ends_with(".desktop") && fs::exists(fs::path(target), error);
}

// The entry with that desktop file id, with or without ".desktop".
const desktop::Entry* entry_by_id(const std::vector<desktop::Entry>& entries, std::string_view id) {
    if (id.ends_with(".desktop")) id.remove_suffix(std::string_view(".desktop").size());
    for (const auto& entry : entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

const desktop::Entry* entry_by_name(const std::vector<desktop::Entry>& entries,
                                    std::string_view name) {
    const auto first = [&](auto&& key) -> const desktop::Entry* {
        for (const auto& entry : entries)
            if (equal_ignoring_ascii_case(key(entry), name)) return &entry;
        return nullptr;
    };
    if (const auto* found = first([](const auto& e) { return std::string_view(e.name); }))
        return found;
    if (const auto* found = first([](const auto& e) { return std::string_view(e.id); }))
        return found;
    return first([](const auto& e) { return fs::path(e.executable).filename().string(); });
}

// What runs an entry's command and reports whether its program started: open-exec beside
// this program.
const fs::path& reporter() {
    static const fs::path path = [] {
        std::error_code error;
        const auto self = fs::read_symlink("/proc/self/exe", error);
        return error ? fs::path() : self.parent_path() / "open-exec";
    }();
    return path;
}

std::vector<std::string> uris_of(const std::vector<std::string>& targets) {
    std::vector<std::string> uris;
    for (const auto& target : targets)
        uris.push_back(desktop::uri_of(target));
    return uris;
}

Outcome open_with(const std::string& application, const std::vector<std::string>& targets) {
    const auto opens_nothing = [&]() -> Outcome {
        return std::unexpected(fmt::format("{} opens no documents here", application));
    };
    if (is_bundle(application))
        return targets.empty() ? start_bundle(application) : opens_nothing();
    if (is_entry_file(application))
        return desktop::launch(application, uris_of(targets), reporter());
    const auto entries = desktop::scan(desktop::application_folders());
    if (equal_ignoring_ascii_case(application, "Terminal"))
        return targets.empty() ? desktop::start_terminal(entries, reporter()) : opens_nothing();
    const auto* entry = entry_by_name(entries, application);
    if (!entry) return std::unexpected(fmt::format("no application named {}", application));
    return desktop::launch(entry->path, uris_of(targets), reporter());
}

Outcome open(const std::string& target) {
    if (is_bundle(target)) return start_bundle(target);
    if (is_entry_file(target)) return desktop::launch(target, {}, reporter());
    std::error_code error;
    if (!fs::exists(target, error) && target.find(':') == std::string::npos &&
        target.find('/') == std::string::npos) {
        const auto entries = desktop::scan(desktop::application_folders());
        if (const auto* entry = entry_by_id(entries, target))
            return desktop::launch(entry->path, {}, reporter());
    }
    return desktop::open_with_default(target, reporter());
}

Outcome open_each(const std::vector<std::string>& targets) {
    for (const auto& target : targets)
        if (auto opened = open(target); !opened) return opened;
    return {};
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto request = request_of(args);
    if (!request) return fail(usage);
    const auto outcome = request->application ? open_with(*request->application, request->targets)
                                              : open_each(request->targets);
    if (!outcome) return fail(outcome.error());
    return 0;
}
