// What `toggle-maximize` does to one window: restore it, maximize it, or refuse.
#pragma once

#include <expected>
#include <string>

namespace pallwick::maximize {

// true: restore the window from its maximized state; false: maximize it; or why it cannot.
std::expected<bool, std::string> toggle(bool maximized, bool in_app_fullscreen, bool resizable);

} // namespace pallwick::maximize
