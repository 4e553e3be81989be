// The application switcher's portable model: application records and the rules that decide
// which records and windows name one program, and the usage counts that rank them.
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

// ---- switcher windows ----------------------------------------------------------------

struct Window {
    std::string title{};
    std::string path{};
    std::string exe{};
    std::string aumid{};
    std::string bundle{};
    int64_t id = 0;
    uint64_t focus_stamp = 0; // 0: never seen focused
    uint32_t pid = 0;
    bool not_responding = false;
    bool hidden = false;       // minimized or not visible
    bool on_workspace = false; // on the served display's shown workspace

    Owner owner() const { return {path, exe, aumid, bundle}; }

    friend bool operator==(const Window&, const Window&) = default;
};

// ---- usage history -------------------------------------------------------------------

// One application's saved use count, with the identity it had when first counted.
struct Usage {
    std::string path{};
    std::string exe{};
    std::string aumid{};
    std::string bundle{};
    uint64_t count = 0;

    Owner owner() const { return {path, exe, aumid, bundle}; }

    friend bool operator==(const Usage&, const Usage&) = default;
};

// "app-" key of a window's use: by bundle identifier, else by path and aumid.
std::string usage_key(const Owner& window);

struct UsageHistory {
    std::map<std::string, Usage> apps;
    std::optional<std::string> last_key; // in memory only

    // Counts one use unless the window has no identity or its key was counted last.
    bool record(const Window& window);
    // Every saved record the application owns, added up (saturating).
    uint64_t count(const App& app) const;
    // Adds a history read from the file into this one.
    void merge_saved(UsageHistory saved);

    friend bool operator==(const UsageHistory&, const UsageHistory&) = default;
};

// The compact JSON of "app-usage.json".
std::string encode_usage(const UsageHistory& history);
// Reads that JSON; the message says what is wrong and where.
std::expected<UsageHistory, std::string> parse_usage(std::string_view text);

} // namespace pallwick::switcher
