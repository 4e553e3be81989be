#include "core/version.hpp"

#include <cstdio>

int main() {
    std::fprintf(stderr, "pallwick-bar %s: the status bar is not built yet\n", pallwick::version);
    return 1;
}
