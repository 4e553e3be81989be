/*
 * Decides when two application records, or a record and a window, mean the same program, and
 * builds the switcher's list on those rules. Paths are reduced to a lower-cased form without a
 * versioned folder, so that a launcher entry and the program it starts compare equal. Known and
 * Owned wrap records and windows for the comparisons. merge_catalog sends each configured entry
 * through App::resolved, which borrows from the catalogue, and then removes the records that entry
 * replaces.
 */
#include "core/switcher.hpp"

#include "core/config_read.hpp"
#include "core/switcher_detail.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace pallwick::switcher {

using detail::blank;
using detail::Known;
using detail::Owned;
using unicode::equal_ignoring_ascii_case;

namespace {

bool all_ascii_digits(std::string_view text) {
    // all_of is true for an empty range, so without the first test "app-1..2" would pass as a
    // version folder.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "app-" and at least two dot-separated runs of digits: a launcher's versioned folder.
bool is_version_folder(std::string_view folder) {
    if (!folder.starts_with("app-")) return false;
    folder.remove_prefix(4);
    std::size_t pieces = 0;
    for (;;) {
        const auto dot = folder.find('.');
        if (!all_ascii_digits(folder.substr(0, dot))) return false;
        ++pieces;
        if (dot == std::string_view::npos) return pieces >= 2;
        folder.remove_prefix(dot + 1);
    }
}

bool has_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size(); ++pos)
        if (unicode::white_space_at(text, pos) > 0) return true;
    return false;
}

// The program a "--processStart" argument names: quoted, or one bare word.
std::optional<std::string_view> started_program(std::string_view arguments) {
    constexpr std::string_view flag = "--processStart";
    auto args = unicode::trim(arguments);
    if (!args.starts_with(flag)) return std::nullopt;
    args.remove_prefix(flag.size());
    const auto gap = unicode::white_space_at(args, 0);
    if (gap == 0) return std::nullopt;
    const auto rest = unicode::trim(args.substr(gap));
    if (rest.starts_with('"')) {
        // A lone quote both starts and ends the text; the size test stops it before size minus 2
        // could wrap around.
        if (rest.size() < 2 || !rest.ends_with('"')) return std::nullopt;
        return rest.substr(1, rest.size() - 2);
    }
    if (rest.empty() || has_white_space(rest)) return std::nullopt;
    return rest;
}

// Of two bundles under one id, the one to keep: the shorter launch, then the smaller.
bool preferred(const std::string& launch, const std::string& over) {
    return launch.size() != over.size() ? launch.size() < over.size() : launch < over;
}

// Whether a configured copy takes over a catalogue record. With a launch given, equal identity
// alone is not enough: launch and arguments must agree, or the launch must be the copy's own path
// with a target, or the copy must have a bundle. An entry without launch, path and bundle adopts
// nothing.
bool adopts(const Known& copy, const Known& record) {
    const App& c = copy.app();
    const App& r = record.app();
    if (!c.launch.empty())
        return (equal_ignoring_ascii_case(r.launch, c.launch) && r.arguments == c.arguments) ||
               (equal_ignoring_ascii_case(c.launch, c.path) && copy.target() &&
                detail::same_identity(copy, record)) ||
               (!c.bundle.empty() && detail::same_identity(copy, record));
    if (!c.path.empty()) return detail::same_identity(copy, record);
    return !c.bundle.empty() && detail::same_identity(copy, record);
}

} // namespace

namespace detail {

bool blank(std::string_view text) {
    return unicode::trim(text).empty();
}

// The strongest evidence present decides. A bundle on either side settles it; then come two
// targets, with a shared aumid as second chance; then arguments, which must match exactly along
// with path and aumid. Only records without arguments may match on path or aumid alone.
bool same_identity(const Known& a, const Known& b) {
    const App& x = a.app();
    const App& y = b.app();
    if (!x.bundle.empty()) return equal_ignoring_ascii_case(y.bundle, x.bundle);
    if (!y.bundle.empty()) return false;
    if (a.target() && b.target())
        return *a.target() == *b.target() ||
               (!x.aumid.empty() && equal_ignoring_ascii_case(x.aumid, y.aumid));
    if (!blank(x.arguments) || !blank(y.arguments))
        return x.arguments == y.arguments && equal_ignoring_ascii_case(x.path, y.path) &&
               equal_ignoring_ascii_case(x.aumid, y.aumid);
    return (!x.path.empty() && equal_ignoring_ascii_case(x.path, y.path)) ||
           (!x.aumid.empty() && equal_ignoring_ascii_case(x.aumid, y.aumid));
}

// The first identity the record has decides, with no falling through: a record with an aumid does
// not match a window lacking one, even if their exe names agree.
bool matches(const Known& known, const Owned& window) {
    const App& app = known.app();
    const Owner& w = window.owner();
    if (!app.bundle.empty()) return equal_ignoring_ascii_case(w.bundle, app.bundle);
    if (!app.aumid.empty()) return equal_ignoring_ascii_case(w.aumid, app.aumid);
    if (known.target()) return window.exe_identity() == *known.target();
    if (!blank(app.arguments)) return false;
    return !app.exe.empty() && equal_ignoring_ascii_case(app.exe, w.exe);
}

} // namespace detail

bool App::same_identity(const App& other) const {
    return detail::same_identity(Known(*this), Known(other));
}

bool App::matches(const Owner& window) const {
    return detail::matches(Known(*this), Owned(window));
}

// "C:\Foo\Update.exe" with "--processStart Foo.exe" gives "c:\foo\foo.exe", the same text
// exe_identity makes of "C:\Foo\app-1.2.3\Foo.exe".
std::optional<std::string> App::launcher_target() const {
    if (path.empty()) return std::nullopt;
    if (blank(arguments)) return exe_identity(path);
    const auto last = path.rfind('\\');
    if (last == std::string::npos) return std::nullopt;
    if (!equal_ignoring_ascii_case(std::string_view(path).substr(last + 1), "update.exe"))
        return std::nullopt;
    const auto name = started_program(arguments);
    if (!name || !unicode::lower(*name).ends_with(".exe") ||
        name->find_first_of("\\/\"") != std::string_view::npos || unicode::trim(*name) != *name)
        return std::nullopt;
    return unicode::lower(fmt::format("{}\\{}", std::string_view(path).substr(0, last), *name));
}

bool App::is_internet_shortcut() const {
    return unicode::lower(launch).ends_with(".url") && !blank(arguments) && path.empty() &&
           exe.empty() && aumid.empty();
}

App App::resolved(const AppMap& catalog) const {
    App copy = *this;
    // An entry without arguments, aumid and exe borrows the first two from a record with the same
    // launch and path, so that the exact comparison of arguments in adopts can succeed.
    if (copy.arguments.empty() && copy.aumid.empty() && copy.exe.empty()) {
        for (const auto& [id, record] : catalog) {
            if (!blank(record.arguments) && equal_ignoring_ascii_case(record.launch, copy.launch) &&
                equal_ignoring_ascii_case(record.path, copy.path)) {
                copy.arguments = record.arguments;
                copy.aumid = record.aumid;
                break;
            }
        }
    }
    const Known known(copy);
    // The map runs in id order, so the lowest matching id wins. Everything but the name comes from
    // that record.
    for (const auto& [id, record] : catalog) {
        if (!adopts(known, Known(record))) continue;
        App adopted = record;
        adopted.name = name;
        return adopted;
    }
    return copy;
}

std::expected<AppField, std::string> visit_app_field(std::string_view key) {
    for (const auto& [name, field] : app_fields)
        if (name == key) return field;
    std::array<std::string_view, app_fields.size()> names;
    for (std::size_t i = 0; i < app_fields.size(); ++i)
        names[i] = app_fields[i].name;
    return std::unexpected(config::unknown_field(key, names));
}

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325;
    for (const char c : text) {
        // Where char is signed, a byte above 0x7f would otherwise be sign-extended and flip the
        // upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3;
    }
    return hash;
}

std::string hashed_id(std::string_view key_text) {
    return fmt::format("app-{:016x}", fnv1a(unicode::lower(key_text)));
}

std::string exe_identity(std::string_view path) {
    std::string lowered = unicode::lower(path);
    const auto last = lowered.rfind('\\');
    // With the only backslash at index 0, last - 1 below would wrap around and search the whole
    // text again.
    if (last == std::string::npos || last == 0) return lowered;
    const auto before = lowered.rfind('\\', last - 1);
    if (before == std::string::npos) return lowered;
    if (!is_version_folder(std::string_view(lowered).substr(before + 1, last - before - 1)))
        return lowered;
    return lowered.erase(before, last - before);
}

void insert_bundle(AppMap& map, std::string name, std::string bundle, std::string path) {
    if (blank(name) || blank(path)) return;
    // The id is made before bundle and path are moved from. Below, launch copies path before the
    // move, as members are initialised in written order.
    auto id = hashed_id(bundle.empty() ? path : bundle);
    App record{.name = std::move(name),
               .launch = path,
               .path = std::move(path),
               .bundle = std::move(bundle)};
    // The map gets a copy, which leaves record whole for the comparison and the replacement.
    const auto [at, inserted] = map.try_emplace(std::move(id), record);
    if (!inserted && preferred(record.launch, at->second.launch)) at->second = std::move(record);
}

AppMap merge_catalog(const AppMap& catalog, const AppMap& configured) {
    AppMap result = catalog;
    for (const auto& [id, entry] : configured) {
        App resolved = entry.resolved(catalog);
        const Known known(resolved);
        if (const auto at = result.find(id);
            at != result.end() && !detail::same_identity(Known(at->second), known)) {
            auto moved = "discovered-" + id;
            // Configured ids are avoided as well, so a later entry cannot collide with the
            // displaced record: "foo" moves to "discovered-foo", or to "discovered-foo-" if that
            // is taken.
            while (result.contains(moved) || configured.contains(moved))
                moved += '-';
            auto displaced = std::move(at->second);
            result.erase(at);
            result.emplace(std::move(moved), std::move(displaced));
        }
        // Removes what this entry stands for under other ids, including an earlier configured
        // entry of the same identity.
        std::erase_if(result, [&](const auto& item) {
            return item.first != id && detail::same_identity(Known(item.second), known);
        });
        // The move comes last because known was built from resolved and is used until here.
        result.insert_or_assign(id, std::move(resolved));
    }
    return result;
}

} // namespace pallwick::switcher
