// The one build version text shown by every program and carried by ping replies.
#pragma once

namespace pallwick {
inline constexpr const char* version = PALLWICK_VERSION;
}
