// Observers and their notifications, from the X events of the windows they watch.
#include "platform/ax_names.hpp"
#include "platform/x11_apps.hpp"
#include "platform/x11_ax.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <xcb/randr.h>

namespace pallwick::platform::ax {

std::expected<ObserverId, Error> Accessibility::create_observer(int32_t pid,
                                                                NoteCallback callback) {
    if (pid <= 0 || !callback) return std::unexpected(illegal_argument);
    if (conn_.broken()) return std::unexpected(cannot_complete);
    if (observers_.empty()) {
        // New top-level windows show up as map events of the root's children.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_.get(), conn_.root(), XCB_CW_EVENT_MASK, &mask);
        conn_.flush();
    }
    const ObserverId id = next_observer_++;
    observers_[id] = Observer{pid, std::move(callback), std::nullopt, {}};
    return id;
}

Error Accessibility::add_notification(ObserverId observer, const Element& element,
                                      std::string_view name, intptr_t refcon) {
    const auto found = observers_.find(observer);
    if (found == observers_.end()) return illegal_argument;
    Observer& o = found->second;
    if (element.kind == Element::Kind::application) {
        if (element.pid != o.pid) return illegal_argument;
        if (!o.app) o.app = Registration{{}, refcon};
        o.app->names.emplace(name);
        o.app->refcon = refcon;
        return success;
    }
    if (element.kind != Element::Kind::window) return illegal_argument;
    if (const Error e = check_window(element.window)) return e;
    auto& registration = o.windows[element.window];
    registration.names.emplace(name);
    registration.refcon = refcon;
    watch_window_events(element.window);
    return success;
}

void Accessibility::watch_window_events(uint32_t xid) {
    if (known_geometry_.contains(xid)) return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
                          XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(conn_.get(), xid, XCB_CW_EVENT_MASK, &mask);
    known_geometry_[xid] = geometry(xid).value_or(Geometry{});
    // A window given the focus as it appeared had it before its focus events were selected.
    if (focused_window() != xid) return;
    auto* focus_in =
        static_cast<xcb_focus_in_event_t*>(std::calloc(1, sizeof(xcb_generic_event_t)));
    if (!focus_in) return;
    focus_in->response_type = XCB_FOCUS_IN;
    focus_in->detail = XCB_NOTIFY_DETAIL_NONLINEAR;
    focus_in->event = xid;
    focus_in->mode = XCB_NOTIFY_MODE_NORMAL;
    pending_.push_back(reinterpret_cast<xcb_generic_event_t*>(focus_in));
}

Error Accessibility::add_observer_source(ObserverId observer, const runloop::RunLoop& loop) {
    if (!observers_.contains(observer)) return illegal_argument;
    if (watch_) return success;
    watch_ = runloop::FdWatch::add(
        loop, conn_.fd(),
        [this] {
            if (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn_.get()))
                pending_.push_back(e);
            return !pending_.empty();
        },
        [this] { dispatch_pending(); });
    return watch_ ? success : cannot_complete;
}

void Accessibility::remove_observer(ObserverId observer) {
    observers_.erase(observer);
}

void Accessibility::dispatch_pending() {
    forget_reads();
    // A dead server's socket stays readable: polling it again would spin.
    if (conn_.broken()) {
        watch_.reset();
        return;
    }
    for (;;) {
        std::vector<x11::Reply<xcb_generic_event_t>> events;
        for (xcb_generic_event_t* raw : std::exchange(pending_, {}))
            events.emplace_back(raw);
        while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_.get()))
            events.emplace_back(raw);
        if (events.empty()) return;
        const Geometries configured = configured_geometries(events);
        for (const auto& event : events)
            handle(*event, configured);
        // The frames just read answer the reads their notifications bring.
        for (const auto& [xid, read] : configured)
            if (read) answered_.insert_or_assign(xid, read);
    }
}

// A placement sends each window a few configure events: the windows they name are read
// together, in one wait.
Accessibility::Geometries
Accessibility::configured_geometries(const std::vector<x11::Reply<xcb_generic_event_t>>& events) {
    std::vector<uint32_t> windows;
    for (const auto& event : events) {
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(*event);
        if (e.event == e.window && known_geometry_.contains(e.window) &&
            std::ranges::find(windows, e.window) == windows.end())
            windows.push_back(e.window);
    }
    if (windows.empty()) return {};
    std::vector<Asked> asked;
    for (const uint32_t xid : windows)
        asked.push_back(Asked{xid, ask_geometry(xid), false});
    return await_geometries(asked);
}

void Accessibility::handle(const xcb_generic_event_t& event, const Geometries& configured) {
    note_change(event);
    if (display_change(event)) return;
    switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (e.event != conn_.root()) return;
        // Under another manager the window mapped is its frame, and the client is inside.
        const auto client = apps::client_in(conn_, e.window, e.override_redirect);
        if (!client) return;
        if (known_geometry_.contains(*client))
            note_window(*client, notification::window_deminiaturized);
        // An input-only window shows nothing and is nobody's window.
        auto attrs = reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes(conn_.get(), *client).sequence);
        if (!attrs || (*attrs)->_class == XCB_WINDOW_CLASS_INPUT_ONLY) return;
        if (const auto pid = pid_of(*client))
            note_app(*pid, notification::window_created, Element::of_window(*client));
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (e.event != e.window || !known_geometry_.contains(e.window)) return;
        if (iconic(e.window).value_or(false))
            return note_window(e.window, notification::window_miniaturized);
        // Another manager hides a window it iconifies before it marks it so: the WM_STATE it
        // writes next tells a minimised window from a withdrawn one.
        if (window_manager_runs().value_or(false)) return;
        // Unmapped without the iconic state: the client withdrew the window.
        note_window(e.window, notification::element_destroyed);
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (e.event != e.window || !known_geometry_.contains(e.window)) return;
        note_window(e.window, notification::element_destroyed);
        known_geometry_.erase(e.window);
        for (auto& [id, o] : observers_)
            o.windows.erase(e.window);
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.event != e.window) return;
        const auto known = known_geometry_.find(e.window);
        if (known == known_geometry_.end()) return;
        // Positions from the event are relative to the parent; read the root position.
        const auto read = configured.find(e.window);
        const int32_t border = e.border_width;
        const FrameExtents& around = known->second.extents;
        Geometry fallback = known->second;
        fallback.w = e.width + 2 * border + around.left + around.right;
        fallback.h = e.height + 2 * border + around.top + around.bottom;
        fallback.border = border;
        const Geometry now = read != configured.end() && read->second ? *read->second : fallback;
        const Geometry before = std::exchange(known->second, now);
        if (now.x != before.x || now.y != before.y)
            note_window(e.window, notification::window_moved);
        if (now.w != before.w || now.h != before.h)
            note_window(e.window, notification::window_resized);
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (!known_geometry_.contains(e.window)) return;
        if (e.atom == XCB_ATOM_WM_NAME || e.atom == atom("_NET_WM_NAME"))
            note_window(e.window, notification::title_changed);
        else if (e.atom == atom("WM_STATE"))
            note_window(e.window, wm_state_note(e.window));
        else if (e.atom == atom("_NET_WM_STATE"))
            note_window(e.window, notification::window_miniaturized);
        return;
    }
    case XCB_FOCUS_IN: {
        const auto& e = reinterpret_cast<const xcb_focus_in_event_t&>(event);
        if (e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB) return;
        if (e.detail == XCB_NOTIFY_DETAIL_POINTER || e.detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
        const auto pid = pid_of(e.event);
        if (!pid) return;
        if (*pid != active_pid_) {
            active_pid_ = *pid;
            note_app(*pid, notification::application_activated, Element::application(*pid));
        }
        note_app(*pid, notification::focused_window_changed, Element::application(*pid));
        return;
    }
    default:
        return;
    }
}

// What a new WM_STATE tells: iconic is minimised; otherwise a window left unmapped was
// withdrawn, and one mapped came back.
std::string_view Accessibility::wm_state_note(uint32_t xid) {
    if (iconic(xid).value_or(false)) return notification::window_miniaturized;
    const auto attrs = reply<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes(conn_.get(), xid).sequence);
    if (attrs && (*attrs)->map_state == XCB_MAP_STATE_UNMAPPED)
        return notification::element_destroyed;
    return notification::window_deminiaturized;
}

void Accessibility::note_window(uint32_t xid, std::string_view name) {
    for (const auto& [id, o] : observers_) {
        const auto registration = o.windows.find(xid);
        if (registration == o.windows.end() || !registration->second.names.contains(name)) continue;
        o.callback(name, Element::of_window(xid), registration->second.refcon);
    }
}

void Accessibility::note_app(int32_t pid, std::string_view name, const Element& element) {
    for (const auto& [id, o] : observers_)
        if (o.pid == pid && o.app && o.app->names.contains(name))
            o.callback(name, element, o.app->refcon);
}

// Events already on the socket are queued for dispatch, and what they change is noted now.
void Accessibility::take_events() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_.get())) {
        note_change(*e);
        pending_.push_back(e);
    }
}

// A display change drops the origin; a child of the root created, destroyed, reparented,
// circulated or configured to another place in the stack drops the stacking; a watched
// window's border is kept.
void Accessibility::note_change(const xcb_generic_event_t& event) {
    if (display_change(event)) origin_.reset();
    if ((event.response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // A size written next goes round the border the window has by then.
        if (const auto known = known_geometry_.find(e.window);
            e.event == e.window && known != known_geometry_.end())
            known->second.border = e.border_width;
    }
    if (!stacking_) return;
    switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.event != conn_.root()) return;
        const auto at = std::ranges::find(*stacking_, e.window);
        const uint32_t below = at == stacking_->begin() ? XCB_NONE : *std::prev(at);
        if (at == stacking_->end() || below != e.above_sibling) stacking_.reset();
        return;
    }
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
        stacking_.reset();
        return;
    default:
        return;
    }
}

bool Accessibility::display_change(const xcb_generic_event_t& event) const {
    const uint8_t type = event.response_type & 0x7f;
    return randr_base_ && (type == randr_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                           type == randr_base_ + XCB_RANDR_NOTIFY);
}

} // namespace pallwick::platform::ax
