#include <cstdio>

#include "version.hpp"

int main() {
    std::fprintf(stderr, "pallwickd %s: the window manager is not built yet\n", pallwick::version);
    return 1;
}
