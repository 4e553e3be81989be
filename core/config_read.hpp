// Messages shared by the readers that map the configuration file onto records, so that each
// form ("unknown field ...", the lists of allowed names) is written once.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pallwick::config {

// Names in backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// "unknown field `key`, expected ..." with the allowed keys.
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);

} // namespace pallwick::config
