// Checks a signature against a requirement: `codesign --verify --strict [--deep]
// -R=REQUIREMENT PATH`. This build pins no signing key, so no signature can be proved and
// every item is refused (exit 1): a download is never trusted unchecked.
#include <cstdio>

int main() {
    std::fputs("no signing key is pinned in this build, so no signature can be accepted\n", stderr);
    return 1;
}
