// Settings fixed when the program is built: the application's bundle identifier, the maker's
// team and update host, whether release keys are pinned, and the full paths of the system
// programs it runs as children (this edition's stand-ins under tools/).
#pragma once

#include "generated/build_settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pallwick::mac::system {

inline constexpr std::string_view bundle_id = PALLWICK_BUNDLE_ID;
inline constexpr std::string_view team_id = PALLWICK_TEAM_ID;
inline constexpr std::string_view update_host = PALLWICK_UPDATE_HOST;
// Whether the build pins the keys releases are checked against; without them it takes none.
inline constexpr bool release_keys = PALLWICK_RELEASE_KEYS;

// One row per system program, always run by its full path. As built, a path that is not full
// is relative to the running program's folder, so that the build tree and an installed tree
// each run their own stand-ins.
struct Programs {
    std::string_view open;     // starts an application bundle
    std::string_view curl;     // downloads
    std::string_view codesign; // checks a signature against a requirement
    std::string_view spctl;    // assesses notarisation
    std::string_view plutil;   // reads a property list
    std::string_view ditto;    // unpacks a zip, copies a bundle
};
inline constexpr Programs built_programs{
    .open = PALLWICK_PROGRAM_OPEN,
    .curl = PALLWICK_PROGRAM_CURL,
    .codesign = PALLWICK_PROGRAM_CODESIGN,
    .spctl = PALLWICK_PROGRAM_SPCTL,
    .plutil = PALLWICK_PROGRAM_PLUTIL,
    .ditto = PALLWICK_PROGRAM_DITTO,
};

// The same with every path full: a relative one joined to the running program's folder (links
// followed), or empty when that folder cannot be found.
Programs resolved(const Programs& built);
// resolved(built_programs), worked out at first use: a command that starts none pays nothing.
const Programs& programs();

// The search path for what `exec` runs: the folder of `open` (the stand-ins' folder) first, so
// that `open` is ours and not the system's, then `path`, the caller's PATH (the system's
// default when there is none).
std::string tools_first(const Programs& programs, std::optional<std::string_view> path);

// The programs `pallwick` starts from its own folder, in its own place, for the subcommands
// that need the window system, the update commands (only they link the digest's cryptography
// library) and the settings window (which alone loads the window toolkit).
inline constexpr std::string_view x11_program = "pallwick-x11";
inline constexpr std::string_view updater_program = "pallwick-updater";
inline constexpr std::string_view settings_program = "pallwick-settings";

} // namespace pallwick::mac::system
