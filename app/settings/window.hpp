// The settings window described once as data: its tabs and the rows below them, with every
// control's name, kind and label. The window toolkit builds it, and so does the tests' fake.
#pragma once

#include "platform/controls.hpp"

namespace pallwick::mac::settings {

platform::controls::WindowLayout window_layout();

} // namespace pallwick::mac::settings
