// Pango and fontconfig keep caches for the process's life. A test program that uses fonts
// includes this header, so that they are dropped at its end and the leak checker reports only
// our own leaks.
#pragma once

#include "platform/cairo_painter.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace pallwick::testing {

class FontCaches : public ::testing::Environment {
    void TearDown() override { platform::release_fonts(); }
};

inline const auto* const font_caches =
    ::testing::AddGlobalTestEnvironment(std::make_unique<FontCaches>().release()); // gtest owns it

} // namespace pallwick::testing
