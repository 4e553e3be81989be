// The application switcher's portable model: application records and the rules that decide
// which records and windows name one program.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pallwick::switcher {

// ---- application records and identity ------------------------------------------------

// The four texts that tie a window (or a usage record) to the application that owns it.
struct Owner {
    std::string_view path{};
    std::string_view exe{};
    std::string_view aumid{};
    std::string_view bundle{};
};

// Seven texts; an empty text means the field is not given. Records here give every field a
// default, so designated initializers may name only the fields that matter.
struct App {
    std::string name{};
    std::string launch{};
    std::string path{};
    std::string exe{};
    std::string aumid{};
    std::string arguments{};
    std::string bundle{};

    // Whether the two records name the same program; name, launch and exe never count.
    bool same_identity(const App& other) const;
    // Whether this application owns the window.
    bool matches(const Owner& window) const;
    // The normalised program the record stands for; a launcher started with
    // "--processStart" stands for the program it starts.
    std::optional<std::string> launcher_target() const;
    // A ".url" launch (any case) with its address in `arguments` and no other identity.
    bool is_internet_shortcut() const;
    // The record under which a configured entry is listed: a catalogue record it stands for,
    // under the configured name, or itself.
    App resolved(const std::map<std::string, App>& catalog) const;

    friend bool operator==(const App&, const App&) = default;
};

// Application id -> record, in byte order of the id.
using AppMap = std::map<std::string, App>;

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

// 64-bit FNV-1a over the bytes.
uint64_t fnv1a(std::string_view text);
// "app-" and the 16-digit hash of the key text, lower-cased.
std::string hashed_id(std::string_view key_text);

// The lower-cased path, with a launcher's versioned "app-1.2.3" folder dropped.
std::string exe_identity(std::string_view path);

// Adds one discovered bundle; of two with one id the shorter launch stays.
void insert_bundle(AppMap& map, std::string name, std::string bundle, std::string path);

// The discovered applications with the configured ones in place of those they stand for.
AppMap merge_catalog(const AppMap& catalog, const AppMap& configured);

} // namespace pallwick::switcher
