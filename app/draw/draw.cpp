/*
 * Turns display lists into painter calls and keeps the state behind each canvas. A list enters
 * through Canvas::set, which asks for a display; the panel then calls draw, which runs paint over
 * the operations in order. Layout measures text with the same painter class and font cache that
 * painting uses, so the two agree on sizes. Input runs the other way, from the panel's calls to
 * the callbacks given to create. A dump paints the same list into a bitmap and leaves the file
 * writing to a separate thread.
 */
#include "app/draw/draw.hpp"

#include "app/client/logging.hpp"
#include "app/client/threads.hpp"
#include "app/draw/icons.hpp"
#include "core/overloaded.hpp"
#include "platform/cairo_painter.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <tuple>

namespace pallwick::mac::draw {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::draw");
    return logger;
}

bool finite(std::initializer_list<double> values) {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

} // namespace

// Flags other than these four are dropped, so Shift with Command gives 4 | 8 = 12 whatever else is
// set.
uint32_t key_mods(uint64_t flags) {
    uint32_t mods = 0;
    if (flags & flag_option) mods |= mod_option;
    if (flags & flag_control) mods |= mod_control;
    if (flags & flag_shift) mods |= mod_shift;
    if (flags & flag_command) mods |= mod_command;
    return mods;
}

Font font_for(const std::optional<std::string>& font_name, double size, Weight weight) {
    using Key = std::tuple<std::optional<std::string>, uint32_t, Weight>;
    // One cache per thread, so no lock is needed. Nothing is evicted: it grows with each distinct
    // name, size and weight asked for.
    thread_local std::map<Key, Font> cache;
    // size x 100, held to the unsigned 32-bit range; NaN counts as 0.
    const double scaled = std::isnan(size) ? 0.0 : std::clamp(size * 100.0, 0.0, 4294967295.0);
    const bool named = weight == Weight::regular;
    // Size 13 becomes 1300. Sizes 13.001 and 13.004 share that entry, and the first one asked for
    // sets the size both get. The clamp above matters here, since converting an out-of-range
    // double to an integer is undefined. Dropping the name for heavier weights lets all names
    // share one entry.
    Key key{named ? font_name : std::nullopt, static_cast<uint32_t>(scaled), weight};
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    // The family is looked up only on a miss, so a font installed later isn't noticed for a name
    // already cached.
    Font font{named ? platform::text::family_or(font_name, system_family)
                    : std::string(system_family),
              size, weight};
    return cache.emplace(std::move(key), std::move(font)).first->second;
}

TextRun text_run(std::string_view text, Weight weight, const std::optional<std::string>& font_name,
                 Colour color, double size, Align align) {
    return TextRun{std::string(text), font_for(font_name, size, weight), color, align};
}

namespace {

// Panel icons are found at twice their size in points, sharp on a display of scale 2.
constexpr double icon_density = 2;

// Measures with the fonts painting uses, on a one-pixel image of its own.
class PangoMeasure final : public Measure {
  public:
    // The painter is made on the first call and reused. If the bitmap can't be made, the result is
    // an empty size and the next call tries again.
    Size measure(const TextRun& run) override {
        if (!painter_) {
            auto made = platform::make_bitmap(1, 1, 1);
            if (!made) return {};
            bitmap_ = std::move(*made);
            painter_.emplace(bitmap_.context.get());
        }
        return painter_->measure(run.text, run.font);
    }

  private:
    // The painter works on this bitmap's context through a raw pointer, so the bitmap is declared
    // first and therefore destroyed last.
    platform::Bitmap bitmap_;
    std::optional<platform::CairoPainter> painter_;
};

// The family a text operation draws in.
Font font_of(const Op::Text& t, const std::optional<std::string>& font_name) {
    // A family named by the operation itself skips the cache and the check that it is installed.
    if (t.family.empty()) return font_for(font_name, t.size, t.weight);
    return Font{t.family, t.size, t.weight};
}

} // namespace

Measure& text_measure() {
    thread_local PangoMeasure measure;
    return measure;
}

void paint(Painter& painter, const std::vector<Op>& list,
           const std::optional<std::string>& font_name, Icons* icons) {
    for (const Op& op : list) {
        std::visit(
            Overloaded{[&](const Op::Fill& f) {
                           // The return leaves only this lambda, so a bad operation is skipped and
                           // the loop goes on to the next one. Each case opens with the same
                           // guard.
                           if (!finite({f.x, f.y, f.w, f.h, f.radius})) return;
                           painter.fill({f.x, f.y, f.w, f.h}, f.radius, f.color);
                       },
                       [&](const Op::Border& b) {
                           if (!finite({b.x, b.y, b.w, b.h, b.radius, b.width})) return;
                           // Moved in by half the line so the stroke lies wholly inside.
                           const double half = b.width / 2;
                           // A 100-point-wide border at x 0 with width 2 and radius 8 is stroked
                           // at x 1, 98 wide, with radius 7. A line wider than twice the radius
                           // would make it negative, hence the floor at 0.
                           painter.stroke({b.x + half, b.y + half, b.w - b.width, b.h - b.width},
                                          std::max(b.radius - half, 0.0), b.width, b.color);
                       },
                       [&](const Op::Line& l) {
                           if (!finite({l.x1, l.y1, l.x2, l.y2, l.width})) return;
                           painter.line(l.x1, l.y1, l.x2, l.y2, l.width, l.color);
                       },
                       [&](const Op::Text& t) {
                           if (!finite({t.size, t.x, t.y, t.w, t.h})) return;
                           const Font font = font_of(t, font_name);
                           const double measured =
                               std::ceil(painter.text_height(t.text, font, t.w));
                           // Never taller than the rectangle; a NaN measure stays as measured.
                           const double height = t.h < measured ? t.h : measured;
                           // In a 30-point-high rectangle, text measured at 17 starts floor(6.5) =
                           // 6 points down; rounding down keeps whole coordinates whole. In a
                           // 10-point one the height is cut to 10 and the offset is 0.
                           painter.text(t.text, font, t.color,
                                        {t.x, t.y + std::floor((t.h - height) / 2), t.w, height},
                                        t.align);
                       },
                       [&](const Op::Icon& i) {
                           if (!finite({i.x, i.y, i.w, i.h})) return;
                           // Icons are asked for as squares by their longer side: a 20 x 16
                           // rectangle asks for 40 pixels.
                           const auto side =
                               static_cast<int>(std::ceil(std::max(i.w, i.h) * icon_density));
                           // Without an icon source the window number goes unused and only the
                           // path decides the picture.
                           painter.image(icons ? icons->get({i.window, i.path, side})
                                               : platform::file_icon(i.path),
                                         {i.x, i.y, i.w, i.h});
                       },
                       [&](const Op::Image& i) {
                           if (!finite({i.x, i.y, i.w, i.h})) return;
                           painter.image(i.image, {i.x, i.y, i.w, i.h});
                       },
                       [&](const Op::Gear& g) {
                           if (!finite({g.x, g.y, g.w, g.h})) return;
                           painter.gear({g.x, g.y, g.w, g.h}, g.color);
                       }},
            op.value);
    }
}

// --- Canvas ---

namespace {

// The list with the frames that cover all of `bounds` given square corners.
std::vector<Op> squared(std::vector<Op> list, const R& bounds) {
    // A frame reaching past the bounds counts as covering them; one inset by even a point on any
    // side keeps its corners. The list is a copy, so the stored one keeps its radii and set() goes
    // on comparing lists as they were offered.
    const auto whole = [&](double x, double y, double w, double h) {
        return x <= bounds.x && y <= bounds.y && x + w >= bounds.x + bounds.w &&
               y + h >= bounds.y + bounds.h;
    };
    for (Op& op : list) {
        if (auto* fill = std::get_if<Op::Fill>(&op.value);
            fill && whole(fill->x, fill->y, fill->w, fill->h))
            fill->radius = 0;
        if (auto* border = std::get_if<Op::Border>(&op.value);
            border && whole(border->x, border->y, border->w, border->h))
            border->radius = 0;
    }
    return list;
}

} // namespace

struct Canvas::State {
    MouseCallback mouse;
    std::vector<Op> list;
    std::optional<std::string> font_name;
    KeyCallback key;
    // Signed sum of precise deltas since the last step reported.
    double scroll = 0;
    // True only while draw() walks the list; set() reads it to know that the list must not be
    // replaced.
    bool painting = false;
    // A list offered while painting, painted right after.
    std::optional<std::vector<Op>> pending;
    R bounds{0, 0, 1, 1};
    // Empty until a panel sets it; until then a new list is stored without asking for a paint.
    std::function<void()> needs_display;
    std::shared_ptr<Icons> icons;
};

Canvas::Canvas(Made) : state_(std::make_unique<State>()) {}
// Defined here because State must be a complete type where the unique_ptr destroys it.
Canvas::~Canvas() = default;

std::unique_ptr<Canvas> Canvas::create(MouseCallback mouse, KeyCallback key) {
    auto canvas = std::make_unique<Canvas>(Made{});
    canvas->state_->mouse = std::move(mouse);
    canvas->state_->key = std::move(key);
    return canvas;
}

bool Canvas::set(std::vector<Op> list) {
    State& s = *state_;
    // paint is looping over s.list at this moment, and replacing it would break that loop. Of
    // several lists offered during one paint the last wins, and false here doesn't mean the list
    // was refused.
    if (s.painting) {
        s.pending = std::move(list);
        return false;
    }
    // A list holding a NaN never compares equal, so each offer of it asks for another paint.
    if (list == s.list) return false;
    s.list = std::move(list);
    if (s.needs_display) s.needs_display();
    return true;
}

const std::vector<Op>& Canvas::list() const {
    return state_->list;
}

void Canvas::set_font_name(std::string name) {
    // Doesn't ask for a paint; the name shows at the next one. Icons and bounds are set the same
    // way.
    state_->font_name = std::move(name);
}

void Canvas::set_icons(std::shared_ptr<Icons> icons) {
    state_->icons = std::move(icons);
}

void Canvas::repaint() {
    if (state_->needs_display) state_->needs_display();
}

const std::optional<std::string>& Canvas::font_name() const {
    return state_->font_name;
}

R Canvas::bounds() const {
    return state_->bounds;
}

void Canvas::set_bounds(R bounds) {
    state_->bounds = bounds;
}

void Canvas::set_needs_display(std::function<void()> ask) {
    state_->needs_display = std::move(ask);
}

void Canvas::draw(Painter& painter, bool square) {
    State& s = *state_;
    s.painting = true;
    paint(painter, square ? squared(s.list, s.bounds) : s.list, s.font_name, s.icons.get());
    s.painting = false;
    // The flag must be cleared first, or set() would only park the list again. Emptying `pending`
    // in the same step keeps it from being offered twice. If it differs from what was just
    // painted, set() asks for another paint.
    if (auto pending = std::exchange(s.pending, std::nullopt)) set(std::move(*pending));
}

bool Canvas::accepts_first_responder() const {
    return static_cast<bool>(state_->key);
}

void Canvas::key_down(const KeyPress& key) {
    if (state_->key) state_->key(key);
}

bool Canvas::perform_key_equivalent(const KeyPress& key, bool key_window) {
    // False tells the caller the key was not taken here, so it can be offered elsewhere.
    if (!(key.mods & mod_command) || !key_window || !state_->key) return false;
    state_->key(key);
    return true;
}

void Canvas::mouse_up(double x, double y) {
    // Called without a test, unlike the key callback, so create() must be given a real mouse
    // callback.
    state_->mouse(MouseInput{MouseInput::Click{x, y}});
}

void Canvas::scroll_wheel(double dy, double dx, bool precise) {
    // Sideways movement counts only when there is no vertical movement at all. A NaN must stop
    // here: it would pass the 40-point test below and come out as a step down.
    const double delta = dy != 0 ? dy : dx;
    if (delta == 0 || std::isnan(delta)) return;
    State& s = *state_;
    if (!precise) {
        s.mouse(MouseInput{MouseInput::Scroll{delta > 0}});
        return;
    }
    // Deltas of 15, 15 and 15 add up to 45 and give one step up; the sum then restarts at 0 and
    // the extra 5 is dropped. A single delta of 100 is also one step, and movement the other way
    // cancels what has built up.
    s.scroll += delta;
    if (std::abs(s.scroll) < 40) return;
    const bool up = s.scroll > 0;
    s.scroll = 0;
    s.mouse(MouseInput{MouseInput::Scroll{up}});
}

namespace {

// Shared by all canvases, so two dumps under one name get different files. It restarts at 0 with
// the process, and a later run overwrites files of the same name.
std::atomic<uint32_t> render_counter{0};

const std::optional<std::string>& render_dir() {
    // Read once, on the first dump; later changes to the environment are not seen.
    static const std::optional<std::string> dir = []() -> std::optional<std::string> {
        const char* value = std::getenv("PALLWICK_RENDER_DIR");
        if (!value) return std::nullopt;
        return std::string(value);
    }();
    return dir;
}

} // namespace

void Canvas::dump(std::string_view name) {
    const auto& dir = render_dir();
    if (!dir) return;
    const R b = state_->bounds;
    const auto pixels = [](double v) {
        // 399.2 becomes 400 pixels, anything under 1 becomes 1, and 16384 is the cap. Non-finite
        // sizes are caught first because they can't be converted to int.
        return std::isfinite(v) ? static_cast<int>(std::clamp(std::ceil(v), 1.0, 16384.0)) : 1;
    };
    auto bitmap = platform::make_bitmap(pixels(b.w), pixels(b.h), 1);
    if (!bitmap) return;
    platform::CairoPainter painter(bitmap->context.get());
    paint(painter, state_->list, state_->font_name, state_->icons.get());
    auto bytes = platform::encode_png(*bitmap);
    if (!bytes) return;
    // The number is taken only after encoding succeeded, so a failed dump leaves no gap.
    const uint32_t n = render_counter.fetch_add(1);
    const std::filesystem::path path =
        std::filesystem::path(*dir) / fmt::format("{}-{:03}.png", name, n);
    // The thread owns its path and bytes and touches nothing of the canvas, which may be gone
    // before the write ends.
    auto thread = threads::spawn("render-dump", [path, bytes = std::move(*bytes)] {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a write that fails only then still shows in
        // the test below.
        out.close();
        if (!out) log()->warn("couldn't write {}: {}", path.string(), std::strerror(errno));
    });
    if (!thread) {
        log()->warn("couldn't write a render: {}", thread.error());
        return;
    }
    // Nothing waits for the write, so the file may not exist yet when dump() returns.
    thread->detach();
}

} // namespace pallwick::mac::draw
