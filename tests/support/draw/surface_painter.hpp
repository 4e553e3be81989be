// Paints a display list into an image in memory, for tests and benchmarks that check or time
// what a panel draws without a window. Icons are drawn as the generic glyph.
#pragma once

#include "app/draw/draw.hpp"
#include "platform/cairo_paint.hpp"

namespace pallwick::testing {

class SurfacePainter final : public mac::draw::Painter {
  public:
    explicit SurfacePainter(platform::paint::Surface& surface) : s_(surface) {}

    void fill(mac::draw::R r, double radius, uint32_t color) override {
        s_.fill(r.x, r.y, r.w, r.h, radius, color);
    }
    void stroke(mac::draw::R r, double radius, double width, uint32_t color) override {
        s_.stroke(r.x, r.y, r.w, r.h, radius, width, color);
    }
    void line(double x1, double y1, double x2, double y2, double width, uint32_t color) override {
        s_.line(x1, y1, x2, y2, width, color);
    }
    mac::draw::Size measure(const mac::draw::TextRun& run) override {
        const auto [w, h] = s_.measure(to_run(run));
        return {w, h};
    }
    void text(const mac::draw::TextRun& run, mac::draw::R r) override {
        s_.text(to_run(run), r.x, r.y, r.w, r.h);
    }
    void icon(const std::string&, mac::draw::R r) override { s_.generic_icon(r.x, r.y, r.w, r.h); }

  private:
    static platform::paint::Run to_run(const mac::draw::TextRun& run) {
        return {run.text,      run.font.family,
                run.font.size, static_cast<int>(run.font.weight),
                run.color,     static_cast<int>(run.align)};
    }
    platform::paint::Surface& s_;
};

} // namespace pallwick::testing
