// The window model's invariants, checked by the model tests after every step: each window in
// exactly one place, no empty stack, and every focus and active index in range; and the small
// builders those tests share.
#pragma once

#include "core/model.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace pallwick::testing {

// Succeeds when the invariants hold and, when `windows` is given, each of those windows sits
// in exactly one place among the connected displays and no other window does.
::testing::AssertionResult model_invariants(const Model& model, std::span<const WindowId> windows);
::testing::AssertionResult model_invariants(const Model& model,
                                            std::initializer_list<WindowId> windows = {});

// One field of the model's window entries, by window, for the windows that have it.
std::map<WindowId, Home> homes(const Model& model);
std::map<WindowId, TileInfo> tiles(const Model& model);
std::map<WindowId, MinSize> min_sizes(const Model& model);

// Display `key`, named "`key` display", with workspaces "1" to `workspaces`.
Monitor make_monitor(std::string key, Rect rect, Rect work, std::size_t workspaces);

using Stacks = std::vector<std::vector<WindowId>>;

// The windows of each stack of `ws`, in order.
Stacks stack_windows(const Workspace& ws);

} // namespace pallwick::testing
