// Signs a release: `pallwick-sign --key MAKER.pem --team TEAM --identifier ID PATH` seals an
// application bundle or a disk image under the maker's key; `pallwick-sign --notarize --key
// NOTARY.pem PATH` adds the notary's signature to an item signed before.
#include "tools/lib/signing.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace signing = pallwick::signing;

// Returns the exit status, so a caller can report and leave in one statement.
int fail(std::string_view reason) {
    fmt::print(stderr, "pallwick-sign: {}\n", reason);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    constexpr std::string_view usage =
        "usage: pallwick-sign --key MAKER.pem --team TEAM --identifier ID PATH\n"
        "       pallwick-sign --notarize --key NOTARY.pem PATH";
    if (args.empty()) return fail(usage);
    bool notarize = false;
    std::map<std::string_view, std::string_view> options;
    // Stops before the last argument, which is the PATH whatever it looks like: a lone
    // "--notarize" is a path here, and is then refused for lack of options.
    for (size_t at = 0; at + 1 < args.size(); ++at) {
        const auto arg = args[at];
        if (arg == "--notarize") {
            notarize = true;
            continue;
        }
        // The value must come before PATH: with "--key K.pem" alone, 0 + 2 < 2 fails, so K.pem
        // isn't taken as both key and path. A repeated option is refused too.
        if ((arg == "--key" || arg == "--team" || arg == "--identifier") && at + 2 < args.size() &&
            !options.contains(arg)) {
            options[arg] = args[++at];
            continue;
        }
        return fail(fmt::format("unexpected argument \"{}\"\n{}", arg, usage));
    }
    const auto wanted = notarize ? std::vector<std::string_view>{"--key"}
                                 : std::vector<std::string_view>{"--key", "--team", "--identifier"};
    // Equal counts and the presence check below together demand exactly the wanted set: --notarize
    // with only --team passes here, one option for one, and fails there.
    if (options.size() != wanted.size())
        return fail(fmt::format("{} takes {}\n{}", notarize ? "--notarize" : "signing",
                                fmt::join(wanted, ", "), usage));
    for (const auto option : wanted)
        if (!options.contains(option)) return fail(fmt::format("{} is missing\n{}", option, usage));

    const auto key = signing::Key::read_private(std::string(options.at("--key")));
    if (!key) return fail(key.error());
    const auto path = args.back();
    // Only the signing branch looks up --team and --identifier; at() would throw for them when
    // notarizing.
    const auto done =
        notarize ? signing::notarize(path, *key)
                 : signing::sign(path, *key, options.at("--team"), options.at("--identifier"));
    if (!done) return fail(done.error());
    return 0;
}
