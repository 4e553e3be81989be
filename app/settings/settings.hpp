// `pallwick settings`: one settings window per data folder. The entry takes the lock, hands
// over to an open window when there is one, and otherwise loads the model, builds the
// window through a toolkit and runs it until the user quits.
#pragma once

#include "platform/controls.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace pallwick::mac::settings {

using platform::controls::Toolkit;

// The words after `settings`; the exit code, 0 or 1.
int run(std::span<const std::string> args, Toolkit& toolkit);

// The hand-over to the settings program holding the lock: the show message goes out, and
// the process named in settings.pid is brought forward only when it holds the lock now.
void hand_over(Toolkit& toolkit);

} // namespace pallwick::mac::settings
