// The settings window over GTK 3: builds the window, its tabs and the main menu, and maps
// the controls facade onto widgets (segments as linked toggle buttons, popups as combo
// boxes, tables as tree views, number fields as spin buttons, tabs as a stack). Only the
// settings library links it.
#pragma once

#include "platform/controls.hpp"

#include <memory>

namespace pallwick::platform::toolkit {

// The GTK toolkit of the settings program; one per process, main thread only.
std::unique_ptr<controls::Toolkit> make_gtk_toolkit();

} // namespace pallwick::platform::toolkit
