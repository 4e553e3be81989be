// The list a signature seals: the maker's team, the signed identifier and every entry of a
// bundle outside its "_CodeSignature" folder (or the one file of a disk image), read without
// following links. Written as text, one entry a line, so that what is signed reads back the
// same; shared by the signing program and the codesign and spctl stand-ins.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::signing {

enum class Kind { file, folder, link };

struct Entry {
    std::string path{}; // relative to the bundle, "/" between names; "." for a lone file
    Kind kind = Kind::file;
    unsigned mode = 0;    // permission bits, with set-id and sticky bits
    std::string sha256{}; // files only: lower-case hex
    std::string target{}; // links only

    bool operator==(const Entry&) const = default;
};

struct CodeResources {
    std::string team;
    std::string identifier;
    std::vector<Entry> entries{}; // sorted by path

    bool operator==(const CodeResources&) const = default;
};

std::string write(const CodeResources& resources);
std::expected<CodeResources, std::string> read(std::string_view text);

// The item as an entry named `relative`, from its own metadata. Anything but a regular file,
// a folder or a symbolic link can't be sealed.
std::expected<Entry, std::string> describe(const std::filesystem::path& item, std::string relative);
// Every entry of the bundle but "Contents/_CodeSignature" and what it holds, sorted by path.
std::expected<std::vector<Entry>, std::string> walk_bundle(const std::filesystem::path& bundle);

// The first way `found` differs from `sealed` ("file added: PATH", "file missing: PATH",
// "file modified: PATH"), none when they are the same.
std::optional<std::string> first_difference(const std::vector<Entry>& sealed,
                                            const std::vector<Entry>& found);

// Lower-case hex of the bytes, and back; none when the text isn't an even run of hex digits.
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

} // namespace pallwick::signing
