/*
 * Asks the X server about the root and its windows, runs openbox or i3 for a test, and follows the
 * window manager's state stream. The waits on X go through until_event: the masks selected with
 * `watch` decide which events wake a wait, and the condition then queries the server again instead
 * of trusting what the event said. OtherWindowManager borrows the RootWatch it is given and uses
 * it again in its destructor, so the RootWatch must outlive it. States needs no X connection: it
 * reads one state per line from a child process.
 */
#include "tests/support/x11/root_watch.hpp"

#include "platform/x11_apps.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <algorithm>
#include <stdexcept>

namespace pallwick::testing {

namespace x11 = platform::x11;

RootWatch::RootWatch() : conn_(x11::Connection::open().value()) {
    // Substructure events tell of the root's children being created, mapped, moved or destroyed;
    // property events tell of changes to lists such as _NET_CLIENT_LIST.
    watch(conn_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
}

// X keeps one event mask per client and window, so this leaves what other programs selected there
// alone. A caller that wants to add a kind of event must pass the earlier bits again.
void RootWatch::watch(uint32_t window, uint32_t mask) {
    xcb_change_window_attributes(conn_.get(), window, XCB_CW_EVENT_MASK, &mask);
    conn_.flush();
}

Words RootWatch::words(uint32_t window, std::string_view property, xcb_atom_t type) {
    // A read that gives nothing becomes an empty list, so callers need only test for empty before
    // they take the first word.
    return x11::property_u32(conn_, window, atom(property), type).value_or(Words{});
}

Words RootWatch::root(std::string_view property, xcb_atom_t type) {
    return words(conn_.root(), property, type);
}

std::set<xcb_atom_t> RootWatch::root_properties() {
    xcb_connection_t* c = conn_.get();
    const x11::Reply<xcb_list_properties_reply_t> listed(
        xcb_list_properties_reply(c, xcb_list_properties(c, conn_.root()), nullptr));
    if (!listed) return {};
    // The atoms lie inside the reply's memory, so they are copied into the set while `listed`
    // still holds it.
    const xcb_atom_t* atoms = xcb_list_properties_atoms(listed.get());
    return {atoms, atoms + xcb_list_properties_atoms_length(listed.get())};
}

void RootWatch::drop_root_property(xcb_atom_t property) {
    xcb_delete_property(conn_.get(), conn_.root(), property);
    conn_.flush();
}

uint32_t RootWatch::active() {
    const Words w = root("_NET_ACTIVE_WINDOW");
    // Zero is also what comes back when the property is there but holds no window.
    return w.empty() ? 0 : w.front();
}

bool RootWatch::listed(uint32_t window) {
    const Words clients = root("_NET_CLIENT_LIST");
    return std::ranges::find(clients, window) != clients.end();
}

uint32_t RootWatch::wm_state(uint32_t window) {
    // By convention WM_STATE's type is the atom WM_STATE itself. Its first word is the state (1 is
    // normal, 3 is iconic).
    const Words state = words(window, "WM_STATE", atom("WM_STATE"));
    return state.empty() ? 0 : state.front();
}

bool RootWatch::shown(uint32_t window) {
    xcb_connection_t* c = conn_.get();
    const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // Viewable means that the window and all its ancestors are mapped, so a window mapped inside
    // an unmapped frame does not count as shown. A window that is gone gives no reply and so
    // false.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool RootWatch::exists(uint32_t window) {
    xcb_connection_t* c = conn_.get();
    // The server answers an unknown window with an error, which leaves the reply null.
    return x11::Reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply(
               c, xcb_get_window_attributes(c, window), nullptr)) != nullptr;
}

bool RootWatch::owned(std::string_view selection) {
    xcb_connection_t* c = conn_.get();
    const x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool RootWatch::redirected() {
    xcb_connection_t* c = conn_.get();
    const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, conn_.root()), nullptr));
    // all_event_masks joins the masks of all clients, so another program's redirect shows here;
    // your_event_mask would tell only of this connection's own.
    return attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

uint32_t RootWatch::window_of(pid_t pid) {
    // With several windows of one process, the first in the list's order is the answer.
    for (const auto& client : platform::apps::client_windows(conn_))
        if (client.pid == pid) return client.window;
    return 0;
}

std::pair<Spawned, uint32_t> RootWatch::start_client(const std::vector<std::string>& argv,
                                                     const std::function<bool(uint32_t)>& ready) {
    auto started = Spawned::start(argv);
    if (!started) throw std::runtime_error(started.error());
    uint32_t window = 0;
    // The window appears some time after the program starts, so it is looked up afresh on each
    // round, and `ready` is asked only about a window that was found.
    until([&] {
        window = window_of(started->pid());
        return window != 0 && (!ready || ready(window));
    });
    // Selected on the window itself because a window manager may move it into a frame; it is then
    // no longer the root's child, and the root's substructure events stop covering it.
    if (window) watch(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    // The caller now owns the process: dropping the Spawned kills the program.
    return {std::move(*started), window};
}

bool RootWatch::until(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    return until_event(conn_.get(), holds, limit);
}

namespace {

constexpr const char* openbox_rc = R"(<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
  <mouse><context name="Client"><mousebind button="Left" action="Press">
    <action name="Focus"/><action name="Raise"/>
  </mousebind></context></mouse>
</openbox_config>
)";
// The first line marks the version 4 syntax, so that i3 does not have to guess which syntax the
// file uses.
constexpr const char* i3_config = "# i3 config file (v4)\nfont pango:monospace 8\n"
                                  "focus_follows_mouse no\n";

} // namespace

// The root's properties are noted in the initialiser, before the manager runs, because the
// destructor tells what the manager added by comparing with them. Any name but "openbox" is given
// i3's file and its option.
OtherWindowManager::OtherWindowManager(RootWatch& root, const std::string& name,
                                       const std::filesystem::path& dir)
    : root_(root), before_(root.root_properties()) {
    std::vector<std::string> argv{name};
    if (name == "openbox") {
        write_file(dir / "rc.xml", openbox_rc);
        argv.insert(argv.end(), {"--config-file", (dir / "rc.xml").string()});
    } else {
        write_file(dir / "i3.config", i3_config);
        argv.insert(argv.end(), {"-c", (dir / "i3.config").string()});
    }
    // A window there before the manager: once the manager has adopted it, it has started, and
    // a window mapped from then on is managed. Openbox holds the selection and lists its
    // clients before it adopts, and a window mapped in between is never managed.
    xcb_connection_t* c = root.conn().get();
    // The probe does not set override-redirect, since a window manager leaves such windows alone
    // and would never list it.
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root.conn().root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, probe);
    // The map request has to leave this client's buffer before the manager starts, or the manager
    // could look over the existing windows without finding the probe.
    root.conn().flush();
    auto started = Spawned::start(argv);
    if (started) process_.emplace(std::move(*started));
    const bool adopted = started && root.until([&] { return root.listed(probe); });
    // Destroyed before the throw below, so that a failed start leaves no window behind.
    xcb_destroy_window(c, probe);
    root.conn().flush();
    if (!started) throw std::runtime_error(started.error());
    // Waiting for the probe to leave the list keeps it out of what a test reads there first.
    running_ = adopted && root.owned("WM_S0") && root.until([&] { return !root.listed(probe); });
}

OtherWindowManager::~OtherWindowManager() {
    // The constructor throws when the program cannot be started, so a process was always stored by
    // the time this runs.
    process_->terminate(std::chrono::seconds(5));
    // Openbox's last requests, read by the server after the selection is free, write to the
    // root again: they are all read once the root is no longer redirected.
    root_.until([&] { return !root_.owned("WM_S0") && !root_.redirected(); });
    // With A and B on the root before and A, B and C now, only C is deleted.
    for (const xcb_atom_t property : root_.root_properties())
        if (!before_.contains(property)) root_.drop_root_property(property);
}

States::States() {
    auto started = Spawned::start({built("programs/pallwick").string(), "subscribe"});
    if (!started) throw std::runtime_error(started.error());
    process_.emplace(std::move(*started));
}

// Each call begins with no state and reads the next line before `holds` is asked, so a state seen
// by an earlier call does not count.
bool States::until(const std::function<bool(const StateView&)>& holds,
                   std::chrono::milliseconds limit) {
    std::optional<StateView> last;
    // Qualified because inside this class the plain name finds the member and not the free
    // function.
    return testing::until([&] { return last && holds(*last); },
                          [&](std::chrono::milliseconds left) {
                              const auto line = process_->read_line(left);
                              // No line means that the time is up or the stream has ended; either
                              // way the wait stops.
                              if (!line) return false;
                              const auto state = state_view_from_text(*line);
                              // A line that does not parse clears the last state, so that an older
                              // one is not judged again in its place.
                              last = state ? std::optional(*state) : std::nullopt;
                              return true;
                          },
                          limit);
}

std::optional<int64_t> focused_in(const StateView& state) {
    // The indices are checked before use: with no monitors, index 0 is already out of range (0 >=
    // 0) and the answer is none.
    if (state.focused_monitor >= state.monitors.size()) return std::nullopt;
    const auto& monitor = state.monitors[state.focused_monitor];
    if (monitor.active_workspace >= monitor.workspaces.size()) return std::nullopt;
    return monitor.workspaces[monitor.active_workspace].focused;
}

// Looks through workspaces out of view as well as those in view.
bool holds_window(const StateView& state, uint32_t window) {
    for (const auto& monitor : state.monitors)
        for (const auto& workspace : monitor.workspaces)
            for (const auto& w : workspace.windows)
                if (w.id == window) return true;
    return false;
}

} // namespace pallwick::testing
