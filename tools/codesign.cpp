// Checks a signature against a requirement: `codesign --verify [--strict] [--deep]
// [-R=REQUIREMENT] PATH`. The item must be sealed under the signing key pinned in this build,
// hold exactly what its seal lists, and satisfy the requirement; anything else exits 1 with
// the reason, so a download is never trusted unchecked.
#include "generated/build_settings.hpp"
#include "generated/signing_keys.hpp"
#include "tools/lib/signing.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <vector>

namespace {

namespace signing = pallwick::signing;

int refuse(std::string_view path, std::string_view reason) {
    fmt::print(stderr, "{}: {}\n", path, reason);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    constexpr std::string_view usage =
        "usage: codesign --verify [--strict] [--deep] [-R=REQUIREMENT] PATH";
    if (args.size() < 2 || args.front() != "--verify") return refuse("codesign", usage);
    std::optional<std::string_view> requirement;
    for (const auto arg : std::vector(args.begin() + 1, args.end() - 1)) {
        if (arg == "--strict" || arg == "--deep") continue; // every check is strict and deep
        if (arg.starts_with("-R=") && !requirement) {
            requirement = arg.substr(3);
            continue;
        }
        return refuse("codesign", usage);
    }
    const auto path = args.back();
    const std::string_view team = PALLWICK_TEAM_ID;
    const auto sealed = signing::verify(path, PALLWICK_SIGNING_KEY, team);
    if (!sealed) return refuse(path, sealed.error());
    if (requirement) {
        if (auto held = signing::satisfies(*requirement, *sealed, team); !held)
            return refuse(path, held.error());
    }
    fmt::print(stderr, "{}: valid on disk\n{}: satisfies its requirement\n", path, path);
    return 0;
}
