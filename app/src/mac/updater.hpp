// The self-updater's note to the window manager: the version of a release that was found
// but not installed, shared between the update thread and the main loop.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace pallwick::mac::updater {

class AvailableUpdate {
  public:
    void set(std::optional<std::string> version) {
        const std::lock_guard lock(mutex_);
        version_ = std::move(version);
    }
    std::optional<std::string> get() const {
        const std::lock_guard lock(mutex_);
        return version_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> version_;
};

} // namespace pallwick::mac::updater
