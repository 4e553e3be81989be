// A painter that draws nothing and keeps every call, with fixed text metrics (7 points a
// character, lines 16 high, cap height 9, ascender 12), so layout rules and display lists
// can be checked without fonts.
#pragma once

#include "platform/painter.hpp"

#include <string>
#include <vector>

namespace pallwick::testing {

struct Painted {
    enum class Kind { Rect, Rounded, Stroked, Line, Text, Image, Gear };
    Kind kind;
    platform::Box box;
    platform::Rgba colour; // none for images
    std::string text = {};
    platform::FontSpec font = {};
    const platform::Image* image = nullptr;
};

class RecordingPainter final : public platform::Painter {
  public:
    static constexpr double char_width = 7;
    static constexpr double line_height = 16;

    std::vector<Painted> calls;

    platform::TextSize measure(std::string_view text, const platform::FontSpec& font) override;
    platform::FontMetrics metrics(const platform::FontSpec& font) override;
    void fill(platform::Box box, double radius, platform::Rgba colour) override;
    void stroke(platform::Box box, double radius, double line_width,
                platform::Rgba colour) override;
    void line(double x1, double y1, double x2, double y2, double width,
              platform::Rgba colour) override;
    void text(std::string_view text, const platform::FontSpec& font, platform::Rgba colour,
              platform::Box box, platform::Align align) override;
    void image(const platform::ImageRef& image, platform::Box box) override;
    void gear(platform::Box box, platform::Rgba colour) override;

    // The calls of one kind, in order.
    std::vector<Painted> of(Painted::Kind kind) const;
    // The first text call showing `text`; throws when there is none.
    const Painted& text(std::string_view text) const;
    // Whether any text call shows `text`.
    bool drew(std::string_view text) const;
};

} // namespace pallwick::testing
