// A tiny X client that tests start to have real top-level windows to watch and move.
//
// Usage: x_test_client [--pid N] WINDOW [--window WINDOW]...
//   --pid N               _NET_WM_PID of every window (default: this process's id)
//   --no-pid              no _NET_WM_PID at all, as many older clients
// WINDOW options (each --window starts a further window):
//   --title TEXT          _NET_WM_NAME and WM_NAME (default "x_test_client")
//   --class CLASS         WM_CLASS, instance and class (default "x_test_client")
//   --geometry WxH+X+Y    initial frame (default 400x300+0+0), its inside as X sizes it
//   --border N            X's border, N pixels round the inside (default 0)
//   --min WxH, --max WxH  WM_NORMAL_HINTS minimum and maximum size
//   --position-hint FROM  who gave the position in WM_NORMAL_HINTS: user (USPosition, the
//                         default), program (PPosition) or none (neither flag)
//   --no-size-hints       no WM_NORMAL_HINTS at all
//   --gravity N           WM_NORMAL_HINTS window gravity, X's number for it (10: static)
//   --type TYPE           _NET_WM_WINDOW_TYPE: normal, dialog, utility, toolbar, splash, dock
//   --no-delete           leave WM_DELETE_WINDOW out of WM_PROTOCOLS
//   --wm-name TYPE TEXT   only WM_NAME, of type STRING, COMPOUND_TEXT or UTF8_STRING, holding
//                         TEXT's bytes as given (no _NET_WM_NAME)
//   --icon WxH:AARRGGBB   a _NET_WM_ICON image of that size in one colour; repeatable
//   --no-input            WM_HINTS saying the window takes no input
//   --user-time N         _NET_WM_USER_TIME
//   --transient           WM_TRANSIENT_FOR the window given before it
//   --modal HOW           modal, as "state" (_NET_WM_STATE_MODAL) or "motif" (_MOTIF_WM_HINTS'
//                         input mode) marks it
//   --full-screen         _NET_WM_STATE holding _NET_WM_STATE_FULLSCREEN before the first map
//   --shape WxH           a bounding shape of one rectangle at its top-left corner (0x0: none
//                         of it shows)
// --report (anywhere) also prints, once every window has been announced, a line for each
// change another client makes to a window: "moved ID X Y W H" (ConfigureNotify, coordinates
// as X reports them), "unmapped ID", or "state ID" (WM_STATE or _NET_WM_STATE changed).
// --clicks (anywhere) selects button presses on every window and prints "pressed ID BUTTON"
// for each, once every window has been announced.
//
// Once each window is mapped its XID is printed on standard output, one decimal number a
// line, in the order the windows were given. Commands, one a line on standard input (an ID
// is the XID, in decimal or 0x-hexadecimal):
//   title ID TEXT         change the window's title
//   move ID X Y W H       move and resize the window
//   shape ID WxH          give the window that bounding shape, as --shape
//   open TITLE            open a further window (its XID is printed once it is mapped)
//   quit                  exit
// End of input quits too, so a client never outlives the test that feeds it. A
// WM_DELETE_WINDOW message destroys that window; the client exits when none remain.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

namespace {

struct Spec {
    std::string title = "x_test_client";
    std::string cls = "x_test_client";
    int x = 0, y = 0, w = 400, h = 300;
    uint16_t border = 0;
    std::optional<std::pair<int, int>> min, max;
    std::string position_hint = "user";
    bool size_hints = true;
    std::optional<uint32_t> gravity;
    std::string type = "normal";
    bool delete_protocol = true;
    std::optional<std::pair<std::string, std::string>> wm_name; // type, bytes
    std::vector<uint32_t> icon;                                 // _NET_WM_ICON's words
    bool input = true;
    std::optional<uint32_t> user_time;
    bool transient = false;
    std::string modal;
    bool full_screen = false;
    std::optional<std::pair<int, int>> shape;
};

struct Client {
    xcb_connection_t* c = nullptr;
    bool clicks = false;
    xcb_screen_t* screen = nullptr;
    std::vector<xcb_window_t> windows;
    std::vector<bool> announced;
    std::vector<xcb_window_t> order;

    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name),
                                  nullptr),
            std::free);
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    void set_title(xcb_window_t w, const std::string& title) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                            8, uint32_t(title.size()), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.data());
    }

    void set_shape(xcb_window_t w, std::pair<int, int> size) {
        const xcb_rectangle_t rect{0, 0, uint16_t(size.first), uint16_t(size.second)};
        const bool none = size.first == 0 || size.second == 0;
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                             w, 0, 0, none ? 0 : 1, &rect);
    }

    void open(const Spec& s, std::optional<uint32_t> pid) {
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
        const uint32_t values[] = {screen->white_pixel,
                                   XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE |
                                       XCB_EVENT_MASK_PROPERTY_CHANGE |
                                       (clicks ? uint32_t{XCB_EVENT_MASK_BUTTON_PRESS} : 0u)};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(s.x), int16_t(s.y),
                          uint16_t(s.w), uint16_t(s.h), s.border, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, mask, values);
        if (s.wm_name) {
            const auto& [type, text] = *s.wm_name;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, atom(type.c_str()),
                                8, uint32_t(text.size()), text.data());
        } else {
            set_title(w, s.title);
        }
        if (!s.icon.empty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_ICON"),
                                XCB_ATOM_CARDINAL, 32, uint32_t(s.icon.size()), s.icon.data());
        const std::string cls = s.cls + '\0' + s.cls + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(cls.size()), cls.data());
        if (pid)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                                32, 1, &*pid);
        const xcb_atom_t type = atom(("_NET_WM_WINDOW_TYPE_" + upper(s.type)).c_str());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                            32, 1, &type);
        if (s.delete_protocol) {
            const xcb_atom_t del = atom("WM_DELETE_WINDOW");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM,
                                32, 1, &del);
        }
        xcb_size_hints_t hints{};
        if (s.position_hint != "none")
            xcb_icccm_size_hints_set_position(&hints, s.position_hint == "user", s.x, s.y);
        xcb_icccm_size_hints_set_size(&hints, 1, s.w, s.h);
        if (s.min) xcb_icccm_size_hints_set_min_size(&hints, s.min->first, s.min->second);
        if (s.max) xcb_icccm_size_hints_set_max_size(&hints, s.max->first, s.max->second);
        if (s.gravity)
            xcb_icccm_size_hints_set_win_gravity(&hints, static_cast<xcb_gravity_t>(*s.gravity));
        if (s.size_hints) xcb_icccm_set_wm_normal_hints(c, w, &hints);
        if (!s.input) {
            xcb_icccm_wm_hints_t wm_hints{};
            xcb_icccm_wm_hints_set_input(&wm_hints, 0);
            xcb_icccm_set_wm_hints(c, w, &wm_hints);
        }
        if (s.user_time)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_USER_TIME"),
                                XCB_ATOM_CARDINAL, 32, 1, &*s.user_time);
        if (s.transient && !windows.empty()) xcb_icccm_set_wm_transient_for(c, w, windows.back());
        std::vector<xcb_atom_t> states;
        if (s.modal == "state") states.push_back(atom("_NET_WM_STATE_MODAL"));
        if (s.full_screen) states.push_back(atom("_NET_WM_STATE_FULLSCREEN"));
        if (!states.empty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                                32, uint32_t(states.size()), states.data());
        if (s.modal == "motif") {
            // Flags (the input mode given), functions, decorations, input mode (full
            // application modal), status.
            const uint32_t hints[] = {1u << 2, 0, 0, 3, 0};
            const xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, motif, motif, 32, 5, hints);
        }
        if (s.shape) set_shape(w, *s.shape);
        xcb_map_window(c, w);
        windows.push_back(w);
        announced.push_back(false);
    }

    static std::string upper(std::string s) {
        for (char& ch : s)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }

    std::optional<size_t> index_of(xcb_window_t w) const {
        for (size_t i = 0; i < windows.size(); ++i)
            if (windows[i] == w) return i;
        return std::nullopt;
    }

    // Prints XIDs strictly in the order given, as soon as every earlier window is mapped.
    void announce_mapped(xcb_window_t w) {
        if (auto i = index_of(w)) announced[*i] = true;
        while (printed < windows.size() && announced[printed])
            std::printf("%u\n", windows[printed++]);
        std::fflush(stdout);
    }

    // With --clicks: a press on one of the windows, once all were announced.
    void report_press(const xcb_generic_event_t& ev) {
        if (!clicks || printed < windows.size() || (ev.response_type & 0x7f) != XCB_BUTTON_PRESS)
            return;
        const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(ev);
        if (!index_of(e.event)) return;
        std::printf("pressed %u %u\n", e.event, e.detail);
        std::fflush(stdout);
    }

    // With --report: what happened to one of the windows, once all were announced.
    void report(const xcb_generic_event_t& ev, xcb_atom_t wm_state, xcb_atom_t net_wm_state) {
        if (!reporting || printed < windows.size()) return;
        switch (ev.response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(ev);
            if (index_of(e.window))
                std::printf("moved %u %d %d %u %u\n", e.window, e.x, e.y, e.width, e.height);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(ev);
            if (index_of(e.window)) std::printf("unmapped %u\n", e.window);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
            if (index_of(e.window) && (e.atom == wm_state || e.atom == net_wm_state))
                std::printf("state %u\n", e.window);
            break;
        }
        default:
            return;
        }
        std::fflush(stdout);
    }

    size_t printed = 0;
    bool reporting = false;
    std::optional<uint32_t> pid;

    void close(xcb_window_t w) {
        const auto i = index_of(w);
        if (!i) return;
        xcb_destroy_window(c, w);
        windows[*i] = XCB_NONE;
    }

    bool any_open() const {
        for (auto w : windows)
            if (w != XCB_NONE) return true;
        return false;
    }
};

std::optional<std::pair<int, int>> parse_size(const char* text) {
    int w = 0, h = 0;
    if (std::sscanf(text, "%dx%d", &w, &h) != 2) return std::nullopt;
    return std::pair{w, h};
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "x_test_client: %s (see the usage at the top of its source)\n", why);
    std::exit(2);
}

bool run_command(Client& client, const std::string& line) {
    std::istringstream in(line);
    std::string verb, id_text;
    in >> verb;
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    in >> id_text;
    const auto window = xcb_window_t(std::strtoul(id_text.c_str(), nullptr, 0));
    if (verb == "title") {
        std::string title;
        std::getline(in >> std::ws, title);
        client.set_title(window, title);
    } else if (verb == "move") {
        int32_t x = 0, y = 0, w = 0, h = 0;
        if (!(in >> x >> y >> w >> h)) {
            std::fprintf(stderr, "x_test_client: move needs ID X Y W H\n");
            return true;
        }
        const uint32_t values[] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
        xcb_configure_window(client.c, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    } else if (verb == "shape") {
        std::string size_text;
        in >> size_text;
        const auto size = parse_size(size_text.c_str());
        if (!size) {
            std::fprintf(stderr, "x_test_client: shape needs ID WxH\n");
            return true;
        }
        client.set_shape(window, *size);
    } else if (verb == "open") {
        Spec spec;
        std::getline(in, spec.title);
        spec.title = id_text + spec.title;
        client.open(spec, client.pid);
    } else {
        std::fprintf(stderr, "x_test_client: unknown command %s\n", verb.c_str());
    }
    xcb_flush(client.c);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<uint32_t> pid = uint32_t(getpid());
    bool report = false;
    bool clicks = false;
    std::vector<Spec> specs(1);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        auto value = [&]() -> const char* {
            if (!has_value) usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        Spec& s = specs.back();
        if (arg == "--pid") {
            pid = uint32_t(std::strtoul(value(), nullptr, 10));
        } else if (arg == "--no-pid") {
            pid.reset();
        } else if (arg == "--wm-name") {
            const std::string type = value();
            s.wm_name.emplace(type, value());
        } else if (arg == "--icon") {
            int w = 0, h = 0;
            unsigned colour = 0;
            if (std::sscanf(value(), "%dx%d:%x", &w, &h, &colour) != 3 || w < 1 || h < 1)
                usage("--icon wants WxH:AARRGGBB");
            s.icon.push_back(uint32_t(w));
            s.icon.push_back(uint32_t(h));
            s.icon.insert(s.icon.end(), size_t(w) * size_t(h), colour);
        } else if (arg == "--window") {
            specs.emplace_back();
        } else if (arg == "--title") {
            s.title = value();
        } else if (arg == "--class") {
            s.cls = value();
        } else if (arg == "--geometry") {
            if (std::sscanf(value(), "%dx%d+%d+%d", &s.w, &s.h, &s.x, &s.y) != 4)
                usage("--geometry wants WxH+X+Y");
        } else if (arg == "--border") {
            s.border = uint16_t(std::strtoul(value(), nullptr, 10));
        } else if (arg == "--min" || arg == "--max") {
            const auto size = parse_size(value());
            if (!size) usage((arg + " wants WxH").c_str());
            (arg == "--min" ? s.min : s.max) = size;
        } else if (arg == "--position-hint") {
            s.position_hint = value();
            if (s.position_hint != "user" && s.position_hint != "program" &&
                s.position_hint != "none")
                usage("--position-hint wants user, program or none");
        } else if (arg == "--no-size-hints") {
            s.size_hints = false;
        } else if (arg == "--gravity") {
            s.gravity = uint32_t(std::strtoul(value(), nullptr, 10));
        } else if (arg == "--type") {
            s.type = value();
        } else if (arg == "--no-delete") {
            s.delete_protocol = false;
        } else if (arg == "--no-input") {
            s.input = false;
        } else if (arg == "--user-time") {
            s.user_time = uint32_t(std::strtoul(value(), nullptr, 10));
        } else if (arg == "--transient") {
            s.transient = true;
        } else if (arg == "--modal") {
            s.modal = value();
            if (s.modal != "state" && s.modal != "motif") usage("--modal wants state or motif");
        } else if (arg == "--full-screen") {
            s.full_screen = true;
        } else if (arg == "--shape") {
            s.shape = parse_size(value());
            if (!s.shape) usage("--shape wants WxH");
        } else if (arg == "--report") {
            report = true;
        } else if (arg == "--clicks") {
            clicks = true;
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }

    Client client;
    client.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(client.c)) usage("cannot open the display");
    client.screen = xcb_setup_roots_iterator(xcb_get_setup(client.c)).data;
    client.reporting = report;
    client.clicks = clicks;
    client.pid = pid;
    const xcb_atom_t wm_state = client.atom("WM_STATE");
    const xcb_atom_t net_wm_state = client.atom("_NET_WM_STATE");
    const xcb_atom_t protocols = client.atom("WM_PROTOCOLS");
    const xcb_atom_t del = client.atom("WM_DELETE_WINDOW");
    for (const auto& s : specs)
        client.open(s, pid);
    xcb_flush(client.c);

    std::string pending;
    pollfd fds[2] = {{xcb_get_file_descriptor(client.c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    bool running = true;
    while (running) {
        while (auto* raw = xcb_poll_for_event(client.c)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> ev(raw, std::free);
            const uint8_t type = ev->response_type & 0x7f;
            client.report(*ev, wm_state, net_wm_state);
            client.report_press(*ev);
            if (type == XCB_MAP_NOTIFY) {
                client.announce_mapped(reinterpret_cast<xcb_map_notify_event_t*>(raw)->window);
            } else if (type == XCB_CLIENT_MESSAGE) {
                auto* msg = reinterpret_cast<xcb_client_message_event_t*>(raw);
                if (msg->type == protocols && msg->data.data32[0] == del) client.close(msg->window);
            }
        }
        xcb_flush(client.c);
        if (!client.any_open() || xcb_connection_has_error(client.c)) break;
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, size_t(n));
            for (size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
                running = run_command(client, pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    }
    xcb_disconnect(client.c);
    return 0;
}
