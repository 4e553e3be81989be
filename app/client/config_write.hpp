// The one way a program edits the configuration file: under config.lock, through the
// format-preserving editor, and only when the result still reads as a configuration.
#pragma once

#include "core/config.hpp"
#include "core/config_edit.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::mac::config_write {

using Problems = std::vector<std::string>;

// Another writer holds config.lock.
inline constexpr std::string_view lock_busy = "Settings are being saved elsewhere; try again";

// One edit of the configuration text.
using Edit = std::function<config_edit::Result<std::string>(std::string_view text)>;

// What a write left in the file.
struct Written {
    std::string text;
    config::Config config;
};

// Why a write wrote nothing: an error text (lock, read, write) or the problems of the edit
// or of reading its result.
using Failure = std::variant<std::string, Problems>;

// The configuration file's text; the built-in default when there is none.
std::expected<std::string, std::string> read_text();

// Holds config.lock while it reads the file, applies `edit`, parses the result and writes
// it; the file is untouched on any failure.
std::expected<Written, Failure> write_locked(const Edit& edit);

} // namespace pallwick::mac::config_write
