// Display lists painted onto the platform's cairo surfaces: what panel windows and PNG dumps
// paint through. Icons come from a bundle's PNG, else a generic glyph.
#pragma once

#include "app/draw/draw.hpp"
#include "platform/cairo_paint.hpp"

namespace pallwick::mac::draw {

platform::paint::Run to_run(const TextRun& run);

class SurfacePainter final : public Painter {
  public:
    explicit SurfacePainter(platform::paint::Surface& surface) : s_(surface) {}
    void fill(R r, double radius, uint32_t color) override;
    void stroke(R r, double radius, double width, uint32_t color) override;
    void line(double x1, double y1, double x2, double y2, double width, uint32_t color) override;
    Size measure(const TextRun& run) override;
    double text_height(const TextRun& run, double width) override;
    void text(const TextRun& run, R r) override;
    void icon(const std::string& path, R r) override;

  private:
    platform::paint::Surface& s_;
};

} // namespace pallwick::mac::draw
