// The stand-in for CoreFoundation's property values: the scalar kinds that the system's
// preference lists hold, and dictionaries of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace pallwick::platform::cf {

using Value = std::variant<bool, int64_t, double, std::string>;
using Dictionary = std::map<std::string, Value>;

} // namespace pallwick::platform::cf
