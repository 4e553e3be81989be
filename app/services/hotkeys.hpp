// Global hotkeys: registration under numeric ids with the signature 'pall', and the handler
// that turns each press and release into a message for the window manager's main loop.
#pragma once

#include "core/keys.hpp"
#include "platform/x11_hotkeys.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace pallwick::mac::hotkeys {

using HotkeyRef = platform::hotkeys::HotkeyRef;

inline constexpr uint32_t signature = 0x70616c6c; // 'pall'

// Registers `hotkey` under `id` (ids past 32 bits become 4294967295) and appends its
// reference to `refs`, or says why it could not.
std::expected<void, std::string> register_hotkey(std::vector<HotkeyRef>& refs, uint64_t id,
                                                 const Hotkey& hotkey);
// The owner of a reference unregisters it.
void unregister_hotkey(HotkeyRef ref);

// Where the handler delivers presses and releases; the window manager sets it at start-up
// to queue its hotkey event and wake its loop. Until then they are dropped.
using HotkeySink = void (*)(uint32_t id, bool released);
void set_hotkey_sink(HotkeySink sink);

// Called for every hotkey press and release of the process, on the main thread; events of
// another signature are ignored.
void hotkey_handler(const platform::hotkeys::HotkeyEvent& event);

} // namespace pallwick::mac::hotkeys
