/*
 * The order of tests decides: a maximized window is restored even when it is in app fullscreen or
 * not resizable, conditions that otherwise refuse.
 */
#include "core/maximize.hpp"

namespace pallwick::maximize {

std::expected<bool, std::string> toggle(bool maximized, bool in_app_fullscreen, bool resizable) {
    if (maximized) return true;
    if (in_app_fullscreen)
        return std::unexpected(
            "the window is in app fullscreen; leave fullscreen in the app first");
    if (resizable) return false;
    return std::unexpected("this window does not support maximizing");
}

} // namespace pallwick::maximize
