/*
 * Fetches the settings manager's property, decodes it into typed settings and derives the dark
 * appearance from the theme name. `system_dark` calls `read`, which hands the owner's bytes to
 * `parse`; `parse` steps one `Reader` through the header and then setting by setting. The reader's
 * position is the only state the decoding steps share, so each must consume exactly its own fields
 * for the next to start in the right place. A failed read at any depth makes `parse` drop what it
 * had collected.
 */
#include "platform/x11_xsettings.hpp"

#include <algorithm>

namespace pallwick::platform::xsettings {

namespace {

// The enumerators are the bytes found in the property, and the enums are unscoped so that they
// compare with a raw `uint8_t`.
enum Type : uint8_t { integer = 0, string = 1, colour = 2 };
enum Order : uint8_t { lsb_first = 0, msb_first = 1 };

// Reads numbers in the property's byte order and refuses every read past the end.
class Reader {
  public:
    Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::optional<uint8_t> u8() { return number<uint8_t>(); }
    std::optional<uint16_t> u16() { return number<uint16_t>(); }
    std::optional<uint32_t> u32() { return number<uint32_t>(); }

    // `n` bytes and the padding that brings them to a multiple of four.
    std::optional<std::string_view> padded(uint64_t n) {
        // The outer `% 4` keeps a full multiple from gaining four bytes: n = 5 gives a pad of 3, n
        // = 8 gives 0.
        const uint64_t pad = (4 - n % 4) % 4;
        // Subtracting after the first test, rather than adding `n + pad`, means a huge claimed
        // length can neither wrap nor pass.
        if (left() < n || left() - n < pad) return std::nullopt;
        const auto out = bytes_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n + pad);
        return out;
    }
    bool skip(std::size_t n) {
        if (left() < n) return false;
        pos_ += n;
        return true;
    }

  private:
    // `pos_` moves only after a check against this, so it never passes the end and the subtraction
    // cannot wrap.
    uint64_t left() const { return bytes_.size() - pos_; }

    // A refused read leaves `pos_` where it was.
    template <class T> std::optional<T> number() {
        if (left() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const auto byte = static_cast<uint8_t>(bytes_[pos_ + i]);
            // For the bytes 01 02 as 16 bits, big-endian shifts by 8 then 0 and gives 258;
            // little-endian shifts by 0 then 8 and gives 513.
            const std::size_t shift = big_endian_ ? 8 * (sizeof(T) - 1 - i) : 8 * i;
            value = static_cast<T>(value | static_cast<T>(T{byte} << shift));
        }
        pos_ += sizeof(T);
        return value;
    }

    // Only a view: the caller's bytes must outlive the reader and what `padded` returns, which is
    // why settings copy their text into strings.
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool big_endian_;
};

std::optional<Value> value_of(Reader& in, uint8_t type) {
    switch (type) {
    case integer:
        // The same 32 bits are taken as signed, so 0xFFFFFFFF becomes -1.
        if (const auto v = in.u32()) return Value{static_cast<int32_t>(*v)};
        return std::nullopt;
    case string: {
        const auto length = in.u32();
        if (!length) return std::nullopt;
        const auto text = in.padded(*length);
        if (!text) return std::nullopt;
        return Value{std::string(*text)};
    }
    case colour: {
        // The declarators are evaluated left to right, which fixes the order in which the channels
        // are read.
        const auto r = in.u16(), g = in.u16(), b = in.u16(), a = in.u16();
        if (!r || !g || !b || !a) return std::nullopt;
        return Value{Colour{*r, *g, *b, *a}};
    }
    default:
        // An unknown type has no known length, so nothing after it can be found.
        return std::nullopt;
    }
}

// Reads type, one skipped byte, name length, padded name, serial and value, in that order. An
// integer with an empty name is the shortest: 1 + 1 + 2 + 0 + 4 + 4 = 12 bytes.
std::optional<Setting> setting_of(Reader& in) {
    const auto type = in.u8();
    if (!type || !in.skip(1)) return std::nullopt;
    const auto name_length = in.u16();
    if (!name_length) return std::nullopt;
    const auto name = in.padded(*name_length);
    if (!name) return std::nullopt;
    const auto serial = in.u32();
    if (!serial) return std::nullopt;
    auto value = value_of(in, *type);
    if (!value) return std::nullopt;
    return Setting{std::string(*name), *serial, std::move(*value)};
}

} // namespace

// The pointer leads into `settings`, so it lasts only as long as that vector is left unchanged.
const Value* Settings::find(std::string_view name) const {
    const auto found = std::ranges::find(settings, name, &Setting::name);
    return found == settings.end() ? nullptr : &found->value;
}

std::optional<Settings> parse(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto order = static_cast<uint8_t>(bytes.front());
    if (order != lsb_first && order != msb_first) return std::nullopt;
    Reader in(bytes, order == msb_first);
    // Passes the order byte and the three bytes after it.
    if (!in.skip(4)) return std::nullopt;
    const auto serial = in.u32();
    const auto count = in.u32();
    // Covers the serial too: a failed read does not move, so where four bytes were missing for the
    // serial they are missing for the count.
    if (!count) return std::nullopt;

    Settings out{*serial, {}};
    // Every setting takes at least twelve bytes, so a count larger than the bytes fails soon.
    for (uint32_t i = 0; i < *count; ++i) {
        auto setting = setting_of(in);
        if (!setting) return std::nullopt;
        out.settings.push_back(std::move(*setting));
    }
    return out;
}

// The suffix is matched with its case: "Adwaita-dark" is dark, "Adwaita-Dark" is not. A theme
// setting that holds no string counts as light.
bool dark(const Settings& settings) {
    const auto* theme = settings.find("Net/ThemeName");
    const auto* name = theme ? std::get_if<std::string>(theme) : nullptr;
    return name && name->ends_with("-dark");
}

std::optional<Settings> read(x11::Connection& c) {
    const xcb_window_t owner = x11::screen_selection_owner(c, "_XSETTINGS_S");
    if (owner == XCB_WINDOW_NONE) return std::nullopt;
    // The owner may go away between the two requests; its property then reads as absent.
    const auto bytes =
        x11::property_bytes(c, owner, c.atom("_XSETTINGS_SETTINGS"), XCB_GET_PROPERTY_TYPE_ANY);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

bool system_dark() {
    const auto c = x11::thread_connection();
    if (!c) return false;
    const auto settings = read(**c);
    return settings && dark(*settings);
}

} // namespace pallwick::platform::xsettings
