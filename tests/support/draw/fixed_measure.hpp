// A text measurer for layout tests: every character (code point) is half the font size wide
// and a line is 1.2 times the size high, so widths are known without fonts.
#pragma once

#include "app/draw/draw.hpp"

#include <cstddef>

namespace pallwick::testing {

class FixedMeasure final : public mac::draw::Measure {
  public:
    mac::draw::Size measure(const mac::draw::TextRun& run) override {
        std::size_t chars = 0;
        for (const unsigned char c : run.text)
            if ((c & 0xC0) != 0x80) ++chars;
        return {static_cast<double>(chars) * run.font.size / 2, run.font.size * 1.2};
    }
};

} // namespace pallwick::testing
