/*
 * Finds the installed applications and carries their usage history between the file and the rest
 * of the program. `catalog_folders` names the places to look, and `scan` walks them into one map
 * of name, bundle identifier and path. A folder that can't be opened is passed over in silence,
 * while trouble with the usage history comes back as text.
 */
#include "app/mac/app_catalog.hpp"

#include "app/mac/paths.hpp"
#include "core/unicode.hpp"
#include "platform/plist.hpp"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pallwick::mac::app_catalog {

namespace {

// `unique_ptr` doesn't call its deleter for null, so a failed `opendir` never reaches `closedir`.
struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// "CFBundleIdentifier" of the bundle's Info.plist; empty when it has none or can't be read.
std::string bundle_identifier(const std::filesystem::path& bundle) {
    // An empty identifier doesn't drop the bundle: `list` still adds it with its name and path.
    const auto strings = platform::plist::read_file(bundle / "Contents" / "Info.plist");
    if (!strings) return {};
    const auto found = strings->find("CFBundleIdentifier");
    return found == strings->end() ? std::string() : found->second;
}

// The entry's own type: a symbolic link to a folder is not a folder.
bool is_folder(const dirent& entry, const std::filesystem::path& path) {
    // Some file systems don't give the type in the entry; only then is the path asked. `lstat`
    // doesn't follow links, so both ways give the same answer for a link.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Goes one level down at most, as the inner call passes false: "Applications/Tools/A.app" is
// found, "Applications/Tools/More/A.app" is not.
void list(const std::filesystem::path& folder, bool sub_folders, switcher::AppMap& map) {
    const std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // Besides hidden entries this skips "." and "..", which would otherwise be walked as sub
        // folders.
        if (name.starts_with('.')) continue;
        const auto path = folder / name;
        const auto extension = path.extension().string();
        if (unicode::equal_ignoring_ascii_case(extension, ".app")) {
            // The extension matched, so the last four bytes are ".app" in some case: "Notes.APP"
            // gives "Notes". File names may hold invalid text, so both strings are repaired for
            // the map, while the plist is read through the untouched path.
            switcher::insert_bundle(map, unicode::replace_invalid(name.substr(0, name.size() - 4)),
                                    bundle_identifier(path),
                                    unicode::replace_invalid(path.string()));
            // A bundle is a folder too; without this its inside would be listed.
            continue;
        }
        if (sub_folders && is_folder(*entry, path)) list(path, false, map);
    }
}

} // namespace

// The parts under `root` are relative because joining an absolute path would discard `root`.
// Utilities is named by itself so that its own sub folders are reached as well.
std::vector<std::filesystem::path> catalog_folders(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> folders{root / "Applications", root / "System/Applications",
                                               root / "System/Applications/Utilities"};
    if (const char* home = std::getenv("HOME"))
        folders.push_back(std::filesystem::path(home) / "Applications");
    return folders;
}

switcher::AppMap scan(std::span<const std::filesystem::path> folders) {
    switcher::AppMap map;
    for (const auto& folder : folders)
        list(folder, true, map);
    return map;
}

std::filesystem::path usage_file() {
    return paths::data_dir() / "app-usage.json";
}

std::expected<switcher::UsageHistory, std::string> read_app_usage() {
    const auto path = usage_file();
    const auto failed = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("Couldn't read application usage in {}: {}", path.string(), why));
    };
    const auto text = paths::read_bytes(path);
    if (!text) {
        // Only a missing file counts as an empty history. Treating another failure the same way
        // could let a later publish replace a history that merely couldn't be read.
        if (text.error() == ENOENT) return switcher::UsageHistory{};
        return failed(paths::system_error_text(text.error()));
    }
    auto history = switcher::parse_usage(*text);
    if (!history) return failed(history.error());
    return std::move(*history);
}

// Success means the text is in the slot, not that it is on disk. The string is shared and const,
// so the writer can hold it while a newer version is published.
std::expected<void, std::string> publish_app_usage(slot::Slot& usage,
                                                   const switcher::UsageHistory& history) {
    try {
        usage.publish(std::make_shared<const std::string>(switcher::encode_usage(history)));
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Couldn't encode application usage: {}", error.what()));
    }
    return {};
}

} // namespace pallwick::mac::app_catalog
