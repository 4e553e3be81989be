// The application catalogue: the application bundles found in the usual folders, and the
// usage file "app-usage.json" read from the data folder and handed, version by version, to
// the writer, which only ever sees the newest.
#pragma once

#include "app/slot.hpp"
#include "core/switcher.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pallwick::mac::app_catalog {

// "/Applications", "/System/Applications", "/System/Applications/Utilities" under `root`, then
// "Applications" in the home folder, left out when HOME is not set.
std::vector<std::filesystem::path> catalog_folders(const std::filesystem::path& root = "/");

// Every ".app" (any ASCII case) in the folders and their direct sub-folders, keyed by bundle
// identifier, else by path. An application is never looked into, hidden entries are skipped,
// and a symbolic link to a folder is not followed; folders that can't be read add nothing.
switcher::AppMap scan(std::span<const std::filesystem::path> folders);

// "app-usage.json" in the data folder.
std::filesystem::path usage_file();

// The saved history; empty when there is no file yet. Any other failure, or text that is not
// a usage history, is "Couldn't read application usage in {path}: {why}".
std::expected<switcher::UsageHistory, std::string> read_app_usage();

// Encodes the history and puts it in the writer's slot, replacing a version not yet written.
std::expected<void, std::string> publish_app_usage(slot::Slot& usage,
                                                   const switcher::UsageHistory& history);

} // namespace pallwick::mac::app_catalog
