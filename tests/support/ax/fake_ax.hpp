// A scriptable accessibility backend: applications, windows, notifications, a clock that
// moves only when told, injected error codes, and a log of the calls that change windows.
// Safe to script from the test's thread while the accessibility thread uses it.
#pragma once

#include "app/ax/ax.hpp"
#include "platform/ax_names.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::testing {

class FakeAx final : public mac::ax::Backend {
  public:
    using Element = mac::ax::Element;
    using Error = mac::ax::Error;
    using Pid = mac::ax::Pid;

    struct Window {
        Pid pid = 0;
        double x = 0, y = 0, w = 400, h = 300;
        std::optional<std::string> subrole{platform::ax::subrole::standard_window};
        std::string title;
        bool minimized = false;
        bool fullscreen = false;
        bool size_settable = true;
        bool close_button = true;
    };

    FakeAx() = default;
    FakeAx(const FakeAx&) = delete;
    FakeAx& operator=(const FakeAx&) = delete;
    ~FakeAx() override;

    // Makes backends that forward to this fake, for Ax::spawn; the fake must outlive them.
    mac::ax::BackendFactory factory();

    // Applications as the running list gives them, and the frontmost one.
    void set_apps(std::vector<mac::apps::RunningApp> apps, Pid frontmost = 0);
    void set_frontmost(Pid pid);
    // Listed in its application's windows from now on.
    void add_window(uint32_t xid, Window window);
    // Gone without a notification: its element is invalid from now on.
    void remove_window(uint32_t xid);
    // Gone with the "AXUIElementDestroyed" notification.
    void destroy_window(uint32_t xid);
    std::optional<Window> window(uint32_t xid) const;
    void set_title(uint32_t xid, std::string title);
    void set_focused(Pid pid, std::optional<uint32_t> xid);

    // Reads and writes of `attribute` on the element fail with `code`, `times` times (for
    // ever when negative).
    void fail(const Element& element, std::string_view attribute, Error code, int times = -1);
    // Every call on the application's element and windows fails with `code`, until cleared.
    void fail_app(Pid pid, std::optional<Error> code);
    void fail_observer(Pid pid, bool fails);

    // Notifications as the system posts them; they reach the observers at the next deliver(),
    // which the accessibility thread's run loop calls once an observer source is installed.
    void notify_window(uint32_t xid, std::string_view name);
    void notify_app(Pid pid, std::string_view name, std::optional<Element> element = std::nullopt);
    void deliver();

    void advance(std::chrono::milliseconds by);
    // Runs at the start of every read of the running applications, without the fake's lock:
    // a test can hold the accessibility thread inside a call.
    void on_running(std::function<void()> hook);
    // "set AXSize 7 800x600", "set AXPosition 7 10,20", "raise 7", "press 7", and so on.
    std::vector<std::string> calls() const;
    void clear_calls();
    int observers_created() const;
    // What window_order() answers: window numbers from the backmost to the frontmost.
    void set_window_order(std::vector<uint32_t> order);

    // Backend
    void set_messaging_timeout(std::chrono::milliseconds timeout) override;
    mac::apps::Running running() override;
    mac::ax::Clock::time_point now() override;
    std::optional<Element> application(Pid pid) override;
    std::expected<mac::ax::Value, Error> copy_attribute(const Element& element,
                                                        std::string_view name) override;
    Error set_attribute(const Element& element, std::string_view name,
                        const mac::ax::Value& value) override;
    std::expected<bool, Error> is_attribute_settable(const Element& element,
                                                     std::string_view name) override;
    Error perform_action(const Element& element, std::string_view name) override;
    std::expected<uint32_t, Error> window_number(const Element& element) override;
    std::expected<mac::ax::ObserverId, Error> create_observer(Pid pid,
                                                              mac::ax::NoteCallback cb) override;
    Error add_notification(mac::ax::ObserverId observer, const Element& element,
                           std::string_view name, intptr_t refcon) override;
    void add_observer_source(mac::ax::ObserverId observer, const mac::ax::RunLoop& loop) override;
    void remove_observer(mac::ax::ObserverId observer) override;
    std::vector<uint32_t> window_order() override;

  private:
    struct Registration {
        std::set<std::string, std::less<>> names;
        intptr_t refcon = 0;
    };
    struct Observer {
        Pid pid = 0;
        mac::ax::NoteCallback callback;
        std::optional<Registration> app;
        std::map<uint32_t, Registration> windows;
    };
    struct Pending {
        std::string name;
        Element element;
        bool for_app = false;
        Pid pid = 0;
    };
    struct Injected {
        Error code = 0;
        int times = -1;
    };

    Pid owner_of(const Element& element) const;
    std::optional<Error> injected(const Element& element, std::string_view name);
    void queue(Pending note);

    mutable std::mutex mutex_;
    std::vector<mac::apps::RunningApp> apps_;
    Pid frontmost_ = 0;
    std::map<uint32_t, Window> windows_;
    std::map<Pid, uint32_t> focused_;
    std::map<std::pair<uint32_t, std::string>, Injected> window_errors_;
    std::map<std::pair<Pid, std::string>, Injected> app_errors_;
    std::map<Pid, Error> app_failures_;
    std::set<Pid> failing_observers_;
    std::map<mac::ax::ObserverId, Observer> observers_;
    mac::ax::ObserverId next_observer_ = 1;
    int observers_created_ = 0;
    std::vector<Pending> pending_;
    std::optional<mac::ax::Source> source_;
    std::optional<mac::ax::RunLoop> loop_;
    std::chrono::milliseconds offset_{0};
    std::vector<std::string> calls_;
    std::vector<uint32_t> window_order_;
    std::function<void()> running_hook_;
};

// One line per event for comparing in tests: "Described 7 10,20 400x300 pid 100 'title'",
// "Gone 7", "Frame 7 10,20 400x300", "Placed 7 10,20 400x300 asked 10,20 400x300",
// "Verified 7 10,20 400x300 expected ...", "Focused 100 7" ("-" for no window),
// "Busy Name 100", "Apps 100,200", "Synced 1".
std::string event_text(const mac::ax::Event& event);

} // namespace pallwick::testing
