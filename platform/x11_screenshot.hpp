// A picture of the whole X screen as a PNG file, for the run script to show what the window
// manager did.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pallwick::platform::screenshot {

// The root window's pixels, read with GetImage on a connection of its own.
std::expected<void, std::string> save_png(const std::filesystem::path& path);

} // namespace pallwick::platform::screenshot
