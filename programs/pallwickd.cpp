#include "core/version.hpp"

#include <cstdio>

int main() {
    std::fprintf(stderr, "pallwickd %s: the window manager is not built yet\n", pallwick::version);
    return 1;
}
