/*
 * Registers global hotkeys with the platform's registry and passes their events on to one sink
 * function. The first registration to reach the registry also installs hotkey_handler there; each
 * then turns its Hotkey into a key code and modifiers and registers them under the caller's id. On
 * an event the handler checks the signature and gives the sink the id and whether the key was
 * released.
 */
#include "app/services/hotkeys.hpp"

#include <atomic>
#include <fmt/format.h>
#include <limits>

namespace pallwick::mac::hotkeys {

namespace {

std::atomic<bool> handler_installed = false;
std::atomic<HotkeySink> sink = nullptr;

// The Event Manager's status for a connection it could not make.
constexpr int32_t no_connection_status = platform::hotkeys::status_failed;

} // namespace

void set_hotkey_sink(HotkeySink s) {
    sink.store(s);
}

void hotkey_handler(const platform::hotkeys::HotkeyEvent& event) {
    if (event.id.signature != signature) return;
    // Loaded once, so the null test and the call use the same pointer even if the sink is replaced
    // in between.
    if (const HotkeySink s = sink.load())
        s(event.id.id, event.kind == platform::hotkeys::kind_released);
}

std::expected<void, std::string> register_hotkey(std::vector<HotkeyRef>& refs, uint64_t id,
                                                 const Hotkey& hotkey) {
    auto registry = platform::hotkeys::main_registry();
    // The exchange lets one caller through to install the handler; later calls find true and go
    // straight to the key.
    if (!handler_installed.exchange(true)) {
        if (!registry) {
            handler_installed = false; // the next registration tries again
            return std::unexpected(
                fmt::format("couldn't listen for hotkeys (error {})", no_connection_status));
        }
        (*registry)->set_handler(hotkey_handler);
    }
    const auto mac = hotkey.mac_key();
    if (!mac) return std::unexpected(fmt::format("{} isn't a key on this keyboard", hotkey));
    if (!registry)
        return std::unexpected(
            fmt::format("{} is already taken (error {})", hotkey, no_connection_status));
    // Clamped while still 64 bits wide: a plain cast would turn 4294967296 into 0, where this
    // gives 4294967295.
    const auto hotkey_id =
        static_cast<uint32_t>(std::min<uint64_t>(id, std::numeric_limits<uint32_t>::max()));
    auto ref = (*registry)->register_key(mac->key_code, mac->carbon_modifiers,
                                         platform::hotkeys::HotkeyId{signature, hotkey_id});
    if (!ref) {
        // The table or the keyboard lacks the key: not a clash with anyone.
        if (ref.error() == platform::hotkeys::status_no_key)
            return std::unexpected(fmt::format("{} isn't a key on this keyboard", hotkey));
        return std::unexpected(fmt::format("{} is already taken (error {})", hotkey, ref.error()));
    }
    refs.push_back(*ref);
    return {};
}

void unregister_hotkey(HotkeyRef ref) {
    if (auto registry = platform::hotkeys::main_registry()) (*registry)->unregister(ref);
}

} // namespace pallwick::mac::hotkeys
