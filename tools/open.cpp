// Starts an application bundle: `open [-n] [-g] APP.app` or `open [-n] [-g] -a APP.app`.
// Runs Contents/MacOS/ and the executable named by Contents/Info.plist in a session of its
// own with its standard streams on the null device, as the system starts applications, so a
// caller reading open's output is not held open by the application; does not wait for it,
// and exits 0; else exits 1 with the reason on standard error.
// Every new start is a new instance and nothing takes the focus here, so -n and -g change
// nothing. Arguments are positional: a target that starts with "-" is a target.
#include "platform/plist.hpp"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pallwick::platform::plist::read_file;

constexpr std::string_view usage = "usage: open [-n] [-g] [-a] APPLICATION.app";

int fail(std::string_view reason) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

// The one target, or none when the arguments are not of the accepted form.
const char* target_of(const std::vector<std::string_view>& args) {
    std::size_t i = 0;
    while (i < args.size() && (args[i] == "-n" || args[i] == "-g"))
        ++i;
    if (i < args.size() && args[i] == "-a") ++i;
    return i + 1 == args.size() ? args[i].data() : nullptr;
}

// A name that stays inside Contents/MacOS.
bool is_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const char* target = target_of(args);
    if (!target) return fail(usage);

    const fs::path bundle(target);
    std::error_code error;
    if (!fs::exists(bundle, error)) return fail(fmt::format("{} does not exist", bundle.string()));
    const auto info = read_file(bundle / "Contents" / "Info.plist");
    if (!info)
        return fail(fmt::format("{} is not an application: {}", bundle.string(), info.error()));
    const auto name = info->find("CFBundleExecutable");
    if (name == info->end())
        return fail(fmt::format("{} is not an application: its Info.plist names no "
                                "CFBundleExecutable",
                                bundle.string()));
    if (!is_file_name(name->second))
        return fail(fmt::format("{} is not an application: CFBundleExecutable \"{}\" is not a "
                                "file name",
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
        return fail(fmt::format("couldn't start {}: {}", program,
                                std::error_code(spawned, std::generic_category()).message()));
    return 0;
}
