/*
 * Runs the bar with the untouched command line and exits with its result.
 */
#include "app/bar/bar.hpp"

int main(int argc, char** argv) {
    return pallwick::mac::bar::run(argc, argv);
}
