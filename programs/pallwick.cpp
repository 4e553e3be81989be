/*
 * Hands the arguments, without the program's name, to the command line's entry point.
 */
#include "app/cli/cli.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // With `argc` 0 there is no name to pass over, and the list is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return pallwick::mac::cli::main(args);
}
