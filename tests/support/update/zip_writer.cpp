/*
 * Writes zip archives through libarchive from a plain list of entries, and turns a folder tree
 * into such a list. The two halves meet in ZipEntry: a test can take the entries of a real tree,
 * add or alter some, and write the result. Names go to the library as given, and entries are
 * written in list order, so a link meant to be written through has to come before the entry that
 * uses it.
 */
#include "tests/support/update/zip_writer.hpp"

#include "tests/support/temp_files.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace pallwick::testing {

namespace fs = std::filesystem;

void write_zip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
    const std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                      archive_write_free);
    archive_write_set_format_zip(out.get());
    if (archive_write_open_filename(out.get(), zip.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out.get()));
    for (const auto& e : entries) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        switch (e.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The header goes out before the data, so the size has to be declared here.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case ZipEntry::Kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ZipEntry::Kind::link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            break;
        }
        archive_entry_set_perm(entry.get(), e.mode);
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(out.get()));
        // Only files have a body; a link's `data` has already gone into its header as the target.
        if (e.kind == ZipEntry::Kind::file &&
            archive_write_data(out.get(), e.data.data(), e.data.size()) < 0)
            throw std::runtime_error(archive_error_string(out.get()));
    }
    // Closing writes the zip's central directory. Left to the deleter, a failure at this point
    // would go unreported.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out.get()));
}

// Names start with the last part of `root`: for /tmp/A.app and an empty `under`, the list begins
// with "A.app/" and goes on with names such as "A.app/Contents/". A `root` ending in a slash has
// an empty last part and would lose that name.
std::vector<ZipEntry> tree_entries(const fs::path& root, const fs::path& under) {
    std::vector<ZipEntry> entries;
    const auto name = (under / root.filename()).generic_string();
    struct stat info {};
    ::lstat(root.c_str(), &info);
    // Drops the file type bits and keeps the permissions: 0100755 becomes 0755.
    const unsigned mode = info.st_mode & 07777;
    // symlink_status doesn't follow links, so a link to a folder is stored as a link and not
    // descended into.
    if (fs::is_symlink(fs::symlink_status(root)))
        return {{name, ZipEntry::Kind::link, fs::read_symlink(root).string(), mode}};
    if (!fs::is_directory(fs::symlink_status(root)))
        return {{name, ZipEntry::Kind::file, read_file(root), mode}};
    entries.push_back({name + "/", ZipEntry::Kind::folder, "", mode});
    for (const auto& child : fs::directory_iterator(root)) {
        // `name` becomes the child's `under`, which is how the path grows with each level.
        auto more = tree_entries(child.path(), name);
        entries.insert(entries.end(), more.begin(), more.end());
    }
    return entries;
}

} // namespace pallwick::testing
