#include "tests/support/bar/recording_painter.hpp"

#include <stdexcept>

namespace pallwick::testing {
namespace {

double characters(std::string_view text) {
    double count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    return count;
}

} // namespace

void RecordingPainter::fill_rect(platform::Box box, platform::Rgba colour) {
    calls.push_back({Painted::Kind::Rect, box, colour, {}, false});
}

void RecordingPainter::fill_rounded(platform::Box box, double, platform::Rgba colour) {
    calls.push_back({Painted::Kind::Rounded, box, colour, {}, false});
}

void RecordingPainter::stroke_rounded(platform::Box box, double, double, platform::Rgba colour) {
    calls.push_back({Painted::Kind::Stroked, box, colour, {}, false});
}

double RecordingPainter::measure(std::string_view text, const platform::FontSpec&) {
    return characters(text) * char_width - 0.5;
}

platform::FontMetrics RecordingPainter::metrics(const platform::FontSpec&) {
    return {9, 12};
}

void RecordingPainter::text_at(std::string_view text, const platform::FontSpec& font,
                               platform::Rgba colour, double x, double y) {
    calls.push_back({Painted::Kind::TextAt,
                     {x, y, characters(text) * char_width, 0},
                     colour,
                     std::string(text),
                     font.bold});
}

void RecordingPainter::text_in(std::string_view text, const platform::FontSpec& font,
                               platform::Rgba colour, platform::Box box) {
    calls.push_back({Painted::Kind::TextIn, box, colour, std::string(text), font.bold});
}

platform::ImageRef RecordingPainter::load_icon(const std::string& path) {
    ++loads[path];
    auto image = std::make_shared<platform::Image>();
    paths_[image.get()] = path;
    return image;
}

void RecordingPainter::image(const platform::ImageRef& image, platform::Box box) {
    const auto found = paths_.find(image.get());
    calls.push_back(
        {Painted::Kind::Image, box, {}, found == paths_.end() ? "" : found->second, false});
}

platform::Box RecordingPainter::gear_size(double) {
    return {0, 0, gear_points, gear_points};
}

void RecordingPainter::gear(platform::Box box, platform::Rgba colour) {
    calls.push_back({Painted::Kind::Gear, box, colour, {}, false});
}

std::vector<Painted> RecordingPainter::of(Painted::Kind kind) const {
    std::vector<Painted> out;
    for (const auto& call : calls)
        if (call.kind == kind) out.push_back(call);
    return out;
}

const Painted& RecordingPainter::text(std::string_view text) const {
    for (const auto& call : calls)
        if ((call.kind == Painted::Kind::TextAt || call.kind == Painted::Kind::TextIn) &&
            call.text == text)
            return call;
    throw std::out_of_range("nothing drew " + std::string(text));
}

} // namespace pallwick::testing
