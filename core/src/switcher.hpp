// The application switcher's portable model. For now: the record of one application, which
// is also what an `[apps.<id>]` entry of the configuration file holds.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace pallwick::switcher {

// Seven texts; an empty text means the field is not given.
struct App {
    std::string name;
    std::string launch;
    std::string path;
    std::string exe;
    std::string aumid;
    std::string arguments;
    std::string bundle;

    // A ".url" launch (any case) with its address in `arguments` and no other identity.
    bool is_internet_shortcut() const;

    friend bool operator==(const App&, const App&) = default;
};

using AppField = std::string App::*;

// The field names in record order, each with its member.
struct AppFieldName {
    std::string_view name;
    AppField field;
};
inline constexpr std::array<AppFieldName, 7> app_fields{{
    {"name", &App::name},
    {"launch", &App::launch},
    {"path", &App::path},
    {"exe", &App::exe},
    {"aumid", &App::aumid},
    {"arguments", &App::arguments},
    {"bundle", &App::bundle},
}};

// The field a configuration key names (exact, case-sensitive); any other key gives the
// "unknown field" message listing the seven names.
std::expected<AppField, std::string> visit_app_field(std::string_view key);

} // namespace pallwick::switcher
