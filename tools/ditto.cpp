// Unpacks or copies a folder tree: `ditto -x -k ARCHIVE.zip DEST` unpacks a zip into DEST,
// `ditto SRC DST` copies SRC to DST. Both keep file modes and symbolic links as links, and
// neither ever writes through a link: an unpacked entry with an absolute path, a ".."
// component or a path through a link is refused. Exits 0, or 1 with the reason on standard
// error.
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage = "usage: ditto -x -k ARCHIVE.zip DEST | ditto SRC DST";

// Returns the exit status, so callers can report and leave in one statement. The precision in the
// format is needed because a string_view need not end in a zero byte.
int fail(std::string_view reason) {
    std::fprintf(stderr, "ditto: %.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

// The default argument is evaluated at each call, so it reads errno as it stands then. Pass a
// saved code if another call comes between the failure and the message.
std::string errno_text(int code = errno) {
    return std::strerror(code);
}

// ---- unpacking ---------------------------------------------------------------------------

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing also closes a writer still open, but the result is lost here; that is why `unpack`
// closes it explicitly on success.
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadCloser>;
using Writer = std::unique_ptr<archive, WriteCloser>;

// Data blocks from the reader to the writer.
int copy_data(archive* from, archive* to) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(from, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return ARCHIVE_OK;
        if (r != ARCHIVE_OK) return r;
        if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK) return ARCHIVE_FATAL;
    }
}

int unpack(const char* zip, const fs::path& dest) {
    std::error_code error;
    // The return value is no use as a check, since it is false for a folder that already exists;
    // only the error code tells failure.
    fs::create_directories(dest, error);
    if (error) return fail(fmt::format("couldn't create {}: {}", dest.string(), error.message()));
    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) return fail("out of memory");
    // Only zip is enabled, with no compression filter around it, so other archive formats are not
    // recognised.
    archive_read_support_format_zip(reader.get());
    archive_read_support_filter_none(reader.get());
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                          ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_TIME);
    // Must come before the chdir below: a relative archive path is meant from the caller's folder,
    // and so is the destination created above.
    if (archive_read_open_filename(reader.get(), zip, 64 * 1024) != ARCHIVE_OK)
        return fail(fmt::format("{}: {}", zip, archive_error_string(reader.get())));
    // Entries are written relative to the destination, so that the checks see each entry's
    // own path.
    if (::chdir(dest.c_str()) != 0)
        return fail(fmt::format("couldn't enter {}: {}", dest.string(), errno_text()));

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Even a warning ends the unpacking. Entries already written stay in the destination, as
        // nothing is rolled back.
        if (r != ARCHIVE_OK)
            return fail(fmt::format("{}: {}", zip, archive_error_string(reader.get())));
        // The path can be null, which std::string must not be given. The name is used only in
        // messages.
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Hard links would point at a file chosen by the archive; a bundle needs none.
        if (archive_entry_hardlink(entry))
            return fail(fmt::format("{}: {} is a hard link", zip, name));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return fail(fmt::format("{}: {}", name, archive_error_string(writer.get())));
        if (archive_entry_size(entry) > 0 && copy_data(reader.get(), writer.get()) != ARCHIVE_OK) {
            // Either side may have failed, so the reader is asked first and the writer second.
            const char* why = archive_error_string(reader.get());
            if (!why) why = archive_error_string(writer.get());
            return fail(fmt::format("{}: {}", name, why ? why : "couldn't write it"));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return fail(fmt::format("{}: {}", name, archive_error_string(writer.get())));
    }
    // Closing does the work libarchive has put off, such as setting folder times after their
    // contents are written, so it can still fail.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(archive_error_string(writer.get()));
    return 0;
}

// ---- copying -----------------------------------------------------------------------------

int copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
    // O_NOFOLLOW makes the open fail if a link has taken the file's place since `copy_entry`
    // looked at it; the same holds for the destination.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(fmt::format("couldn't read {}: {}", from.string(), errno_text()));
    // The file stays private to its owner while it is filled. Its final mode is set through the
    // open descriptor afterwards, where the umask has no effect.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved because close may change errno before the message is made.
        const int code = errno;
        ::close(in);
        return fail(fmt::format("couldn't write {}: {}", to.string(), errno_text(code)));
    }
    std::vector<char> buffer(64 * 1024);
    int result = 0;
    for (;;) {
        const auto n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = fail(fmt::format("couldn't read {}: {}", from.string(), errno_text()));
            break;
        }
        if (n == 0) break;
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
            result = fail(fmt::format("couldn't write {}: {}", to.string(), errno_text()));
            break;
        }
    }
    if (result == 0 && ::fchmod(out, mode & 07777) != 0)
        result = fail(fmt::format("couldn't set the mode of {}: {}", to.string(), errno_text()));
    ::close(in);
    // Some file systems report a failed write only at close, so this counts as an error, unless
    // one has been reported already.
    if (::close(out) != 0 && result == 0)
        result = fail(fmt::format("couldn't write {}: {}", to.string(), errno_text()));
    return result;
}

// One entry, and a folder's contents after it. Nothing at the destination is followed: a
// folder there must be a real folder, and anything else in the way is replaced.
int copy_entry(const fs::path& from, const fs::path& to) {
    struct stat source {};
    // lstat describes a link itself rather than what it points to, so links are copied as links
    // and a link to a folder is never descended into.
    if (::lstat(from.c_str(), &source) != 0)
        return fail(fmt::format("couldn't read {}: {}", from.string(), errno_text()));
    struct stat target {};
    const bool exists = ::lstat(to.c_str(), &target) == 0;

    if (S_ISDIR(source.st_mode)) {
        if (exists && !S_ISDIR(target.st_mode))
            return fail(fmt::format("{} is in the way of a folder", to.string()));
        // The folder starts writable by its owner and gets the source's mode only after its
        // contents: a source of 0555 would otherwise refuse its own files. A folder already there
        // is merged into, and entries the source lacks are left alone.
        if (!exists && ::mkdir(to.c_str(), 0700) != 0)
            return fail(fmt::format("couldn't create {}: {}", to.string(), errno_text()));
        std::error_code error;
        // An error while listing also ends the loop, so the code is checked after it to tell a
        // failed listing from a finished one.
        for (fs::directory_iterator it(from, error), end; !error && it != end;
             it.increment(error)) {
            // The first failure stops the whole copy and leaves what was copied so far.
            if (const int r = copy_entry(it->path(), to / it->path().filename()); r != 0) return r;
        }
        if (error) return fail(fmt::format("couldn't read {}: {}", from.string(), error.message()));
        if (::chmod(to.c_str(), source.st_mode & 07777) != 0)
            return fail(fmt::format("couldn't set the mode of {}: {}", to.string(), errno_text()));
        return 0;
    }
    if (exists && S_ISDIR(target.st_mode))
        return fail(fmt::format("{} is a folder in the way", to.string()));
    // symlink cannot replace an existing name, and `copy_file` will not open a link, so the old
    // entry goes first in both cases. A regular file over a regular file is truncated and
    // rewritten instead.
    if (exists && (S_ISLNK(source.st_mode) || S_ISLNK(target.st_mode)) && ::unlink(to.c_str()) != 0)
        return fail(fmt::format("couldn't replace {}: {}", to.string(), errno_text()));
    if (S_ISLNK(source.st_mode)) {
        std::error_code error;
        // The link's text is copied unresolved, so a relative link is then relative to its new
        // place.
        const auto link = fs::read_symlink(from, error);
        if (error) return fail(fmt::format("couldn't read {}: {}", from.string(), error.message()));
        if (::symlink(link.c_str(), to.c_str()) != 0)
            return fail(fmt::format("couldn't create {}: {}", to.string(), errno_text()));
        return 0;
    }
    // Pipes, sockets and devices are refused without being opened; opening a pipe to read could
    // wait forever for a writer.
    if (S_ISREG(source.st_mode)) return copy_file(from, to, source.st_mode);
    return fail(fmt::format("{} is neither a file, a folder nor a link", from.string()));
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 4 && args[0] == "-x" && args[1] == "-k") return unpack(argv[3], argv[4]);
    // The dash check keeps an incomplete `ditto -x ARCHIVE.zip`, which also has two arguments,
    // from being taken as a copy.
    if (args.size() == 2 && !args[0].starts_with('-')) return copy_entry(args[0], args[1]);
    return fail(usage);
}
