// The desktop's system tray over XEmbed: the tray runs while some client owns the
// _NET_SYSTEM_TRAY_S{screen} selection; a window asks that owner to embed it, and the tray
// then places, sizes and maps it. A watch on the main connection hears a tray come (its
// MANAGER announcement on the root) and go (the owner's window destroyed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pallwick::platform::tray {

class Watch {
  public:
    // Calls `changed` on the main thread each time a tray appears or the one asked for goes.
    // None when the display cannot be reached.
    static std::optional<Watch> start(std::function<void()> changed);
    ~Watch();
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The tray's window now, watched until it goes; none without a tray.
    std::optional<uint32_t> manager();
    // Asks the tray to embed `window` (a window of the main connection); false without one.
    bool dock(uint32_t window);

    struct State;

  private:
    explicit Watch(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace pallwick::platform::tray
