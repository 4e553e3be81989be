// Keeping one status bar running: started again when it exits, given up on when it keeps
// exiting, stopped at shutdown or when its settings change. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace pallwick::mac::supervise {

class Supervisor {
  public:
    // Starts the bar when none runs; the problem to show, if any.
    std::optional<std::string> check();
    void stop();
};

} // namespace pallwick::mac::supervise
