// Presses the workspace hotkeys through XTest and times how long it takes until every given
// window has reached the frame it ends up at; run by bench/hotkey.sh, not by CI.
//
// Usage: hotkey_driver ROUNDS WINDOW...   (windows as decimal XIDs)
// One untimed round each way learns the frames of workspace 2 (parked) and workspace 1; each
// timed round presses alt+2, then alt+1, and measures from the press to the configure event
// that brings the last window to its frame. Prints "park MEDIAN WORST" and "back MEDIAN
// WORST" in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <tuple>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::tuple<int, int, int, int>;
using Frames = std::map<xcb_window_t, Frame>;

struct Connection {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(c); }
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "hotkey_driver: %s\n", why.c_str());
    std::exit(1);
}

xcb_keycode_t keycode(xcb_connection_t* c, xcb_keysym_t sym) {
    const std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(
        xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
    const std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(syms.get(), sym), &std::free);
    if (!codes || *codes == XCB_NO_SYMBOL) fail("no key code for keysym " + std::to_string(sym));
    return *codes;
}

void press(xcb_connection_t* c, xcb_keycode_t alt, xcb_keycode_t key) {
    for (auto [type, code] : {std::pair{XCB_KEY_PRESS, alt},
                              {XCB_KEY_PRESS, key},
                              {XCB_KEY_RELEASE, key},
                              {XCB_KEY_RELEASE, alt}})
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

// The next configure event on one of ours, or nothing after `wait_ms` without one.
std::optional<std::pair<xcb_window_t, Frame>> next_configure(xcb_connection_t* c, int wait_ms) {
    for (;;) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> ev(xcb_poll_for_event(c),
                                                                      &std::free);
        if (!ev) {
            if (xcb_connection_has_error(c)) fail("lost the X connection");
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            if (poll(&fd, 1, wait_ms) <= 0) return std::nullopt;
            continue;
        }
        if ((ev->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(*ev);
        if (e.event != e.window) continue;
        return std::pair{e.window, Frame{e.x, e.y, e.width, e.height}};
    }
}

// Presses the key and follows the events until they stop for a second: the frames reached.
Frames learn(xcb_connection_t* c, xcb_keycode_t alt, xcb_keycode_t key, Frames frames) {
    press(c, alt, key);
    while (auto e = next_configure(c, 1000))
        if (frames.contains(e->first)) frames[e->first] = e->second;
    return frames;
}

// Milliseconds from the press to the event that brings the last window to `want`.
double timed(xcb_connection_t* c, xcb_keycode_t alt, xcb_keycode_t key, const Frames& want) {
    std::map<xcb_window_t, Frame> seen;
    std::map<xcb_window_t, bool> there;
    for (const auto& [w, f] : want)
        there[w] = false;
    size_t missing = want.size();
    const auto start = Clock::now();
    press(c, alt, key);
    while (missing > 0) {
        const auto e = next_configure(c, 5000);
        if (!e) {
            for (const auto& [w, f] : want)
                if (!there[w])
                    std::fprintf(stderr, "%u: want %d,%d %dx%d, last seen %d,%d %dx%d\n", w,
                                 std::get<0>(f), std::get<1>(f), std::get<2>(f), std::get<3>(f),
                                 std::get<0>(seen[w]), std::get<1>(seen[w]), std::get<2>(seen[w]),
                                 std::get<3>(seen[w]));
            fail(std::to_string(missing) + " windows did not reach their frames within 5 s");
        }
        const auto it = want.find(e->first);
        if (it == want.end()) continue;
        seen[e->first] = e->second;
        const bool now = it->second == e->second;
        if (now != there[e->first]) missing += now ? -1 : 1;
        there[e->first] = now;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (next_configure(c, 100)) {
    }
    return ms;
}

void print(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%s %.3f %.3f\n", name, times[times.size() / 2], times.back());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: hotkey_driver ROUNDS WINDOW...");
    const int rounds = std::atoi(argv[1]);
    Connection x;
    if (xcb_connection_has_error(x.c)) fail("couldn't open the display");
    Frames frames;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (int i = 2; i < argc; ++i) {
        const auto w = xcb_window_t(std::strtoul(argv[i], nullptr, 10));
        xcb_change_window_attributes(x.c, w, XCB_CW_EVENT_MASK, &mask);
        frames[w] = {};
    }
    const auto alt = keycode(x.c, 0xffe9); // Alt_L
    const auto one = keycode(x.c, '1');
    const auto two = keycode(x.c, '2');
    const Frames parked = learn(x.c, alt, two, frames);
    const Frames tiled = learn(x.c, alt, one, frames);
    if (parked == tiled) fail("the windows did not move between the workspaces");
    std::vector<double> park, back;
    for (int i = 0; i < rounds; ++i) {
        park.push_back(timed(x.c, alt, two, parked));
        back.push_back(timed(x.c, alt, one, tiled));
    }
    print("park", park);
    print("back", back);
}
