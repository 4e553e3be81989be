// Runs one of our programs as a child process and keeps what it printed, for the tests of
// the command line, which check its exit code and both streams.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::testing {

struct Run {
    int code = -1; // the exit code; -1 when killed by a signal or at the time limit
    std::string out;
    std::string err;
};

// The environment changes for one run: a value sets the variable, none unsets it.
using Env = std::map<std::string, std::optional<std::string>>;

// Standard input is the null device. Output written after the program has ended (by its
// children) is not waited for.
Run run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const Env& env = {}, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A program of this build: "programs/pallwick", "tools/open".
std::filesystem::path built(const std::string& relative);

} // namespace pallwick::testing
