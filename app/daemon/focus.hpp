// The keyboard focus as the window manager follows it. The system reports focus late and
// sometimes from an older request, so the manager keeps what it last asked for beside what it
// was last told, and lets the system's word stand only once a request has had time to land.
// A report on a window parked on a hidden workspace waits for its timer: it may be a switch the
// user made, or only the system handing focus on after a close.
#pragma once

#include "app/daemon/platform.hpp"
#include "core/model.hpp"

#include <optional>

namespace pallwick::mac::daemon {

struct FocusRequest {
    WindowId id = 0;
    Instant at;
};

// A report on a parked window, with the model's focus when it came.
struct ParkedFocus {
    WindowId window = 0;
    std::optional<WindowId> model_focus;
};

class Focus {
  public:
    // What a report from the system comes to.
    enum class Report {
        stale,     // it answers an older request; the one just made still stands
        unchanged, // the window already had the keyboard
        moved,     // another window has it now
    };

    // What holds once a request has had time to land.
    struct Settled {
        std::optional<WindowId> window; // what the system reports
        bool changed = false;           // it is not the window asked for
    };

    // When the parked report's timer fires: the model goes to `window`'s workspace if
    // `follow`; else the model's own focus is asked for again.
    struct ParkedVerdict {
        WindowId window = 0;
        bool follow = false;
    };

    // The window last asked to have the keyboard, handed it, or last reported having it.
    std::optional<WindowId> asked() const { return asked_; }
    // The last focus the system reported.
    std::optional<WindowId> seen() const { return seen_; }
    // The next placement is to focus the model's focused window.
    bool wanted() const { return wanted_; }
    const std::optional<FocusRequest>& request() const { return request_; }
    const std::optional<ParkedFocus>& parked() const { return parked_; }
    // When a managed window last closed.
    std::optional<Instant> closed_at() const { return closed_at_; }

    // --- what the manager asks ---
    void want() { wanted_ = true; }
    void drop_wish() { wanted_ = false; }
    // The wish, cleared: the placement that takes it acts on it once.
    bool take_wish();
    void ask(WindowId id, Instant now);
    // The manager took the keyboard itself, so no window holds it.
    void to_self();
    // The manager's own window server gave the window the keyboard: it holds it as though asked
    // for, and no report need confirm it, since the system may not report for a while.
    void handed(WindowId id) { asked_ = id; }

    // --- what the system reports ---
    Report reported(WindowId id, Instant now);
    // No window has the keyboard; true when one was thought to.
    bool lost();
    // None while the last request is fresh or there is none; it is spent once settled.
    std::optional<Settled> settle(Instant now);
    // The next placement is to focus the model's focused window again, once per report, so a
    // window that cannot take the keyboard is not asked for it every second.
    void ask_again();

    // --- a report on a parked window, held across its timer ---
    void park(WindowId window, std::optional<WindowId> model_focus);
    void drop_parked();
    // Takes the held report; none when a newer report came meanwhile. A window brought forward
    // just after a close, or after the model's focused window went away, is the system's doing:
    // the model keeps its focus and asks for it again.
    std::optional<ParkedVerdict> decide_parked(const Model& model, Instant now);

    // --- windows that close ---
    // The window is gone: it holds the keyboard no more.
    void gone(WindowId id);
    // A managed window closed, so the system may hand the focus on by itself.
    void closed(Instant now) { closed_at_ = now; }

  private:
    std::optional<WindowId> asked_;
    std::optional<FocusRequest> request_;
    bool wanted_ = false;
    std::optional<WindowId> seen_;
    bool asked_again_ = false; // since the last report
    std::optional<ParkedFocus> parked_;
    std::optional<Instant> closed_at_;
};

} // namespace pallwick::mac::daemon
