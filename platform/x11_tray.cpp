/*
 * Follows the system tray's coming and going and asks it to embed windows. Watch::start registers
 * an event handler on the main connection; State::on_event then calls `changed` for a matching
 * announcement or for the destruction of the tray window on record. That window is recorded by
 * manager, which dock also goes through, so a tray's end is noticed only after one of them has
 * found it. A tray already running at the start is not reported, so the caller has to ask once
 * itself.
 */
#include "platform/x11_tray.hpp"

#include "platform/x11.hpp"

#include <string_view>
#include <utility>

namespace pallwick::platform::tray {

namespace {

constexpr std::string_view tray_selection = "_NET_SYSTEM_TRAY_S";
constexpr uint32_t request_dock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint32_t xembed_mapped = 1; // the tray maps the window once it holds it

} // namespace

// Owned by the Watch and seen by the handler through a weak pointer, so its address stays the same
// when the Watch is moved.
struct Watch::State {
    x11::Connection* conn = nullptr;
    uint64_t handler = 0;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager_atom = XCB_ATOM_NONE;
    // The tray's window last asked for, watched until it goes.
    xcb_window_t manager = XCB_WINDOW_NONE;
    std::function<void()> changed;

    void on_event(const xcb_generic_event_t& e) {
        // The top bit marks events sent by another client with SendEvent, as the MANAGER
        // announcement is; unmasked, the type would not match.
        const uint8_t type = e.response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(e);
            // The second data word names the selection taken, so announcements by managers of
            // other selections or screens are passed over.
            if (m.type == manager_atom && m.format == 32 && m.data.data32[1] == selection)
                changed();
            return;
        }
        if (type != XCB_DESTROY_NOTIFY) return;
        const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
        if (manager == XCB_WINDOW_NONE || d.window != manager) return;
        // Cleared before the callback, so that `changed` may call manager or dock and record a new
        // tray.
        manager = XCB_WINDOW_NONE;
        changed();
    }
};

std::optional<Watch> Watch::start(std::function<void()> changed) {
    auto main = x11::main_connection();
    if (!main) return std::nullopt;
    auto state = std::make_shared<State>();
    x11::Connection& conn = (*main)->connection();
    state->conn = &conn;
    state->changed = std::move(changed);
    state->selection = x11::screen_selection(conn, tray_selection);
    state->manager_atom = conn.atom("MANAGER");
    // A new tray announces itself to the root's structure listeners.
    x11::select_more(conn, conn.root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    std::weak_ptr<State> weak = state;
    state->handler = (*main)->add_handler([weak](const xcb_generic_event_t& e) {
        // The lock holds the state until on_event returns, even if `changed` destroys the Watch.
        if (const auto alive = weak.lock()) alive->on_event(e);
    });
    conn.flush();
    return Watch(std::move(state));
}

Watch::~Watch() {
    // A Watch that was moved from has no state and no handler to remove.
    if (!state_) return;
    if (auto main = x11::main_connection()) (*main)->remove_handler(state_->handler);
}

Watch::Watch(Watch&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Watch& Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        // `gone` takes over the old state, and its destructor removes the old handler at the end
        // of this block.
        Watch gone(std::move(*this));
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

std::optional<uint32_t> Watch::manager() {
    x11::Connection& conn = *state_->conn;
    const xcb_window_t owner = x11::screen_selection_owner(conn, tray_selection);
    if (owner == XCB_WINDOW_NONE) return std::nullopt;
    // A tray already on record needs no second selection and no second look at the owner.
    if (owner != state_->manager) {
        x11::select_more(conn, owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // Gone before it was watched: no notice would come of it.
        if (x11::screen_selection_owner(conn, tray_selection) != owner) return std::nullopt;
        state_->manager = owner;
    }
    return owner;
}

bool Watch::dock(uint32_t window) {
    const auto owner = manager();
    if (!owner) return false;
    x11::Connection& conn = *state_->conn;
    const xcb_atom_t info = conn.atom("_XEMBED_INFO");
    const uint32_t version_and_flags[] = {0, xembed_mapped};
    // Written before the dock request, so that the tray finds the property when it reads it on
    // taking the window.
    xcb_change_property(conn.get(), XCB_PROP_MODE_REPLACE, window, info, info, 32, 2,
                        version_and_flags);
    x11::send_message(conn, *owner, XCB_EVENT_MASK_NO_EVENT, *owner,
                      conn.atom("_NET_SYSTEM_TRAY_OPCODE"),
                      {XCB_CURRENT_TIME, request_dock, window});
    conn.flush();
    // True means that the request was sent, not that the tray has embedded the window.
    return true;
}

} // namespace pallwick::platform::tray
