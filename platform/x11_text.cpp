/*
 * Turns the raw bytes of a text property into checked UTF-8. text_encoding maps the property's
 * type name to an encoding, and decode_text cuts the bytes, converts them by that encoding and
 * validates the result. UTF-8 and Latin-1 are handled without a display; compound text goes
 * through Xlib on a connection of its own, shared by all callers under a lock.
 */
#include "platform/x11_text.hpp"

#include "core/unicode.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <memory>
#include <mutex>

namespace pallwick::platform::x11 {

namespace {

struct CloseDisplay {
    void operator()(Display* d) const noexcept { XCloseDisplay(d); }
};
struct FreeList {
    void operator()(char** list) const noexcept { XFreeStringList(list); }
};

// Xlib's conversion names its encodings by atoms, so it needs a display; one is opened on
// the first compound title met and kept. Xlib's locale tables are shared, hence the lock.
std::optional<std::string> compound_to_utf8(std::string_view bytes) {
    static std::mutex lock;
    static std::unique_ptr<Display, CloseDisplay> display;
    const std::lock_guard held(lock);
    // A failed open leaves the pointer null, so the next compound title tries again.
    if (!display) display.reset(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    // XTextProperty wants a writable pointer, so the bytes are copied; the copy has to outlive the
    // conversion. At format 8 its item count is the number of bytes.
    std::string copy(bytes);
    XTextProperty property{reinterpret_cast<unsigned char*>(copy.data()),
                           XInternAtom(display.get(), "COMPOUND_TEXT", False), 8,
                           static_cast<unsigned long>(copy.size())};
    char** raw = nullptr;
    int count = 0;
    // A positive result counts characters it could not convert: that is no title either.
    if (Xutf8TextPropertyToTextList(display.get(), &property, &raw, &count) != Success)
        return std::nullopt;
    const std::unique_ptr<char*, FreeList> list(raw);
    // A property without any items is an empty title, not a failure.
    if (count < 1 || !list) return std::string();
    return std::string(list.get()[0]);
}

} // namespace

std::optional<TextEncoding> text_encoding(std::string_view type_name) {
    if (type_name == "UTF8_STRING") return TextEncoding::utf8;
    if (type_name == "STRING") return TextEncoding::latin1;
    if (type_name == "COMPOUND_TEXT") return TextEncoding::compound;
    return std::nullopt;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass the
        // test for ASCII.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out += ch;
            continue;
        }
        // Latin-1 codes equal the Unicode ones, so two bytes are enough: 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return out;
}

std::optional<std::string> decode_text(TextEncoding encoding, std::string_view bytes) {
    // Without a NUL, find gives npos and the whole view is kept.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::optional<std::string> text;
    switch (encoding) {
    case TextEncoding::utf8:
        text = std::string(bytes);
        break;
    case TextEncoding::latin1:
        text = latin1_to_utf8(bytes);
        break;
    case TextEncoding::compound:
        text = compound_to_utf8(bytes);
        break;
    }
    // Clients can label any bytes UTF8_STRING, so the result is checked whichever way it was made.
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

} // namespace pallwick::platform::x11
