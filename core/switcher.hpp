// The application switcher's portable model: application records and the rules that decide
// which records and windows name one program, the usage counts that rank them, and the
// entries, search, selection and activation choices of the switcher panel.
#pragma once

#include "core/keys.hpp"
#include "core/rules.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::config {
struct Binding; // config.hpp, which includes this header
}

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

// Whether the switcher lists the window: on macOS only standard windows.
bool eligible(const WindowFacts& facts);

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

// ---- entries, search and selection ---------------------------------------------------

// One application as the switcher lists it.
struct Entry {
    std::string id{};
    App app;
    std::vector<Window> windows{}; // owned by the application, in order_windows order
    uint64_t usage = 0;
    std::optional<Hotkey> shortcut{};

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The entries, in id order, from every source the switcher knows.
std::vector<Entry> mac_entries(const AppMap& catalog, const AppMap& configured,
                               std::span<const App> running, std::span<const Window> windows,
                               std::span<const config::Binding> bindings,
                               const UsageHistory& usage);

// How well a text answers a query already trimmed and lower-cased: 0 (no match) to 1000.
uint32_t match_score(std::string_view query, std::string_view text);

// The facts `search` ranks an entry by.
struct RankKey {
    const Entry* entry = nullptr;
    uint64_t latest_stamp = 0;
    uint32_t score = 0;
    bool current = false;
    bool on_workspace = false;
};

// None when the entry does not match the (trimmed, lower-cased) query.
std::optional<RankKey> entry_score(std::string_view query, int64_t current, const Entry& entry);

// The ids of the entries that match the raw query, best first. `current` is the window
// that had the focus when the switcher opened.
std::vector<std::string> search(std::span<const Entry> entries, std::string_view query,
                                int64_t current);

// On-workspace windows first, then the most recently focused, then by id.
void order_windows(std::vector<Window>& windows);

// The panel's current choice.
struct Selection {
    std::optional<int64_t> window;
    std::optional<std::string> app;

    // The next (or previous) application of the ranked ids, wrapping; clears the window.
    void step_app(std::span<const std::string> ids, bool backwards);
    // Keeps a choice that is still valid, else picks the first id and its best window.
    void reconcile(std::span<const Entry> entries, std::span<const std::string> ids,
                   std::string_view query);

    friend bool operator==(const Selection&, const Selection&) = default;
};

// What to do with a choice.
struct Activation {
    struct Focus {
        int64_t id = 0;
        friend bool operator==(const Focus&, const Focus&) = default;
    };
    struct Launch {
        friend bool operator==(const Launch&, const Launch&) = default;
    };
    std::variant<Focus, Launch> value;

    friend bool operator==(const Activation&, const Activation&) = default;
};

inline constexpr std::string_view window_closed = "That window closed; choose another window";
inline constexpr std::string_view not_responding =
    "This window's application is not responding; try again in a moment";

// The window to switch to for a chosen entry (and window, when one was chosen).
std::expected<Activation, std::string> activation(std::span<const Window> windows,
                                                  std::optional<int64_t> chosen);
// An application shortcut's press, given the application's windows in switcher order: the
// next responding window by id after the focused one, wrapping; from another application's
// window, the first responding one in that order.
std::expected<Activation, std::string> shortcut_activation(std::span<const Window> windows,
                                                           int64_t current);

// A recorded key press as a shortcut, read back through the hotkey grammar.
std::expected<Hotkey, std::string> recorded_key(uint32_t modifiers, uint32_t key);

} // namespace pallwick::switcher
