// The self-updater: the release manifest, the system programs it runs (downloads, signature
// checks, property lists) and the update check, plus the note of a release found but not
// installed that the update thread shares with the window manager.
#pragma once

#include "app/mac/system.hpp"
#include "app/process.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::updater {

class AvailableUpdate {
  public:
    void set(std::optional<std::string> version) {
        const std::lock_guard lock(mutex_);
        version_ = std::move(version);
    }
    std::optional<std::string> get() const {
        const std::lock_guard lock(mutex_);
        return version_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> version_;
};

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
// A release newer than the running build (its digest trimmed and lower-cased), none when
// there is nothing newer, or the reason the check failed.
std::expected<std::optional<Manifest>, std::string> check(const system::Programs& programs);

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

} // namespace pallwick::mac::updater
