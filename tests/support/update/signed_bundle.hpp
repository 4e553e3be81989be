// Application bundles and disk images sealed with this build's test keys, as a release is:
// what the build's codesign and spctl accept, and the material to spoil for what they refuse.
#pragma once

#include "app/client/system.hpp"
#include "tools/lib/signing.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace pallwick::testing {

struct BundleSpec {
    std::string name = "Pallwick"; // the folder is NAME.app
    std::string version = "0.3.2"; // CFBundleShortVersionString, written as given
    std::string identifier = std::string(mac::system::bundle_id); // Info.plist's and the seal's
    std::string team = std::string(mac::system::team_id);
    // Contents/MacOS: name and contents, each file executable.
    std::map<std::string, std::string> programs{{"pallwickd", "#!/bin/sh\nexit 0\n"},
                                                {"pallwick", "#!/bin/sh\nexit 0\n"}};
    bool notarized = true;
};

// The keys the build pins, and one it has never seen.
const signing::Key& maker_key();
const signing::Key& notary_key();
signing::Key stranger_key();

// Writes FOLDER/NAME.app (Info.plist, the programs, an empty Resources folder) and seals it
// with the maker's key, notarising it too unless the `BundleSpec` says not to. Throws on failure.
std::filesystem::path make_signed_bundle(const std::filesystem::path& folder,
                                         const BundleSpec& spec = {});
// A disk image FOLDER/NAME with the given bytes, sealed and notarised the same way.
std::filesystem::path make_signed_image(const std::filesystem::path& folder,
                                        std::string_view name = "Pallwick.dmg",
                                        std::string_view bytes = "disk image");

// Seals the bundle or file again, after a change or with another key, team or identifier; a
// new seal drops the old notarisation.
void sign_item(const std::filesystem::path& item, const signing::Key& key = maker_key(),
               std::string_view team = mac::system::team_id,
               std::string_view identifier = mac::system::bundle_id);
void notarize_item(const std::filesystem::path& item, const signing::Key& key = notary_key());

// ZIP holding the bundle under its own name, links kept as links, as a release zip does.
void zip_bundle(const std::filesystem::path& bundle, const std::filesystem::path& zip);

} // namespace pallwick::testing
