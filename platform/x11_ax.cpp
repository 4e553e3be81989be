// Opening the accessibility stand-in, and the trust check.
#include "platform/x11_ax.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <utility>
#include <xcb/randr.h>

namespace pallwick::platform::ax {

namespace {

// Builds Accessibility objects, each owning the connection it is given, while the trust check asks
// the calling thread's shared connection instead. A forced answer, common to all threads and
// guarded by the mutex, comes before the display is tried.
std::optional<bool> trusted_override;
std::mutex trusted_mutex;

} // namespace

Accessibility::Accessibility(Key, x11::Connection conn) : conn_(std::move(conn)) {
    // Positions are written against a kept origin, which a display change must drop.
    if (!conn_.has_randr_monitors()) return;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_.get(), &xcb_randr_id);
    if (!ext || !ext->present) return;
    // The server assigns extension event codes at run time, so the base is kept to recognise
    // RandR's events; the early returns leave it 0.
    randr_base_ = ext->first_event;
    xcb_randr_select_input(conn_.get(), conn_.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // xcb only buffers requests, so without this the selection could wait unsent.
    conn_.flush();
}

Accessibility::~Accessibility() {
    watch_.reset();
    // xcb hands over events as malloc'd memory, and the deque holds bare pointers.
    for (xcb_generic_event_t* e : pending_)
        std::free(e);
}

std::expected<std::unique_ptr<Accessibility>, std::string>
Accessibility::open(std::string_view name) {
    auto conn = x11::Connection::open(name);
    if (!conn) return std::unexpected(conn.error());
    return std::make_unique<Accessibility>(Key{}, std::move(*conn));
}

bool is_trusted() {
    return !untrusted_reason();
}

std::optional<std::string> untrusted_reason() {
    {
        // The block releases the lock before any connection is opened.
        const std::lock_guard lock(trusted_mutex);
        if (trusted_override)
            return *trusted_override ? std::nullopt
                                     : std::optional<std::string>("the window system said no");
    }
    // The thread's own connection answers, so asking for every state opens no new one.
    const auto conn = x11::thread_connection();
    if (!conn) return fmt::format("{}; DISPLAY must name a reachable X server", conn.error());
    // A connection that opened earlier may have failed since.
    if (!(*conn)->broken()) return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    return fmt::format("the X display {} closed the connection", display ? display : "");
}

// Passing nullopt brings back the real check.
void set_trusted_for_tests(std::optional<bool> trusted) {
    const std::lock_guard lock(trusted_mutex);
    trusted_override = trusted;
}

} // namespace pallwick::platform::ax
