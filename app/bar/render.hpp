// `pallwick-bar --render` and `--render-status`: a panel showing a built-in sample, or the
// status glyph's two states, painted into a PNG file with the live bar's own code.
#pragma once

#include "core/bar.hpp"
#include "core/protocol.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::bar::render {

// Whether the program's first argument asks for a preview.
bool is_preview(std::string_view first);

struct Outcome {
    int code = 0;
    // The line for standard error; empty on success.
    std::string message;
};

// `args` are the program's arguments after its name, the mode first.
Outcome run(const std::vector<std::string>& args);

// The sample the panel preview shows.
pallwick::bar::Sample sample_readings();
StateView sample_state();

} // namespace pallwick::mac::bar::render
