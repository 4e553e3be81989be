/*
 * Builds a loader that tries the window's own icon, then an image or bundle file, then the desktop
 * entry's themed icon. Each source answers null when it has nothing, which passes the key on to
 * the next.
 */
#include "app/draw/icons.hpp"
#include "app/services/apps.hpp"
#include "platform/cairo_painter.hpp"
#include "platform/icon_theme/icon_theme.hpp"
#include "platform/x11.hpp"
#include "platform/x11_icons.hpp"

#include <optional>

namespace pallwick::mac::draw {
namespace {

platform::ImageRef picture(const std::optional<platform::Argb32>& pixels) {
    if (!pixels) return nullptr;
    auto image = platform::Image::from_argb(pixels->width, pixels->height, pixels->pixels);
    return image ? *image : nullptr;
}

platform::ImageRef window_icon(int64_t window, int side) {
    // Checked before narrowing to 32 bits: 4294967301 would otherwise become window 5.
    if (window <= 0 || window > UINT32_MAX) return nullptr;
    auto conn = platform::x11::thread_connection();
    if (!conn) return nullptr;
    return picture(platform::x11::window_icon(**conn, static_cast<uint32_t>(window), side));
}

platform::ImageRef file_icon(const std::filesystem::path& path) {
    const auto ext = path.extension();
    // Other paths, such as desktop entries and plain programs, are left to the entry lookup.
    if (ext != ".app" && ext != ".png" && ext != ".svg") return nullptr;
    auto image = platform::file_icon(path);
    // The generic glyph counts as not found here, else it would end the search before the theme is
    // tried.
    return image == platform::generic_icon() ? nullptr : image;
}

} // namespace

IconLoader app_icon_loader() {
    return [](const IconKey& key) -> platform::ImageRef {
        if (auto own = window_icon(key.window, key.side)) return own;
        if (key.path.empty()) return nullptr;
        if (auto bundle = file_icon(key.path)) return bundle;
        const auto name = apps::entry_icon(key.path);
        if (name.empty()) return nullptr;
        return picture(platform::icon_theme::load(name, key.side));
    };
}

} // namespace pallwick::mac::draw
