// The accessibility thread's passes: notes first, then the queued requests (coalesced), one
// wake per pass that sent something; the refresh of the watched applications; the thread body.
#include "app/ax/ax.hpp"
#include "app/client/logging.hpp"
#include "core/overloaded.hpp"
#include "platform/ax_names.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace pallwick::mac::ax {

namespace pa = platform::ax;

namespace {

const auto& logger() {
    static const auto log = logging::logger("pallwick_app::mac::ax");
    return log;
}

// The notifications every watched application is registered for, in registration order.
constexpr std::array<std::string_view, 6> app_notes{
    pa::notification::window_created,      pa::notification::focused_window_changed,
    pa::notification::main_window_changed, pa::notification::application_activated,
    pa::notification::application_hidden,  pa::notification::application_shown};

// The failure count at which the log line is written and the retries slow down.
constexpr uint32_t watch_failures_logged = 5;
constexpr uint64_t retry_every_rescans = 6;

// The process id an application note names: the low 32 bits when only bit 40 is set above them.
Pid note_pid(intptr_t refcon) {
    // Process 1234 is registered as 2^40 + 1234, so the upper half must be exactly 256; anything
    // else gives 0.
    const auto bits = static_cast<uint64_t>(refcon);
    if ((bits >> 32) != (uint64_t{1} << 8)) return 0;
    return static_cast<Pid>(static_cast<uint32_t>(bits));
}

// Only placements have an id here. `pass` relies on that twice: the other requests are neither
// dropped as outdated nor grouped.
std::optional<WindowId> window_of(const Request& request) {
    if (const auto* r = std::get_if<Request::SetFrame>(&request.value)) return r->id;
    if (const auto* r = std::get_if<Request::Move>(&request.value)) return r->id;
    return std::nullopt;
}

} // namespace

Thread::Thread(Backend& backend, Sender<Event> events, Wake wake, RunLoop loop)
    : backend_(backend), events_(std::move(events)), wake_(std::move(wake)),
      loop_(std::move(loop)) {}

// The observers' callbacks hold `this`, so they must be gone before the object is.
Thread::~Thread() {
    for (const auto& [pid, app] : apps_)
        backend_.remove_observer(app.observer);
}

void Thread::send(Event event) {
    // An event that no one can receive any more asks for no wake.
    if (events_.send(std::move(event))) sent_ = true;
}

// Only queues, leaving the accessibility calls to the next `pass`. The name is copied because the
// view need not outlast the callback.
void Thread::add_note(std::string_view name, const Element& element, intptr_t refcon) {
    notes_.push_back(Note{std::string(name), refcon, element});
}

bool Thread::pass(Receiver<Request>& requests) {
    // Notes come first, so requests meet windows and busy marks that are up to date.
    work_off_notes();

    std::vector<Request> taken;
    for (;;) {
        auto request = requests.try_recv();
        if (request) {
            taken.push_back(std::move(*request));
            continue;
        }
        // With every sender gone the thread ends at once, and the requests just taken are not
        // carried out.
        if (request.error() == RecvError::closed) return false;
        break;
    }

    // Of the SetFrame and Move requests for one window only the last is carried out.
    std::vector<bool> keep(taken.size(), true);
    std::set<WindowId> placed_later;
    // Walks from the back, so the first placement met for a window is its latest. Move 7, Focus 7,
    // SetFrame 7 leaves Focus 7, SetFrame 7, each in its own place.
    for (size_t i = taken.size(); i-- > 0;)
        if (const auto id = window_of(taken[i]); id && !placed_later.insert(*id).second)
            keep[i] = false;

    // Points into `taken`, which must not change from here on.
    std::vector<const Request*> kept;
    for (size_t i = 0; i < taken.size(); ++i)
        if (keep[i]) kept.push_back(&taken[i]);
    bool stop = false;
    for (size_t i = 0; i < kept.size() && !stop;) {
        // SetFrame and Move requests in a row are placed together.
        size_t end = i;
        while (end < kept.size() && window_of(*kept[end]))
            ++end;
        if (end > i) {
            place(std::span(kept).subspan(i, end - i));
            i = end;
            continue;
        }
        // Requests queued behind a `Stop` are dropped.
        stop = std::holds_alternative<Request::Stop>(kept[i]->value);
        if (!stop) carry_out(*kept[i]);
        ++i;
    }

    // Reached after a `Stop` too, so the last events are still announced.
    if (sent_) {
        sent_ = false;
        if (wake_) wake_();
    }
    return !stop;
}

void Thread::work_off_notes() {
    // Takes the whole list, so a note added while these are worked off waits for the next pass.
    const auto notes = std::exchange(notes_, {});
    std::vector<WindowId> moved;
    std::vector<WindowId> changed;
    // Only the last focus change counts, and it is reported at the end, after the windows' own
    // events.
    std::optional<Pid> focus_of;

    for (const Note& note : notes) {
        if (note.refcon & app_refcon_bit) {
            const Pid pid = note_pid(note.refcon);
            if (note.name == pa::notification::window_created) {
                watch_window(pid, note.element);
            } else if (note.name == pa::notification::application_hidden ||
                       note.name == pa::notification::application_shown) {
                const auto app = apps_.find(pid);
                if (app == apps_.end()) continue;
                // Set before describing, as `describe_window` derives `visible` from it.
                app->second.hidden = note.name == pa::notification::application_hidden;
                redescribe_app(pid);
            } else if (note.name == pa::notification::application_activated) {
                frontmost_ = pid;
                focus_of = pid;
            } else if (note.name == pa::notification::focused_window_changed ||
                       note.name == pa::notification::main_window_changed) {
                // Focus changes inside a background application are ignored; an activation earlier
                // in the same list already counts.
                if (pid == frontmost_) focus_of = pid;
            }
            continue;
        }
        const WindowId id = note.refcon;
        // Drops notes for windows no longer watched, including those behind a destroyed note in
        // this same list.
        if (!window(id)) continue;
        if (note.name == pa::notification::element_destroyed)
            forget_window(id);
        else if (note.name == pa::notification::window_moved)
            moved.push_back(id);
        else
            changed.push_back(id);
    }

    // Ten moves of one window then cost a single read. The sorting also serves the binary search
    // below.
    for (auto* list : {&moved, &changed}) {
        std::ranges::sort(*list);
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    for (const WindowId id : changed) {
        if (window_busy(id)) continue;
        describe_window(id);
    }
    // The moved windows' frames are asked together and read in order.
    backend_.begin_batch();
    std::vector<WindowId> asked;
    for (const WindowId id : moved) {
        // A window that also changed has just been described, frame included.
        if (std::ranges::binary_search(changed, id) || !window(id) || window_busy(id)) continue;
        backend_.ask_frame(window(id)->element);
        asked.push_back(id);
    }
    for (const WindowId id : asked) {
        // Asked again, since a failed read in this loop can forget a window or mark its
        // application busy.
        if (!window(id) || window_busy(id)) continue;
        const auto frame = read_frame(window(id)->element);
        if (!frame) {
            on_ax_error(id, frame.error());
            continue;
        }
        frames_[id] = *frame;
        send(Event{Event::Frame{id, *frame}});
    }
    backend_.end_batch();
    if (focus_of) report_focus(*focus_of);
}

void Thread::carry_out(const Request& request) {
    // `pass` hands placements to `place` directly; here one is wrapped as a run of its own.
    const std::array<const Request*, 1> alone{&request};
    std::visit(Overloaded{
                   [&](const Request::Refresh& r) { refresh(r.rescan); },
                   [&](const Request::SetFrame&) { place(alone); },
                   [&](const Request::Move&) { place(alone); },
                   [&](const Request::Focus& r) { focus(r.id); },
                   [&](const Request::Show& r) { show(r.id); },
                   [&](const Request::Close& r) { close(r.id); },
                   [&](const Request::Minimize& r) { minimize(r.id); },
                   [&](const Request::Describe& r) {
                       if (!window_busy(r.id)) describe_window(r.id);
                   },
                   [&](const Request::Verify& r) { verify(r); },
                   [&](const Request::Sync& r) { send(Event{Event::Synced{r.token}}); },
                   [&](const Request::Stop&) {},
               },
               request.value);
}

// Brings the watched applications in line with the running ones. Without `rescan` a watched
// application only has its facts updated; with it, its windows are listed and their frames
// compared as well.
void Thread::refresh(bool rescan) {
    const apps::Running running = backend_.running();
    if (running.apps != last_apps_) {
        last_apps_ = running.apps;
        send(Event{Event::Apps{running.apps}});
    }
    if (rescan) ++rescans_;

    std::set<Pid> listed;
    for (const auto& app : running.apps)
        listed.insert(app.pid);
    // Collected first, because `unwatch_app` erases from `apps_`.
    std::vector<Pid> ended;
    for (const auto& [pid, app] : apps_)
        if (!listed.contains(pid)) ended.push_back(pid);
    for (const Pid pid : ended)
        unwatch_app(pid);
    // A process id can be used again, and a new application must not inherit old failures.
    std::erase_if(failures_, [&](const auto& entry) { return !listed.contains(entry.first); });

    for (const auto& entry : running.apps) {
        const Pid pid = entry.pid;
        if (const auto watched = apps_.find(pid); watched != apps_.end()) {
            App& app = watched->second;
            app.name = entry.name;
            app.bundle = entry.bundle;
            app.path = entry.path;
            const bool hidden_changed = app.hidden != entry.hidden;
            app.hidden = entry.hidden;
            // Done before the rescan check, so a missed hide or show note is caught by a plain
            // refresh.
            if (hidden_changed) redescribe_app(pid);
            if (!rescan || busy(pid)) continue;
            if (scan_windows(pid) == pa::cannot_complete) {
                report_busy(pid);
                continue;
            }
            rescan_frames(pid);
            continue;
        }
        const auto failed = failures_.find(pid);
        // Below five failures each refresh tries again; from then on only rescans 6, 12, 18 and so
        // on do.
        if (failed != failures_.end() && failed->second >= watch_failures_logged &&
            !(rescan && rescans_ % retry_every_rescans == 0))
            continue;
        watch_app(entry);
    }
    // Comes last, so an application that has just started is already watched when its focus is
    // read.
    refresh_frontmost(running.frontmost);
}

// The application's frames are asked together and read in order, in one wait.
void Thread::rescan_frames(Pid pid) {
    std::vector<WindowId> ids;
    for (const auto& [id, w] : windows_)
        if (w.pid == pid) ids.push_back(id);
    backend_.begin_batch();
    for (const WindowId id : ids)
        backend_.ask_frame(windows_.at(id).element);
    for (const WindowId id : ids) {
        const auto frame = read_frame(windows_.at(id).element);
        if (!frame) {
            // Other errors only skip the window; `scan_windows` has already dealt with ended ones
            // among those no longer listed.
            if (frame.error() != pa::cannot_complete) continue;
            report_busy(pid);
            // The application's other windows would likely run into the same wait.
            break;
        }
        const auto known = frames_.find(id);
        // Only a frame that differs from the last one recorded is sent.
        if (known != frames_.end() && known->second == *frame) continue;
        frames_[id] = *frame;
        send(Event{Event::Frame{id, *frame}});
    }
    backend_.end_batch();
}

// Catches focus changes that no note announced. A new frontmost application is reported in any
// case, an unchanged one only if its focused window differs.
void Thread::refresh_frontmost(Pid front) {
    if (front != frontmost_) {
        frontmost_ = front;
        return report_focus(front);
    }
    const auto app = apps_.find(front);
    if (app == apps_.end() || busy(front)) return;
    const auto focused = copy_attribute(app->second.element, pa::attribute::focused_window);
    std::optional<WindowId> window;
    if (focused) {
        if (const auto* element = std::get_if<Element>(&*focused))
            window = watch_window(front, *element);
    } else if (focused.error() == pa::cannot_complete) {
        return report_busy(front);
    }
    const std::pair<Pid, std::optional<WindowId>> report{front, window};
    // Before the first report `last_focus_` is empty and equals nothing, so that report is sent.
    if (last_focus_ == report) return;
    last_focus_ = report;
    send(Event{Event::Focused{front, window}});
}

void Thread::watch_app(const apps::RunningApp& entry) {
    const Pid pid = entry.pid;
    const auto element = backend_.application(pid);
    if (!element) return;
    const auto observer =
        backend_.create_observer(pid, [this](std::string_view name, const Element& e,
                                             intptr_t refcon) { add_note(name, e, refcon); });
    if (!observer) return count_failure(entry, observer.error());
    // Registered before the windows are listed, so one opened meanwhile is in the list, in a note
    // or in both; `watch_window` copes with the repeat.
    for (const auto name : app_notes)
        backend_.add_notification(*observer, *element, name, intptr_t{pid} + app_refcon_bit);
    backend_.add_observer_source(*observer, loop_);
    // Must be stored before the scan, which finds the application by its process id.
    apps_[pid] = App{entry.name,   entry.bundle, entry.path, pid,
                     entry.hidden, std::nullopt, *element,   *observer};
    if (const Error e = scan_windows(pid)) {
        // Undoes the registration, observer included, so the next attempt starts afresh.
        unwatch_app(pid);
        return count_failure(entry, e);
    }
    failures_.erase(pid);
}

void Thread::count_failure(const apps::RunningApp& app, Error code) {
    // Equality makes this log once, at the fifth failure, while the count goes on rising.
    if (++failures_[app.pid] == watch_failures_logged)
        logger()->info("can't watch {} (pid {}): accessibility error {}", app.name, app.pid, code);
}

void run(Receiver<Request> requests, Sender<Event> events, Thread::Wake wake,
         Sender<Handshake> handshake, const BackendFactory& make_backend) {
    const RunLoop loop = RunLoop::current();
    // Made here because the backend's connection must belong to this thread.
    auto backend = make_backend();
    if (!backend) {
        handshake.send(std::unexpected(std::move(backend.error())));
        return;
    }
    // The callback is empty: signalling the source only makes `run_once` return, and `pass` does
    // the work.
    const auto source = Source::add(loop, [] {});
    if (!source) {
        handshake.send(std::unexpected(std::string("couldn't set up its run loop")));
        return;
    }
    // Sent once the source exists, so the owner's first signal has a target.
    handshake.send(std::pair{loop, *source});
    handshake.close();

    (*backend)->set_messaging_timeout(messaging_timeout);
    // Declared after the backend and so destroyed before it, while observers can still be removed.
    Thread thread(**backend, std::move(events), std::move(wake), loop);
    for (;;) {
        // The hour is only an upper limit; a pass with nothing queued does no harm.
        loop.run_once(std::chrono::hours(1));
        if (!thread.pass(requests)) break;
    }
    source->invalidate();
}

} // namespace pallwick::mac::ax
