/*
 * Turns the X server's RandR replies, root window properties and EDID bytes into a Reading, and
 * watches the root window for changes. A full read runs through read_randr, which gathers raw
 * values in root coordinates, and then reading_from, which needs no connection and does the
 * shifting and flipping. Server queries are split into ask and take steps: requests go out
 * together and their replies are collected afterwards, so each cookie must reach its take step.
 * main_monitor settles the origin both for the full reading and for the shorter read_origin path.
 * Between calls, the last origin seen and a count of its moves are kept here, and read() updates
 * them.
 */
#include "platform/x11_displays.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <xcb/randr.h>

namespace pallwick::platform::displays {

namespace {

// Rectangles that merely touch share no area and give none: [0,1920) and [1920,3840) yield left ==
// right == 1920. The edges are summed in 64 bits because x + w can pass the int32 range; the
// result fits again since it is no larger than either input.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const int64_t left = std::max<int64_t>(a.x, b.x);
    const int64_t top = std::max<int64_t>(a.y, b.y);
    const int64_t right = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

Rect shifted(const Rect& r, Point origin) {
    return Rect{r.x - origin.x, r.y - origin.y, r.w, r.h};
}

Frame top_left(const Rect& r) {
    return Frame{double(r.x), double(r.y), double(r.w), double(r.h)};
}

// Flips y against the first screen's height. With first_height 1440, a 1920x1080 monitor whose top
// is at 0 gets y = 1440 - (0 + 1080) = 360, so its bottom edge lies 360 above the main screen's
// bottom. The input must already be shifted to the global origin.
Frame bottom_left(const Rect& r, int32_t first_height) {
    return Frame{double(r.x), double(first_height) - (double(r.y) + double(r.h)), double(r.w),
                 double(r.h)};
}

// The pointer refers into randr.outputs and lasts only as long as that vector is unchanged. Null
// is a normal result, since a monitor can list an output whose information could not be read.
const RandrOutput* find_output(const RandrReading& randr, uint32_t id) {
    const auto found = std::ranges::find(randr.outputs, id, &RandrOutput::id);
    return found == randr.outputs.end() ? nullptr : &*found;
}

// Checking for a full 128-byte base block here is what lets the two EDID parsers index fixed
// offsets below 128 without further bounds checks.
bool has_edid_header(std::string_view edid) {
    static constexpr unsigned char header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    return edid.size() >= 128 && std::memcmp(edid.data(), header, sizeof header) == 0;
}

// Plain char may be signed, so without this cast a byte such as 0xfc could turn negative, fail
// comparisons and smear its sign bits over shifted values.
uint8_t byte_at(std::string_view s, size_t i) {
    return static_cast<uint8_t>(s[i]);
}

} // namespace

std::optional<Hardware> hardware_from_edid(std::string_view edid) {
    if (!has_edid_header(edid)) return std::nullopt;
    Hardware hw;
    // The vendor field is stored high byte first, while the model and serial fields are low byte
    // first. Bytes 0x12 0x34 give 0x1234 here but would give 0x3412 as a model.
    hw.vendor = (uint32_t{byte_at(edid, 8)} << 8) | byte_at(edid, 9);
    hw.model = uint32_t{byte_at(edid, 10)} | (uint32_t{byte_at(edid, 11)} << 8);
    hw.serial = uint32_t{byte_at(edid, 12)} | (uint32_t{byte_at(edid, 13)} << 8) |
                (uint32_t{byte_at(edid, 14)} << 16) | (uint32_t{byte_at(edid, 15)} << 24);
    return hw;
}

std::string name_from_edid(std::string_view edid) {
    if (!has_edid_header(edid)) return {};
    // Four 18-byte descriptors; the display product name has tag 0xFC and ends at a newline.
    for (size_t at = 54; at + 18 <= 126; at += 18) {
        // A descriptor that starts with two nonzero clock bytes is a detailed timing, not text, so
        // the tag at offset 3 counts only when both are zero. The loop visits offsets 54, 72, 90
        // and 108.
        if (byte_at(edid, at) != 0 || byte_at(edid, at + 1) != 0 || byte_at(edid, at + 3) != 0xfc)
            continue;
        // The text takes the 13 bytes after the 5-byte descriptor head. A name that fills all 13
        // has no newline: find then returns npos, and the min keeps the whole text.
        std::string_view text = edid.substr(at + 5, 13);
        text = text.substr(0, std::min(text.find('\n'), text.size()));
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        return std::string(text);
    }
    return {};
}

namespace {

// The primary monitor, else the one that comes first top to bottom, then left to right.
const RandrMonitor* main_monitor(const std::vector<RandrMonitor>& monitors) {
    // If several monitors carry the primary flag, the first in the list wins.
    const auto primary = std::ranges::find_if(monitors, &RandrMonitor::primary);
    if (primary != monitors.end()) return &*primary;
    // Pairs compare y before x, so a monitor at x 1920, y 0 comes before one at x 0, y 200. An
    // empty list yields end, hence the null below.
    const auto first = std::ranges::min_element(
        monitors, {}, [](const RandrMonitor& m) { return std::pair(m.rect.y, m.rect.x); });
    return first == monitors.end() ? nullptr : &*first;
}

} // namespace

// An empty list gives (0,0), which leaves root coordinates unshifted.
Point origin_of(const std::vector<RandrMonitor>& monitors) {
    const RandrMonitor* main = main_monitor(monitors);
    return main ? Point{main->rect.x, main->rect.y} : Point{};
}

// Works on the given values alone, so any arrangement can be passed in by hand. All rectangles in
// the input are in root coordinates, and each is shifted by the same origin before it is stored.
Reading reading_from(const RandrReading& randr) {
    Reading out;

    // The screen with the menu bar (the main display) comes first.
    const RandrMonitor* main = main_monitor(randr.monitors);
    std::vector<const RandrMonitor*> order;
    for (const auto& m : randr.monitors)
        order.push_back(&m);
    // Compares addresses, so exactly the chosen monitor moves to the front while the others keep
    // the server's order. The next lines rely on this: the front element's height is the one every
    // frame is flipped against.
    std::ranges::stable_partition(order, [main](const RandrMonitor* m) { return m == main; });

    const Point origin = origin_of(randr.monitors);
    const int32_t first_height = order.empty() ? 0 : order.front()->rect.h;
    for (const RandrMonitor* m : order) {
        Screen screen;
        // The first output stands for the whole monitor, giving both its EDID name and its screen
        // number. When outputs are mirrored in one monitor, the others still appear in the active
        // list.
        const RandrOutput* output =
            m->outputs.empty() ? nullptr : find_output(randr, m->outputs[0]);
        const std::string edid_name = output ? name_from_edid(output->edid) : std::string();
        screen.localized_name = edid_name.empty() ? m->name : edid_name;
        screen.frame = bottom_left(shifted(m->rect, origin), first_height);
        // The work area is a single rectangle in root coordinates, so it is cut to each monitor
        // before shifting. A monitor at (0,0) of 1920x1080 with a work area starting at y 30 and
        // reaching past its other edges keeps 1920x1050. A monitor the area misses entirely counts
        // as fully visible.
        const auto visible = randr.workarea ? intersection(m->rect, *randr.workarea) : std::nullopt;
        screen.visible = bottom_left(shifted(visible.value_or(m->rect), origin), first_height);
        // This is the same id that the active list and the hardware map use, so a screen can be
        // matched to its display through it.
        if (!m->outputs.empty()) screen.screen_number = m->outputs[0];
        out.screens.push_back(std::move(screen));
    }

    // Set even when no output is active, so an empty list stays distinct from the absent one of a
    // default Reading.
    out.active.emplace();
    for (const auto& o : randr.outputs) {
        // An output without a CRTC shows nothing, so it gets neither an active entry nor a
        // hardware entry.
        if (!o.crtc) continue;
        out.active->push_back(ActiveDisplay{o.id, top_left(shifted(*o.crtc, origin))});
        if (auto hw = hardware_from_edid(o.edid)) out.hardware.emplace(o.id, *hw);
    }
    return out;
}

// --- reading the server ---

namespace {

template <class T> using Reply = x11::Reply<T>;

// The tick compares the displays every second: each wave of requests below waits once for
// all its replies, where a round trip per request was most of an idle window manager's time.

std::optional<Rect> workarea_from(const std::vector<uint32_t>& area,
                                  const std::vector<uint32_t>& current) {
    if (area.size() < 4) return std::nullopt;
    size_t desktop = 0;
    // The property holds four numbers per desktop. With 8 values and current desktop 1, (1 + 1) *
    // 4 = 8 fits and the second group is used; desktop 2 would need 12, so the first group is used
    // instead. Widening to size_t before adding keeps an index of 0xffffffff from wrapping to 0.
    if (!current.empty() && (size_t{current[0]} + 1) * 4 <= area.size()) desktop = current[0];
    const uint32_t* v = area.data() + desktop * 4;
    return Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                static_cast<int32_t>(v[3])};
}

xcb_get_property_cookie_t ask_u32(x11::Connection& conn, std::string_view atom) {
    return x11::ask_property(conn, conn.root(), conn.atom(atom), XCB_ATOM_CARDINAL);
}

// Waits for the reply. A missing or unusable property becomes an empty list, which workarea_from
// treats as no work area or as desktop 0.
std::vector<uint32_t> take_u32(x11::Connection& conn, xcb_get_property_cookie_t cookie) {
    return x11::u32_values(x11::take_property(conn, cookie).get())
        .value_or(std::vector<uint32_t>{});
}

std::string edid_from(const Reply<xcb_randr_get_output_property_reply_t>& prop) {
    // A property the output does not have is answered with format 0, so this test also covers a
    // missing EDID.
    if (!prop || prop->format != 8) return {};
    const auto* data =
        reinterpret_cast<const char*>(xcb_randr_get_output_property_data(prop.get()));
    return std::string(data,
                       static_cast<size_t>(xcb_randr_get_output_property_data_length(prop.get())));
}

// The outputs' information and EDID in one wave, then the frames of their CRTCs in another.
std::vector<RandrOutput>
outputs_from(x11::Connection& conn,
             const Reply<xcb_randr_get_screen_resources_current_reply_t>& res) {
    if (!res) return {};
    xcb_connection_t* c = conn.get();
    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(res.get());
    const auto count =
        static_cast<size_t>(xcb_randr_get_screen_resources_current_outputs_length(res.get()));
    const xcb_atom_t edid = conn.atom("EDID");
    struct Asked {
        xcb_randr_get_output_info_cookie_t info;
        std::optional<xcb_randr_get_output_property_cookie_t> edid;
    };
    std::vector<Asked> asked;
    for (size_t i = 0; i < count; ++i) {
        Asked a{xcb_randr_get_output_info(c, ids[i], res->config_timestamp), std::nullopt};
        // The length is counted in 4-byte units: 256 asks for up to 1024 bytes, enough for the
        // base block and several extension blocks.
        if (edid != XCB_ATOM_NONE)
            a.edid = xcb_randr_get_output_property(c, ids[i], edid, XCB_ATOM_ANY, 0, 256, 0, 0);
        asked.push_back(a);
    }

    std::vector<RandrOutput> outputs;
    std::vector<std::pair<size_t, xcb_randr_get_crtc_info_cookie_t>> crtcs;
    for (size_t i = 0; i < count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(c, asked[i].info, nullptr));
        // Taken before the check on info, so that the property's reply is collected even when the
        // output is skipped; otherwise it would stay queued in the connection.
        Reply<xcb_randr_get_output_property_reply_t> prop(
            asked[i].edid ? xcb_randr_get_output_property_reply(c, *asked[i].edid, nullptr)
                          : nullptr);
        if (!info) continue;
        // The index is the place the output is about to take in the list. It can differ from i: if
        // the second of three outputs gives no information, the third is stored at index 1.
        if (info->crtc != XCB_NONE)
            crtcs.emplace_back(outputs.size(),
                               xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp));
        outputs.push_back(RandrOutput{ids[i], std::nullopt, edid_from(prop)});
    }
    // No output is added from here on, so the stored indexes hold. A failed reply or a CRTC of
    // zero size leaves the rectangle absent, and the output then counts as inactive.
    for (const auto& [index, cookie] : crtcs) {
        Reply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(c, cookie, nullptr));
        if (crtc && crtc->width > 0 && crtc->height > 0)
            outputs[index].crtc = Rect{crtc->x, crtc->y, crtc->width, crtc->height};
    }
    return outputs;
}

// The monitors' names are atoms, asked for in the outputs' wave.
std::vector<xcb_get_atom_name_cookie_t> ask_names(x11::Connection& conn,
                                                  const xcb_randr_get_monitors_reply_t& reply) {
    // Cookies are kept in the reply's monitor order, the order monitors_from also keeps, because
    // take_names pairs them by position.
    std::vector<xcb_get_atom_name_cookie_t> asked;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(&reply); it.rem;
         xcb_randr_monitor_info_next(&it))
        asked.push_back(xcb_get_atom_name(conn.get(), it.data->name));
    return asked;
}

void take_names(x11::Connection& conn, const std::vector<xcb_get_atom_name_cookie_t>& asked,
                std::vector<RandrMonitor>& monitors) {
    for (size_t i = 0; i < asked.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(conn.get(), asked[i], nullptr));
        // A name that cannot be read stays empty, and its monitor is kept.
        if (!name || i >= monitors.size()) continue;
        monitors[i].name =
            std::string(xcb_get_atom_name_name(name.get()),
                        static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    }
}

} // namespace

RandrReading read_randr(x11::Connection& conn) {
    RandrReading out;
    xcb_connection_t* c = conn.get();
    const bool randr = conn.has_randr_monitors();
    // Both properties are asked for before the branch, so either path has to take both replies.
    const auto area = ask_u32(conn, "_NET_WORKAREA");
    const auto current = ask_u32(conn, "_NET_CURRENT_DESKTOP");
    if (!randr) {
        out.workarea = workarea_from(take_u32(conn, area), take_u32(conn, current));
        // Without monitors the whole screen is one display.
        const xcb_screen_t* s = conn.screen();
        out.monitors.push_back(
            RandrMonitor{"Screen", true, Rect{0, 0, s->width_in_pixels, s->height_in_pixels}, {}});
        return out;
    }
    const auto resources_asked = xcb_randr_get_screen_resources_current(c, conn.root());
    // The last argument restricts the answer to active monitors; ask_origin passes the same, so
    // both paths choose the main monitor from the same set.
    const auto monitors_asked = xcb_randr_get_monitors(c, conn.root(), 1);

    out.workarea = workarea_from(take_u32(conn, area), take_u32(conn, current));
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, resources_asked, nullptr));
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, monitors_asked, nullptr));

    std::vector<xcb_get_atom_name_cookie_t> names;
    // Has to come before outputs_from, whose waits then also bring in the names. The names are
    // taken only after monitors_from has built the list they are written into.
    if (monitors) names = ask_names(conn, *monitors);
    out.outputs = outputs_from(conn, resources);
    if (!monitors) return out;
    out.monitors = monitors_from(*monitors);
    take_names(conn, names, out.monitors);
    return out;
}

std::vector<RandrMonitor> monitors_from(const xcb_randr_get_monitors_reply_t& reply) {
    std::vector<RandrMonitor> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(&reply); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        // The name is left empty here, since only the full reading needs it and an origin query
        // would pay for it in vain.
        RandrMonitor mon{{}, m->primary != 0, Rect{m->x, m->y, m->width, m->height}, {}};
        const xcb_randr_output_t* outs = xcb_randr_monitor_info_outputs(m);
        const int count = xcb_randr_monitor_info_outputs_length(m);
        // `--setmonitor ... none` gives a monitor whose only output is None.
        for (int i = 0; i < count; ++i)
            if (outs[i] != XCB_NONE) mon.outputs.push_back(outs[i]);
        out.push_back(std::move(mon));
    }
    return out;
}

std::optional<xcb_randr_get_monitors_cookie_t> ask_origin(x11::Connection& conn) {
    if (!conn.has_randr_monitors()) return std::nullopt;
    return xcb_randr_get_monitors(conn.get(), conn.root(), 1);
}

std::optional<Point> take_origin(x11::Connection& conn,
                                 std::optional<xcb_randr_get_monitors_cookie_t> asked) {
    // No cookie means there are no RandR monitors, which is a known origin of (0,0). A failed
    // reply gives none instead, so a caller can tell the two apart.
    if (!asked) return Point{};
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(conn.get(), *asked, nullptr));
    if (!monitors) return std::nullopt;
    return origin_of(monitors_from(*monitors));
}

std::optional<Point> read_origin(x11::Connection& conn) {
    return take_origin(conn, ask_origin(conn));
}

namespace {

std::atomic<uint64_t> origin_moved{0};

void note_origin(Point origin) {
    // Starts at the packed form of (0,0), so a first reading at the root's corner counts as no
    // move, while a first reading at (1920,0) counts as one.
    static std::atomic<uint64_t> last{0};
    // The inner casts to 32 bits stop a negative y from spreading sign bits over x: (1920,-1)
    // packs to 0x00000780ffffffff.
    const uint64_t packed =
        (uint64_t{static_cast<uint32_t>(origin.x)} << 32) | static_cast<uint32_t>(origin.y);
    // The exchange stores the new origin and returns the old one in a single step, so two threads
    // noting the same new origin add one move, not two.
    if (last.exchange(packed) != packed) ++origin_moved;
}

} // namespace

uint64_t origin_moves() {
    return origin_moved;
}

Reading read() {
    auto main = x11::main_connection();
    if (!main) return {};
    const RandrReading randr = read_randr((*main)->connection());
    note_origin(origin_of(randr.monitors));
    Reading reading = reading_from(randr);
    reading.system_tray =
        x11::screen_selection_owner((*main)->connection(), "_NET_SYSTEM_TRAY_S") != XCB_WINDOW_NONE;
    return reading;
}

// --- change notifications ---

std::optional<uint64_t> observe_changes(std::function<void()> on_change) {
    auto main = x11::main_connection();
    if (!main) return std::nullopt;
    x11::Connection& conn = (*main)->connection();
    xcb_connection_t* c = conn.get();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    // Zero doubles as the mark for no RandR, which works because extension events are numbered
    // well above it.
    const uint8_t randr_base = ext && ext->present ? ext->first_event : 0;
    if (randr_base) {
        conn.has_randr_monitors();
        xcb_randr_select_input(c, conn.root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    x11::select_more(conn, conn.root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    // The selections wait in xcb's output buffer until they are flushed, and no reply is awaited
    // for them here.
    conn.flush();

    const xcb_atom_t workarea = conn.atom("_NET_WORKAREA");
    return (*main)->add_handler([randr_base, workarea,
                                 on_change = std::move(on_change)](const xcb_generic_event_t& e) {
        // The top bit only tells that another client sent the event, so it is dropped before
        // comparing.
        const uint8_t type = e.response_type & 0x7f;
        // Without the test on randr_base, a base of 0 would match X errors, whose response type is
        // 0.
        const bool screen = randr_base && type == randr_base + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
        const bool area = type == XCB_PROPERTY_NOTIFY &&
                          reinterpret_cast<const xcb_property_notify_event_t&>(e).atom == workarea;
        if (screen || area) on_change();
    });
}

void stop_observing(uint64_t token) {
    if (auto main = x11::main_connection()) (*main)->remove_handler(token);
}

} // namespace pallwick::platform::displays
