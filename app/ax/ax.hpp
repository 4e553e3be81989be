// The "accessibility" thread: the only place that reads or changes other applications'
// windows. Owners send `Request`s through an `Ax` handle and read `Event`s from their own
// channel; the thread works against a `Backend` (the X11 stand-in, or a fake in tests).
#pragma once

#include "app/client/channel.hpp"
#include "app/services/apps.hpp"
#include "core/geometry.hpp"
#include "core/rules.hpp"
#include "platform/x11_ax.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace pallwick::mac::ax {

using platform::ax::Element;
using platform::ax::Error;
using platform::ax::NoteCallback;
using platform::ax::ObserverId;
using platform::ax::Value;
using platform::runloop::RunLoop;
using platform::runloop::Source;

// The window number of a window's element: an unsigned 32-bit value, never 0, widened.
using WindowId = intptr_t;
using Pid = int32_t;
using Clock = std::chrono::steady_clock;

inline constexpr auto messaging_timeout = std::chrono::milliseconds(500);
inline constexpr auto busy_span = std::chrono::seconds(3);
inline constexpr auto handshake_wait = std::chrono::seconds(5);
// Refcon bit that marks an application's notifications.
inline constexpr intptr_t app_refcon_bit = intptr_t{1} << 40;

struct Request {
    struct Refresh {
        bool rescan = false;
    };
    struct SetFrame {
        WindowId id = 0;
        Rect frame;
    };
    struct Move {
        WindowId id = 0;
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Focus {
        WindowId id = 0;
    };
    struct Show {
        WindowId id = 0;
    };
    struct Close {
        WindowId id = 0;
    };
    struct Minimize {
        WindowId id = 0;
    };
    struct Describe {
        WindowId id = 0;
    };
    struct Verify {
        WindowId id = 0;
        Rect expected;
    };
    struct Sync {
        uint64_t token = 0;
    };
    struct Stop {};
    std::variant<Refresh, SetFrame, Move, Focus, Show, Close, Minimize, Describe, Verify, Sync,
                 Stop>
        value;
};

struct Event {
    struct Described {
        WindowFacts facts;
        WindowId id = 0;
        Rect frame;
        Pid pid = 0;
    };
    struct Gone {
        WindowId id = 0;
    };
    struct Frame {
        WindowId id = 0;
        Rect frame;
    };
    struct Placed {
        WindowId id = 0;
        Rect actual;
        std::optional<Rect> requested;
    };
    struct Verified {
        WindowId id = 0;
        Rect expected;
        Rect actual;
    };
    struct Focused {
        Pid pid = 0;
        std::optional<WindowId> window;
    };
    struct Busy {
        std::string name;
        Pid pid = 0;
    };
    struct Apps {
        std::vector<apps::RunningApp> apps;
    };
    struct Synced {
        uint64_t token = 0;
    };
    std::variant<Described, Gone, Frame, Placed, Verified, Focused, Busy, Apps, Synced> value;
};

// The accessibility calls the thread makes, plus the running applications and the clock.
class Backend {
  public:
    virtual ~Backend() = default;

    virtual void set_messaging_timeout(std::chrono::milliseconds timeout) = 0;
    virtual apps::Running running() = 0;
    virtual Clock::time_point now() = 0;

    // None when the application's element cannot be made.
    virtual std::optional<Element> application(Pid pid) = 0;
    virtual std::expected<Value, Error> copy_attribute(const Element& element,
                                                       std::string_view name) = 0;
    virtual Error set_attribute(const Element& element, std::string_view name,
                                const Value& value) = 0;
    virtual std::expected<bool, Error> is_attribute_settable(const Element& element,
                                                             std::string_view name) = 0;
    virtual Error perform_action(const Element& element, std::string_view name) = 0;
    virtual std::expected<uint32_t, Error> window_number(const Element& element) = 0;

    // Many windows in one wait for the system: between `begin_batch` and `end_batch` writes
    // may be held back, and `ask_frame` may send a window's frame requests ahead of the reads of
    // its position and size. A backend that answers at once needs neither.
    virtual void begin_batch() {}
    virtual void ask_frame(const Element& /*element*/) {}
    virtual void end_batch() {}
    // Window numbers from the backmost to the frontmost, as the window server stacks them;
    // empty when it cannot tell.
    virtual std::vector<uint32_t> window_order() { return {}; }

    virtual std::expected<ObserverId, Error> create_observer(Pid pid, NoteCallback callback) = 0;
    virtual Error add_notification(ObserverId observer, const Element& element,
                                   std::string_view name, intptr_t refcon) = 0;
    virtual void add_observer_source(ObserverId observer, const RunLoop& loop) = 0;
    // Takes the observer's source off the run loop and releases it.
    virtual void remove_observer(ObserverId observer) = 0;
};

// The X11 stand-in, on a connection of the calling thread's own.
std::expected<std::unique_ptr<Backend>, std::string> x11_backend();
// The same over a stand-in already open (tests keep a reference to read its counters).
std::unique_ptr<Backend> x11_backend_on(std::unique_ptr<platform::ax::Accessibility> ax);

// A rounded, saturated coordinate: half away from zero, NaN as 0.
int32_t to_coordinate(double value);

// One watched application.
struct App {
    std::string name;
    std::string bundle;
    std::string path;
    Pid pid = 0;
    bool hidden = false;
    std::optional<Clock::time_point> busy_until;
    Element element;
    ObserverId observer = 0;
};

// One watched window.
struct Window {
    Element element;
    Pid pid = 0;
};

// One notification waiting to be worked off.
struct Note {
    std::string name;
    intptr_t refcon = 0;
    Element element;
};

// The thread's state and its passes. The thread runs it from its run loop; tests drive the
// passes directly.
class Thread {
  public:
    using Wake = std::function<void()>;

    Thread(Backend& backend, Sender<Event> events, Wake wake, RunLoop loop = RunLoop::current());
    // Releases every observer; sends nothing.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Steps of one pass after the run-loop wait: notes, then the queued requests. False when
    // the thread is to end.
    bool pass(Receiver<Request>& requests);

    // The observer callback's target.
    void add_note(std::string_view name, const Element& element, intptr_t refcon);

    // Window facts and operations.
    std::expected<Value, Error> copy_attribute(const Element& element, std::string_view name);
    std::expected<Rect, Error> read_frame(const Element& element);
    void on_ax_error(WindowId id, Error code);
    void report_busy(Pid pid);
    void describe_window(WindowId id);
    std::optional<WindowId> watch_window(Pid pid, const Element& element);
    Error scan_windows(Pid pid);
    void redescribe_app(Pid pid);
    void report_focus(Pid pid);
    void unwatch_app(Pid pid);
    void refresh(bool rescan);

  private:
    void send(Event event);
    void forget_window(WindowId id);
    bool busy(Pid pid);
    bool window_busy(WindowId id);
    const Window* window(WindowId id) const;
    void work_off_notes();
    void carry_out(const Request& request);
    void watch_app(const apps::RunningApp& app);
    void count_failure(const apps::RunningApp& app, Error code);
    void refresh_frontmost(Pid frontmost);
    void rescan_frames(Pid pid);

    // One SetFrame or Move.
    struct Placement {
        WindowId id = 0;
        int32_t x = 0;
        int32_t y = 0;
        std::optional<Rect> requested; // SetFrame's frame; none for Move
    };
    void place(std::span<const Request* const> run);
    void order_for_server(std::vector<Placement>& placements);
    void ask_frames(const std::vector<Placement>& written);
    Error write(const Element& element, const Placement& p);
    void read_back(const std::vector<Placement>& written);
    void focus(WindowId id);
    void show(WindowId id);
    void close(WindowId id);
    void minimize(WindowId id);
    void verify(const Request::Verify& r);

    Backend& backend_;
    Sender<Event> events_;
    Wake wake_;
    RunLoop loop_;

    std::optional<std::pair<Pid, std::optional<WindowId>>> last_focus_;
    std::vector<apps::RunningApp> last_apps_;
    std::map<Pid, App> apps_;
    std::map<WindowId, Window> windows_;
    std::map<Pid, uint32_t> failures_;
    std::map<WindowId, Rect> frames_;
    uint64_t rescans_ = 0;
    Pid frontmost_ = 0;
    bool sent_ = false;
    std::vector<Note> notes_;
};

using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, std::string>()>;
// The thread's run loop and request source, or why it could not start.
using Handshake = std::expected<std::pair<RunLoop, Source>, std::string>;

// The thread's body: installs the request source, answers the handshake, then runs passes
// until `Stop` or until every request sender is gone.
void run(Receiver<Request> requests, Sender<Event> events, Thread::Wake wake,
         Sender<Handshake> handshake, const BackendFactory& make_backend);

// The owner's handle on the thread.
class Ax {
  public:
    using Wake = Thread::Wake;

    static std::expected<Ax, std::string> spawn(Sender<Event> events, Wake wake);
    // The same on another backend, made on the new thread.
    static std::expected<Ax, std::string> spawn(Sender<Event> events, Wake wake,
                                                BackendFactory make_backend);

    Ax(Ax&&) = default;
    Ax& operator=(Ax&&) = delete;
    // A handle dropped without `stop` lets its thread end by itself.
    ~Ax();

    void send(Request request) const;
    // Requests sent from `hold` to `release` wake the thread once, at the end: a placement's
    // requests then reach one pass together instead of the first going out alone.
    void hold() { held_ = true; }
    void release();
    void stop(std::chrono::milliseconds timeout);

  private:
    Ax(Sender<Request> requests, RunLoop run_loop, Source source, std::thread thread,
       std::shared_ptr<std::atomic<bool>> finished)
        : requests_(std::move(requests)), run_loop_(std::move(run_loop)),
          source_(std::move(source)), thread_(std::move(thread)), finished_(std::move(finished)) {}

    Sender<Request> requests_;
    RunLoop run_loop_;
    Source source_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_;
    bool held_ = false;
    mutable bool wake_owed_ = false;
};

} // namespace pallwick::mac::ax
