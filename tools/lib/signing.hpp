// Ed25519 signatures over a CodeResources list: where a bundle and a disk image keep them,
// how the signing program makes them, and the checks the codesign and spctl stand-ins make
// against the public keys pinned in the build.
#pragma once

#include "tools/lib/code_resources.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace pallwick::signing {

// A private or public Ed25519 key.
class Key {
  public:
    static std::expected<Key, std::string> generate();
    static std::expected<Key, std::string> read_private(const std::filesystem::path& pem);
    // 64 hex digits, as the build pins it.
    static std::expected<Key, std::string> from_public_hex(std::string_view hex);

    std::string public_hex() const;
    std::expected<void, std::string> write_private(const std::filesystem::path& pem) const;
    evp_pkey_st* get() const { return key_.get(); }

  private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit Key(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
};

// Where an item's seal lives: a bundle keeps "CodeResources", "CodeSignature" and
// "Notarization" in "Contents/_CodeSignature"; any other file keeps "NAME.sig" (its list and
// then the signature line) and "NAME.notarization" beside it.
struct SealFiles {
    std::filesystem::path resources;
    std::filesystem::path signature; // the same file as `resources` for a lone file
    std::filesystem::path notarization;
};
SealFiles seal_files(const std::filesystem::path& item, bool bundle);

// Seals the bundle folder or the lone file as the team's, under the identifier.
std::expected<void, std::string> sign(const std::filesystem::path& item, const Key& maker,
                                      std::string_view team, std::string_view identifier);
// Adds the notary's signature over the item's sealed list; the item must be signed already.
std::expected<void, std::string> notarize(const std::filesystem::path& item, const Key& notary);

// What a valid seal holds.
struct Sealed {
    std::filesystem::path root; // the bundle, or the lone file
    bool bundle = false;
    std::string text{}; // the signed list, as signed
    CodeResources resources{};
};

// The item's seal, proved under the maker's key and held by what is on disk: a bundle must
// hold exactly its sealed entries; a file inside a bundle must match its entry in the
// bundle's list; any other file must match the list beside it. The item itself is read
// without following a link.
std::expected<Sealed, std::string> verify(const std::filesystem::path& item,
                                          std::string_view maker_key_hex, std::string_view team);
// The requirement forms the updater writes, held by the seal; any other form is refused.
std::expected<void, std::string> satisfies(std::string_view requirement, const Sealed& sealed,
                                           std::string_view team);
// The notary's signature over the same list.
std::expected<void, std::string> notarized(const Sealed& sealed, std::string_view notary_key_hex);

} // namespace pallwick::signing
