/*
 * Builds application bundles and disk images on disk, then signs and notarises them with keys read
 * from the build tree. Contents are written first, the seal follows and notarisation comes last,
 * since a new seal drops an earlier notarisation. Failures in the signing library arrive as
 * std::expected errors and leave here as exceptions, so a test stops at the step that failed.
 */
#include "tests/support/update/signed_bundle.hpp"

#include "core/unicode.hpp"
#include "generated/test_settings.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <fmt/format.h>
#include <stdexcept>

namespace pallwick::testing {
namespace {

namespace fs = std::filesystem;

// Unwraps a result by moving its value out. For a void result there is nothing to return, and only
// the error check remains.
template <typename T> T checked(std::expected<T, std::string> result) {
    if (!result) throw std::runtime_error(result.error());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

const signing::Key& build_key(std::string_view name) {
    // Made for this build tree when it was configured; their public halves are pinned.
    static const std::map<std::string, signing::Key, std::less<>> keys = [] {
        std::map<std::string, signing::Key, std::less<>> read;
        for (const auto* key : {"maker", "notary"})
            read.emplace(key, checked(signing::Key::read_private(fs::path(PALLWICK_TEST_KEYS_DIR) /
                                                                 fmt::format("{}.pem", key))));
        return read;
    }();
    // The name must be "maker" or "notary": the lookup result is dereferenced without a check.
    return keys.find(name)->second;
}

std::string info_plist(const BundleSpec& spec) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "  <key>CFBundleIdentifier</key><string>{}</string>\n"
        "  <key>CFBundleExecutable</key><string>pallwickd</string>\n"
        "  <key>CFBundleShortVersionString</key><string>{}</string>\n"
        "</dict>\n</plist>\n",
        unicode::xml_escaped(spec.identifier), unicode::xml_escaped(spec.version));
}

} // namespace

const signing::Key& maker_key() {
    return build_key("maker");
}
const signing::Key& notary_key() {
    return build_key("notary");
}
// Each call generates a fresh key, so keep the returned one if several items must share a signer.
signing::Key stranger_key() {
    return checked(signing::Key::generate());
}

fs::path make_signed_bundle(const fs::path& folder, const BundleSpec& spec) {
    const auto bundle = folder / (spec.name + ".app");
    const auto contents = bundle / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    write_file(contents / "Info.plist", info_plist(spec));
    for (const auto& [name, bytes] : spec.programs) {
        const auto program = contents / "MacOS" / name;
        write_file(program, bytes);
        // Adds up to mode 0755; write_file alone doesn't make a file executable.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    }
    sign_item(bundle, maker_key(), spec.team, spec.identifier);
    if (spec.notarized) notarize_item(bundle);
    return bundle;
}

// Unlike make_signed_bundle, this doesn't create the folder, which must already exist.
fs::path make_signed_image(const fs::path& folder, std::string_view name, std::string_view bytes) {
    const auto image = folder / name;
    write_file(image, bytes);
    sign_item(image);
    notarize_item(image);
    return image;
}

void sign_item(const fs::path& item, const signing::Key& key, std::string_view team,
               std::string_view identifier) {
    checked(signing::sign(item, key, team, identifier));
}

void notarize_item(const fs::path& item, const signing::Key& key) {
    checked(signing::notarize(item, key));
}

void zip_bundle(const fs::path& bundle, const fs::path& zip) {
    // The word "sh" fills $0, so the paths become $1 to $3 and spaces or quotes in them are not
    // parsed by the shell. The zip path is made absolute because the cd would change what a
    // relative one means. With exec, zip's own exit code is the one checked below. An archive
    // already at that path is updated, not started afresh.
    const auto run =
        run_captured("/bin/sh", {"-c", "cd \"$1\" && exec /usr/bin/zip -q -r -y \"$2\" \"$3\"",
                                 "sh", bundle.parent_path().string(), fs::absolute(zip).string(),
                                 bundle.filename().string()});
    if (run.code != 0)
        throw std::runtime_error(fmt::format("zip failed for {}: {}", bundle.string(), run.err));
}

} // namespace pallwick::testing
