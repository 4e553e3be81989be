/*
 * Gives each thread an event loop on a GLib main context, and three kinds of source to attach to
 * one: a flag raised by hand, a watched file descriptor and a timer. Each source is a GSource with
 * its C++ state stored behind it, which the prepare, check and dispatch functions read while some
 * thread iterates the context. The two kinds of handle differ in how they end: copies of a Source
 * share one GSource that stays attached until invalidate, while an FdWatch or Timer is the sole
 * handle and detaches its source when destroyed.
 */
#include "platform/glib_runloop.hpp"

#include <atomic>
#include <glib.h>
#include <new>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace pallwick::platform::runloop {

bool is_main_thread() {
    // On Linux the first thread's id equals the process id.
    return gettid() == getpid();
}

namespace {

// The context a non-main thread made for itself; popped and released when the thread ends.
struct ThreadContext {
    GMainContext* ctx = nullptr;
    ~ThreadContext() {
        // Null on a thread that already had a default context or never asked for one. The pop has
        // to happen on the thread that pushed, which a thread_local's destructor ensures.
        if (!ctx) return;
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
};
thread_local ThreadContext thread_context;

GMainContext* current_context() {
    // GLib returns null here for the global default context, so the main thread needs its own case
    // below. A context pushed further down is found by this line on the next call.
    if (GMainContext* ctx = g_main_context_get_thread_default()) return ctx;
    if (is_main_thread()) return g_main_context_default();
    if (!thread_context.ctx) {
        thread_context.ctx = g_main_context_new();
        g_main_context_push_thread_default(thread_context.ctx);
    }
    return thread_context.ctx;
}

gboolean stop_waiting(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// A GSource carrying a C++ payload right behind it, built in place and destroyed with it.
template <class P> struct WithPayload {
    GSource base;
    P payload;
};

// The cast holds because base is the first member, so both share one address. P must be the type
// the source was made with.
template <class P> P& payload_of(GSource* src) {
    return reinterpret_cast<WithPayload<P>*>(src)->payload;
}

template <class P> void finalize_payload(GSource* src) {
    // GLib frees the block itself after finalize, so only the destructor runs here, with no
    // delete.
    payload_of<P>(src).~P();
}

template <class P, class... Args> GSource* new_source(GSourceFuncs* funcs, Args&&... args) {
    GSource* src = g_source_new(funcs, sizeof(WithPayload<P>));
    // GLib allocates raw memory of the size asked for and constructs nothing in it, so the payload
    // is built by placement new.
    if (src) new (&payload_of<P>(src)) P{std::forward<Args>(args)...};
    return src;
}

void destroy_and_release(GSource* src) {
    if (!src) return;
    // Destroying detaches the source from its context, and the unref then gives back the handle's
    // own reference. A source GLib has already removed may be destroyed again without effect, but
    // still needs the unref.
    g_source_destroy(src);
    g_source_unref(src);
}

// --- signalled source ---

struct Signalled {
    std::atomic<bool> signalled;
    std::function<void()> perform;
};

gboolean signal_ready(GSource* src) {
    return payload_of<Signalled>(src).signalled.load(std::memory_order_acquire);
}

gboolean signal_prepare(GSource* src, gint* timeout) {
    *timeout = -1;
    return signal_ready(src);
}

gboolean signal_dispatch(GSource* src, GSourceFunc, gpointer) {
    auto& s = payload_of<Signalled>(src);
    // The flag is cleared before perform runs, so a signal raised during perform leads to another
    // run. Several signals raised before a dispatch give one run.
    if (s.signalled.exchange(false, std::memory_order_acq_rel)) s.perform();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs signal_funcs{
    signal_prepare, signal_ready, signal_dispatch, finalize_payload<Signalled>, nullptr, nullptr};

// --- fd watch ---

struct Watched {
    // Tells of input already taken off the descriptor, which poll can no longer report. It is
    // asked before the poll, where true skips the wait, and again after it.
    std::function<bool()> has_buffered;
    std::function<void()> on_ready;
    gpointer tag = nullptr;
};

gboolean watch_prepare(GSource* src, gint* timeout) {
    *timeout = -1;
    return payload_of<Watched>(src).has_buffered();
}

gboolean watch_check(GSource* src) {
    auto& w = payload_of<Watched>(src);
    return (g_source_query_unix_fd(src, w.tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0 ||
           w.has_buffered();
}

gboolean watch_dispatch(GSource* src, GSourceFunc, gpointer) {
    payload_of<Watched>(src).on_ready();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs watch_funcs{watch_prepare, watch_check, watch_dispatch, finalize_payload<Watched>,
                         nullptr,       nullptr};

// --- timer: a ready time on a fixed schedule, like a run-loop timer ---

struct Scheduled {
    gint64 interval_us;
    bool repeat;
    std::uintptr_t info;
    Timer::Callout callout;
};

gboolean timer_dispatch(GSource* src, GSourceFunc, gpointer) {
    const auto& t = payload_of<Scheduled>(src);
    if (!t.repeat) {
        // A ready time of -1 means never, so a one-shot timer stays attached but silent until its
        // handle goes.
        g_source_set_ready_time(src, -1);
    } else {
        // Firings missed while the thread was busy are skipped, not caught up.
        const gint64 now = g_source_get_time(src);
        // Counting from the planned time rather than from now keeps lateness from adding up. With
        // a 100 ms interval planned for 1000, a dispatch at 1030 gives 1100; one at 1250 finds
        // 1100 already past and gives 1350.
        gint64 next = g_source_get_ready_time(src) + t.interval_us;
        if (next <= now) next = now + t.interval_us;
        g_source_set_ready_time(src, next);
    }
    t.callout(t.info);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs timer_funcs{nullptr, nullptr, timer_dispatch, finalize_payload<Scheduled>,
                         nullptr, nullptr};

} // namespace

// --- RunLoop ---

RunLoop RunLoop::current() {
    // The constructor adopts the reference taken here and the destructor drops it, so a RunLoop
    // can outlive the thread whose context it holds.
    return RunLoop(g_main_context_ref(current_context()));
}

RunLoop::RunLoop(const RunLoop& other) : ctx_(g_main_context_ref(other.ctx_)) {}

RunLoop& RunLoop::operator=(const RunLoop& other) {
    // The new reference is taken before the old one is dropped, so self-assignment can't release
    // the context in between.
    GMainContext* old = std::exchange(ctx_, g_main_context_ref(other.ctx_));
    g_main_context_unref(old);
    return *this;
}

RunLoop::~RunLoop() {
    g_main_context_unref(ctx_);
}

void RunLoop::wake() const {
    g_main_context_wakeup(ctx_);
}

// True once an iteration dispatched something before the limit. An iteration in which the timeout
// itself fires counts as false, even if other sources ran in it.
bool RunLoop::run_once(std::chrono::milliseconds limit) const {
    bool timed_out = false;
    GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timeout, stop_waiting, &timed_out, nullptr);
    g_source_attach(timeout, ctx_);
    bool handled = false;
    // A bare wake-up handles nothing, so the wait goes on.
    while (!handled && !timed_out)
        handled = g_main_context_iteration(ctx_, TRUE) && !timed_out;
    // Needed also when another source ended the wait: the timeout would otherwise stay attached,
    // pointing at a local that is gone.
    destroy_and_release(timeout);
    return handled;
}

// Unlike run_once, keeps dispatching whatever becomes ready until the time is up.
void RunLoop::run_for(std::chrono::milliseconds duration) const {
    bool done = false;
    GSource* timeout = g_timeout_source_new(static_cast<guint>(duration.count()));
    g_source_set_callback(timeout, stop_waiting, &done, nullptr);
    g_source_attach(timeout, ctx_);
    while (!done)
        g_main_context_iteration(ctx_, TRUE);
    destroy_and_release(timeout);
}

void RunLoop::run() const {
    for (;;)
        g_main_context_iteration(ctx_, TRUE);
}

// --- Source ---

std::optional<Source> Source::add(const RunLoop& loop, std::function<void()> perform) {
    GSource* src = new_source<Signalled>(&signal_funcs, false, std::move(perform));
    if (!src) return std::nullopt;
    g_source_set_name(src, "pallwick-signal");
    // The context takes a reference of its own, and the creation reference passes to the returned
    // handle.
    g_source_attach(src, loop.context());
    return Source(src);
}

Source::Source(const Source& other) : src_(g_source_ref(other.src_)) {}

Source& Source::operator=(const Source& other) {
    GSource* old = std::exchange(src_, g_source_ref(other.src_));
    g_source_unref(old);
    return *this;
}

Source::~Source() {
    g_source_unref(src_);
}

void Source::signal() const {
    // Only sets the flag. A loop already asleep in its poll has no timeout from this source and
    // notices it at its next wake-up, which RunLoop::wake can bring about.
    payload_of<Signalled>(src_).signalled.store(true, std::memory_order_release);
}

void Source::invalidate() const {
    g_source_destroy(src_);
}

// --- FdWatch ---

std::optional<FdWatch> FdWatch::add(const RunLoop& loop, int fd, std::function<bool()> has_buffered,
                                    std::function<void()> on_ready) {
    GSource* src = new_source<Watched>(&watch_funcs, std::move(has_buffered), std::move(on_ready));
    if (!src) return std::nullopt;
    // The tag exists only once the source does, so it is filled in afterwards, before attaching
    // lets watch_check use it.
    payload_of<Watched>(src).tag =
        g_source_add_unix_fd(src, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_name(src, "pallwick-fd");
    g_source_attach(src, loop.context());
    return FdWatch(src);
}

FdWatch::FdWatch(FdWatch&& other) noexcept : src_(std::exchange(other.src_, nullptr)) {}

FdWatch& FdWatch::operator=(FdWatch&& other) noexcept {
    // The other handle is emptied first, then the source held until now is detached; a null one is
    // passed over.
    if (this != &other)
        destroy_and_release(std::exchange(src_, std::exchange(other.src_, nullptr)));
    return *this;
}

FdWatch::~FdWatch() {
    destroy_and_release(src_);
}

// --- Timer ---

std::optional<Timer> Timer::start(std::chrono::milliseconds interval, bool repeat,
                                  std::uintptr_t info, Callout callout) {
    // A null callout is refused here because timer_dispatch calls it unchecked.
    if (interval.count() < 0 || !callout) return std::nullopt;
    const gint64 interval_us = interval.count() * 1000;
    // A repeating timer without an interval fires once, as a run-loop timer does.
    GSource* src =
        new_source<Scheduled>(&timer_funcs, interval_us, repeat && interval_us > 0, info, callout);
    if (!src) return std::nullopt;
    // Ready times are on the monotonic clock in microseconds, the same clock g_source_get_time
    // reads in timer_dispatch.
    g_source_set_ready_time(src, g_get_monotonic_time() + interval_us);
    g_source_set_name(src, "pallwick-timer");
    // The timer belongs to the calling thread's loop and fires only while that context is
    // iterated.
    g_source_attach(src, current_context());
    return Timer(src);
}

Timer::Timer(Timer&& other) noexcept : src_(std::exchange(other.src_, nullptr)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other)
        destroy_and_release(std::exchange(src_, std::exchange(other.src_, nullptr)));
    return *this;
}

Timer::~Timer() {
    destroy_and_release(src_);
}

} // namespace pallwick::platform::runloop
