// Small helpers shared by the model's implementation files; not part of its
// interface.
#pragma once

#include "core/model.hpp"
#include "core/overloaded.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pallwick::model::detail {

inline bool contains_id(const std::vector<WindowId>& list, WindowId id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Centre along one axis, the half truncated towards zero.
inline int64_t centre(int32_t start, int32_t size) {
    return int64_t{start} + size / 2;
}

} // namespace pallwick::model::detail
