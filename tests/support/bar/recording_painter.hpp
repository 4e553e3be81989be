// A painter that draws nothing and keeps every call, with fixed text metrics (7 points a
// character, cap height 9, ascender 12), so layout rules can be checked without fonts.
#pragma once

#include "platform/painter.hpp"

#include <map>
#include <string>
#include <vector>

namespace pallwick::testing {

struct Painted {
    enum class Kind { Rect, Rounded, Stroked, TextAt, TextIn, Image, Gear };
    Kind kind;
    platform::Box box;     // for text at a point: x, y and the measured width
    platform::Rgba colour; // none for images
    std::string text;      // the text, or the icon's path
    bool bold = false;
};

class RecordingPainter final : public platform::Painter {
  public:
    static constexpr double char_width = 7;
    static constexpr double gear_points = 14;

    std::vector<Painted> calls;
    // Icon loads by path.
    std::map<std::string, int> loads;

    void fill_rect(platform::Box box, platform::Rgba colour) override;
    void fill_rounded(platform::Box box, double radius, platform::Rgba colour) override;
    void stroke_rounded(platform::Box box, double radius, double line_width,
                        platform::Rgba colour) override;
    double measure(std::string_view text, const platform::FontSpec& font) override;
    platform::FontMetrics metrics(const platform::FontSpec& font) override;
    void text_at(std::string_view text, const platform::FontSpec& font, platform::Rgba colour,
                 double x, double y) override;
    void text_in(std::string_view text, const platform::FontSpec& font, platform::Rgba colour,
                 platform::Box box) override;
    platform::ImageRef load_icon(const std::string& path) override;
    void image(const platform::ImageRef& image, platform::Box box) override;
    platform::Box gear_size(double point_size) override;
    void gear(platform::Box box, platform::Rgba colour) override;

    // The calls of one kind, in order.
    std::vector<Painted> of(Painted::Kind kind) const;
    // The first text call showing `text`; throws when there is none.
    const Painted& text(std::string_view text) const;

  private:
    std::map<const platform::Image*, std::string> paths_;
};

} // namespace pallwick::testing
