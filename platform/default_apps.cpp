/*
 * Picks the application that opens a kind by merging the mimeapps.list files of several folders
 * with the kinds the entries themselves list. `list_folders` and `current_desktops` turn the
 * environment into the folders and desktop names that `default_for` takes. That reads every list
 * afresh on each call, keeps one set of associations per folder, and tries the kind itself before
 * its broader kinds. The order of the folders is their precedence throughout, so reordering them
 * changes the answer.
 */
#include "platform/default_apps.hpp"

#include "io/read.hpp"
#include "platform/glib_owned.hpp"

#include <algorithm>
#include <cstdlib>
#include <glib.h>
#include <map>
#include <memory>
#include <ranges>
#include <set>

namespace pallwick::platform::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view suffix = ".desktop";
// Every kind that is not a folder is one of these; xdg-open never falls back to it.
constexpr std::string_view any_bytes = "application/octet-stream";

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Empty parts are dropped: "a::b" gives "a" and "b", and an empty text gives no parts at all.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (const auto part : text | std::views::split(separator))
        if (!std::string_view(part.begin(), part.end()).empty())
            parts.emplace_back(part.begin(), part.end());
    return parts;
}

// Desktop file ids by kind, for each of a list's three groups.
struct Associations {
    using ByKind = std::map<std::string, std::vector<std::string>, std::less<>>;
    ByKind defaults;
    ByKind added;
    ByKind removed;
};

// Ids are appended, so those of a file read earlier stay ahead of those read later. The suffix is
// cut off to match `Entry::id`, and a name that lacks it, or is nothing else, is skipped. A group
// the file does not have yields null keys and adds nothing.
void read_group(GKeyFile* file, const char* group, Associations::ByKind& into) {
    gsize count = 0;
    const glib::Texts kinds(g_key_file_get_keys(file, group, &count, nullptr));
    for (gsize i = 0; kinds && i < count; ++i) {
        const glib::Texts ids(
            g_key_file_get_string_list(file, group, kinds.get()[i], nullptr, nullptr));
        for (gchar** id = ids.get(); id && *id; ++id)
            if (std::string_view name = *id; name.size() > suffix.size() && name.ends_with(suffix))
                into[kinds.get()[i]].emplace_back(name.substr(0, name.size() - suffix.size()));
    }
}

// A folder's lists, the desktop's own first; a list that can't be read adds nothing.
Associations read_lists(const fs::path& folder, const std::vector<std::string>& desktops) {
    std::vector<fs::path> files;
    for (const auto& desktop : desktops) {
        // The list files carry the desktop's name in lower case, while the variable may hold
        // capitals.
        const glib::Text lower(g_ascii_strdown(desktop.c_str(), -1));
        files.push_back(folder / (std::string(lower.get()) + "-mimeapps.list"));
    }
    files.push_back(folder / "mimeapps.list");
    Associations lists;
    for (const auto& path : files) {
        const auto bytes = io::read_file(path, io::limit::desktop_entry);
        if (!bytes) continue;
        const glib::KeyFile file(g_key_file_new());
        if (!g_key_file_load_from_data(file.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE,
                                       nullptr))
            continue;
        read_group(file.get(), "Default Applications", lists.defaults);
        read_group(file.get(), "Added Associations", lists.added);
        read_group(file.get(), "Removed Associations", lists.removed);
    }
    return lists;
}

// A kind without ids gets one shared empty list, so the reference returned is valid either way and
// the lookup never inserts into the map.
const std::vector<std::string>& of(const Associations::ByKind& by_kind, std::string_view kind) {
    static const std::vector<std::string> none;
    const auto found = by_kind.find(kind);
    return found == by_kind.end() ? none : found->second;
}

bool holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::ranges::find(ids, id) != ids.end();
}

// Compares the paths as text, without following links. Below "/usr/share/applications",
// "/usr/share/applications/kde/a.desktop" becomes "kde/a.desktop" and counts;
// "/usr/share/other/a.desktop" becomes "../other/a.desktop" and does not. An empty result means
// that no relative path exists.
bool below(const Entry& entry, const fs::path& folder) {
    const auto relative = fs::path(entry.path).lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The kinds `kind` is one of that the lists or entries name, the narrowest first.
std::vector<std::string> broader_kinds(std::string_view kind, const std::vector<Entry>& entries,
                                       const std::vector<Associations>& lists, const IsA& is_a) {
    // Only kinds named somewhere can lead to an entry, so these are the only candidates; the set
    // also drops duplicates and fixes the order of ties in the sort below.
    std::set<std::string, std::less<>> named;
    for (const auto& list : lists)
        for (const auto* group : {&list.defaults, &list.added, &list.removed})
            for (const auto& [named_kind, ids] : *group)
                named.insert(named_kind);
    for (const auto& entry : entries)
        named.insert(entry.mime_types.begin(), entry.mime_types.end());
    std::vector<std::string> broader;
    for (const auto& candidate : named)
        if (candidate != kind && candidate != any_bytes && is_a(kind, candidate))
            broader.push_back(candidate);
    // The more of the other broader kinds a kind belongs to, the narrower it is. If
    // "text/x-c++src" is a "text/x-csrc" and both are "text/plain", then "text/x-csrc" counts 1
    // and "text/plain" 0, so "text/x-csrc" is tried first.
    const auto ancestors = [&](const std::string& k) {
        return std::ranges::count_if(broader, [&](const auto& b) { return b != k && is_a(k, b); });
    };
    std::ranges::stable_sort(broader, std::greater<>(), ancestors);
    return broader;
}

} // namespace

std::vector<ListFolder> list_folders() {
    const std::string home = env_or("HOME", "");
    std::vector<ListFolder> folders;
    // With neither XDG_CONFIG_HOME nor HOME set there is no user folder, rather than a "/.config"
    // at the root.
    if (const auto user = env_or("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
        !user.empty())
        folders.push_back({user});
    for (const auto& system : split(env_or("XDG_CONFIG_DIRS", "/etc/xdg"), ':'))
        folders.push_back({system});
    for (auto& applications : application_folders())
        folders.push_back({std::move(applications), true});
    return folders;
}

std::vector<std::string> current_desktops() {
    return split(env_or("XDG_CURRENT_DESKTOP", ""), ':');
}

const Entry* default_for(std::string_view kind, const std::vector<Entry>& entries,
                         const std::vector<ListFolder>& folders,
                         const std::vector<std::string>& desktops, const IsA& is_a) {
    // `lists[i]` belongs to `folders[i]`; the loop over the folders below relies on that, so a
    // folder without any list still gets its empty element.
    std::vector<Associations> lists;
    for (const auto& folder : folders)
        lists.push_back(read_lists(folder.path, desktops));
    std::vector<std::string> kinds{std::string(kind)};
    std::ranges::move(broader_kinds(kind, entries, lists, is_a), std::back_inserter(kinds));

    // A removal holds for the kinds tried after it too.
    std::vector<std::string> removed;
    for (const auto& k : kinds) {
        std::vector<std::string> wanted;
        const auto want = [&](const std::string& id) {
            if (!holds(wanted, id) && !holds(removed, id)) wanted.push_back(id);
        };
        // The defaults of all folders come before any added association, and `removed` is not
        // consulted, so a removal does not cancel a default.
        for (const auto& list : lists)
            for (const auto& id : of(list.defaults, k))
                if (!holds(wanted, id)) wanted.push_back(id);
        for (std::size_t i = 0; i < folders.size(); ++i) {
            for (const auto& id : of(lists[i].added, k))
                want(id);
            // A removal bars only ids not wanted so far. Since a folder's additions come before
            // its removals and its own entries after them, a list can add an id despite its own
            // removal, and can bar the entries of its folder and of the folders that follow.
            for (const auto& id : of(lists[i].removed, k))
                if (!holds(wanted, id) && !holds(removed, id)) removed.push_back(id);
            if (!folders[i].applications) continue;
            for (const auto& entry : entries)
                if (below(entry, folders[i].path) && holds(entry.mime_types, k)) want(entry.id);
        }
        // Ids in the lists may name applications that are not installed; they are passed over
        // here. The pointer returned points into `entries` and lasts only as long as that vector
        // is left unchanged.
        for (const auto& id : wanted)
            if (const auto found = std::ranges::find(entries, id, &Entry::id);
                found != entries.end())
                return &*found;
    }
    return nullptr;
}

} // namespace pallwick::platform::desktop
