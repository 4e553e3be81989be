// Assesses notarisation: `spctl --assess ARGS -vv PATH`. This build pins no notary key, so no
// item is accepted: it reports another source and exits 3, as for a rejected item.
#include <cstdio>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[argc - 1] : "";
    std::printf("%s: rejected\nsource=no notarisation key pinned in this build\n", path);
    return 3;
}
