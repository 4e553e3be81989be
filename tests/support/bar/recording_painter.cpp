/*
 * Turns each drawing call into a Painted entry appended to one list, which the lookups scan from
 * the front, so entries keep call order. Measuring records nothing, so a layout pass leaves the
 * list as it was.
 */
#include "tests/support/bar/recording_painter.hpp"

#include <stdexcept>

namespace pallwick::testing {
namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// once.
double characters(std::string_view text) {
    double count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    return count;
}

} // namespace

// Half a point under whole cells, so "abc" measures 3 * 7 - 0.5 = 20.5.
platform::TextSize RecordingPainter::measure(std::string_view text, const platform::FontSpec&) {
    return {characters(text) * char_width - 0.5, line_height};
}

platform::FontMetrics RecordingPainter::metrics(const platform::FontSpec&) {
    return {9, 12};
}

void RecordingPainter::fill(platform::Box box, double radius, platform::Rgba colour) {
    calls.push_back({radius > 0 ? Painted::Kind::Rounded : Painted::Kind::Rect, box, colour});
}

void RecordingPainter::stroke(platform::Box box, double, double, platform::Rgba colour) {
    calls.push_back({Painted::Kind::Stroked, box, colour});
}

void RecordingPainter::line(double x1, double y1, double x2, double y2, double,
                            platform::Rgba colour) {
    // The box holds the start point and a signed extent: (10, 5) to (4, 5) gives {10, 5, -6, 0}.
    calls.push_back({Painted::Kind::Line, {x1, y1, x2 - x1, y2 - y1}, colour});
}

void RecordingPainter::text(std::string_view text, const platform::FontSpec& font,
                            platform::Rgba colour, platform::Box box, platform::Align) {
    calls.push_back({Painted::Kind::Text, box, colour, std::string(text), font});
}

void RecordingPainter::image(const platform::ImageRef& image, platform::Box box) {
    // The raw pointer identifies the image but does not keep it alive.
    calls.push_back({Painted::Kind::Image, box, {}, {}, {}, image.get()});
}

void RecordingPainter::gear(platform::Box box, platform::Rgba colour) {
    calls.push_back({Painted::Kind::Gear, box, colour});
}

std::vector<Painted> RecordingPainter::of(Painted::Kind kind) const {
    std::vector<Painted> out;
    for (const auto& call : calls)
        if (call.kind == kind) out.push_back(call);
    return out;
}

// The reference points into `calls`, so a later drawing call may invalidate it.
const Painted& RecordingPainter::text(std::string_view text) const {
    for (const auto& call : calls)
        if (call.kind == Painted::Kind::Text && call.text == text) return call;
    throw std::out_of_range("nothing drew " + std::string(text));
}

bool RecordingPainter::drew(std::string_view text) const {
    for (const auto& call : calls)
        if (call.kind == Painted::Kind::Text && call.text == text) return true;
    return false;
}

} // namespace pallwick::testing
