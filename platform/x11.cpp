/*
 * Opens connections to the X server over xcb and turns its replies into plain values: atoms,
 * property contents, selection owners and RandR support. A property read goes from an asked cookie
 * to a checked reply to a copied value, and an absent property or a failed request ends as an
 * empty optional. The main thread shares one connection, whose events the run loop drains to
 * registered handlers; other threads each get their own. That shared state has no lock, so it must
 * stay on the main thread.
 */
#include "platform/x11.hpp"

#include "platform/glib_runloop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <string_view>
#include <utility>
#include <xcb/randr.h>

namespace pallwick::platform::x11 {

namespace {

// xcb's reasons for a failed connection, as someone setting DISPLAY reads them.
std::string_view connect_error_text(int err) {
    switch (err) {
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "no such screen";
    case XCB_CONN_ERROR:
        return "no X server there accepted the connection";
    default:
        return "the connection failed";
    }
}

} // namespace

std::expected<Connection, std::string> Connection::open(std::string_view name) {
    const std::string display(name);
    int screen_index = 0;
    // A null name makes xcb read DISPLAY itself. The view was copied to a string because xcb needs
    // a terminated name.
    xcb_connection_t* raw = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_index);
    // xcb_connect never returns null; a failed connection still has to be disconnected.
    std::unique_ptr<xcb_connection_t, Disconnect> conn(raw);
    if (const int err = xcb_connection_has_error(raw)) {
        const char* set = std::getenv("DISPLAY");
        const std::string shown = display.empty() ? (set ? set : "") : display;
        if (shown.empty())
            return std::unexpected(std::string("couldn't open the X display (DISPLAY is not set)"));
        return std::unexpected(
            fmt::format("couldn't open the X display {} ({})", shown, connect_error_text(err)));
    }
    // The setup lists screens in order, so the wanted one is reached by stepping: index 1 of two
    // screens takes one step and leaves rem at 1. An index past the end runs rem down to 0.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(raw));
    for (int i = 0; i < screen_index && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0) return std::unexpected(std::string("the X display has no screen"));
    // Ownership passes on only here; the earlier returns disconnect through the guard.
    return Connection(conn.release(), it.data);
}

// Finds the index by matching root windows, since the connection keeps the root to compare with.
// Falls back to 0 if none matches.
int screen_number(const Connection& c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (it.data->root == c.root()) return i;
    return 0;
}

// Builds per-screen selection names: the prefix "_NET_WM_CM_S" on screen 0 gives "_NET_WM_CM_S0".
xcb_atom_t screen_selection(Connection& c, std::string_view prefix) {
    return c.atom(fmt::format("{}{}", prefix, screen_number(c)));
}

// None means either that nobody owns the selection or that a request failed; callers can't tell
// these apart.
xcb_window_t screen_selection_owner(Connection& c, std::string_view prefix) {
    const xcb_atom_t selection = screen_selection(c, prefix);
    if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c.get(), xcb_get_selection_owner(c.get(), selection), nullptr));
    return owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// Setting an event mask replaces this client's old one, so the current mask is read and merged
// first. With 0x400000 selected and 0x20000 asked for, 0x420000 is sent; sending 0x20000 alone
// would stop the earlier events. False means the window's attributes couldn't be read, for
// instance because it is gone.
bool select_more(Connection& c, xcb_window_t w, uint32_t mask) {
    const Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), w), nullptr));
    if (!attrs) return false;
    if ((attrs->your_event_mask & mask) == mask) return true;
    const uint32_t value = attrs->your_event_mask | mask;
    xcb_change_window_attributes(c.get(), w, XCB_CW_EVENT_MASK, &value);
    return true;
}

// Only queues the event: nothing here flushes, so it may wait in xcb's buffer until a flush or a
// later wait for a reply.
void send_message(Connection& c, xcb_window_t to, uint32_t mask, xcb_window_t window,
                  xcb_atom_t type, const std::array<uint32_t, 5>& data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::ranges::copy(data, message.data.data32);
    xcb_send_event(c.get(), 0, to, mask, reinterpret_cast<const char*>(&message));
}

// The message goes to the root window, where the window manager listens with these masks; the
// window it concerns travels inside the message.
void ask_window_manager(Connection& c, xcb_window_t window, xcb_atom_t type,
                        const std::array<uint32_t, 5>& data) {
    send_message(c, c.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, window,
                 type, data);
}

// Costs a round trip once per name, then answers from the cache. The 0 argument creates a missing
// atom. A failure isn't cached, so the next call asks again.
xcb_atom_t Connection::atom(std::string_view name) {
    const std::string key(name);
    if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        get(), xcb_intern_atom(get(), 0, static_cast<uint16_t>(key.size()), key.data()), nullptr));
    if (!reply) return XCB_ATOM_NONE;
    atoms_.emplace(key, reply->atom);
    return reply->atom;
}

std::string Connection::atom_name(xcb_atom_t atom) const {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(get(), xcb_get_atom_name(get(), atom), nullptr));
    if (!reply) return {};
    // The name in the reply isn't terminated, so its length has to be passed.
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool Connection::has_randr_monitors() {
    if (randr_monitors_) return *randr_monitors_;
    xcb_connection_t* c = get();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    bool has = false;
    if (ext && ext->present) {
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // Monitor objects came with RandR 1.5, so 1.4 fails, while 1.5 and 2.0 pass.
        has = version && (version->major_version > 1 || version->minor_version >= 5);
    }
    randr_monitors_ = has;
    return has;
}

// NaN is caught first because clamp lets it through and converting it to an integer is undefined.
// Clamping before the cast keeps 40000 at 32767 instead of wrapping.
int16_t x_position(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::round(std::clamp<double>(v, INT16_MIN, INT16_MAX)));
}

// The lower bound is 1 because X rejects windows of zero width or height: 0.4 becomes 1, and 70000
// becomes 65535.
uint16_t x_side(double v) {
    if (std::isnan(v)) return 1;
    return static_cast<uint16_t>(std::round(std::clamp<double>(v, 1, UINT16_MAX)));
}

// Sends the request without waiting, so several can be asked before the first is taken, sharing
// one round trip. The length counts 4-byte units, and a longer value is cut off there.
xcb_get_property_cookie_t ask_property(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                       xcb_atom_t type, uint32_t length) {
    return xcb_get_property(c.get(), 0, w, prop, type, 0, length);
}

Reply<xcb_get_property_reply_t> take_property(Connection& c, xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.get(), cookie, nullptr));
    // The server reports a missing property as a successful reply of type None, so both cases
    // become null. A property of another type than asked still gets through, with its real type
    // and no value bytes.
    if (!reply || reply->type == XCB_ATOM_NONE) return nullptr;
    return reply;
}

// The value length is in bytes, so 12 bytes give three numbers. A present but empty property gives
// an empty vector, unlike an absent one.
std::optional<std::vector<uint32_t>> u32_values(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    const auto count = static_cast<size_t>(xcb_get_property_value_length(reply)) / 4;
    return std::vector<uint32_t>(data, data + count);
}

// Unlike u32_values, an empty property counts as absent here, as there is no first number to read.
std::optional<uint32_t> first_u32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32 ||
        xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

// Copies by length, so zero bytes inside the value survive, as in properties that hold several
// terminated strings.
std::optional<std::string> byte_values(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply)));
}

namespace {

Reply<xcb_get_property_reply_t> get_property(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                             xcb_atom_t type) {
    // A failed atom lookup ends up here as None; asking the server for it would only earn an
    // error.
    if (prop == XCB_ATOM_NONE) return nullptr;
    return take_property(c, ask_property(c, w, prop, type));
}

} // namespace

std::optional<std::vector<uint32_t>> property_u32(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                                  xcb_atom_t type) {
    // The temporary reply lives until the end of this statement, long enough for the values to be
    // copied out.
    return u32_values(get_property(c, w, prop, type).get());
}

std::optional<uint32_t> property_first_u32(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                           xcb_atom_t type) {
    return first_u32(get_property(c, w, prop, type).get());
}

std::optional<std::string> property_bytes(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                          xcb_atom_t type) {
    return byte_values(get_property(c, w, prop, type).get());
}

// --- the main thread's connection ---

namespace {

struct MainState {
    std::unique_ptr<MainConnection> main;
    std::optional<runloop::FdWatch> watch;
    // An event already taken from xcb's queue by the watch's check; it can't be put back, so
    // dispatch_pending must deliver it.
    Reply<xcb_generic_event_t> stashed;
    std::function<void()> lost;
};

MainState& main_state() {
    static MainState state;
    return state;
}

} // namespace

// Handlers run in the order they were added. The returned token is what remove_handler needs.
uint64_t MainConnection::add_handler(EventHandler handler) {
    handlers_.emplace_back(next_token_, std::move(handler));
    return next_token_++;
}

void MainConnection::remove_handler(uint64_t token) {
    std::erase_if(handlers_, [token](const auto& h) { return h.first == token; });
}

void MainConnection::dispatch_pending() {
    auto& state = main_state();
    for (;;) {
        // The stashed event left the queue before those still in it, so it goes first to keep the
        // server's order.
        Reply<xcb_generic_event_t> event = std::move(state.stashed);
        if (!event) event.reset(xcb_poll_for_event(conn_.get()));
        if (!event) break;
        // Handlers may add or remove handlers while they run.
        const auto handlers = handlers_;
        // The copy is made per event, so an addition or removal takes effect from the next event.
        for (const auto& [token, handler] : handlers)
            handler(*event);
    }
    // A null poll means either an empty queue or a dead connection; this tells them apart.
    if (!conn_.broken()) return;
    // The server is gone: stop polling a dead socket, and let the program end.
    state.watch.reset();
    // The callback is emptied before it runs, so one registration fires at most once.
    if (auto lost = std::exchange(state.lost, nullptr)) lost();
}

void on_server_lost(std::function<void()> ended) {
    main_state().lost = std::move(ended);
}

std::expected<MainConnection*, std::string> main_connection() {
    // Checked before the shared state is read: the connection has no locking.
    if (!runloop::is_main_thread())
        return std::unexpected(std::string("the main X connection is for the main thread only"));
    auto& state = main_state();
    if (state.main) return state.main.get();
    auto conn = Connection::open();
    if (!conn) return std::unexpected(conn.error());
    // Stored only after a successful open, so a failed call can be tried again. The heap object
    // keeps its address, which the callbacks below rely on.
    state.main = std::make_unique<MainConnection>(std::move(*conn));
    MainConnection* main = state.main.get();
    state.watch = runloop::FdWatch::add(
        runloop::RunLoop::current(), main->connection().fd(),
        [main, &state] {
            // Waiting for a reply can make xcb read events off the socket into its own queue. The
            // socket then looks idle, so the queue is checked too, or those events would sit until
            // more data came.
            if (!state.stashed)
                state.stashed.reset(xcb_poll_for_queued_event(main->connection().get()));
            return state.stashed != nullptr;
        },
        [main] { main->dispatch_pending(); });
    return main;
}

std::expected<Connection*, std::string> thread_connection() {
    if (runloop::is_main_thread()) {
        auto main = main_connection();
        if (!main) return std::unexpected(main.error());
        return &(*main)->connection();
    }
    thread_local std::optional<Connection> own;
    // A broken connection is replaced on the next call, which ends the life of pointers returned
    // earlier on this thread.
    if (own && own->broken()) own.reset();
    if (!own) {
        auto conn = Connection::open();
        if (!conn) return std::unexpected(conn.error());
        own.emplace(std::move(*conn));
    }
    return &*own;
}

} // namespace pallwick::platform::x11
