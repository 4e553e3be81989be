// The self-updater: the release manifest, the system programs it runs (downloads, signature
// checks, property lists), the update check, installing a release in place of the running
// bundle; the note of a release found but not installed (app/client) is what the background
// checker shares with the window manager.
#pragma once

#include "app/client/available_update.hpp"
#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "app/client/system.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pallwick::mac::updater {

// ---- the release manifest ------------------------------------------------------------

struct Manifest {
    std::string version;
    std::string url;    // the release zip
    std::string sha256; // the zip's digest
    std::optional<std::string> pub_date;
    std::optional<std::string> dmg;
    std::optional<std::string> dmg_sha256;
    std::optional<std::string> commit;
    std::optional<std::string> notes;

    bool operator==(const Manifest&) const = default;
};

// One JSON document, nothing but white space after it; the reader's description on failure.
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// ---- system programs -----------------------------------------------------------------

// A program run by its full path, each argument one text; no shell.
struct Tool {
    std::string program;
    std::vector<std::string> args;
};

struct ToolOutput {
    process::Status status;
    std::string out;
    std::string err;
};

inline constexpr uint64_t manifest_limit = 65536;
inline constexpr uint64_t manifest_seconds = 30;
inline constexpr uint64_t release_limit = 104'857'600;
inline constexpr uint64_t release_seconds = 600;

// Runs the program to its end with no input, capturing both outputs whatever its status.
std::expected<ToolOutput, std::string> run_tool(const Tool& tool);
// Standard error, then output, split into lines at "\n", each trimmed, blank ones dropped.
std::vector<std::string> output_lines(const ToolOutput& output);
// Those lines joined by "; ": a failed program's output as one line.
std::string tool_failure_text(const ToolOutput& output);
// One HTTPS resource through curl: the body when curl succeeded within both limits.
std::expected<std::string, std::string>
fetch(const system::Programs& programs, std::string_view url, uint64_t limit, uint64_t seconds);

// "https://HOST/update/macos.json" for the build's update host.
std::string manifest_url();
// What a build without release keys answers every check: it would refuse any release.
inline constexpr std::string_view no_release_keys =
    "this build has no release keys, so it takes no updates; update it the way it was installed";

// A release newer than the running build (its digest trimmed and lower-cased), none when
// there is nothing newer, or the reason the check failed. A build without release keys
// fetches nothing.
std::expected<std::optional<Manifest>, std::string> check(const system::Programs& programs,
                                                          bool release_keys = system::release_keys);

// ---- signature checks ----------------------------------------------------------------

// "anchor apple generic and certificate leaf[subject.OU] = "TEAM" and ..." for the build's
// team; the application requirement adds the bundle identifier.
std::string team_requirement(std::string_view team = system::team_id);
std::string application_requirement(std::string_view team = system::team_id,
                                    std::string_view bundle_id = system::bundle_id);

std::expected<void, std::string> codesign_verify(const system::Programs& programs,
                                                 const std::filesystem::path& path,
                                                 std::string_view requirement, bool deep);
std::expected<void, std::string> gatekeeper_assess(const system::Programs& programs,
                                                   const std::filesystem::path& path,
                                                   const std::vector<std::string>& assessment);
std::expected<void, std::string> verify_bundle(const system::Programs& programs,
                                               const std::filesystem::path& bundle,
                                               std::string_view team = system::team_id,
                                               std::string_view bundle_id = system::bundle_id);
std::expected<std::string, std::string> bundle_version(const system::Programs& programs,
                                                       const std::filesystem::path& bundle);
// An application bundle (.app) or a disk image (.dmg), chosen by the extension.
std::expected<void, std::string> verify_signature(const system::Programs& programs,
                                                  const std::filesystem::path& path);

// ---- installing ----------------------------------------------------------------------

// What an install depends on beyond the manifest; the defaults are the running process's.
// Tests replace them to install into scratch folders and to inject failures.
struct Host {
    system::Programs programs = system::programs();
    // A build without release keys takes no update.
    bool release_keys = system::release_keys;
    std::function<std::expected<std::filesystem::path, std::string>()> running_program =
        paths::program_path;
    pid_t pid = ::getpid();
    // 0, or the error number of the failed call.
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename =
        [](const auto& from, const auto& to) {
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
    std::function<int(const std::filesystem::path& path, int mode)> access =
        [](const auto& path, int mode) { return ::access(path.c_str(), mode) == 0 ? 0 : errno; };
    // Tries of the window manager's lock, each waiting paths::FileLock::wait_limit.
    int lock_tries = 10;
    // The relaunch script's polls of the ending window manager, 0.1 s apart.
    int relaunch_polls = 300;
    // How long a restarted window manager has to answer "ping", and how often it is asked.
    std::chrono::milliseconds answer_limit = std::chrono::seconds(8);
    std::chrono::milliseconds answer_interval = std::chrono::milliseconds(100);
    std::function<void(std::chrono::milliseconds)> sleep = [](auto pause) {
        std::this_thread::sleep_for(pause);
    };
};

// Puts the release in place of the running bundle and restarts a running window manager
// from it. `from_outside`: the caller is not the window manager itself.
std::expected<void, std::string> install_as(const Manifest& manifest, bool from_outside,
                                            const Host& host = {});
// "." + name + suffix in `folder`: the hidden siblings of a bundle during an install.
std::filesystem::path sibling_path(const std::filesystem::path& folder,
                                   const std::filesystem::path& name, std::string_view suffix);
// Removes a file, link or whole folder, never following a link; a missing path is success.
std::expected<void, std::string> remove_path(const std::filesystem::path& path);
// Sends "quit" to the window manager; its refusal or the client error as the text.
std::expected<void, std::string> ask_daemon_to_quit();
// The shell script that waits for the window manager ($1) to end, at most $4 polls, then
// opens the new bundle ($2) with `open` and deletes the replaced copy ($3).
std::string relaunch_script(std::string_view open = system::programs().open);

// ---- update commands -----------------------------------------------------------------

// `pallwick update`: the exit code.
int update_now(const Host& host = {});
// `pallwick verify PATH`: the exit code.
int verify_file(const std::string& path, const system::Programs& programs = system::programs());

} // namespace pallwick::mac::updater
