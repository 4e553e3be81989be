/*
 * Holds what a preview needs, namely its target, size, clickability and latest spec, while the
 * drawing functions leave the painter untouched.
 */
#include "app/mac/settings/preview.hpp"

#include "platform/paint.hpp"

namespace pallwick::mac::settings::preview {

Drawing layout_drawing(const PreviewSpec&, double, double) {
    return {};
}
void draw(platform::Painter&, const PreviewSpec&, double, double) {}
void draw_centered_text(platform::Painter&, std::string_view, const platform::Rgba&, double, double,
                        double) {}

Preview::Preview(Target target, bool clickable, double width, double height)
    : target_(std::move(target)), clickable_(clickable), width_(width), height_(height) {}
// Copies the whole spec over the previous one, so the caller's object need not live on.
void Preview::set(const PreviewSpec& spec) {
    spec_ = spec;
}
void Preview::draw(platform::Painter&) const {}
void Preview::click() const {}

} // namespace pallwick::mac::settings::preview
