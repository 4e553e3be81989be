/*
 * Makes and checks Ed25519 signatures over the text of a resource list. sign lists an item, signs
 * the written list and stores both; notarize adds a second signature over the same stored bytes.
 * verify goes the other way: it finds the seal, proves its signature, parses the list and compares
 * it with the disk. The Sealed it returns is the input for satisfies and notarized, which take its
 * contents as proved, so verify has to come first. The two roles use separate keys, one for the
 * maker and one for the notary.
 */
#include "tools/lib/signing.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace pallwick::signing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view signature_word = "ed25519";
// Sizes in raw bytes; in hex a signature takes 128 digits and a public key 64.
constexpr size_t signature_size = 64;
constexpr size_t key_size = 32;
// A seal is a list of names and digests: far smaller than this.
constexpr std::uintmax_t seal_limit = 64ull << 20;

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string system_text(int code) {
    return std::strerror(code);
}

// Reads a small file into memory, refusing one above seal_limit before its contents are loaded.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        return std::unexpected(fmt::format("couldn't read {}: {}", path.string(), error.message()));
    if (size > seal_limit)
        return std::unexpected(fmt::format("{} is too large for a seal", path.string()));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open sets the fail state of in. An empty file sets it on bytes alone, so it comes
    // back as an empty string and is left for the callers' format checks to refuse.
    if (!in) return std::unexpected(fmt::format("couldn't read {}", path.string()));
    return std::move(bytes).str();
}

std::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the test that follows also sees a write that
    // fails this late.
    out.close();
    if (!out) return std::unexpected(fmt::format("couldn't write {}", path.string()));
    return {};
}

// "ed25519 HEX\n": the one line a signature file holds.
std::expected<std::string, std::string> signature_line(const Key& key, std::string_view data) {
    const Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, signature_size> signature{};
    size_t length = signature.size();
    // Ed25519 does its own hashing, so the digest argument stays null and the data goes through
    // the one-shot EVP_DigestSign in one piece. A key that holds just the public half fails here.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return std::unexpected("couldn't sign: the key isn't a private Ed25519 key");
    return fmt::format("{} {}\n", signature_word,
                       to_hex({reinterpret_cast<const char*>(signature.data()), length}));
}

// Accepts exactly what signature_line writes. A malformed line, a wrong length and a signature
// that doesn't match all give false, so callers can't tell them apart.
bool signature_holds(const Key& key, std::string_view data, std::string_view line) {
    const auto prefix = fmt::format("{} ", signature_word);
    if (!line.starts_with(prefix) || !line.ends_with('\n')) return false;
    // The prefix ends in a space, so the final newline can't be part of it. The line therefore has
    // at least one byte more than the prefix, and the subtraction can't wrap below zero.
    const auto bytes = from_hex(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    if (!bytes || bytes->size() != signature_size) return false;
    const Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(bytes->data()),
                            bytes->size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

// A lone file's seal: its list, then the signature line.
std::pair<std::string_view, std::string_view> split_seal(std::string_view seal) {
    // Without a final newline there is no complete signature line, so the signature part stays
    // empty and signature_holds refuses it.
    if (!seal.ends_with('\n')) return {seal, {}};
    // The last newline is left out of the search so that the one before the signature is found:
    // "a\nb\nsig\n" splits into "a\nb\n" and "sig\n". Both parts are views into seal, which must
    // outlive them.
    const auto last = seal.substr(0, seal.size() - 1).rfind('\n');
    if (last == std::string_view::npos) return {{}, seal};
    return {seal.substr(0, last + 1), seal.substr(last + 1)};
}

// The nearest folder above the file that holds a bundle's seal.
std::optional<fs::path> enclosing_bundle(const fs::path& file) {
    std::error_code error;
    const auto absolute = fs::absolute(file, error).lexically_normal();
    if (error) return std::nullopt;
    // For /A/X.app/Contents/MacOS/tool this tries MacOS, Contents and then X.app. With nested
    // bundles the innermost seal wins, and the loop ends at the root folder, which has no relative
    // path.
    for (auto folder = absolute.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        const auto seal = seal_files(folder, true).resources;
        // symlink_status doesn't follow links, so a link in the seal's place doesn't mark a
        // bundle.
        if (fs::is_regular_file(fs::symlink_status(seal, error))) return folder;
    }
    return std::nullopt;
}

std::unexpected<std::string> not_sealed(std::string_view difference) {
    return std::unexpected(fmt::format("a sealed resource is missing or invalid ({})", difference));
}

// The item on disk against its proved list.
std::expected<void, std::string> contents_hold(const fs::path& item, const Sealed& sealed) {
    if (sealed.bundle && item == sealed.root) {
        const auto found = walk_bundle(item);
        if (!found) return std::unexpected(found.error());
        if (const auto difference = first_difference(sealed.resources.entries, *found))
            return not_sealed(*difference);
        return {};
    }
    // Entry paths are relative to the bundle, and enclosing_bundle returned an absolute root, so
    // the item is made absolute before the two are compared. A lone file is listed as ".", the
    // name sign gives it.
    const auto relative =
        sealed.bundle
            ? fs::absolute(item).lexically_normal().lexically_relative(sealed.root).generic_string()
            : std::string(".");
    const auto& entries = sealed.resources.entries;
    const auto listed = std::ranges::find(entries, relative, &Entry::path);
    if (listed == entries.end()) return not_sealed(fmt::format("file added: {}", relative));
    const auto found = describe(item, relative);
    if (!found) return std::unexpected(found.error());
    if (*found != *listed) return not_sealed(fmt::format("file modified: {}", relative));
    // The search above would find "." among other entries too, so a longer list is refused here.
    if (!sealed.bundle && entries.size() != 1)
        return not_sealed("a lone file's list names one entry");
    return {};
}

// A quoted value with nothing in it that could end the quotes early.
std::optional<std::string_view> quoted_value(std::string_view clause, std::string_view prefix) {
    if (!clause.starts_with(prefix)) return std::nullopt;
    const auto rest = clause.substr(prefix.size());
    // The length test keeps a single quote mark from counting as both the opening and the closing
    // one.
    if (rest.size() < 2 || !rest.starts_with('"') || !rest.ends_with('"')) return std::nullopt;
    const auto value = rest.substr(1, rest.size() - 2);
    // Backslashes are refused as well as quotes, so no escape ever needs interpreting.
    if (value.empty() || value.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
    return value;
}

} // namespace

// Defined here, where the OpenSSL headers are included, so that the class needs just a forward
// declaration of evp_pkey_st.
void Key::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

// The raw pointer passes straight to the Key, which frees it when destroyed.
std::expected<Key, std::string> Key::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) return std::unexpected("couldn't make an Ed25519 key");
    return Key(key);
}

std::expected<Key, std::string> Key::read_private(const fs::path& pem) {
    const Bio file(BIO_new_file(pem.c_str(), "r"), BIO_free);
    if (!file)
        return std::unexpected(
            fmt::format("couldn't read {}: {}", pem.string(), system_text(errno)));
    // With no callback given, OpenSSL's default one asks for a passphrase if the key is encrypted.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (!key) return std::unexpected(fmt::format("{} holds no private key", pem.string()));
    // Ownership is taken before the type check, so a key of another type is freed on the way out.
    Key owned(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        return std::unexpected(fmt::format("{} isn't an Ed25519 key", pem.string()));
    return owned;
}

std::expected<Key, std::string> Key::from_public_hex(std::string_view hex) {
    const auto bytes = from_hex(hex);
    // The size test also refuses empty text, which from_hex accepts as zero bytes.
    if (!bytes || bytes->size() != key_size)
        return std::unexpected(
            fmt::format("\"{}\" isn't an Ed25519 public key ({} hex digits)", hex, key_size * 2));
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(bytes->data()),
        bytes->size());
    if (!key) return std::unexpected(fmt::format("\"{}\" isn't an Ed25519 public key", hex));
    return Key(key);
}

// Works for private keys too, since they include the public half. A failure gives an empty string
// rather than an error, which from_public_hex would refuse later.
std::string Key::public_hex() const {
    std::array<unsigned char, key_size> bytes{};
    size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &length) != 1) return {};
    return to_hex({reinterpret_cast<const char*>(bytes.data()), length});
}

std::expected<void, std::string> Key::write_private(const fs::path& pem) const {
    const Bio file(BIO_new_file(pem.c_str(), "w"), BIO_free);
    // No cipher is passed, so the PEM is written without encryption.
    if (!file || PEM_write_bio_PrivateKey(file.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) != 1)
        return std::unexpected(fmt::format("couldn't write {}", pem.string()));
    return {};
}

SealFiles seal_files(const fs::path& item, bool bundle) {
    if (bundle) {
        const auto folder = item / "Contents" / "_CodeSignature";
        return {folder / "CodeResources", folder / "CodeSignature", folder / "Notarization"};
    }
    auto beside = [&](std::string_view extension) {
        auto path = item;
        // += extends the file name, so "disk.dmg" becomes "disk.dmg.sig"; / would have added a
        // path component instead.
        path += extension;
        return path;
    };
    return {beside(".sig"), beside(".sig"), beside(".notarization")};
}

// Lists the item, signs the text and only then touches the old seal files, so a failure to list or
// sign leaves an earlier seal in place. Signing again replaces that seal and removes its
// notarization, so notarize has to run after the last sign.
std::expected<void, std::string> sign(const fs::path& item, const Key& maker, std::string_view team,
                                      std::string_view identifier) {
    if (team.empty() || identifier.empty())
        return std::unexpected("a signature names a team and an identifier");
    std::error_code error;
    // The status is that of the item itself, so a symbolic link is refused as neither folder nor
    // file.
    const auto status = fs::symlink_status(item, error);
    if (error)
        return std::unexpected(fmt::format("couldn't read {}: {}", item.string(), error.message()));
    const bool bundle = fs::is_directory(status);
    if (!bundle && !fs::is_regular_file(status))
        return std::unexpected(
            fmt::format("{} is neither a bundle folder nor a file", item.string()));
    const auto files = seal_files(item, bundle);

    CodeResources resources{.team = std::string(team), .identifier = std::string(identifier)};
    if (bundle) {
        // The seal's own folder is made first, so that everything around it is listed.
        fs::create_directories(files.resources.parent_path(), error);
        if (error)
            return std::unexpected(fmt::format(
                "couldn't make {}: {}", files.resources.parent_path().string(), error.message()));
        auto entries = walk_bundle(item);
        if (!entries) return std::unexpected(entries.error());
        resources.entries = std::move(*entries);
    } else {
        auto entry = describe(item, ".");
        if (!entry) return std::unexpected(entry.error());
        resources.entries.push_back(std::move(*entry));
    }
    // The signature covers these exact bytes, and the same string is what gets stored. Writing the
    // list out a second time from other data could break the match.
    const auto text = write(resources);
    const auto line = signature_line(maker, text);
    if (!line) return std::unexpected(line.error());
    // An old notarisation covered an old list.
    fs::remove(files.notarization, error);
    if (bundle) {
        if (auto written = write_whole(files.resources, text); !written) return written;
        return write_whole(files.signature, *line);
    }
    return write_whole(files.signature, text + *line);
}

// The notary signs the bytes the maker signed: the whole CodeResources file for a bundle, or the
// .sig file without its last line for a lone file. That is the text verify keeps in Sealed and
// notarized checks against.
std::expected<void, std::string> notarize(const fs::path& item, const Key& notary) {
    std::error_code error;
    const bool bundle = fs::is_directory(fs::symlink_status(item, error));
    const auto files = seal_files(item, bundle);
    const auto seal = read_whole(files.resources);
    if (!seal) return std::unexpected(fmt::format("{} isn't signed yet", item.string()));
    const auto text = bundle ? std::string_view(*seal) : split_seal(*seal).first;
    const auto line = signature_line(notary, text);
    if (!line) return std::unexpected(line.error());
    return write_whole(files.notarization, *line);
}

// Each step relies on the one before: the key is parsed, the item's type read, the seal located,
// its signature proved, the list parsed, the team compared and the disk checked last. The first
// failure ends the check with its message.
std::expected<Sealed, std::string> verify(const fs::path& item, std::string_view maker_key_hex,
                                          std::string_view team) {
    if (maker_key_hex.empty())
        return std::unexpected("no signing key is pinned in this build, so no signature can be "
                               "accepted");
    const auto maker = Key::from_public_hex(maker_key_hex);
    if (!maker) return std::unexpected("the pinned signing key: " + maker.error());

    // "X.app/" names X.app itself, and a link there is not followed either.
    const auto own = item.has_filename() ? item : item.parent_path();
    struct stat status {};
    if (::lstat(own.c_str(), &status) != 0)
        return std::unexpected(fmt::format("couldn't read it: {}", system_text(errno)));
    if (S_ISLNK(status.st_mode))
        return std::unexpected("it is a symbolic link; only the item itself can be checked");
    Sealed sealed{.root = item, .bundle = S_ISDIR(status.st_mode)};
    if (!sealed.bundle && !S_ISREG(status.st_mode))
        return std::unexpected("it is neither a bundle folder nor a file");
    if (!sealed.bundle) {
        // A lone file inside a sealed bundle is judged by that bundle's list, and a .sig file
        // beside it is then not consulted. From here on root is the bundle while item is still the
        // file, which is how contents_hold tells the two cases apart.
        if (const auto bundle = enclosing_bundle(item)) {
            sealed.root = *bundle;
            sealed.bundle = true;
        }
    }

    const auto files = seal_files(sealed.root, sealed.bundle);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(files.resources, error)))
        return std::unexpected("code object is not signed at all");
    const auto seal = read_whole(files.resources);
    if (!seal) return std::unexpected(seal.error());
    std::string line;
    if (sealed.bundle) {
        const auto signature = read_whole(files.signature);
        if (!signature) return std::unexpected("code object is not signed at all");
        sealed.text = *seal;
        line = *signature;
    } else {
        const auto [text, signature] = split_seal(*seal);
        // Copied into the result, because the view points into seal, which ends with this
        // function.
        sealed.text = text;
        line = signature;
    }
    // The signature is proved before read parses the text, so the parser works on bytes the pinned
    // key has signed.
    if (!signature_holds(*maker, sealed.text, line))
        return std::unexpected("invalid signature: it wasn't made with the pinned key, or the "
                               "list was changed after signing");
    auto resources = read(sealed.text);
    if (!resources) return std::unexpected(resources.error());
    sealed.resources = std::move(*resources);
    // The key proves who signed, while the team name is just text in the list, so it is compared
    // with the expected team separately.
    if (sealed.resources.team != team)
        return std::unexpected(fmt::format("signed for the team {}, but the pinned key is {}'s",
                                           sealed.resources.team, team));
    if (auto held = contents_hold(item, sealed); !held) return std::unexpected(held.error());
    return sealed;
}

// Splits the requirement at " and " and needs each clause to hold. An unknown clause is a failure
// rather than being skipped, and so is an empty requirement, which gives one empty clause.
std::expected<void, std::string> satisfies(std::string_view requirement, const Sealed& sealed,
                                           std::string_view team) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("it doesn't satisfy the requirement: {}", why));
    };
    std::vector<std::string_view> clauses;
    for (size_t start = 0;;) {
        // A quoted value that itself contains " and " is cut in two: identifier "a and b" leaves a
        // first clause with no closing quote, which is refused as an unknown form.
        const auto end = requirement.find(" and ", start);
        clauses.push_back(requirement.substr(start, end - start));
        if (end == std::string_view::npos) break;
        // Five is the length of " and ".
        start = end + 5;
    }
    // The key's certificate chain stands in for Apple's: these hold for the pinned key alone.
    constexpr std::array held_by_key{
        std::string_view("anchor apple generic"),
        std::string_view("certificate 1[field.1.2.840.113635.100.6.2.6] exists"),
        std::string_view("certificate leaf[field.1.2.840.113635.100.6.1.13] exists"),
    };
    for (const auto clause : clauses) {
        // These clauses need no look at the seal: a Sealed from verify has already been proved
        // under the pinned key.
        if (std::ranges::find(held_by_key, clause) != held_by_key.end()) continue;
        if (const auto unit = quoted_value(clause, "certificate leaf[subject.OU] = ")) {
            // The unit must match both the expected team and the one in the signed list, so the
            // clause doesn't depend on the caller having compared those two.
            if (*unit != team || *unit != sealed.resources.team)
                return failed(fmt::format("it was signed by the team {}, not {}",
                                          sealed.resources.team, *unit));
            continue;
        }
        if (const auto identifier = quoted_value(clause, "identifier ")) {
            if (*identifier != sealed.resources.identifier)
                return failed(fmt::format("it was signed as {}, not {}",
                                          sealed.resources.identifier, *identifier));
            continue;
        }
        return std::unexpected(
            fmt::format("the requirement \"{}\" can't be evaluated: \"{}\" isn't a form this "
                        "program knows",
                        requirement, clause));
    }
    return {};
}

// Checks the notary's line against the text held in Sealed, not against a fresh read of the list,
// so it speaks for the very list verify proved.
std::expected<void, std::string> notarized(const Sealed& sealed, std::string_view notary_key_hex) {
    if (notary_key_hex.empty())
        return std::unexpected("no notary key is pinned in this build, so no notarization can be "
                               "accepted");
    const auto notary = Key::from_public_hex(notary_key_hex);
    if (!notary) return std::unexpected("the pinned notary key: " + notary.error());
    const auto line = read_whole(seal_files(sealed.root, sealed.bundle).notarization);
    if (!line) return std::unexpected("it isn't notarized");
    // The notarization file holds a signature line and no list. One made for an earlier list fails
    // here, because the signed bytes differ.
    if (!signature_holds(*notary, sealed.text, *line))
        return std::unexpected("its notarization doesn't hold for this signed list");
    return {};
}

} // namespace pallwick::signing
