#include "core/version.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "-V") == 0 ||
                     std::strcmp(argv[1], "--version") == 0)) {
        std::printf("pallwick %s\n", pallwick::version);
        return 0;
    }
    std::printf("pallwick %s: the window manager is not built yet\n", pallwick::version);
    return 0;
}
