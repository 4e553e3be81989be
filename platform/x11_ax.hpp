// The accessibility stand-in over X11: application and window elements, attribute reads and
// writes (positions in global coordinates, frames with X's border), actions, observers and their
// notifications, the window number (the XID), the messaging time-out and the trust check. One
// Accessibility per thread, on its own connection.
#pragma once

#include "core/geometry.hpp"
#include "platform/glib_runloop.hpp"
#include "platform/x11.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::platform::ax {

// Accessibility error codes; 0 is success.
using Error = int32_t;
inline constexpr Error success = 0;
inline constexpr Error failure = -25200;
inline constexpr Error illegal_argument = -25201;
inline constexpr Error invalid_element = -25202;
inline constexpr Error cannot_complete = -25204;
inline constexpr Error attribute_unsupported = -25205;
inline constexpr Error action_unsupported = -25206;
inline constexpr Error no_value = -25212;

// An element is a plain value here: X names windows by XID, so nothing needs releasing.
struct Element {
    enum class Kind : uint8_t { system_wide, application, window, close_button };
    Kind kind = Kind::system_wide;
    int32_t pid = 0;     // application elements
    uint32_t window = 0; // window and close-button elements

    static Element application(int32_t pid) { return {Kind::application, pid, 0}; }
    static Element of_window(uint32_t xid) { return {Kind::window, 0, xid}; }

    friend bool operator==(const Element&, const Element&) = default;
};

struct PointValue {
    double x = 0;
    double y = 0;
};
struct SizeValue {
    double w = 0;
    double h = 0;
};
using Value = std::variant<bool, int64_t, double, std::string, PointValue, SizeValue, Element,
                           std::vector<Element>>;

// What another window manager's frame adds round a client it reparented (_NET_FRAME_EXTENTS).
struct FrameExtents {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
};

// Gets every notification of one observer: its name, the element it is about, its refcon.
using NoteCallback =
    std::function<void(std::string_view name, const Element& element, intptr_t refcon)>;
using ObserverId = uint64_t;

class Accessibility {
  public:
    // Opens the calling thread's own connection to the display (DISPLAY when empty).
    static std::expected<std::unique_ptr<Accessibility>, std::string>
    open(std::string_view name = {});
    // Only `open` can make the key, so every instance comes from it.
    class Key {
        friend class Accessibility;
        Key() = default;
    };
    Accessibility(Key, x11::Connection conn);
    ~Accessibility();
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;

    // Bounds every later reply wait; a wait that runs out fails with cannot_complete.
    void set_messaging_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // How many times this connection has waited for the server; replies asked together are
    // collected in one wait.
    uint64_t reply_waits() const { return reply_waits_; }

    std::expected<Value, Error> copy_attribute(const Element& element, std::string_view name);
    Error set_attribute(const Element& element, std::string_view name, const Value& value);
    std::expected<bool, Error> is_attribute_settable(const Element& element, std::string_view name);
    Error perform_action(const Element& element, std::string_view name);
    std::expected<uint32_t, Error> window_number(const Element& element);

    // Many windows placed in one wait. Between `begin_batch` and `end_batch` writes are only
    // buffered; `ask_frame` sends the requests for a window's frame behind what was written to
    // it, and the first read of an asked window's position or size collects every frame asked
    // so far, in one wait. `end_batch` sends what is buffered and drops the unread answers.
    void begin_batch();
    void ask_frame(const Element& element);
    void end_batch();
    // The root's children from the bottom of the stack to the top: top-level windows, unless a
    // window manager that frames them runs.
    std::vector<uint32_t> window_order();

    std::expected<ObserverId, Error> create_observer(int32_t pid, NoteCallback callback);
    Error add_notification(ObserverId observer, const Element& element, std::string_view name,
                           intptr_t refcon);
    // Delivers the observer's notifications from `loop`; every observer shares one watch on
    // the connection.
    Error add_observer_source(ObserverId observer, const runloop::RunLoop& loop);
    void remove_observer(ObserverId observer);

    // Reads the events waiting on the connection and delivers their notifications.
    void dispatch_pending();

  private:
    struct Registration {
        std::set<std::string, std::less<>> names;
        intptr_t refcon = 0;
    };
    struct Observer {
        int32_t pid = 0;
        NoteCallback callback;
        std::optional<Registration> app;
        std::map<uint32_t, Registration> windows;
    };
    // The outer frame: X's border belongs to the window, so its width and height count it, and
    // so do the decorations of a manager's frame. The gravity says how that manager takes a
    // position asked of the client.
    struct Geometry {
        int32_t x = 0, y = 0, w = 0, h = 0;
        int32_t border = 0;
        FrameExtents extents;
        uint32_t gravity = XCB_GRAVITY_NORTH_WEST;
    };
    // A frame asked for and not yet collected; stale once the window is written to again.
    struct Asked {
        uint32_t xid = 0;
        std::vector<unsigned int> sequences;
        bool stale = false;
    };

    using Raw = std::expected<x11::Reply<void>, Error>;
    using Deadline = std::chrono::steady_clock::time_point;
    using Words = std::optional<std::vector<uint32_t>>;
    using Geometries = std::map<uint32_t, std::expected<Geometry, Error>>;

    xcb_atom_t atom(std::string_view name) { return conn_.atom(name); }

    // Replies and frame batching (x11_ax_replies.cpp).
    Raw await_reply(unsigned int sequence, Deadline deadline);
    std::vector<Raw> wait_replies(const std::vector<unsigned int>& sequences);
    template <class T> std::expected<x11::Reply<T>, Error> reply(unsigned int sequence);
    std::optional<unsigned int> ask_origin();
    std::expected<Point, Error> origin_answer(std::optional<unsigned int> sequence);
    std::expected<Point, Error> origin();
    std::expected<Geometry, Error> geometry(uint32_t xid);
    std::vector<unsigned int> ask_geometry(uint32_t xid);
    Geometries await_geometries(std::span<const Asked> asked);
    std::expected<Geometry, Error> geometry_answer(std::span<const Raw> replies,
                                                   const std::expected<Point, Error>& at);
    std::expected<Geometry, Error> geometry_once(uint32_t xid);
    void collect_asked();
    void forget_reads();
    Geometry shape_of(uint32_t xid);
    static Point requested_shift(const Geometry& shape);
    Error configure(uint32_t xid, uint16_t mask, std::vector<uint32_t> values);
    void send_written();

    // Events and observers (x11_ax_events.cpp).
    bool display_change(const xcb_generic_event_t& event) const;
    void take_events();
    void note_change(const xcb_generic_event_t& event);
    void watch_window_events(uint32_t xid);
    Geometries configured_geometries(const std::vector<x11::Reply<xcb_generic_event_t>>& events);
    void handle(const xcb_generic_event_t& event, const Geometries& configured);
    void note_window(uint32_t xid, std::string_view name);
    std::string_view wm_state_note(uint32_t xid);
    void note_app(int32_t pid, std::string_view name, const Element& element);

    // Attributes and actions (x11_ax_attributes.cpp).
    std::expected<x11::Reply<xcb_get_property_reply_t>, Error>
    property(uint32_t xid, xcb_atom_t prop, xcb_atom_t type);
    std::expected<Words, Error> words(uint32_t xid, xcb_atom_t prop, xcb_atom_t type);
    std::expected<std::optional<std::string>, Error> text(uint32_t xid, xcb_atom_t prop);
    std::expected<std::optional<std::string>, Error> title(uint32_t xid);
    uint32_t first_word(uint32_t xid, xcb_atom_t prop, xcb_atom_t type);
    Error check_window(uint32_t xid);
    std::expected<bool, Error> iconic(uint32_t xid);
    std::expected<bool, Error> unplaced(uint32_t xid);
    std::expected<Value, Error> window_attribute(uint32_t xid, std::string_view name);
    std::expected<Value, Error> app_attribute(int32_t pid, std::string_view name);
    std::optional<int32_t> pid_of(uint32_t xid);
    uint32_t focused_window();
    std::expected<bool, Error> window_manager_runs();
    Error set_minimized(uint32_t xid, bool minimized);
    Error activate(uint32_t xid);
    Error close(uint32_t xid);

    x11::Connection conn_;
    std::chrono::milliseconds timeout_{500};
    std::map<ObserverId, Observer> observers_;
    std::map<uint32_t, Geometry> known_geometry_;
    // The last frame read, kept for the one read of the same window that follows it.
    std::optional<std::pair<uint32_t, Geometry>> last_read_;
    bool batching_ = false;
    // A batch's writes to one window, held to go out as one ConfigureWindow: the server then
    // reclips the windows it overlaps once, not for the size, the position and the size again.
    struct Written {
        uint32_t xid = 0;
        uint16_t mask = 0;
        std::array<uint32_t, 7> values{}; // by ConfigureWindow's value bits, lowest first
    };
    std::optional<Written> written_;
    std::vector<Asked> asked_;
    Geometries answered_;         // collected for a batch, each for one read of its window
    std::optional<Point> origin_; // dropped when RandR reports a change
    uint64_t origin_moves_ = 0;   // displays::origin_moves() when it was last checked
    // The root's children, bottom first, as last read; dropped when an event moves one.
    std::optional<std::vector<uint32_t>> stacking_;
    uint8_t randr_base_ = 0; // RandR's first event code, 0 when not watched
    uint64_t reply_waits_ = 0;
    std::deque<xcb_generic_event_t*> pending_; // read while waiting for replies
    std::optional<runloop::FdWatch> watch_;
    ObserverId next_observer_ = 1;
    int32_t active_pid_ = 0;
};

// The reply to one request, in a wait of its own.
template <class T> std::expected<x11::Reply<T>, Error> Accessibility::reply(unsigned int sequence) {
    auto raw = std::move(wait_replies({sequence}).front());
    if (!raw) return std::unexpected(raw.error());
    return x11::Reply<T>(static_cast<T*>(raw->release()));
}

// Trusted when the X display can be opened; tests may force the answer. The calling thread's
// connection is asked (on the main thread the main connection), opened once.
bool is_trusted();
void set_trusted_for_tests(std::optional<bool> trusted);
// Why other windows are out of reach and what would bring them in, for the user; none when
// trusted. X asks for no permission: the display must open. The text names the display.
std::optional<std::string> untrusted_reason();

} // namespace pallwick::platform::ax
