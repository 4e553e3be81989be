/*
 * Turns an icon string into ARGB pixels at a requested size. An absolute path goes straight to the
 * decoder, while anything else passes through GTK's theme lookup, which is used only to find a
 * file name, so both routes end in the same decoding step. That step reads the bytes up to a
 * limit, feeds them to a pixbuf loader and repacks the result. A failure on the way gives nullopt.
 */
#include "platform/icon_theme/icon_theme.hpp"

#include "io/read.hpp"
#include "platform/glib_owned.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <string>

namespace pallwick::platform::icon_theme {

namespace {

// The theme looks for changes by itself at lookups; one per thread, as GTK's objects are not
// shared between threads.
GtkIconTheme* theme() {
    thread_local const glib::Owned<GtkIconTheme> mine(gtk_icon_theme_new());
    return mine.get();
}

// Rows may carry padding, so each starts at y * stride. Without an alpha channel the pixel is
// opaque: bytes 11 22 33 (hex) become 0xFF112233.
Argb32 pixels_of(GdkPixbuf* pixbuf) {
    Argb32 out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    out.pixels.reserve(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        const guchar* row = bytes + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guchar* p = row + static_cast<ptrdiff_t>(x) * channels;
            const uint32_t a = alpha ? p[3] : 0xFF;
            out.pixels.push_back(a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    return out;
}

// The file's bytes read bounded, then decoded at the size (vector pictures are drawn at it).
std::optional<Argb32> decode_file(const std::string& path, int size) {
    const auto bytes = io::read_file(path, io::limit::icon);
    if (!bytes) return std::nullopt;
    const glib::Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // Must come before the first write, since the loader ignores a size set once it has read the
    // picture's dimensions.
    gdk_pixbuf_loader_set_size(loader.get(), size, size);
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
    // Kept apart from the write's result so that the loader is closed even when the write failed.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || !pixbuf) return std::nullopt;
    return pixels_of(pixbuf);
}

} // namespace

std::optional<Argb32> load(std::string_view icon, int size) {
    if (icon.empty() || size < 1) return std::nullopt;
    const std::string name(icon);
    if (name.starts_with('/')) return decode_file(name, size);
    const glib::Owned<GtkIconInfo> info(
        gtk_icon_theme_lookup_icon(theme(), name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!info) return std::nullopt;
    const char* file = gtk_icon_info_get_filename(info.get());
    if (!file) return std::nullopt;
    return decode_file(file, size);
}

} // namespace pallwick::platform::icon_theme
