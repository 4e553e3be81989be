// A picture of the whole X screen as a PNG file, for the run script to show what the window
// manager did.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pallwick::platform::screenshot {

// The root window's pixels, read with GetImage on a connection of its own.
std::expected<void, std::string> save_png(const std::filesystem::path& path);

// Waits until a window named `name` (WM_NAME) shows something drawn, more than one colour, at
// most `limit`: a window just mapped shows its blank background until its program paints.
// Looks again at each window mapped and each change drawn; false when none was drawn in time.
std::expected<bool, std::string> wait_until_drawn(std::string_view name,
                                                  std::chrono::milliseconds limit);

} // namespace pallwick::platform::screenshot
