// Saves the X screen as a PNG: `screenshot FILE`. Exits 1 with the reason on failure.
#include "platform/x11_screenshot.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: screenshot FILE.png\n", stderr);
        return 1;
    }
    const auto saved = pallwick::platform::screenshot::save_png(argv[1]);
    if (!saved) {
        std::fprintf(stderr, "screenshot: %s\n", saved.error().c_str());
        return 1;
    }
    return 0;
}
