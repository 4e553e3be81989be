#include "app/mac/bar/bar.hpp"

int main() {
    return pallwick::mac::bar::run();
}
