// The note of a release found but not installed: written by the update checker's thread, read
// by the window manager for its state.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
    // Stores the version; false when that one was stored already.
    bool change(std::optional<std::string> version) {
        const std::lock_guard lock(mutex_);
        if (version_ == version) return false;
        version_ = std::move(version);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> version_;
};

} // namespace pallwick::mac::updater
