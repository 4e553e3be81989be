/*
 * Builds, writes, parses and compares the lists of entries that signatures cover. describe turns
 * one item on disk into an entry, and walk_bundle does the same for a whole folder and sorts the
 * result. write turns a list into the text to be signed, and read takes that text back under
 * strict rules of shape and order. first_difference sets one list against another in a single
 * pass, which works because both are sorted by path. Failures such as an unreadable file or a
 * malformed line come back as messages in std::expected.
 */
#include "tools/lib/code_resources.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pallwick::signing {
namespace {

namespace fs = std::filesystem;

// read compares the first line with this text exactly, so changing it makes lists written earlier
// unreadable.
constexpr std::string_view header = "pallwick code resources 1";

struct KindName {
    Kind kind;
    std::string_view name;
};
constexpr std::array kind_names{KindName{Kind::file, "file"}, KindName{Kind::folder, "folder"},
                                KindName{Kind::link, "link"}};

// Each Kind needs a row in kind_names, because the search result is dereferenced without a check
// for the end.
std::string_view name_of(Kind kind) {
    return std::ranges::find(kind_names, kind, &KindName::kind)->name;
}

std::optional<Kind> kind_named(std::string_view name) {
    const auto found = std::ranges::find(kind_names, name, &KindName::name);
    if (found == kind_names.end()) return std::nullopt;
    return found->kind;
}

// One field of a line: bytes that could end or confuse it are written as %XX; "-" alone
// stands for an empty field.
std::string encode(std::string_view text) {
    if (text.empty()) return "-";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A space separates fields and a newline separates lines, so both are escaped: "a b"
        // becomes "a%20b". '%' is escaped too, or decode would take a literal one for the start of
        // an escape.
        if (byte <= 0x20 || byte >= 0x7f || c == '%')
            out += fmt::format("%{:02X}", byte);
        else
            out += c;
    }
    // A text that is just "-" must differ from the mark for an empty field.
    return out == "-" ? "%2D" : out;
}

// Undoes encode and gives none for a broken escape. An empty string is a valid result, so callers
// test for none and for emptiness separately.
std::optional<std::string> decode(std::string_view field) {
    if (field == "-") return std::string();
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // substr clips at the end of the field: "%2" leaves one digit, which from_hex refuses,
        // while a final "%" leaves nothing, which from_hex turns into an empty string. The size
        // test catches that last case.
        const auto byte = from_hex(field.substr(i + 1, 2));
        if (!byte || byte->size() != 1) return std::nullopt;
        out += *byte;
        i += 2;
    }
    return out;
}

// The parts are views into text and last only as long as its bytes. Neighbouring separators give
// empty parts, so a doubled space changes the field count, and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A descriptor closed when dropped.
struct OwnedFd {
    int fd;
    explicit OwnedFd(int fd) : fd(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<std::string, std::string> file_sha256(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a link, so a file replaced by
    // a link after describe's lstat isn't hashed through it.
    const OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = file.fd;
    if (fd < 0)
        return std::unexpected(
            fmt::format("couldn't read {}: {}", path.string(), std::strerror(errno)));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr))
        return std::unexpected("couldn't start a SHA-256 digest");
    std::array<char, 65536> buffer{};
    for (;;) {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal has failed to deliver nothing but this call, so it is
        // simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return std::unexpected(
                fmt::format("couldn't read {}: {}", path.string(), std::strerror(errno)));
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    // SHA-256 gives 32 bytes, hence 64 digits, the length read demands of a file's digest.
    return to_hex({reinterpret_cast<const char*>(digest.data()), length});
}

std::unexpected<std::string> malformed(size_t line, std::string_view why) {
    return std::unexpected(fmt::format("the signed list is malformed at line {}: {}", line, why));
}

} // namespace

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
}

// Takes digits of either case: "2F" is 2 * 16 + 15 = 47, the byte '/'. Empty text gives an empty
// string rather than none, so callers that need a fixed length check the size.
std::optional<std::string> from_hex(std::string_view hex) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// Entries are written in the order given, without sorting, and read refuses a list that is out of
// path order. Equal resources give identical bytes.
std::string write(const CodeResources& resources) {
    std::string out = fmt::format("{}\nteam {}\nidentifier {}\n", header, encode(resources.team),
                                  encode(resources.identifier));
    for (const auto& entry : resources.entries)
        out += fmt::format("{} {:04o} {} {} {}\n", name_of(entry.kind), entry.mode,
                           encode(entry.sha256), encode(entry.path), encode(entry.target));
    return out;
}

std::expected<CodeResources, std::string> read(std::string_view text) {
    if (!text.ends_with('\n')) return std::unexpected("the signed list doesn't end with a line");
    // The last newline is dropped before splitting; otherwise split would add an empty line at the
    // end, which would fail as an entry.
    auto lines = split(text.substr(0, text.size() - 1), '\n');
    if (lines.size() < 3 || lines[0] != header)
        return std::unexpected("the signed list doesn't start as one of ours");
    CodeResources resources;
    // Expects the key, one space and an encoded value: for "team X" the value starts at offset 5.
    // starts_with is tested first, which keeps both substr calls within the line.
    const auto field = [&](size_t at, std::string_view key) -> std::optional<std::string> {
        if (!lines[at].starts_with(key) || lines[at].substr(key.size(), 1) != " ")
            return std::nullopt;
        return decode(lines[at].substr(key.size() + 1));
    };
    const auto team = field(1, "team");
    const auto identifier = field(2, "identifier");
    if (!team || team->empty()) return malformed(2, "no team");
    if (!identifier || identifier->empty()) return malformed(3, "no identifier");
    resources.team = *team;
    resources.identifier = *identifier;

    for (size_t at = 3; at < lines.size(); ++at) {
        const auto fields = split(lines[at], ' ');
        if (fields.size() != 5) return malformed(at + 1, "an entry has five fields");
        Entry entry;
        const auto kind = kind_named(fields[0]);
        if (!kind) return malformed(at + 1, fmt::format("unknown kind \"{}\"", fields[0]));
        entry.kind = *kind;
        const auto mode = fields[1];
        if (mode.size() != 4 ||
            !std::ranges::all_of(mode, [](char c) { return c >= '0' && c <= '7'; }))
            return malformed(at + 1, "the mode isn't four octal digits");
        // "0755" runs through 0, 7, 61 and 493. Four octal digits can't exceed 07777, so the value
        // doesn't overflow.
        for (const char c : mode)
            entry.mode = entry.mode * 8 + static_cast<unsigned>(c - '0');
        const auto sha = decode(fields[2]), path = decode(fields[3]), target = decode(fields[4]);
        if (!sha || !path || !target) return malformed(at + 1, "a broken %-escape");
        entry.sha256 = *sha;
        entry.path = *path;
        entry.target = *target;
        if (entry.path.empty()) return malformed(at + 1, "an entry without a path");
        const bool is_file = entry.kind == Kind::file, is_link = entry.kind == Kind::link;
        const bool digest_ok =
            is_file ? entry.sha256.size() == 64 && from_hex(entry.sha256) : entry.sha256.empty();
        if (!digest_ok) return malformed(at + 1, "a file has a SHA-256 digest, nothing else");
        // Equality catches both faults at once: a link without a target (true and true) and a file
        // or folder with one (false and false).
        if (is_link == entry.target.empty())
            return malformed(at + 1, "a link has a target, nothing else");
        // Decoded paths must strictly rise, so duplicates are refused along with disorder.
        // first_difference relies on this.
        if (!resources.entries.empty() && resources.entries.back().path >= entry.path)
            return malformed(at + 1, "entries come once each, sorted by path");
        resources.entries.push_back(std::move(entry));
    }
    return resources;
}

std::expected<Entry, std::string> describe(const fs::path& item, std::string relative) {
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0)
        return std::unexpected(
            fmt::format("couldn't read {}: {}", item.string(), std::strerror(errno)));
    // The mask drops the file type bits, so 0100644 is kept as 0644. The type goes into kind,
    // which starts out as Kind::file and is changed below for folders and links.
    Entry entry{.path = std::move(relative), .mode = status.st_mode & 07777u};
    if (S_ISREG(status.st_mode)) {
        auto digest = file_sha256(item);
        if (!digest) return std::unexpected(digest.error());
        entry.sha256 = std::move(*digest);
    } else if (S_ISDIR(status.st_mode)) {
        entry.kind = Kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
        entry.kind = Kind::link;
        std::error_code error;
        // The target is recorded as the link's own text and isn't resolved, so a link to nothing
        // can be listed too.
        entry.target = fs::read_symlink(item, error).string();
        if (error)
            return std::unexpected(
                fmt::format("couldn't read {}: {}", item.string(), error.message()));
    } else {
        return std::unexpected(
            fmt::format("{} is neither a file, a folder nor a link", item.string()));
    }
    return entry;
}

std::expected<std::vector<Entry>, std::string> walk_bundle(const fs::path& bundle) {
    const auto unreadable = [&](const std::error_code& error) {
        return std::unexpected(
            fmt::format("couldn't read {}: {}", bundle.string(), error.message()));
    };
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, error);
    if (error) return unreadable(error);
    std::vector<Entry> entries;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) return unreadable(error);
        const auto relative = walk->path().lexically_relative(bundle).generic_string();
        // The path is relative to the outer bundle, so a signature folder of a bundle nested
        // deeper is listed like other content.
        if (relative == "Contents/_CodeSignature") {
            walk.disable_recursion_pending();
            continue;
        }
        auto entry = describe(walk->path(), relative);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error has to be looked at here as well. Without this a partly read bundle would pass for a
    // complete one.
    if (error) return unreadable(error);
    // Directory iteration has no specified order, while read and first_difference need entries
    // sorted by path.
    std::ranges::sort(entries, {}, &Entry::path);
    return entries;
}

// Walks both lists side by side and stops at the first mismatch. With sealed a, c and found a, b,
// c, the two a entries match, then b sorts before c and is reported as added. A change of mode,
// kind, digest or target counts as modified.
std::optional<std::string> first_difference(const std::vector<Entry>& sealed,
                                            const std::vector<Entry>& found) {
    auto s = sealed.begin();
    auto f = found.begin();
    while (s != sealed.end() || f != found.end()) {
        if (f == found.end() || (s != sealed.end() && s->path < f->path))
            return fmt::format("file missing: {}", s->path);
        if (s == sealed.end() || f->path < s->path) return fmt::format("file added: {}", f->path);
        if (*s != *f) return fmt::format("file modified: {}", s->path);
        ++s;
        ++f;
    }
    return std::nullopt;
}

} // namespace pallwick::signing
