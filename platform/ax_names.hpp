// The accessibility attribute, action, subrole and notification names, spelled once for the
// stand-in, the accessibility thread and its fake, so that a misspelt name fails to compile
// instead of never being answered or heard.
#pragma once

#include <string_view>

namespace pallwick::platform::ax {

namespace attribute {
inline constexpr std::string_view position = "AXPosition";
inline constexpr std::string_view size = "AXSize";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view minimized = "AXMinimized";
inline constexpr std::string_view full_screen = "AXFullScreen";
inline constexpr std::string_view main = "AXMain";
inline constexpr std::string_view close_button = "AXCloseButton";
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view focused_window = "AXFocusedWindow";
inline constexpr std::string_view frontmost = "AXFrontmost";
inline constexpr std::string_view hidden = "AXHidden";
// The stand-in's own, of a window: it asked for no position and nothing placed it, so where it
// opened says nothing. macOS places every window and has no such attribute.
inline constexpr std::string_view unplaced = "PallwickUnplaced";
} // namespace attribute

namespace action {
inline constexpr std::string_view raise = "AXRaise";
inline constexpr std::string_view press = "AXPress";
} // namespace action

// What AXSubrole answers.
namespace subrole {
inline constexpr std::string_view standard_window = "AXStandardWindow";
inline constexpr std::string_view dialog = "AXDialog";
inline constexpr std::string_view system_dialog = "AXSystemDialog";
inline constexpr std::string_view floating_window = "AXFloatingWindow";
inline constexpr std::string_view system_floating_window = "AXSystemFloatingWindow";
inline constexpr std::string_view unknown = "AXUnknown";
} // namespace subrole

namespace notification {
// Of an application's element.
inline constexpr std::string_view window_created = "AXWindowCreated";
inline constexpr std::string_view focused_window_changed = "AXFocusedWindowChanged";
inline constexpr std::string_view main_window_changed = "AXMainWindowChanged";
inline constexpr std::string_view application_activated = "AXApplicationActivated";
inline constexpr std::string_view application_hidden = "AXApplicationHidden";
inline constexpr std::string_view application_shown = "AXApplicationShown";
// Of a window's element.
inline constexpr std::string_view element_destroyed = "AXUIElementDestroyed";
inline constexpr std::string_view window_moved = "AXWindowMoved";
inline constexpr std::string_view window_resized = "AXWindowResized";
inline constexpr std::string_view window_miniaturized = "AXWindowMiniaturized";
inline constexpr std::string_view window_deminiaturized = "AXWindowDeminiaturized";
inline constexpr std::string_view title_changed = "AXTitleChanged";
} // namespace notification

} // namespace pallwick::platform::ax
