// Run loops over GLib: one GMainContext per thread, sources that other threads signal,
// file-descriptor watches and timers. Everything added to a run loop runs on its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

using GMainContext = struct _GMainContext;
using GSource = struct _GSource;

namespace pallwick::platform::runloop {

// True on the process's first thread (its thread id equals the process id).
bool is_main_thread();

// A reference to one thread's run loop; copies share it. Safe to wake from any thread.
class RunLoop {
  public:
    // The calling thread's run loop: the default context on the main thread, a context of
    // the thread's own (created on first use, kept until the thread ends) elsewhere.
    static RunLoop current();

    RunLoop(const RunLoop& other);
    RunLoop& operator=(const RunLoop& other);
    ~RunLoop();

    // Makes a wait of the run loop's thread return so that it looks at its sources again.
    void wake() const;
    // Owner thread only. Waits until at least one source has been handled or `limit` passed;
    // returns whether a source was handled.
    bool run_once(std::chrono::milliseconds limit) const;
    // Owner thread only. Handles sources for `duration`.
    void run_for(std::chrono::milliseconds duration) const;
    // Owner thread only. Handles sources until the process ends.
    [[noreturn]] void run() const;

    GMainContext* context() const { return ctx_; }
    friend bool operator==(const RunLoop& a, const RunLoop& b) { return a.ctx_ == b.ctx_; }

  private:
    explicit RunLoop(GMainContext* ctx) : ctx_(ctx) {}
    GMainContext* ctx_;
};

// A source that any thread may signal; its perform runs on the run loop's thread. Signals
// that arrive before the perform runs are one signal. Copies share the source; signalling
// after invalidation, or after the run loop's thread has ended, is harmless.
class Source {
  public:
    // Adds a new source to `loop`; none when GLib cannot create one.
    static std::optional<Source> add(const RunLoop& loop, std::function<void()> perform);

    Source(const Source& other);
    Source& operator=(const Source& other);
    ~Source();

    // Any thread. Marks the source ready; pair it with RunLoop::wake so a sleeping loop sees it.
    void signal() const;
    // Removes the source from its run loop: the perform never runs again.
    void invalidate() const;

  private:
    explicit Source(GSource* src) : src_(src) {}
    GSource* src_;
};

// Watches a readable file descriptor, plus a check for input that was already read into a
// buffer (as XCB does while waiting for replies). Removed when dropped.
class FdWatch {
  public:
    static std::optional<FdWatch> add(const RunLoop& loop, int fd,
                                      std::function<bool()> has_buffered,
                                      std::function<void()> on_ready);
    FdWatch(FdWatch&& other) noexcept;
    FdWatch& operator=(FdWatch&& other) noexcept;
    ~FdWatch();

  private:
    explicit FdWatch(GSource* src) : src_(src) {}
    GSource* src_;
};

// A timer on the calling thread's run loop. The first firing comes `interval` after start,
// further ones every `interval` when it repeats. Dropping it stops it for good.
class Timer {
  public:
    using Callout = void (*)(std::uintptr_t info);

    static std::optional<Timer> start(std::chrono::milliseconds interval, bool repeat,
                                      std::uintptr_t info, Callout callout);
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    ~Timer();

  private:
    explicit Timer(GSource* src) : src_(src) {}
    GSource* src_;
};

} // namespace pallwick::platform::runloop
