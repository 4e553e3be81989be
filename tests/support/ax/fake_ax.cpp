/*
 * Keeps an in-memory model of applications, windows, focus and injected errors, and answers
 * accessibility calls from it. Tests change the model directly, while the code under test reaches
 * the same object through the backend that the factory hands out. Notifications do not call back
 * at once: they queue up, signal a run-loop source, and go out to matching observers when that
 * source fires. One mutex guards the shared state and is released before any callback, hook or
 * wake-up runs, because those may call back in. Changes and events can be checked as plain text,
 * through the recorded calls and the event formatter.
 */
#include "tests/support/ax/fake_ax.hpp"

#include "core/overloaded.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pallwick::testing {

namespace pa = platform::ax;

namespace {

// The factory gives away ownership of a backend, so this thin object is what gets owned and
// destroyed, while the model and its recorded calls live on in the fake. It holds a plain
// reference, so the fake must outlive it.
class Forward final : public mac::ax::Backend {
  public:
    explicit Forward(FakeAx& fake) : f_(fake) {}
    void set_messaging_timeout(std::chrono::milliseconds t) override {
        f_.set_messaging_timeout(t);
    }
    mac::apps::Running running() override { return f_.running(); }
    mac::ax::Clock::time_point now() override { return f_.now(); }
    std::optional<mac::ax::Element> application(mac::ax::Pid pid) override {
        return f_.application(pid);
    }
    std::expected<mac::ax::Value, mac::ax::Error> copy_attribute(const mac::ax::Element& e,
                                                                 std::string_view n) override {
        return f_.copy_attribute(e, n);
    }
    mac::ax::Error set_attribute(const mac::ax::Element& e, std::string_view n,
                                 const mac::ax::Value& v) override {
        return f_.set_attribute(e, n, v);
    }
    std::expected<bool, mac::ax::Error> is_attribute_settable(const mac::ax::Element& e,
                                                              std::string_view n) override {
        return f_.is_attribute_settable(e, n);
    }
    mac::ax::Error perform_action(const mac::ax::Element& e, std::string_view n) override {
        return f_.perform_action(e, n);
    }
    std::expected<uint32_t, mac::ax::Error> window_number(const mac::ax::Element& e) override {
        return f_.window_number(e);
    }
    std::expected<mac::ax::ObserverId, mac::ax::Error>
    create_observer(mac::ax::Pid pid, mac::ax::NoteCallback cb) override {
        return f_.create_observer(pid, std::move(cb));
    }
    mac::ax::Error add_notification(mac::ax::ObserverId o, const mac::ax::Element& e,
                                    std::string_view n, intptr_t refcon) override {
        return f_.add_notification(o, e, n, refcon);
    }
    void add_observer_source(mac::ax::ObserverId o, const mac::ax::RunLoop& loop) override {
        f_.add_observer_source(o, loop);
    }
    void remove_observer(mac::ax::ObserverId o) override { f_.remove_observer(o); }

  private:
    FakeAx& f_;
};

} // namespace

FakeAx::~FakeAx() {
    // The source's callback captures this, so it is invalidated before the members go away. The
    // source is empty if no observer source was ever added.
    if (source_) source_->invalidate();
}

// Each call makes a new forwarder onto this same fake, so backends created one after another see
// the same windows, failures and observers. The error branch of the result is never used.
mac::ax::BackendFactory FakeAx::factory() {
    return [this]() -> std::expected<std::unique_ptr<mac::ax::Backend>, std::string> {
        return std::make_unique<Forward>(*this);
    };
}

void FakeAx::set_apps(std::vector<mac::apps::RunningApp> apps, Pid frontmost) {
    const std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
    frontmost_ = frontmost;
}

void FakeAx::set_frontmost(Pid pid) {
    const std::lock_guard lock(mutex_);
    frontmost_ = pid;
}

void FakeAx::add_window(uint32_t xid, Window window) {
    const std::lock_guard lock(mutex_);
    // An existing window with the same id is replaced whole. No notification is queued; a test
    // that wants one sends it separately.
    windows_[xid] = std::move(window);
}

// Erases silently. Observer registrations and a focused_ entry for this id stay behind, so the
// focused-window attribute can still name the removed window.
void FakeAx::remove_window(uint32_t xid) {
    const std::lock_guard lock(mutex_);
    windows_.erase(xid);
}

void FakeAx::destroy_window(uint32_t xid) {
    // Removal comes first, so a callback that queries the window on receiving the notification
    // gets invalid_element. Delivery still works because it matches the observers' registrations,
    // not windows_.
    remove_window(xid);
    notify_window(xid, pa::notification::element_destroyed);
}

std::optional<FakeAx::Window> FakeAx::window(uint32_t xid) const {
    const std::lock_guard lock(mutex_);
    const auto found = windows_.find(xid);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

void FakeAx::set_title(uint32_t xid, std::string title) {
    const std::lock_guard lock(mutex_);
    if (const auto found = windows_.find(xid); found != windows_.end())
        found->second.title = std::move(title);
}

void FakeAx::set_focused(Pid pid, std::optional<uint32_t> xid) {
    const std::lock_guard lock(mutex_);
    if (xid)
        focused_[pid] = *xid;
    else
        focused_.erase(pid);
}

// A positive count is used up one failure at a time, zero never fails, and a negative count fails
// until replaced. With times 2, the first two uses return the code and the third is answered from
// the model. A close button shares its window's entry, since the key is the window id and the
// attribute or action name.
void FakeAx::fail(const Element& element, std::string_view attribute, Error code, int times) {
    const std::lock_guard lock(mutex_);
    if (element.kind == Element::Kind::application)
        app_errors_[{element.pid, std::string(attribute)}] = Injected{code, times};
    else
        window_errors_[{element.window, std::string(attribute)}] = Injected{code, times};
}

// Fails calls on the application and also on windows it owns, whatever the attribute, until
// cleared with an empty code.
void FakeAx::fail_app(Pid pid, std::optional<Error> code) {
    const std::lock_guard lock(mutex_);
    if (code)
        app_failures_[pid] = *code;
    else
        app_failures_.erase(pid);
}

void FakeAx::fail_observer(Pid pid, bool fails) {
    const std::lock_guard lock(mutex_);
    if (fails)
        failing_observers_.insert(pid);
    else
        failing_observers_.erase(pid);
}

void FakeAx::notify_window(uint32_t xid, std::string_view name) {
    queue(Pending{std::string(name), Element::of_window(xid), false, 0});
}

// The pid picks which observers hear the note, while the element is only what their callback
// receives. An application-level note can therefore carry a window; without one it carries the
// application itself.
void FakeAx::notify_app(Pid pid, std::string_view name, std::optional<Element> element) {
    queue(Pending{std::string(name), element.value_or(Element::application(pid)), true, pid});
}

// The handles are copied under the lock and used after it is released, so signalling never happens
// with mutex_ held. If no source has been added yet, the note stays in pending_ for a later
// deliver().
void FakeAx::queue(Pending note) {
    std::optional<mac::ax::Source> source;
    std::optional<mac::ax::RunLoop> loop;
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(std::move(note));
        source = source_;
        loop = loop_;
    }
    if (source) source->signal();
    if (loop) loop->wake();
}

// Works in two phases: matching calls are copied out under the lock, then run without it, since a
// callback may query the fake and take mutex_ again. Because the callback is copied, a call
// already collected still runs even if an earlier one in the batch removes its observer.
void FakeAx::deliver() {
    struct Call {
        mac::ax::NoteCallback callback;
        std::string name;
        Element element;
        intptr_t refcon;
    };
    std::vector<Call> calls;
    {
        const std::lock_guard lock(mutex_);
        // The exchange empties the queue first, so notes queued by the callbacks belong to the
        // next delivery. A note that no observer registered for is dropped.
        for (const Pending& note : std::exchange(pending_, {}))
            for (const auto& [id, o] : observers_) {
                const Registration* r = nullptr;
                // Application notes match on the observer's pid, window notes on the window id; in
                // both cases the name must also have been registered.
                if (note.for_app && o.pid == note.pid && o.app) r = &*o.app;
                if (!note.for_app)
                    if (const auto w = o.windows.find(note.element.window); w != o.windows.end())
                        r = &w->second;
                if (r && r->names.contains(note.name))
                    calls.push_back(Call{o.callback, note.name, note.element, r->refcon});
            }
    }
    for (const Call& call : calls)
        call.callback(call.name, call.element, call.refcon);
}

void FakeAx::advance(std::chrono::milliseconds by) {
    const std::lock_guard lock(mutex_);
    // The fake clock moves only here, so timeouts expire when a test says so and not with real
    // time.
    offset_ += by;
}

std::vector<std::string> FakeAx::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

void FakeAx::clear_calls() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
}

int FakeAx::observers_created() const {
    const std::lock_guard lock(mutex_);
    return observers_created_;
}

void FakeAx::set_window_order(std::vector<uint32_t> order) {
    const std::lock_guard lock(mutex_);
    window_order_ = std::move(order);
}

// --- Backend ---

std::vector<uint32_t> FakeAx::window_order() {
    const std::lock_guard lock(mutex_);
    return window_order_;
}

void FakeAx::set_messaging_timeout(std::chrono::milliseconds) {}

void FakeAx::on_running(std::function<void()> hook) {
    const std::lock_guard lock(mutex_);
    running_hook_ = std::move(hook);
}

mac::apps::Running FakeAx::running() {
    std::function<void()> hook;
    {
        const std::lock_guard lock(mutex_);
        hook = running_hook_;
    }
    // The hook runs unlocked so that it can change the model, for instance through set_apps(). The
    // answer is read afterwards under a fresh lock and includes those changes.
    if (hook) hook();
    const std::lock_guard lock(mutex_);
    return mac::apps::Running{apps_, frontmost_};
}

mac::ax::Clock::time_point FakeAx::now() {
    const std::lock_guard lock(mutex_);
    // A fixed start far from the clock's epoch, so "3 s from now" never wraps.
    return mac::ax::Clock::time_point(std::chrono::hours(1000)) + offset_;
}

std::optional<FakeAx::Element> FakeAx::application(Pid pid) {
    // Any positive pid yields an element, whether or not it is in apps_.
    if (pid <= 0) return std::nullopt;
    return Element::application(pid);
}

// The caller must hold mutex_. A window no longer in the model gives 0, so its former
// application's failure stops applying to it.
FakeAx::Pid FakeAx::owner_of(const Element& element) const {
    if (element.kind == Element::Kind::application) return element.pid;
    const auto found = windows_.find(element.window);
    return found == windows_.end() ? 0 : found->second.pid;
}

// The caller must hold mutex_. An application-wide failure wins and returns before the
// per-attribute tables are consulted, so it does not use up their counts.
std::optional<FakeAx::Error> FakeAx::injected(const Element& element, std::string_view name) {
    if (const auto failing = app_failures_.find(owner_of(element)); failing != app_failures_.end())
        return failing->second;
    auto take = [](auto& table, const auto& key) -> std::optional<Error> {
        const auto found = table.find(key);
        if (found == table.end() || found->second.times == 0) return std::nullopt;
        // Only positive counts go down; a negative one is left alone and so keeps failing.
        if (found->second.times > 0) --found->second.times;
        return found->second.code;
    };
    if (element.kind == Element::Kind::application)
        return take(app_errors_, std::pair{element.pid, std::string(name)});
    return take(window_errors_, std::pair{element.window, std::string(name)});
}

std::expected<mac::ax::Value, FakeAx::Error> FakeAx::copy_attribute(const Element& element,
                                                                    std::string_view name) {
    const std::lock_guard lock(mutex_);
    // Injected errors come before the model is consulted, so they can hide even a missing window.
    if (const auto code = injected(element, name)) return std::unexpected(*code);
    if (element.kind == Element::Kind::application) {
        if (name == pa::attribute::windows) {
            std::vector<Element> listed;
            for (const auto& [xid, w] : windows_)
                if (w.pid == element.pid) listed.push_back(Element::of_window(xid));
            return listed;
        }
        if (name == pa::attribute::focused_window) {
            const auto found = focused_.find(element.pid);
            // No focused window is reported as no_value, which callers can tell apart from an
            // attribute that is not supported.
            if (found == focused_.end()) return std::unexpected(pa::no_value);
            return Element::of_window(found->second);
        }
        return std::unexpected(pa::attribute_unsupported);
    }
    const auto found = windows_.find(element.window);
    if (found == windows_.end()) return std::unexpected(pa::invalid_element);
    const Window& w = found->second;
    // The button exists only as long as its window, so the lookup above comes first; the button
    // itself has no readable attributes.
    if (element.kind == Element::Kind::close_button)
        return std::unexpected(pa::attribute_unsupported);
    if (name == pa::attribute::position) return pa::PointValue{w.x, w.y};
    if (name == pa::attribute::size) return pa::SizeValue{w.w, w.h};
    if (name == pa::attribute::subrole) {
        if (!w.subrole) return std::unexpected(pa::no_value);
        return *w.subrole;
    }
    if (name == pa::attribute::title) return w.title;
    if (name == pa::attribute::minimized) return w.minimized;
    if (name == pa::attribute::full_screen) return w.fullscreen;
    if (name == pa::attribute::close_button) {
        if (!w.close_button) return std::unexpected(pa::no_value);
        // The button is identified by its window's id, which is how a later press finds the window
        // to close.
        return Element{Element::Kind::close_button, 0, element.window};
    }
    return std::unexpected(pa::attribute_unsupported);
}

FakeAx::Error FakeAx::set_attribute(const Element& element, std::string_view name,
                                    const mac::ax::Value& value) {
    const std::lock_guard lock(mutex_);
    const uint32_t target = element.kind == Element::Kind::application
                                ? static_cast<uint32_t>(element.pid)
                                : element.window;
    std::string shown;
    if (const auto* p = std::get_if<pa::PointValue>(&value))
        shown = fmt::format("{},{}", p->x, p->y);
    else if (const auto* s = std::get_if<pa::SizeValue>(&value))
        shown = fmt::format("{}x{}", s->w, s->h);
    else if (const auto* b = std::get_if<bool>(&value))
        shown = *b ? "true" : "false";
    // Recorded before any failure is checked, so refused attempts show up in calls() too. Moving
    // window 7 to 10,20 gives "set", the attribute name, then "7 10,20". A value of another type
    // leaves the last part empty.
    calls_.push_back(fmt::format("set {} {} {}", name, target, shown));

    if (const auto code = injected(element, name)) return *code;
    if (element.kind == Element::Kind::application) {
        const auto* flag = std::get_if<bool>(&value);
        if (!flag) return pa::illegal_argument;
        // Setting frontmost to false succeeds but leaves frontmost_ as it was. Other boolean
        // attributes on an application also succeed without changing anything.
        if (name == pa::attribute::frontmost && *flag) frontmost_ = element.pid;
        if (name == pa::attribute::hidden)
            for (auto& app : apps_)
                if (app.pid == element.pid) app.hidden = *flag;
        return pa::success;
    }
    const auto found = windows_.find(element.window);
    if (found == windows_.end()) return pa::invalid_element;
    Window& w = found->second;
    // Both the value's type and the attribute name must match, so a size value sent to the
    // position attribute ends in attribute_unsupported.
    if (const auto* p = std::get_if<pa::PointValue>(&value); p && name == pa::attribute::position) {
        w.x = p->x;
        w.y = p->y;
    } else if (const auto* s = std::get_if<pa::SizeValue>(&value);
               s && name == pa::attribute::size) {
        // The refusal leaves the stored size untouched, though the attempt has already been
        // recorded.
        if (!w.size_settable) return pa::cannot_complete;
        w.w = s->w;
        w.h = s->h;
    } else if (const auto* b = std::get_if<bool>(&value); b && name == pa::attribute::minimized) {
        // The b declared in this condition stays in scope for the next branch, which relies on it
        // for the main attribute.
        w.minimized = *b;
    } else if (b && name == pa::attribute::main) {
        // Making a window main moves its application's focus to it; false changes nothing. No
        // focus notification is queued either way.
        if (*b) focused_[w.pid] = element.window;
    } else {
        return pa::attribute_unsupported;
    }
    return pa::success;
}

std::expected<bool, FakeAx::Error> FakeAx::is_attribute_settable(const Element& element,
                                                                 std::string_view name) {
    const std::lock_guard lock(mutex_);
    if (const auto code = injected(element, name)) return std::unexpected(*code);
    const auto found = windows_.find(element.window);
    if (found == windows_.end()) return std::unexpected(pa::invalid_element);
    // Size depends on the window's own flag; any other name is reported as settable.
    return name != pa::attribute::size || found->second.size_settable;
}

// Unlike set_attribute(), this records an action only once it is accepted, so injected failures
// and missing windows leave no trace in calls().
FakeAx::Error FakeAx::perform_action(const Element& element, std::string_view name) {
    bool closed = false;
    {
        const std::lock_guard lock(mutex_);
        if (const auto code = injected(element, name)) return *code;
        if (!windows_.contains(element.window)) return pa::invalid_element;
        if (name == pa::action::raise) {
            // Raising is only recorded; window_order_ and focus stay as the test set them.
            calls_.push_back(fmt::format("raise {}", element.window));
        } else if (name == pa::action::press && element.kind == Element::Kind::close_button) {
            calls_.push_back(fmt::format("press {}", element.window));
            windows_.erase(element.window);
            closed = true;
        } else {
            return pa::action_unsupported;
        }
    }
    // Sent after the block has released the lock, because queueing the note takes mutex_ again.
    if (closed) notify_window(element.window, pa::notification::element_destroyed);
    return pa::success;
}

std::expected<uint32_t, FakeAx::Error> FakeAx::window_number(const Element& element) {
    // Answers from the element alone, without looking at the model, so the number of a removed
    // window can still be read.
    if (element.kind != Element::Kind::window) return std::unexpected(pa::illegal_argument);
    return element.window;
}

std::expected<mac::ax::ObserverId, FakeAx::Error>
FakeAx::create_observer(Pid pid, mac::ax::NoteCallback cb) {
    const std::lock_guard lock(mutex_);
    // Counted before the failure check, so observers_created() includes attempts that failed.
    ++observers_created_;
    if (failing_observers_.contains(pid)) return std::unexpected(pa::cannot_complete);
    const auto id = next_observer_++;
    observers_[id] = Observer{pid, std::move(cb), std::nullopt, {}};
    return id;
}

FakeAx::Error FakeAx::add_notification(mac::ax::ObserverId observer, const Element& element,
                                       std::string_view name, intptr_t refcon) {
    const std::lock_guard lock(mutex_);
    const auto found = observers_.find(observer);
    if (found == observers_.end()) return pa::illegal_argument;
    Registration* r = nullptr;
    if (element.kind == Element::Kind::application) {
        if (!found->second.app) found->second.app.emplace();
        r = &*found->second.app;
    } else {
        // The window must exist when registering, but the registration outlives it, which lets the
        // destroyed notification arrive.
        if (!windows_.contains(element.window)) return pa::invalid_element;
        r = &found->second.windows[element.window];
    }
    r->names.emplace(name);
    // One refcon serves all names registered for the same target, and the latest wins: adding one
    // name with 1 and another with 2 makes both deliver 2.
    r->refcon = refcon;
    return pa::success;
}

void FakeAx::add_observer_source(mac::ax::ObserverId, const mac::ax::RunLoop& loop) {
    const std::lock_guard lock(mutex_);
    // A single source serves every observer. The first loop given is kept and later calls change
    // nothing, so notifications are delivered on that first loop.
    if (source_) return;
    source_ = mac::ax::Source::add(loop, [this] { deliver(); });
    loop_ = loop;
}

void FakeAx::remove_observer(mac::ax::ObserverId observer) {
    const std::lock_guard lock(mutex_);
    observers_.erase(observer);
}

namespace {

std::string rect_text(const Rect& r) {
    // A rectangle at 1,2 that is 30 wide and 40 high reads "1,2 30x40".
    return fmt::format("{},{} {}x{}", r.x, r.y, r.w, r.h);
}

} // namespace

// Each event kind has its own handler and there is no catch-all, so a new kind needs one here
// before this compiles. Tests compare against these texts, so changing the wording changes what
// they must expect.
std::string event_text(const mac::ax::Event& event) {
    using E = mac::ax::Event;
    return std::visit(
        Overloaded{
            [](const E::Described& e) {
                return fmt::format("Described {} {} pid {} '{}'", e.id, rect_text(e.frame), e.pid,
                                   e.facts.title);
            },
            [](const E::Gone& e) { return fmt::format("Gone {}", e.id); },
            [](const E::Frame& e) { return fmt::format("Frame {} {}", e.id, rect_text(e.frame)); },
            [](const E::Placed& e) {
                // The "asked" part appears only when the event carries a requested frame.
                if (!e.requested) return fmt::format("Placed {} {}", e.id, rect_text(e.actual));
                return fmt::format("Placed {} {} asked {}", e.id, rect_text(e.actual),
                                   rect_text(*e.requested));
            },
            [](const E::Verified& e) {
                return fmt::format("Verified {} {} expected {}", e.id, rect_text(e.actual),
                                   rect_text(e.expected));
            },
            [](const E::Focused& e) {
                return fmt::format("Focused {} {}", e.pid,
                                   e.window ? std::to_string(*e.window) : "-");
            },
            [](const E::Busy& e) { return fmt::format("Busy {} {}", e.name, e.pid); },
            [](const E::Apps& e) {
                std::vector<int32_t> pids;
                for (const auto& app : e.apps)
                    pids.push_back(app.pid);
                // Pids keep the order of the event's list; an empty list leaves "Apps " with its
                // trailing space.
                return fmt::format("Apps {}", fmt::join(pids, ","));
            },
            [](const E::Synced& e) { return fmt::format("Synced {}", e.token); },
        },
        event.value);
}

} // namespace pallwick::testing
