// The application catalogue's side of the usage file: reading "app-usage.json" from the data
// folder and handing each new version to the writer, which only ever sees the newest.
#pragma once

#include "app/slot.hpp"
#include "core/switcher.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace pallwick::mac::app_catalog {

// "app-usage.json" in the data folder.
std::filesystem::path usage_file();

// The saved history; empty when there is no file yet. Any other failure, or text that is not
// a usage history, is "Couldn't read application usage in {path}: {why}".
std::expected<switcher::UsageHistory, std::string> read_app_usage();

// Encodes the history and puts it in the writer's slot, replacing a version not yet written.
std::expected<void, std::string> publish_app_usage(slot::Slot& usage,
                                                   const switcher::UsageHistory& history);

} // namespace pallwick::mac::app_catalog
