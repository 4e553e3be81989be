// Owning handles for an XCB connection and its replies, plus the main thread's shared
// connection whose events are dispatched from the main run loop to registered handlers.
// Each thread that talks to X opens its own Connection.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <xcb/xcb.h>

namespace pallwick::platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
// A reply or error that XCB allocated with malloc.
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

// X protocol error codes the stand-in tells apart.
inline constexpr uint8_t bad_access = 10;

class Connection {
  public:
    // Opens the display named by `name`, or by DISPLAY when empty.
    static std::expected<Connection, std::string> open(std::string_view name = {});

    xcb_connection_t* get() const { return conn_.get(); }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int fd() const { return xcb_get_file_descriptor(conn_.get()); }
    bool broken() const { return xcb_connection_has_error(conn_.get()) != 0; }
    void flush() const { xcb_flush(conn_.get()); }

    // The atom of a name, interned once per connection; XCB_ATOM_NONE when the server fails.
    xcb_atom_t atom(std::string_view name);
    std::string atom_name(xcb_atom_t atom) const;

    // Whether the server has RandR 1.5 monitors; asked once, and the asking also tells the
    // server which version this connection speaks.
    bool has_randr_monitors();

  private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
    };
    Connection(xcb_connection_t* conn, xcb_screen_t* screen) : conn_(conn), screen_(screen) {}

    std::unique_ptr<xcb_connection_t, Disconnect> conn_;
    xcb_screen_t* screen_ = nullptr;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
    std::optional<bool> randr_monitors_;
};

// X carries positions in 16 bits and sizes in 16 unsigned bits: a value past the edge stops
// there rather than wrapping. Rounded half away from zero; NaN counts as 0.
int16_t x_position(double v);
uint16_t x_side(double v); // at least 1, as X has no empty window

// The index of the connection's screen among the server's roots, which names the selections
// of managers per screen ("_NET_WM_CM_S0").
int screen_number(const Connection& c);
// The selection `prefix` followed by the screen number.
xcb_atom_t screen_selection(Connection& c, std::string_view prefix);
// The window that owns that selection; XCB_WINDOW_NONE when nobody holds it or the server does
// not answer.
xcb_window_t screen_selection_owner(Connection& c, std::string_view prefix);

// Adds `mask` to what this connection selects on `w`; false when the window is gone.
bool select_more(Connection& c, xcb_window_t w, uint32_t mask);

// A client message of five 32-bit values about `window`, sent to `to` for the clients that
// select `mask` there (XCB_EVENT_MASK_NO_EVENT: for the client that made `to`).
void send_message(Connection& c, xcb_window_t to, uint32_t mask, xcb_window_t window,
                  xcb_atom_t type, const std::array<uint32_t, 5>& data);
// The same to the root, where EWMH has a client ask the window manager.
void ask_window_manager(Connection& c, xcb_window_t window, xcb_atom_t type,
                        const std::array<uint32_t, 5>& data);

// ICCCM's WM_STATE values.
inline constexpr uint32_t normal_state = 1;
inline constexpr uint32_t iconic_state = 3;

// Property reads; none when the property is absent, the window gone, or of another format.
std::optional<std::vector<uint32_t>> property_u32(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                                  xcb_atom_t type);
std::optional<uint32_t> property_first_u32(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                           xcb_atom_t type);
std::optional<std::string> property_bytes(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                          xcb_atom_t type);

// The same reads in two steps, so that many share one wait: ask them all, then take each.
// `length` counts 32-bit units; the default takes any property whole.
inline constexpr uint32_t whole_property = 1u << 20;
xcb_get_property_cookie_t ask_property(Connection& c, xcb_window_t w, xcb_atom_t prop,
                                       xcb_atom_t type, uint32_t length = whole_property);
// Null when the property is absent or the window gone.
Reply<xcb_get_property_reply_t> take_property(Connection& c, xcb_get_property_cookie_t cookie);
// The values of a reply, however it was waited for; none as for the reads above.
std::optional<std::vector<uint32_t>> u32_values(const xcb_get_property_reply_t* reply);
std::optional<uint32_t> first_u32(const xcb_get_property_reply_t* reply);
std::optional<std::string> byte_values(const xcb_get_property_reply_t* reply);

// The main thread's connection, opened on first use; its events are read from the main
// thread's run loop and handed to every handler in registration order.
using EventHandler = std::function<void(const xcb_generic_event_t&)>;

class MainConnection {
  public:
    explicit MainConnection(Connection conn) : conn_(std::move(conn)) {}

    Connection& connection() { return conn_; }
    // Returns a token for remove_handler.
    uint64_t add_handler(EventHandler handler);
    void remove_handler(uint64_t token);
    // Reads and dispatches every event waiting now; the run loop calls it when the socket is
    // readable, tests may call it directly.
    void dispatch_pending();

  private:
    Connection conn_;
    std::vector<std::pair<uint64_t, EventHandler>> handlers_;
    uint64_t next_token_ = 1;
};

// Main thread only. Fails with the reason when the display cannot be opened.
std::expected<MainConnection*, std::string> main_connection();
// `ended` runs once, on the main thread, when the main connection breaks: the X server is
// gone and nothing the program shows or manages is left.
void on_server_lost(std::function<void()> ended);

// The calling thread's connection: the main connection on the main thread, one of the
// thread's own elsewhere (opened on first use, closed when the thread ends). A broken
// connection is replaced at the next call.
std::expected<Connection*, std::string> thread_connection();

} // namespace pallwick::platform::x11
