// Zip archives made entry by entry, so that a test can build the release zips a packer would
// never make: entries with "..", absolute paths, links and entries written through them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pallwick::testing {

struct ZipEntry {
    enum class Kind { file, folder, link };
    std::string name; // as stored, unchecked
    Kind kind = Kind::file;
    std::string data; // a file's bytes or a link's target
    unsigned mode = 0644;
};

void write_zip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries);

// Every file, folder and link under `root` with its path relative to it, links kept.
std::vector<ZipEntry> tree_entries(const std::filesystem::path& root,
                                   const std::filesystem::path& under);

} // namespace pallwick::testing
