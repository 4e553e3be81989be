// The desktop's appearance from XSETTINGS: a settings manager owns the selection
// "_XSETTINGS_S<screen>" and keeps every setting in the "_XSETTINGS_SETTINGS" property of the
// owning window. The property's bytes are decoded apart from X, and bytes that do not hold
// together decode to nothing rather than to part of a setting.
#pragma once

#include "platform/x11.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::platform::xsettings {

struct Colour {
    uint16_t red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

using Value = std::variant<int32_t, std::string, Colour>;

struct Setting {
    std::string name;
    uint32_t serial = 0; // the manager's serial when this setting last changed
    Value value;
    friend bool operator==(const Setting&, const Setting&) = default;
};

struct Settings {
    uint32_t serial = 0;
    std::vector<Setting> settings;

    // The first setting of that name; null when there is none.
    const Value* find(std::string_view name) const;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Decodes the property's bytes in either byte order; none when they are cut short, claim more
// than they hold, or carry an unknown setting type.
std::optional<Settings> parse(std::string_view bytes);

// Dark when the theme name ("Net/ThemeName") ends in "-dark".
bool dark(const Settings& settings);

// The settings of the connection's screen; none without a settings manager or when its
// property cannot be read or decoded.
std::optional<Settings> read(x11::Connection& c);

// Whether the desktop asks for a dark appearance, read now on the calling thread's connection;
// light when there is no display or no settings manager.
bool system_dark();

} // namespace pallwick::platform::xsettings
