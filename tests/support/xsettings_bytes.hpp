// Writes the bytes of a settings manager's property, in either byte order, as a manager would
// publish them; tests cut or falsify them to make bad ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pallwick::testing {

class XSettingsBytes {
  public:
    // The header: byte order, serial and number of settings.
    XSettingsBytes(bool big_endian, uint32_t serial, uint32_t count) : big_endian_(big_endian) {
        u8(big_endian ? 1 : 0).u8(0).u8(0).u8(0).u32(serial).u32(count);
    }

    XSettingsBytes& integer(std::string_view name, uint32_t serial, int32_t value) {
        return head(0, name, serial).u32(static_cast<uint32_t>(value));
    }
    XSettingsBytes& string(std::string_view name, uint32_t serial, std::string_view value) {
        return head(1, name, serial).u32(static_cast<uint32_t>(value.size())).padded(value);
    }
    XSettingsBytes& colour(std::string_view name, uint32_t serial, uint16_t r, uint16_t g,
                           uint16_t b, uint16_t a) {
        return head(2, name, serial).u16(r).u16(g).u16(b).u16(a);
    }

    XSettingsBytes& u8(uint8_t v) {
        out_.push_back(static_cast<char>(v));
        return *this;
    }
    XSettingsBytes& u16(uint16_t v) { return number(v, 2); }
    XSettingsBytes& u32(uint32_t v) { return number(v, 4); }
    XSettingsBytes& padded(std::string_view text) {
        out_.append(text);
        out_.append((4 - text.size() % 4) % 4, '\0');
        return *this;
    }

    const std::string& bytes() const { return out_; }

  private:
    XSettingsBytes& head(uint8_t type, std::string_view name, uint32_t serial) {
        return u8(type).u8(0).u16(static_cast<uint16_t>(name.size())).padded(name).u32(serial);
    }
    XSettingsBytes& number(uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
            out_.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
        return *this;
    }

    bool big_endian_;
    std::string out_;
};

} // namespace pallwick::testing
