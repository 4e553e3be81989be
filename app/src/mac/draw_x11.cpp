// Panels as override-redirect X windows, each holding one canvas.
#include "app/mac/draw.hpp"

namespace pallwick::mac::draw {

std::expected<std::unique_ptr<Panel>, std::string> new_key_panel(R) {
    return std::unexpected(std::string("panels are not available yet"));
}

std::expected<std::unique_ptr<Panel>, std::string> new_panel(R) {
    return std::unexpected(std::string("panels are not available yet"));
}

} // namespace pallwick::mac::draw
