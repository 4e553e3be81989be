/*
 * Recognises records that are internet shortcuts and maps a configuration key to the App member it
 * names by scanning app_fields; the list of known names is gathered only when no field fits the
 * key.
 */
#include "core/switcher.hpp"

#include "core/config_read.hpp"
#include "core/unicode.hpp"

namespace pallwick::switcher {

bool App::is_internet_shortcut() const {
    return unicode::lower(launch).ends_with(".url") && !unicode::trim(arguments).empty() &&
           path.empty() && exe.empty() && aumid.empty();
}

std::expected<AppField, std::string> visit_app_field(std::string_view key) {
    for (const auto& [name, field] : app_fields)
        if (name == key) return field;
    std::array<std::string_view, app_fields.size()> names;
    for (std::size_t i = 0; i < app_fields.size(); ++i)
        names[i] = app_fields[i].name;
    return std::unexpected(config::unknown_field(key, names));
}

} // namespace pallwick::switcher
