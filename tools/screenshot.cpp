// Saves the X screen as a PNG: `screenshot [--after NAME] FILE`; with --after, once the window
// named NAME has been drawn (or, failing that, after 10 s, saying so). Exits 1 with the reason
// on failure.
#include "platform/x11_screenshot.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace screenshot = pallwick::platform::screenshot;

int main(int argc, char** argv) {
    const bool after = argc == 4 && std::string_view(argv[1]) == "--after";
    if (argc != 2 && !after) {
        std::fputs("usage: screenshot [--after NAME] FILE.png\n", stderr);
        return 1;
    }
    if (after) {
        const auto drawn = screenshot::wait_until_drawn(argv[2], std::chrono::seconds(10));
        if (!drawn)
            std::fprintf(stderr, "screenshot: %s\n", drawn.error().c_str());
        else if (!*drawn)
            std::fprintf(stderr, "screenshot: no window \"%s\" was drawn within 10 s\n", argv[2]);
    }
    const auto saved = screenshot::save_png(argv[argc - 1]);
    if (!saved) {
        std::fprintf(stderr, "screenshot: %s\n", saved.error().c_str());
        return 1;
    }
    return 0;
}
