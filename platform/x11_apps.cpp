/*
 * Builds the list of applications from the X server's window tree, and watches that tree for
 * changes. A snapshot walks the root's children, resolves them to client windows with an owner id,
 * groups these by owner and looks real processes up under /proc. The frontmost application is
 * found apart from that, by climbing from the active or focused window to its top level and then
 * down to the client. The observer keeps its own record of windows, filled from one such walk
 * before its handler is added and then updated by root-window events.
 */
#include "platform/x11_apps.hpp"

#include "core/unicode.hpp"
#include "platform/x11_text.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <xcb/res.h>
#include <xcb/xcb_icccm.h>

namespace pallwick::platform::apps {

namespace {

template <class T> using Reply = x11::Reply<T>;

// The server lists children bottom first, and that order carries through to the callers. The ids
// are copied out because the reply that holds them is freed on return; a failed query gives an
// empty list.
std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return {};
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

// Not checked for range: names_a_client needs only its presence, the others pass it to valid_pid.
// The wide type keeps 0xffffffff as 4294967295 instead of -1.
std::optional<int64_t> pid_of(x11::Connection& conn, xcb_window_t w) {
    return x11::property_first_u32(conn, w, conn.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
}

// The upper bound keeps process ids apart from the pid-less ones and makes the callers' casts to
// int32_t lossless.
bool valid_pid(int64_t pid) {
    return pid > 0 && pid < first_pidless_id;
}

// The local process id the server knows for the client that created `w`; none for a remote
// client, a server without X-Resource, or a window gone.
std::optional<int32_t> server_pid_of(x11::Connection& conn, xcb_window_t w) {
    xcb_connection_t* c = conn.get();
    // Has to come before the request: XCB shuts the whole connection down when a request is made
    // for an extension the server lacks.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    if (!ext || !ext->present) return std::nullopt;
    const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> ids(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (!ids) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        // The value may be read only after its length is known to be at least one word.
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
            xcb_res_client_id_value_value_length(it.data) < 1)
            continue;
        const uint32_t pid = *xcb_res_client_id_value_value(it.data);
        if (valid_pid(pid)) return static_cast<int32_t>(pid);
    }
    return std::nullopt;
}

// Geometry can be asked of any window, so a null reply means the window is gone or the connection
// failed.
bool exists(x11::Connection& conn, xcb_window_t w) {
    xcb_connection_t* c = conn.get();
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    return geometry != nullptr;
}

bool names_a_client(x11::Connection& conn, xcb_window_t w) {
    const xcb_atom_t wm_state = conn.atom("WM_STATE");
    return pid_of(conn, w) || x11::property_u32(conn, w, wm_state, wm_state);
}

// The child of a window manager's frame that carries WM_STATE or a process id.
std::optional<xcb_window_t> framed_client(x11::Connection& conn, xcb_window_t frame) {
    // Looks at direct children only and takes the lowest in stacking order that is marked; a
    // client nested deeper is not found.
    for (xcb_window_t child : children_of(conn.get(), frame))
        if (names_a_client(conn, child)) return child;
    return std::nullopt;
}

// The client inside a top-level window: the window itself, or for a window manager's frame
// the child that carries WM_STATE or a process id.
xcb_window_t client_of(x11::Connection& conn, xcb_window_t top) {
    if (names_a_client(conn, top)) return top;
    // Without a marked child the window stands for itself, so this always yields a window, unlike
    // framed_client.
    return framed_client(conn, top).value_or(top);
}

// The class part of WM_CLASS's "instance\0class\0".
std::string class_in(const std::optional<std::string>& raw) {
    if (!raw) return {};
    // For "xterm\0XTerm\0" split is 5 and the class starts at 6. Without a NUL there is no class
    // part.
    const size_t split = raw->find('\0');
    if (split == std::string::npos) return {};
    // ICCCM writes it as STRING, which is Latin-1.
    return x11::decode_text(x11::TextEncoding::latin1, raw->substr(split + 1)).value_or("");
}

std::string class_of(x11::Connection& conn, xcb_window_t w) {
    return class_in(x11::property_bytes(conn, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING));
}

xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
    // Climbs one parent per round trip: from a text field inside client C inside frame F it goes
    // to C, then to F, whose parent is the root, and returns F. The root itself or a window that
    // vanishes on the way gives XCB_NONE, and the depth limit bounds the number of waits.
    for (int depth = 0; depth < 64 && w != XCB_NONE && w != root; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == root) return w;
        w = tree->parent;
    }
    return XCB_NONE;
}

} // namespace

// An override-redirect window is a client only through such a child, as the frames of some
// window managers are: of its own it is a menu, a tooltip or a panel, whatever it carries.
std::optional<xcb_window_t> client_in(x11::Connection& conn, xcb_window_t top,
                                      bool override_redirect) {
    if (override_redirect) return framed_client(conn, top);
    return client_of(conn, top);
}

int32_t pidless_id(uint32_t window, uint32_t resource_id_mask) {
    // Clearing the mask bits leaves what all windows of one X client share. With mask 0x001fffff,
    // window 0x02400007 has base 0x02400000 and gets id 0x42400000. The second mask keeps the
    // result a positive int32_t.
    const uint32_t base = window & ~resource_id_mask;
    return static_cast<int32_t>(first_pidless_id | (base & (first_pidless_id - 1)));
}

int32_t owner_of(x11::Connection& conn, xcb_window_t window) {
    // A property that is absent, 0 or out of range falls through to what the server knows itself.
    if (const auto pid = pid_of(conn, window); pid && valid_pid(*pid))
        return static_cast<int32_t>(*pid);
    if (const auto pid = server_pid_of(conn, window)) return *pid;
    // pidless_id works from the number alone and would give an id even to a window that is gone.
    if (!exists(conn, window)) return 0;
    return pidless_id(window, xcb_get_setup(conn.get())->resource_id_mask);
}

namespace {

// A top-level window's own answers, all asked before any is read: one wait for the list
// instead of several for each window.
struct Asked {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_property_cookie_t pid, state, cls;
};

} // namespace

std::vector<ClientWindow> client_windows(x11::Connection& conn) {
    xcb_connection_t* c = conn.get();
    const auto tops = children_of(c, conn.root());
    const xcb_atom_t wm_state = conn.atom("WM_STATE");
    const xcb_atom_t net_pid = conn.atom("_NET_WM_PID");
    std::vector<Asked> asked;
    asked.reserve(tops.size());
    for (xcb_window_t w : tops)
        asked.push_back({xcb_get_window_attributes(c, w),
                         x11::ask_property(conn, w, net_pid, XCB_ATOM_CARDINAL),
                         x11::ask_property(conn, w, wm_state, wm_state),
                         x11::ask_property(conn, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)});

    std::vector<ClientWindow> out;
    for (size_t i = 0; i < tops.size(); ++i) {
        // All four replies are taken before any `continue`, since XCB keeps a reply that nobody
        // claims.
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, asked[i].attrs, nullptr));
        const auto pid = x11::first_u32(x11::take_property(conn, asked[i].pid).get());
        const auto state_reply = x11::take_property(conn, asked[i].state);
        const auto cls = x11::byte_values(x11::take_property(conn, asked[i].cls).get());
        // An input-only window shows nothing on screen, so it is no application window; null
        // attributes mean the window went meanwhile.
        if (!attrs || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        // A window manager's frame: its client is a child, read the slow way.
        const bool own_client =
            !attrs->override_redirect && (pid || x11::u32_values(state_reply.get()));
        const auto found =
            own_client ? tops[i] : client_in(conn, tops[i], attrs->override_redirect);
        if (!found) continue;
        const xcb_window_t client = *found;
        const auto state = own_client ? x11::first_u32(state_reply.get())
                                      : x11::property_first_u32(conn, client, wm_state, wm_state);
        // An absent WM_STATE compares unequal, so it does not count as iconic.
        const bool iconic = state == x11::iconic_state;
        // Iconic windows are unmapped yet still belong to a running application; other unmapped
        // ones are left out. The map state is the top-level window's, the iconic state the
        // client's.
        if (attrs->map_state != XCB_MAP_STATE_VIEWABLE && !iconic) continue;
        // The pid read above belongs to the top-level window, so it may not be used when the
        // client is one of its children.
        const auto known_pid = own_client ? pid : std::nullopt;
        const int32_t owner = known_pid && valid_pid(*known_pid) ? static_cast<int32_t>(*known_pid)
                                                                 : owner_of(conn, client);
        out.push_back(
            ClientWindow{client, owner, own_client ? class_in(cls) : class_of(conn, client)});
    }
    return out;
}

int32_t frontmost_pid(x11::Connection& conn) {
    xcb_connection_t* c = conn.get();
    xcb_window_t focus =
        x11::property_first_u32(conn, conn.root(), conn.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW)
            .value_or(XCB_NONE);
    // Reached when the property is absent or holds 0, as it may without a window manager.
    if (focus == XCB_NONE) {
        Reply<xcb_get_input_focus_reply_t> input(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (input) focus = input->focus;
    }
    // None and PointerRoot are special focus values, not windows, and the root belongs to no
    // application.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == conn.root())
        return 0;
    // The focus may lie deep inside an application, while client_of expects a top-level window.
    const xcb_window_t top = top_level_of(c, conn.root(), focus);
    if (top == XCB_NONE) return 0;
    return owner_of(conn, client_of(conn, top));
}

std::vector<RunningApplication> applications_from(const std::vector<ClientWindow>& windows,
                                                  const std::filesystem::path& proc) {
    // The map sorts by id, and try_emplace keeps the first window of each, the lowest in stacking
    // order when the list comes from client_windows. The pointers refer into `windows`, which
    // outlives them.
    std::map<int64_t, const ClientWindow*> first_window;
    for (const auto& w : windows)
        if (w.pid > 0 && w.pid <= INT32_MAX) first_window.try_emplace(w.pid, &w);

    std::vector<RunningApplication> out;
    for (const auto& [pid, window] : first_window) {
        RunningApplication app;
        app.pid = static_cast<int32_t>(pid);
        app.localized_name = window->wm_class;
        app.bundle_id = window->wm_class;
        // Leaves `terminated` false and the executable path empty.
        if (is_pidless(app.pid)) {
            out.push_back(std::move(app));
            continue;
        }
        const auto dir = proc / std::to_string(pid);
        std::error_code ec;
        app.terminated = !std::filesystem::exists(dir, ec);
        // This call sets `ec` anew, so the test below concerns the link alone. An unreadable link
        // leaves the path empty but keeps the application.
        const auto exe = std::filesystem::read_symlink(dir / "exe", ec);
        // A path that is not UTF-8 would make every reply naming it fail.
        if (!ec) app.executable_path = unicode::replace_invalid(exe.string());
        out.push_back(std::move(app));
    }
    return out;
}

Workspace read() {
    auto conn = x11::thread_connection();
    if (!conn) return {};
    return Workspace{applications_from(client_windows(**conn)), frontmost_pid(**conn)};
}

// --- change notifications ---

namespace {

// What the observer last saw: the client windows of each process and the frontmost process.
struct Seen {
    // Each count equals the number of entries here with that pid and never stays at 0. For two
    // windows of pid 900, the adds return true then false, the removes false then true.
    std::map<xcb_window_t, int64_t> pid_of_window;
    std::map<int64_t, size_t> windows_of_pid;
    int32_t frontmost = 0;

    // True when the process had no window before.
    bool add(xcb_window_t window, int64_t pid) {
        // A window already recorded is not counted twice, and owner 0, a window that went
        // meanwhile, is not recorded.
        if (pid <= 0 || !pid_of_window.try_emplace(window, pid).second) return false;
        return ++windows_of_pid[pid] == 1;
    }
    // True when it was the process's last window.
    bool remove(xcb_window_t window) {
        const auto found = pid_of_window.find(window);
        if (found == pid_of_window.end()) return false;
        // Looked up before the erase, which invalidates `found`.
        const auto count = windows_of_pid.find(found->second);
        pid_of_window.erase(found);
        if (count == windows_of_pid.end() || --count->second > 0) return false;
        windows_of_pid.erase(count);
        return true;
    }
};

bool is_iconic(x11::Connection& conn, xcb_window_t window) {
    const xcb_atom_t wm_state = conn.atom("WM_STATE");
    return x11::property_first_u32(conn, window, wm_state, wm_state) == x11::iconic_state;
}

} // namespace

std::optional<uint64_t> observe_changes(std::function<void()> on_change) {
    auto main = x11::main_connection();
    if (!main) return std::nullopt;
    x11::Connection& conn = (*main)->connection();
    // Selected before the first listing, so that a window mapped while the list is being read
    // still arrives as an event.
    x11::select_more(conn, conn.root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    conn.flush();

    // Shared because std::function may copy the handler, and every copy must update the same
    // record.
    auto seen = std::make_shared<Seen>();
    for (const ClientWindow& window : client_windows(conn))
        seen->add(window.window, window.pid);
    seen->frontmost = frontmost_pid(conn);

    const xcb_atom_t active = conn.atom("_NET_ACTIVE_WINDOW");
    return (*main)->add_handler(
        [&conn, active, seen, on_change = std::move(on_change)](const xcb_generic_event_t& e) {
            bool changed = false;
            // The top bit marks events sent by a client through SendEvent; without it 0x92 reads
            // as 0x12, UnmapNotify, like the server's own.
            switch (e.response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(e);
                // `event` is the window the event was selected on; the same change can also be
                // reported through a selection on the window itself.
                if (map.event != conn.root()) break;
                const auto client = client_in(conn, map.window, map.override_redirect);
                if (client) changed = seen->add(map.window, owner_of(conn, *client));
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto& unmap = reinterpret_cast<const xcb_unmap_notify_event_t&>(e);
                // Iconifying unmaps a window without ending its application's claim to it, so it
                // stays in the record.
                if (unmap.event != conn.root() || is_iconic(conn, client_of(conn, unmap.window)))
                    break;
                changed = seen->remove(unmap.window);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto& destroy = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
                // The window can no longer be queried, so only the record is used. After an unmap
                // that already removed it this changes nothing; an iconic window leaves here.
                if (destroy.event == conn.root()) changed = seen->remove(destroy.window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                if (property.window != conn.root() || property.atom != active) break;
                const int32_t frontmost = frontmost_pid(conn);
                // Stores the new value and compares the old one, so switching between windows of
                // one process reports nothing.
                changed = std::exchange(seen->frontmost, frontmost) != frontmost;
                break;
            }
            default:
                break;
            }
            // Called after the record is up to date, at most once per event.
            if (changed) on_change();
        });
}

void stop_observing(uint64_t token) {
    if (auto main = x11::main_connection()) (*main)->remove_handler(token);
}

} // namespace pallwick::platform::apps
