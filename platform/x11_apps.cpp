#include "platform/x11_apps.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <xcb/xcb_icccm.h>

namespace pallwick::platform::apps {

namespace {

template <class T> using Reply = x11::Reply<T>;

constexpr uint32_t iconic_state = 3; // WM_STATE IconicState

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return {};
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

std::optional<int64_t> pid_of(x11::Connection& conn, xcb_window_t w) {
    const auto pid = x11::property_u32(conn, w, conn.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || pid->empty()) return std::nullopt;
    return (*pid)[0];
}

// The client inside a top-level window: the window itself, or for a window manager's frame
// the child that carries WM_STATE or a process id.
xcb_window_t client_of(x11::Connection& conn, xcb_window_t top) {
    const xcb_atom_t wm_state = conn.atom("WM_STATE");
    if (pid_of(conn, top) || x11::property_u32(conn, top, wm_state, wm_state)) return top;
    for (xcb_window_t child : children_of(conn.get(), top))
        if (pid_of(conn, child) || x11::property_u32(conn, child, wm_state, wm_state)) return child;
    return top;
}

std::string class_of(x11::Connection& conn, xcb_window_t w) {
    const auto raw = x11::property_bytes(conn, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!raw) return {};
    // "instance\0class\0"
    const size_t split = raw->find('\0');
    if (split == std::string::npos) return {};
    std::string cls = raw->substr(split + 1);
    if (const size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return cls;
}

xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
    for (int depth = 0; depth < 64 && w != XCB_NONE && w != root; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == root) return w;
        w = tree->parent;
    }
    return XCB_NONE;
}

} // namespace

std::vector<ClientWindow> client_windows(x11::Connection& conn) {
    xcb_connection_t* c = conn.get();
    const auto tops = children_of(c, conn.root());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (xcb_window_t w : tops)
        cookies.push_back(xcb_get_window_attributes(c, w));

    const xcb_atom_t wm_state = conn.atom("WM_STATE");
    std::vector<ClientWindow> out;
    for (size_t i = 0; i < tops.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        if (!attrs || attrs->override_redirect || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        const xcb_window_t client = client_of(conn, tops[i]);
        const auto state = x11::property_u32(conn, client, wm_state, wm_state);
        const bool iconic = state && !state->empty() && (*state)[0] == iconic_state;
        if (attrs->map_state != XCB_MAP_STATE_VIEWABLE && !iconic) continue;
        out.push_back(
            ClientWindow{client, pid_of(conn, client).value_or(0), class_of(conn, client)});
    }
    return out;
}

int32_t frontmost_pid(x11::Connection& conn) {
    xcb_connection_t* c = conn.get();
    xcb_window_t focus = XCB_NONE;
    if (const auto active =
            x11::property_u32(conn, conn.root(), conn.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        active && !active->empty())
        focus = (*active)[0];
    if (focus == XCB_NONE) {
        Reply<xcb_get_input_focus_reply_t> input(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (input) focus = input->focus;
    }
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == conn.root())
        return 0;
    const xcb_window_t top = top_level_of(c, conn.root(), focus);
    if (top == XCB_NONE) return 0;
    const auto pid =
        pid_of(conn, focus).or_else([&] { return pid_of(conn, client_of(conn, top)); });
    return pid && *pid > 0 && *pid <= INT32_MAX ? static_cast<int32_t>(*pid) : 0;
}

std::vector<RunningApplication> applications_from(const std::vector<ClientWindow>& windows,
                                                  const std::filesystem::path& proc) {
    std::map<int64_t, const ClientWindow*> first_window;
    for (const auto& w : windows)
        if (w.pid > 0 && w.pid <= INT32_MAX) first_window.try_emplace(w.pid, &w);

    std::vector<RunningApplication> out;
    for (const auto& [pid, window] : first_window) {
        RunningApplication app;
        app.pid = static_cast<int32_t>(pid);
        app.localized_name = window->wm_class;
        app.bundle_id = window->wm_class;
        const auto dir = proc / std::to_string(pid);
        std::error_code ec;
        app.terminated = !std::filesystem::exists(dir, ec);
        const auto exe = std::filesystem::read_symlink(dir / "exe", ec);
        if (!ec) app.executable_path = exe.string();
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
    std::map<xcb_window_t, int64_t> pid_of_window;
    std::map<int64_t, size_t> windows_of_pid;
    int32_t frontmost = 0;

    // True when the process had no window before.
    bool add(xcb_window_t window, int64_t pid) {
        if (pid <= 0 || !pid_of_window.try_emplace(window, pid).second) return false;
        return ++windows_of_pid[pid] == 1;
    }
    // True when it was the process's last window.
    bool remove(xcb_window_t window) {
        const auto found = pid_of_window.find(window);
        if (found == pid_of_window.end()) return false;
        const auto count = windows_of_pid.find(found->second);
        pid_of_window.erase(found);
        if (count == windows_of_pid.end() || --count->second > 0) return false;
        windows_of_pid.erase(count);
        return true;
    }
};

bool is_iconic(x11::Connection& conn, xcb_window_t window) {
    const xcb_atom_t wm_state = conn.atom("WM_STATE");
    const auto state = x11::property_u32(conn, window, wm_state, wm_state);
    return state && !state->empty() && (*state)[0] == iconic_state;
}

} // namespace

std::optional<uint64_t> observe_changes(std::function<void()> on_change) {
    auto main = x11::main_connection();
    if (!main) return std::nullopt;
    x11::Connection& conn = (*main)->connection();
    xcb_connection_t* c = conn.get();
    // Adds to whatever this connection already selects on the root.
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, conn.root()), nullptr));
    const uint32_t mask = (attrs ? attrs->your_event_mask : 0) |
                          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, conn.root(), XCB_CW_EVENT_MASK, &mask);
    conn.flush();

    auto seen = std::make_shared<Seen>();
    for (const ClientWindow& window : client_windows(conn))
        seen->add(window.window, window.pid);
    seen->frontmost = frontmost_pid(conn);

    const xcb_atom_t active = conn.atom("_NET_ACTIVE_WINDOW");
    return (*main)->add_handler(
        [&conn, active, seen, on_change = std::move(on_change)](const xcb_generic_event_t& e) {
            bool changed = false;
            switch (e.response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(e);
                if (map.event != conn.root() || map.override_redirect) break;
                const xcb_window_t client = client_of(conn, map.window);
                changed = seen->add(map.window, pid_of(conn, client).value_or(0));
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto& unmap = reinterpret_cast<const xcb_unmap_notify_event_t&>(e);
                if (unmap.event != conn.root() || is_iconic(conn, client_of(conn, unmap.window)))
                    break;
                changed = seen->remove(unmap.window);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto& destroy = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
                if (destroy.event == conn.root()) changed = seen->remove(destroy.window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                if (property.window != conn.root() || property.atom != active) break;
                const int32_t frontmost = frontmost_pid(conn);
                changed = std::exchange(seen->frontmost, frontmost) != frontmost;
                break;
            }
            default:
                break;
            }
            if (changed) on_change();
        });
}

void stop_observing(uint64_t token) {
    if (auto main = x11::main_connection()) (*main)->remove_handler(token);
}

} // namespace pallwick::platform::apps
