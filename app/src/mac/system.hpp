// Settings fixed when the program is built: the application's bundle identifier and the full
// paths of the system programs it runs as children (this edition's stand-ins under tools/).
#pragma once

#include <string_view>

namespace pallwick::mac::system {

inline constexpr std::string_view bundle_id = PALLWICK_BUNDLE_ID;

// One row per system program, always run by its full path.
struct Programs {
    std::string_view open; // starts an application bundle
};
inline constexpr Programs programs{
    .open = PALLWICK_PROGRAM_OPEN,
};

// The shared library holding the subcommands that need the window system; `pallwick` opens
// it from its own folder only when one of them runs.
inline constexpr std::string_view x11_library = PALLWICK_X11_LIBRARY;

} // namespace pallwick::mac::system
