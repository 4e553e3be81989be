// The drawing layer of the on-screen panels: layout code turns a panel's state into a display
// list of `Op`, hands it to a `Canvas`, and the canvas paints it, turns keys, clicks and scrolls
// into plain records, and can dump what it shows as a PNG. No window-system type appears here.
#pragma once

#include "core/keys.hpp"
#include "platform/cairo_text.hpp"
#include "platform/painter.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::mac::draw {

// A rectangle in points, top-left origin, y down.
using R = platform::Box;
using Weight = platform::Weight;
using Align = platform::Align;
// A colour; written 0xRRGGBB it is opaque.
using Colour = platform::Rgba;

// One drawing operation. Equality compares floats numerically, so an operation holding a NaN
// never equals anything; images compare by identity.
struct Op {
    struct Fill {
        double x = 0, y = 0, w = 0, h = 0;
        double radius = 0;
        Colour color;
        friend bool operator==(const Fill&, const Fill&) = default;
    };
    // Stroked wholly inside its rectangle.
    struct Border {
        double x = 0, y = 0, w = 0, h = 0;
        double radius = 0;
        double width = 1;
        Colour color;
        friend bool operator==(const Border&, const Border&) = default;
    };
    struct Line {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        double width = 1;
        Colour color;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // One line, cut with an ellipsis at its end, centred vertically in its rectangle. An
    // empty family is the canvas's font for regular weight, else the system's.
    struct Text {
        std::string text;
        double size = 13;
        Weight weight = Weight::regular;
        double x = 0, y = 0, w = 0, h = 0;
        Colour color;
        Align align = Align::left;
        std::string family = {};
        friend bool operator==(const Text&, const Text&) = default;
    };
    // The icon of a window (0 for none), else of a file or application, scaled into the
    // rectangle.
    struct Icon {
        std::string path;
        double x = 0, y = 0, w = 0, h = 0;
        int64_t window = 0;
        friend bool operator==(const Icon&, const Icon&) = default;
    };
    // A picture already at hand (a window's icon, a cached one), scaled into the rectangle.
    struct Image {
        platform::ImageRef image;
        double x = 0, y = 0, w = 0, h = 0;
        friend bool operator==(const Image&, const Image&) = default;
    };
    // The settings gear.
    struct Gear {
        double x = 0, y = 0, w = 0, h = 0;
        Colour color;
        friend bool operator==(const Gear&, const Gear&) = default;
    };

    std::variant<Fill, Border, Line, Text, Icon, Image, Gear> value;

    friend bool operator==(const Op&, const Op&) = default;
};

// A key press in a panel: its characters, modifier bits (1 Option, 2 Control, 4 Shift,
// 8 Command) and macOS key code.
struct KeyPress {
    std::string text;
    uint32_t mods = 0;
    uint16_t code = 0;

    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// A click where the button went up (view coordinates), or one scroll step.
struct MouseInput {
    struct Click {
        double x = 0;
        double y = 0;
        friend bool operator==(const Click&, const Click&) = default;
    };
    struct Scroll {
        bool up = false;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    std::variant<Click, Scroll> value;

    friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

// The event modifier flag bits a `KeyPress` is made from, and the bits it carries.
using keys::flag_command;
using keys::flag_control;
using keys::flag_option;
using keys::flag_shift;
inline constexpr uint32_t mod_option = 1, mod_control = 2, mod_shift = 4, mod_command = 8;
uint32_t key_mods(uint64_t flags);

// A resolved font: the family really drawn, its size in points and weight.
using Font = platform::FontSpec;

// The families the panels fall back to.
using platform::text::monospaced_family;
using platform::text::system_family;

// The font cache: one entry per (name, size x 100, weight), made on first use and kept.
// Medium and semibold ignore the name; a name no installed family matches exactly falls back to
// the system font.
Font font_for(const std::optional<std::string>& font_name, double size, Weight weight);

// Text with everything needed to paint or measure it: one paragraph, cut at its end.
struct TextRun {
    std::string text; // shown as plain characters, never markup
    Font font;
    Colour color;
    Align align = Align::left;

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

TextRun text_run(std::string_view text, Weight weight, const std::optional<std::string>& font_name,
                 Colour color, double size, Align align);

using Size = platform::TextSize;

// Text measurement for layout code: the real one lays the run out with the fonts painting uses;
// tests use a fixed-width one.
class Measure {
  public:
    virtual ~Measure() = default;
    virtual Size measure(const TextRun& run) = 0;
};

// Main thread only; one per thread, made on first use.
Measure& text_measure();

using Painter = platform::Painter;

class Icons;

// Paints `list` first to last. Operations with a NaN or infinite field are skipped.
// `font_name`, when set, is the family of regular-weight text. Icons come from `icons`, else
// from their files on the spot (one-off pictures).
void paint(Painter& painter, const std::vector<Op>& list,
           const std::optional<std::string>& font_name, Icons* icons = nullptr);

// A view that paints a display list and reports input to its creator's callbacks. It lives in
// a `Panel` (its content view), which tells it its size, asks it to paint and hands it input.
class Canvas {
  public:
    using MouseCallback = std::function<void(const MouseInput&)>;
    using KeyCallback = std::function<void(const KeyPress&)>;

    // `new`: an empty list, no font name, the scroll accumulator at 0, bounds 1 x 1.
    static std::unique_ptr<Canvas> create(MouseCallback mouse, KeyCallback key = nullptr);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Offers a new list; true when it replaced the old one and a repaint was asked for. An
    // equal list changes nothing; a list offered during a paint is kept and painted next.
    bool set(std::vector<Op> list);
    const std::vector<Op>& list() const;
    // Set once, after creation; regular-weight text is then drawn in this family.
    void set_font_name(std::string name);
    // Where its icons come from; without it they are read as they are painted.
    void set_icons(std::shared_ptr<Icons> icons);
    // Asks its panel to paint the list again (an icon landed).
    void repaint();
    const std::optional<std::string>& font_name() const;
    // Writes a PNG of what the canvas shows to "$PALLWICK_RENDER_DIR/{name}-{:03}.png" on a
    // "render-dump" thread; nothing when the variable is unset.
    void dump(std::string_view name);

    // --- what its panel calls ---
    R bounds() const;
    void set_bounds(R bounds);
    void set_needs_display(std::function<void()> ask);
    // drawRect; with `square`, a rounded frame around the whole canvas is drawn square, for a
    // window whose corners outside it would not show what lies beneath.
    void draw(Painter& painter, bool square = false);
    bool accepts_first_responder() const;
    void key_down(const KeyPress& key);
    // A key with Command: handled (true) when the panel is the key window and a key callback
    // is present.
    bool perform_key_equivalent(const KeyPress& key, bool key_window);
    void mouse_up(double x, double y);
    // `precise`: trackpad deltas, which accumulate to 40 points per step; else one step per
    // event.
    void scroll_wheel(double dy, double dx, bool precise);

  private:
    struct Made {};

  public:
    explicit Canvas(Made);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Where a panel sits in the stack; 25 is the top.
inline constexpr int panel_level = 25;

// An overlay window holding one canvas: borderless, transparent where not painted, kept out of
// the window manager's own lists.
class Panel {
  public:
    virtual ~Panel() = default;
    // `frame` in the bottom-left form, against the main display's height.
    virtual void set_frame(R frame, double main_height) = 0;
    virtual void set_level(int level) = 0;
    // The panel owns its content view.
    virtual void set_content(std::unique_ptr<Canvas> canvas) = 0;
    virtual Canvas* content() = 0;
    // Shown on top without activating anything.
    virtual void order_front_regardless() = 0;
    // Shown and given the keyboard (key panels only).
    virtual void make_key_and_order_front() = 0;
    virtual void order_out() = 0;
    virtual bool visible() const = 0;
    virtual bool is_key() const = 0;
    // Called when the panel stops being the key window.
    virtual void on_resign_key(std::function<void()> resigned) = 0;
};

// A panel that can take the keyboard, with `content` as its first frame (bottom-left form
// against a main height of 0 until `set_frame`).
std::expected<std::unique_ptr<Panel>, std::string> new_key_panel(R content);
// A panel that never takes the keyboard.
std::expected<std::unique_ptr<Panel>, std::string> new_panel(R content);

// Whether the desktop asks for a dark appearance; light when nothing says. Read anew at each
// call, so a panel asks when it opens.
bool system_dark();

} // namespace pallwick::mac::draw
