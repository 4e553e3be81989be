// The window model's invariants, checked by the model tests after every step: each window in
// exactly one place, no empty stack, and every focus and active index in range.
#pragma once

#include "model.hpp"

#include <gtest/gtest.h>
#include <initializer_list>

namespace pallwick::test {

// Succeeds when the invariants hold and, when `windows` is given, each of those windows sits
// in exactly one place among the connected displays and no other window does.
::testing::AssertionResult model_invariants(const Model& model,
                                            std::initializer_list<WindowId> windows = {});

} // namespace pallwick::test
