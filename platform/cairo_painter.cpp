/*
 * Paints boxes, text and pictures through a cairo context, loads icon files into shared pictures,
 * and makes off-screen bitmaps that can be saved as PNG. Image::from_file reads the bytes and
 * picks a decoder by their content; both decoders end in image_of, which copies out premultiplied
 * pixels that CairoPainter::image later gives to cairo without converting them. file_icon searches
 * a path for a usable picture and falls back on generic_icon. A Bitmap comes from make_bitmap with
 * its context already scaled, is drawn on, and then goes to encode_png, write_png or pixel.
 */
#include "platform/cairo_painter.hpp"

#include "platform/glib_owned.hpp"
#include "platform/plist.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <librsvg/rsvg.h>
#include <numbers>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pallwick::platform {
namespace {

// An icon file larger than this, or a picture wider or taller, is not an icon.
constexpr off_t largest_icon_file = 8 << 20;
// Bounds the sides in a PNG's header and the size an SVG is drawn at. Image::from_argb allows four
// times as much, 4096.
constexpr int largest_icon_side = 1024;
// An SVG that names no size of its own is drawn this many points square.
constexpr int usual_svg_side = 128;

// The colour is given unmultiplied; cairo applies the alpha itself.
void set_colour(cairo_t* cr, Rgba c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Adds the path without painting it. The radius is held to between 0 and half the shorter side, as
// a larger one would make the corner arcs overlap.
void rounded_path(cairo_t* cr, Box box, double radius) {
    const double r = std::clamp(radius, 0.0, std::max(0.0, std::min(box.w, box.h) / 2));
    cairo_new_sub_path(cr);
    if (r <= 0) {
        cairo_rectangle(cr, box.x, box.y, box.w, box.h);
        return;
    }
    const double pi = std::numbers::pi;
    cairo_arc(cr, box.x + box.w - r, box.y + r, r, -pi / 2, 0);
    cairo_arc(cr, box.x + box.w - r, box.y + box.h - r, r, 0, pi / 2);
    cairo_arc(cr, box.x + r, box.y + box.h - r, r, pi / 2, pi);
    cairo_arc(cr, box.x + r, box.y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// A NaN side fails the comparison with 0, and an infinite one fails the finite test. The position
// is not looked at.
bool drawable(Box box) {
    return box.w > 0 && box.h > 0 && std::isfinite(box.w) && std::isfinite(box.h);
}

// A copy of an ARGB32 surface's pixels; none when it is unusable.
ImageRef image_of(cairo_surface_t* surface) {
    // Any other format is turned down too, which is what sends decode_png on to redraw the
    // picture.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    // Pending drawing has to reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    if (width <= 0 || height <= 0 || !data) return nullptr;
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
    // Copied row by row because the surface may pad its rows, while an Image holds them with no
    // gap.
    for (int row = 0; row < height; ++row)
        std::memcpy(&pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)],
                    data + static_cast<std::ptrdiff_t>(row) * stride,
                    static_cast<std::size_t>(width) * 4);
    return Image::from_premultiplied(width, height, std::move(pixels));
}

// Reads errno itself, so it has to be called right after the call that failed.
std::string system_error(const std::filesystem::path& path) {
    return fmt::format("{}: {}", path.string(), std::strerror(errno));
}

// The whole of a regular file of icon size, read without waiting on a pipe or device.
std::expected<std::string, std::string> read_icon_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(system_error(path));
    // Closes the descriptor on every way out of the function, the error returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(system_error(path));
    if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + ": not a regular file");
    // Exactly 8,388,608 bytes still pass. The test comes before the buffer is allocated, so a huge
    // file costs no memory.
    if (info.st_size > largest_icon_file)
        return std::unexpected(path.string() + ": too large for an icon");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // Reads no more than the size first reported, so a file that grows meanwhile is cut there. One
    // that shrinks ends the loop early, and the resize drops the unfilled tail.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(system_error(path));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The literal holds no zero byte, so the view made from it covers the whole signature.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// The caller makes sure that four bytes exist at `at`. Going through unsigned char keeps bytes
// above 0x7f from turning negative; the bytes 00 00 04 00 give 1024.
uint32_t big_endian(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A PNG's first chunk holds the width at byte 16 and the height at byte 20, four bytes each, so 24
// bytes are needed to judge the size. `bytes` must outlive the decoding, since the reader only
// views it.
std::expected<ImageRef, std::string> decode_png(const std::string& bytes,
                                                const std::filesystem::path& path) {
    // The header's size, read before cairo makes room for the pixels.
    if (bytes.size() < 24 || big_endian(bytes, 16) > largest_icon_side ||
        big_endian(bytes, 20) > largest_icon_side)
        return std::unexpected(path.string() + ": not an icon-sized PNG");
    struct Reader {
        std::string_view left;
    } reader{bytes};
    const auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // Cairo expects exactly the length it asked for, so a file that ends early is an error and
        // not a short read.
        if (r->left.size() < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->left.data(), length);
        r->left.remove_prefix(length);
        return CAIRO_STATUS_SUCCESS;
    };
    const Surface surface(cairo_image_surface_create_from_png_stream(read, &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(fmt::format(
            "{}: {}", path.string(), cairo_status_to_string(cairo_surface_status(surface.get()))));
    // Greyscale and paletted files come as other formats: draw them onto ARGB32.
    if (cairo_image_surface_get_format(surface.get()) == CAIRO_FORMAT_ARGB32)
        if (auto image = image_of(surface.get())) return image;
    const int w = cairo_image_surface_get_width(surface.get());
    const int h = cairo_image_surface_get_height(surface.get());
    // The new surface starts out transparent, so painting the picture over it leaves the picture's
    // own pixels, now in the format image_of accepts.
    const Surface argb(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1)));
    const Context cr(cairo_create(argb.get()));
    cairo_set_source_surface(cr.get(), surface.get(), 0, 0);
    cairo_paint(cr.get());
    if (auto image = image_of(argb.get())) return image;
    return std::unexpected(path.string() + ": an empty picture");
}

// A positive `side` draws the picture into a square of that size; otherwise its own size decides,
// each side by itself. A picture 24.2 wide whose height comes out as 0.5 is drawn 25 by 128, and a
// side of 5000 is held to 1024.
std::expected<ImageRef, std::string> decode_svg(const std::string& bytes,
                                                const std::filesystem::path& path, int side) {
    GError* raw = nullptr;
    const glib::Owned<RsvgHandle> handle(rsvg_handle_new_from_data(
        reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &raw));
    if (!handle) {
        const glib::Error error(raw);
        return std::unexpected(
            fmt::format("{}: {}", path.string(), error ? error->message : "unreadable"));
    }
    gdouble w = 0;
    gdouble h = 0;
    // Without an intrinsic size both sides become 0, which the lambda below turns into the usual
    // side.
    if (side <= 0 && !rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) w = h = 0;
    const auto pixels = [&](double v) {
        if (side > 0) return side;
        // The finite test comes first because converting NaN or infinity to int is undefined.
        if (!std::isfinite(v) || v < 1) return usual_svg_side;
        return static_cast<int>(std::min(std::ceil(v), double(largest_icon_side)));
    };
    const int width = pixels(w);
    const int height = pixels(h);
    const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    const Context cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &raw)) {
        const glib::Error error(raw);
        return std::unexpected(
            fmt::format("{}: {}", path.string(), error ? error->message : "couldn't draw it"));
    }
    if (auto image = image_of(surface.get())) return image;
    return std::unexpected(path.string() + ": an empty picture");
}

// Looks at the first 512 bytes only. An XML declaration is enough, so other XML files reach
// decode_svg as well and it is left to the SVG library to refuse them.
bool svg_text(std::string_view bytes) {
    const auto start = bytes.substr(0, 512);
    return start.find("<svg") != std::string_view::npos ||
           start.find("<?xml") != std::string_view::npos;
}

} // namespace

// Takes unmultiplied 0xAARRGGBB, row after row. Too few pixels are an error, and extra ones are
// ignored. With sides of at most 4096 the count can't pass 16,777,216, so the product doesn't
// overflow.
std::expected<ImageRef, std::string> Image::from_argb(int width, int height,
                                                      std::span<const uint32_t> pixels) {
    if (width <= 0 || height <= 0 || width > largest_icon_side * 4 ||
        height > largest_icon_side * 4)
        return std::unexpected(fmt::format("an image of {} by {} pixels", width, height));
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels.size() < count)
        return std::unexpected(
            fmt::format("{} pixels for an image of {} by {}", pixels.size(), width, height));
    std::vector<uint32_t> premultiplied(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        const uint32_t a = p >> 24;
        // Adding 127 rounds to the nearest value. For 0x80ff0000 red becomes (255 * 128 + 127) /
        // 255, which is 128, and the pixel 0x80800000.
        const auto part = [&](int shift) { return (((p >> shift) & 0xff) * a + 127) / 255; };
        premultiplied[i] = a << 24 | part(16) << 16 | part(8) << 8 | part(0);
    }
    return from_premultiplied(width, height, std::move(premultiplied));
}

// The content decides, not the file's extension. `side` matters only for an SVG, where 0 or less
// means its own size; a PNG keeps the size it has.
std::expected<ImageRef, std::string> Image::from_file(const std::filesystem::path& path, int side) {
    const auto bytes = read_icon_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->starts_with(png_signature)) return decode_png(*bytes, path);
    if (svg_text(*bytes)) return decode_svg(*bytes, path, std::min(side, largest_icon_side));
    return std::unexpected(path.string() + ": neither a PNG nor an SVG file");
}

// Checks nothing: the pixels must already be premultiplied and packed without row padding, width
// times height of them, because CairoPainter::image works out the stride from the width alone.
ImageRef Image::from_premultiplied(int width, int height, std::vector<uint32_t> pixels) {
    return std::make_shared<const Image>(Made{}, width, height, std::move(pixels));
}

TextSize CairoPainter::measure(std::string_view text, const FontSpec& font) {
    layout_.set(text, font);
    return layout_.size();
}

// Lays the text out in the painter's shared layout, with a negative width raised to 0, and reports
// the height that results.
double CairoPainter::text_height(std::string_view text, const FontSpec& font, double width) {
    layout_.set(text, font, std::max(width, 0.0));
    return layout_.size().h;
}

FontMetrics CairoPainter::metrics(const FontSpec& font) {
    return layout_.metrics(font);
}

void CairoPainter::fill(Box box, double radius, Rgba colour) {
    if (!drawable(box)) return;
    set_colour(cr_, colour);
    rounded_path(cr_, box, radius);
    cairo_fill(cr_);
}

// Half of the line width falls outside the box, as cairo centres the stroke on the outline.
void CairoPainter::stroke(Box box, double radius, double line_width, Rgba colour) {
    if (!drawable(box)) return;
    set_colour(cr_, colour);
    cairo_set_line_width(cr_, line_width);
    rounded_path(cr_, box, radius);
    cairo_stroke(cr_);
}

void CairoPainter::line(double x1, double y1, double x2, double y2, double width, Rgba colour) {
    set_colour(cr_, colour);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
}

// The layout gets the box's width, so the alignment works within the box. Text starts at the box's
// top edge, and whatever is taller than the box is clipped.
void CairoPainter::text(std::string_view text, const FontSpec& font, Rgba colour, Box box,
                        Align align) {
    if (!drawable(box)) return;
    PangoLayout* laid = layout_.set(text, font, box.w, align);
    cairo_save(cr_);
    cairo_rectangle(cr_, box.x, box.y, box.w, box.h);
    cairo_clip(cr_);
    set_colour(cr_, colour);
    cairo_move_to(cr_, box.x, box.y);
    pango_cairo_show_layout(cr_, laid);
    cairo_restore(cr_);
}

void CairoPainter::image(const ImageRef& image, Box box) {
    if (!image || image->width() <= 0 || image->height() <= 0 || !drawable(box)) return;
    // This surface borrows the image's pixels and copies nothing, so the image has to outlive it,
    // which it does within this call. The const is cast away only because cairo's signature asks
    // for it; a surface used as a source is just read.
    const Surface surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image->pixels().data())),
        CAIRO_FORMAT_ARGB32, image->width(), image->height(), image->width() * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, box.x, box.y, box.w, box.h);
    cairo_clip(cr_);
    // Moving before scaling keeps the box's position unscaled. The two factors are separate, so a
    // 64 by 32 picture in a 32 by 32 box is halved in width only.
    cairo_translate(cr_, box.x, box.y);
    cairo_scale(cr_, box.w / image->width(), box.h / image->height());
    cairo_set_source_surface(cr_, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

// Traces the outline tooth by tooth around the centre, then cuts a round hole. In a 32 by 32 box
// the rim lies at radius 16, the root at 11.84 and the hole at 5.12.
void CairoPainter::gear(Box box, Rgba colour) {
    if (!drawable(box)) return;
    constexpr int teeth = 8;
    const double pi = std::numbers::pi;
    const double cx = box.x + box.w / 2;
    const double cy = box.y + box.h / 2;
    const double outer = std::min(box.w, box.h) / 2;
    const double inner = outer * 0.74;
    cairo_save(cr_);
    set_colour(cr_, colour);
    // Under this rule the hole stays empty although its circle runs the same way round as the
    // outline; the default winding rule would fill it.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    // Any leftover path has to go, since the loop uses the lack of a current point to recognise
    // its first point.
    cairo_new_path(cr_);
    // Each tooth spans a third of its sector at the rim, flaring a little at the root.
    for (int i = 0; i < teeth; ++i) {
        // Each tooth has a sector of 45 degrees and `half` is 22.5, so a tooth reaches about 7.9
        // degrees to each side at the rim and 12.4 at the root.
        const double mid = 2 * pi * i / teeth;
        const double half = pi / teeth;
        const double points[4][2] = {{inner, mid - half * 0.55},
                                     {outer, mid - half * 0.35},
                                     {outer, mid + half * 0.35},
                                     {inner, mid + half * 0.55}};
        for (const auto& [radius, angle] : points) {
            const double x = cx + radius * std::cos(angle);
            const double y = cy + radius * std::sin(angle);
            cairo_has_current_point(cr_) ? cairo_line_to(cr_, x, y) : cairo_move_to(cr_, x, y);
        }
        // Follows the root circle to where the next tooth starts: its middle is two halves further
        // on, less the 0.55 of a half that it spreads.
        cairo_arc(cr_, cx, cy, inner, mid + half * 0.55, mid + 2 * half - half * 0.55);
    }
    cairo_close_path(cr_);
    // Keeps cairo from drawing a line between the outline and the circle of the hole.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, cx, cy, outer * 0.32, 0, 2 * pi);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// A picture file is its own icon. If it can't be decoded, or the path is something else, the path
// is treated as an application bundle and the names in its Info.plist are tried in turn. Each
// failure moves on to the next choice, so the caller gets the generic icon at worst and no error.
ImageRef file_icon(const std::filesystem::path& path) {
    const auto ext = path.extension();
    if (ext == ".png" || ext == ".svg")
        if (auto image = Image::from_file(path)) return *image;
    const auto info = plist::read_file(path / "Contents" / "Info.plist");
    if (!info) return generic_icon();
    for (const char* key : {"CFBundleIconFile", "CFBundleIconName"}) {
        const auto found = info->find(key);
        // The name comes from a file the bundle's author wrote: it stays inside Resources.
        if (found == info->end() || found->second.empty() ||
            found->second.find('/') != std::string::npos || found->second == "..")
            continue;
        auto file = path / "Contents" / "Resources" / found->second;
        // The ending is added, not swapped: "App" becomes "App.png" and "App.icns" becomes
        // "App.icns.png".
        if (file.extension() != ".png") file += ".png";
        if (auto image = Image::from_file(file)) return *image;
    }
    return generic_icon();
}

// Drawn on the first call and shared from then on; the language makes sure that only one thread
// builds it.
ImageRef generic_icon() {
    static const ImageRef icon = [] {
        const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32));
        const Context cr(cairo_create(surface.get()));
        rounded_path(cr.get(), {2, 2, 28, 28}, 6);
        cairo_set_source_rgba(cr.get(), 0.55, 0.58, 0.62, 1);
        cairo_fill(cr.get());
        rounded_path(cr.get(), {8, 8, 16, 16}, 3);
        cairo_set_source_rgba(cr.get(), 0.85, 0.87, 0.9, 1);
        cairo_fill(cr.get());
        return image_of(surface.get());
    }();
    return icon;
}

// Sizes come in drawing units and are multiplied by `scale` to get whole pixels. Anything that
// rounds to 0 or less, or is too large for cairo's int, is refused before a surface is made.
std::expected<Bitmap, std::string> make_bitmap(double width, double height, double scale) {
    const auto pixels = [](double value) -> int64_t {
        // NaN becomes 0 and is refused with the empty sizes. The bounds below lie just inside the
        // range of int64_t, because casting a double beyond it is undefined.
        if (std::isnan(value)) return 0;
        const double rounded = std::round(value);
        if (rounded >= 9.2e18) return INT64_MAX;
        if (rounded <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(rounded);
    };
    Bitmap bitmap;
    bitmap.pixel_width = pixels(width * scale);
    bitmap.pixel_height = pixels(height * scale);
    if (bitmap.pixel_width <= 0 || bitmap.pixel_height <= 0 || bitmap.pixel_width > INT_MAX ||
        bitmap.pixel_height > INT_MAX)
        return std::unexpected("couldn't make a bitmap");
    bitmap.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                    static_cast<int>(bitmap.pixel_width),
                                                    static_cast<int>(bitmap.pixel_height)));
    if (cairo_surface_status(bitmap.surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected("couldn't make a bitmap");
    bitmap.context.reset(cairo_create(bitmap.surface.get()));
    if (cairo_status(bitmap.context.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected("couldn't make a bitmap");
    // Scales by the rounded pixel size and not by `scale`, so the drawing fills the bitmap to its
    // edge. A width of 33.3 at 1.5 is 49.95, so 50 pixels, and the factor is about 1.5015.
    cairo_scale(bitmap.context.get(), static_cast<double>(bitmap.pixel_width) / width,
                static_cast<double>(bitmap.pixel_height) / height);
    return bitmap;
}

std::optional<std::vector<uint8_t>> encode_png(Bitmap& bitmap) {
    std::vector<uint8_t> bytes;
    // Finishes any drawing still pending from the bitmap's context before the pixels are encoded.
    cairo_surface_flush(bitmap.surface.get());
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(bitmap.surface.get(), append, &bytes) !=
        CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return bytes;
}

std::expected<void, std::string> write_png(Bitmap& bitmap, const std::filesystem::path& path) {
    // Encoding comes before the open, which empties an existing file, so a picture that can't be
    // encoded leaves the old file as it was.
    const auto bytes = encode_png(bitmap);
    if (!bytes) return std::unexpected("couldn't encode the PNG");
    const auto failed = [&] {
        return std::unexpected(
            fmt::format("couldn't write {}: {}", path.string(), std::strerror(errno)));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed();
    std::size_t done = 0;
    while (done < bytes->size()) {
        // A write may take only part of the data, so the loop carries on from what was accepted.
        const ssize_t wrote = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // Zero counts as a failure as well, or the loop could go on for ever without progress.
        if (wrote <= 0) {
            auto error = failed();
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at the close, so its result decides success
    // too.
    if (::close(fd) != 0) return failed();
    return {};
}

// The position is in pixels, not in the scaled units used for drawing, and outside the bitmap the
// answer is 0. The colour is divided by its alpha: 0x40102000 has alpha 64, so red 16 becomes 64
// and green 32 becomes 128, giving 0x40408000.
uint32_t pixel(Bitmap& bitmap, int x, int y) {
    cairo_surface_t* surface = bitmap.surface.get();
    if (x < 0 || y < 0 || x >= bitmap.pixel_width || y >= bitmap.pixel_height) return 0;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t p = 0;
    std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) return p | 0xff000000u;
    const uint32_t a = p >> 24;
    if (a == 0) return 0;
    // Adding half the alpha rounds to the nearest value, and the limit keeps a component from
    // spilling into its neighbour's bits.
    const auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return a << 24 | un((p >> 16) & 0xff) << 16 | un((p >> 8) & 0xff) << 8 | un(p & 0xff);
}

} // namespace pallwick::platform
