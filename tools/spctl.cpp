// Assesses notarisation: `spctl --assess --type execute|open [--context
// context:primary-signature] -vv PATH`. An item signed under the pinned signing key, intact,
// and notarised under the pinned notary key is "source=Notarized Developer ID", exit 0;
// anything else is rejected with another "source=" line, exit 3.
#include "generated/build_settings.hpp"
#include "generated/signing_keys.hpp"
#include "tools/lib/signing.hpp"

#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace {

namespace signing = pallwick::signing;

int reject(std::string_view path, std::string_view reason, std::string_view source) {
    fmt::print("{}: rejected ({})\nsource={}\n", path, reason, source);
    return 3;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::vector<std::string_view> bundle_form{"--assess", "--type", "execute", "-vv"};
    const std::vector<std::string_view> image_form{
        "--assess", "--type", "open", "--context", "context:primary-signature", "-vv"};
    const auto form = args.empty() ? args : std::vector(args.begin(), args.end() - 1);
    if (form != bundle_form && form != image_form) {
        fmt::print(stderr, "usage: spctl --assess --type execute|open [--context "
                           "context:primary-signature] -vv PATH\n");
        return 2;
    }
    const auto path = args.back();
    const std::string_view team = PALLWICK_TEAM_ID;
    const auto sealed = signing::verify(path, PALLWICK_SIGNING_KEY, team);
    if (!sealed) return reject(path, sealed.error(), "no usable signature");
    // An application is assessed as a whole bundle, a disk image as a file with its own seal,
    // never as a part of a bundle.
    const bool wants_bundle = form == bundle_form;
    const bool whole_bundle = sealed->bundle && sealed->root == path;
    if (wants_bundle ? !whole_bundle : sealed->bundle)
        return reject(path, wants_bundle ? "not an application bundle" : "not a disk image",
                      "no usable signature");
    if (auto notarized = signing::notarized(*sealed, PALLWICK_NOTARY_KEY); !notarized)
        return reject(path, notarized.error(), "Unnotarized Developer ID");
    fmt::print("{}: accepted\nsource=Notarized Developer ID\n", path);
    return 0;
}
