// The one way text reaches toml++. The library recurses once per level of nesting and
// misbehaves on a few malformed texts, so those are refused here first, with the line and
// column where they stand; its own errors come back in the same form.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <toml++/toml.h>

namespace pallwick::toml_read {

// Levels of tables, keys and arrays below the root. toml++ needs about 1.2 KB of stack per
// level of inline tables, so this keeps a 512 KiB thread (the configuration writer's) safe
// with room to spare; real configuration files stay under ten.
constexpr std::size_t max_depth = 128;

struct Fault {
    std::string message;
    toml::source_position where{}; // 1-based line and column (in characters)
};

// What toml++ must not be given: nesting past `max_depth`, a character outside ASCII
// outside strings and comments, a table header broken across lines or without a key.
std::optional<Fault> screen(std::string_view text);

// Screens the text, then parses it.
std::expected<toml::table, Fault> parse(std::string_view text);

} // namespace pallwick::toml_read
