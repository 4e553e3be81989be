// Text for every painter: which family a font name draws in (the fallback list), the font
// descriptions made once per thread, and one-line pango layouts on a cairo context. Text is
// always plain characters on one line, never markup.
#pragma once

#include "platform/painter.hpp"

#include <optional>
#include <string>
#include <string_view>

using cairo_t = struct _cairo;
using PangoLayout = struct _PangoLayout;
using PangoFontDescription = struct _PangoFontDescription;

namespace pallwick::platform::text {

// The families text falls back to, in order: the system's, then our bundled monospaced one.
inline constexpr std::string_view system_family = "DejaVu Sans";
inline constexpr std::string_view monospaced_family = "JetBrains Mono";

// Whether fontconfig knows a family of exactly this name (letter case aside).
bool family_installed(std::string_view family);

// The family `name` draws in: itself when installed, else `fallback`.
std::string family_or(const std::optional<std::string>& name, std::string_view fallback);

// Text as pango will show it: invalid UTF-8 replaced, control characters and line breaks
// shown as spaces, bounded in length, so one run is always one line.
std::string plain_line(std::string_view text);

// One pango layout on a context, reused for every run: making one per run costs a font
// context each time. Widths do not depend on the context's scale, so a preview at scale 2
// matches the panel at scale 1.
class Layout {
  public:
    explicit Layout(cairo_t* cr);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    // The run, as `plain_line` shows it, laid out `width` wide and cut with an ellipsis, or
    // unbounded when `width` is negative.
    PangoLayout* set(std::string_view text, const FontSpec& font, double width = -1,
                     Align align = Align::left);
    TextSize size();
    FontMetrics metrics(const FontSpec& font);

  private:
    PangoLayout* layout_;
    std::string text_;
    const PangoFontDescription* font_ = nullptr;
    bool bounded_ = false;
    // The unbounded width of the current run once measured; -1 before.
    double natural_ = -1;
};

} // namespace pallwick::platform::text
