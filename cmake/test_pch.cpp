// The owner of the tests' precompiled header: CMake makes the header with this file.
