// The updater's signature checks against this build's codesign and spctl, with fixture
// bundles and disk images sealed at test time under the keys the build pins.
#include "app/update/updater.hpp"
#include "generated/test_settings.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/update/signed_bundle.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace updater = pallwick::mac::updater;
namespace fs = std::filesystem;
using namespace pallwick::testing;

namespace {

// The table of programs this build uses. Updater functions take it as their first argument, so a
// test can copy it and swap single entries, as ABuildWithNoPinnedKeyRefusesEverything does.
const auto& programs = pallwick::mac::system::programs();

// Derives each path from one scratch folder, which is new for every test because GoogleTest
// constructs the fixture afresh each time. The two message helpers rebuild whole error texts, so
// tests can compare for equality instead of searching for a fragment.
class SignedBundle : public ::testing::Test {
  protected:
    fs::path bundle() const { return dir_.path() / "Pallwick.app"; }
    fs::path program(std::string_view name) const { return bundle() / "Contents" / "MacOS" / name; }
    // The path appears twice because the updater names the item first and codesign's own line then
    // names it again: for /t/Pallwick.app and reason R the result is "/t/Pallwick.app's signature
    // was refused: /t/Pallwick.app: R".
    std::string refused(std::string_view reason) const {
        return fmt::format("{0}'s signature was refused: {0}: {1}", bundle().string(), reason);
    }
    // The part in the outer brackets is what spctl said, its rejection line and its source line
    // joined by "; ". A refusal here means that the codesign checks had already passed.
    std::string gatekeeper(std::string_view reason, std::string_view source) const {
        const auto b = bundle().string();
        return fmt::format("{0}: Gatekeeper doesn't accept it as a notarized Developer ID "
                           "program ({0}: rejected ({1}); source={2})",
                           b, reason, source);
    }

    TempDir dir_{"signed"};
};

} // namespace

// Covers both ways in: verify_bundle, and verify_signature, which picks its check by the file's
// extension. The version is read separately and is no part of the verdict.
TEST_F(SignedBundle, AGoodBundleAndImagePass) {
    make_signed_bundle(dir_.path(), {.version = "0.4.0"});
    const auto verified = updater::verify_bundle(programs, bundle());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(updater::verify_signature(programs, bundle()));
    EXPECT_EQ(updater::bundle_version(programs, bundle()), "0.4.0");

    // The upper-case extension must still select the disk image check.
    const auto image = make_signed_image(dir_.path(), "Pallwick.DMG");
    const auto image_ok = updater::verify_signature(programs, image);
    EXPECT_TRUE(image_ok) << image_ok.error();

    // A name no shell or line format could carry plainly is sealed and checked like any other.
    fs::remove_all(bundle());
    // The first bundle is removed beforehand so that none of its files linger under the new seal.
    // The odd name holds a space, a newline, a percent sign, a hyphen and the byte 0xff, which
    // never occurs in valid UTF-8.
    make_signed_bundle(dir_.path(), {.programs = {{"pallwickd", "x"}, {"odd \n%-\xff", "y"}}});
    const auto odd = updater::verify_bundle(programs, bundle());
    EXPECT_TRUE(odd) << odd.error();
}

// Each case spoils one thing in a good bundle and expects the exact reason. Where the damage would
// already break the seal but another check is the subject, the case signs and notarises again, so
// that only the intended check can fail.
TEST_F(SignedBundle, SpoiledBundlesAreRefused) {
    struct Case {
        std::string name;
        std::function<void()> spoil; // after a good bundle is made
        std::function<std::string()> error;
    };
    const auto team = std::string(pallwick::mac::system::team_id);
    const auto id = std::string(pallwick::mac::system::bundle_id);
    const auto link = dir_.path() / "Link.app";
    // This folder holds the signed list (CodeResources) and the notarisation, so removing it
    // leaves a bundle with no signature at all.
    const auto signature = bundle() / "Contents" / "_CodeSignature";
    const auto programs_folder = bundle() / "Contents" / "MacOS";
    const Case cases[] = {
        {"unsigned", [&] { fs::remove_all(signature); },
         [&] { return refused("code object is not signed at all"); }},
        {"one byte changed", [&] { write_file(program("pallwickd"), "#!/bin/sh\nexit 1\n"); },
         [&] {
             return refused("a sealed resource is missing or invalid (file modified: "
                            "Contents/MacOS/pallwickd)");
         }},
        {"made writable by all",
         [&] {
             // The contents stay as they were and only the mode changes: others-write is 0002, so
             // 0755 would become 0757. The seal covers modes too, hence the same "file modified"
             // reason as for changed bytes.
             fs::permissions(program("pallwick"), fs::perms::others_write, fs::perm_options::add);
         },
         [&] {
             return refused("a sealed resource is missing or invalid (file modified: "
                            "Contents/MacOS/pallwick)");
         }},
        {"a file added", [&] { write_file(bundle() / "Contents" / "Resources" / "extra", ""); },
         [&] {
             return refused("a sealed resource is missing or invalid (file added: "
                            "Contents/Resources/extra)");
         }},
        {"a file removed", [&] { fs::remove(bundle() / "Contents" / "Info.plist"); },
         [&] {
             return refused("a sealed resource is missing or invalid (file missing: "
                            "Contents/Info.plist)");
         }},
        {"the list edited",
         [&] {
             const auto list = signature / "CodeResources";
             auto text = read_file(list);
             // Swaps one mode for another of equal length in the first entry that has it. The list
             // must contain "0755": otherwise find returns npos and replace throws
             // std::out_of_range. The signature over the list is left alone and so no longer
             // matches it.
             text.replace(text.find("0755"), 4, "0777");
             write_file(list, text);
         },
         [&] {
             return refused("invalid signature: it wasn't made with the pinned key, or the list "
                            "was changed after signing");
         }},
        {"another key", [&] { sign_item(bundle(), stranger_key()); },
         [&] {
             return refused("invalid signature: it wasn't made with the pinned key, or the list "
                            "was changed after signing");
         }},
        {"another team", [&] { sign_item(bundle(), maker_key(), "OTHERTEAM1", id); },
         [&] {
             return refused(
                 fmt::format("signed for the team OTHERTEAM1, but the pinned key is {}'s", team));
         }},
        {"another identifier", [&] { sign_item(bundle(), maker_key(), team, "org.other.App"); },
         [&] {
             return refused(fmt::format(
                 "it doesn't satisfy the requirement: it was signed as org.other.App, not {}", id));
         }},
        {"not notarised", [&] { sign_item(bundle()); },
         [&] { return gatekeeper("it isn't notarized", "Unnotarized Developer ID"); }},
        {"notarised by another key",
         [&] {
             sign_item(bundle());
             notarize_item(bundle(), stranger_key());
         },
         [&] {
             return gatekeeper("its notarization doesn't hold for this signed list",
                               "Unnotarized Developer ID");
         }},
        {"an old notarisation kept over a new seal",
         [&] {
             // The notarisation must be read before sign_item, which drops it. Written back
             // afterwards, it belongs to the list from before pallwickd changed, not to the new
             // one, although the new seal is good.
             const auto old = read_file(signature / "Notarization");
             write_file(program("pallwickd"), "changed");
             sign_item(bundle());
             write_file(signature / "Notarization", old);
         },
         [&] {
             return gatekeeper("its notarization doesn't hold for this signed list",
                               "Unnotarized Developer ID");
         }},
        {"a sealed link among the programs",
         [&] {
             // The link is relative and leads to a good program next to it. It is refused all the
             // same, because an entry in the programs folder must itself be a plain file.
             fs::create_symlink("pallwickd", programs_folder / "zz");
             sign_item(bundle());
             notarize_item(bundle());
         },
         [&] { return (programs_folder / "zz").string() + " isn't a plain file"; }},
        {"a sealed folder among the programs",
         [&] {
             fs::create_directory(programs_folder / "zz");
             sign_item(bundle());
             notarize_item(bundle());
         },
         [&] { return (programs_folder / "zz").string() + " isn't a plain file"; }},
        {"no programs, sealed so",
         [&] {
             // Without the new seal this would stop at "file missing"; sealed as empty, the folder
             // reaches the rule that a bundle must have at least one program.
             fs::remove(program("pallwickd"));
             fs::remove(program("pallwick"));
             sign_item(bundle());
             notarize_item(bundle());
         },
         [&] { return programs_folder.string() + " has no programs"; }},
        {"reached through a link", [&] { fs::create_directory_symlink(bundle(), link); },
         [&] { return link.string() + " isn't an application bundle"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a newly made bundle, so damage never carries over and the cases
        // can stand in any order.
        fs::remove_all(bundle());
        // fs::remove deletes the link itself, not what it leads to. A leftover link would make the
        // next case check the wrong path.
        fs::remove(link);
        make_signed_bundle(dir_.path());
        c.spoil();
        const auto result = updater::verify_bundle(programs, fs::exists(link) ? link : bundle());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error());
    }
}

// A requirement is matched against a few known forms, not evaluated as a general expression: the
// application's, and its identifier, team or anchor part alone. Anything else is refused, even
// where it would hold for this bundle, as the "or" case would.
TEST_F(SignedBundle, CodesignEvaluatesOnlyTheUpdatersRequirements) {
    make_signed_bundle(dir_.path());
    const auto id = std::string(pallwick::mac::system::bundle_id);
    const auto app = updater::application_requirement();
    struct Case {
        std::string requirement;
        std::string error; // the stand-in's reason; empty when it holds
    };
    // The OTHERTEAM1 case is the reverse of "another team" above: the bundle is signed for the
    // right team and the requirement asks for a different one. The cases after it are near misses,
    // such as an escaped quote inside the identifier or a trailing "and".
    const Case cases[] = {
        {app, ""},
        {fmt::format("identifier \"{}\"", id), ""},
        {"anchor apple generic", ""},
        {updater::team_requirement("OTHERTEAM1"),
         "it doesn't satisfy the requirement: it was signed by the team " +
             std::string(pallwick::mac::system::team_id) + ", not OTHERTEAM1"},
        {"anchor apple", "isn't a form this program knows"},
        {fmt::format("identifier \"{}\" or anchor apple generic", id),
         "isn't a form this program knows"},
        {fmt::format("identifier \"{}\\\"\"", id), "isn't a form this program knows"},
        {app + " and ", "isn't a form this program knows"},
        {"", "isn't a form this program knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requirement);
        const auto result = updater::codesign_verify(programs, bundle(), c.requirement, true);
        // Success must coincide with an empty expected error. This line is what catches an
        // unexpected refusal, because the search below finds an empty string in any message.
        EXPECT_EQ(result.has_value(), c.error.empty());
        if (!result) {
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        }
    }
}

// A program has no signature of its own here; it is judged by the list of the bundle around it.
// Single files are checked with false as the last argument, whole bundles with true.
TEST_F(SignedBundle, AFileInsideIsCheckedAgainstItsBundlesList) {
    make_signed_bundle(dir_.path());
    const auto team = updater::team_requirement();
    EXPECT_TRUE(updater::codesign_verify(programs, program("pallwickd"), team, false));
    // Gatekeeper takes a part of a bundle neither for the application nor for a disk image.
    EXPECT_FALSE(updater::gatekeeper_assess(programs, program("pallwickd"), {"--type", "execute"}));
    // These are the arguments the updater uses for a disk image, so neither form of the question
    // lets a lone program through.
    EXPECT_FALSE(
        updater::gatekeeper_assess(programs, program("pallwickd"),
                                   {"--type", "open", "--context", "context:primary-signature"}));
    // The seal's own files are listed nowhere.
    const auto seal = bundle() / "Contents" / "_CodeSignature" / "CodeResources";
    EXPECT_FALSE(updater::codesign_verify(programs, seal, team, false));

    // The reason names the file by its path within the bundle, although the check was asked about
    // the program's full path.
    write_file(program("pallwick"), "changed");
    const auto changed = updater::codesign_verify(programs, program("pallwick"), team, false);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().find("(file modified: Contents/MacOS/pallwick)"), std::string::npos)
        << changed.error();

    // A file outside any bundle, with no seal beside it.
    const auto loose = dir_.path() / "loose";
    write_file(loose, "x");
    EXPECT_EQ(updater::codesign_verify(programs, loose, team, false).error(),
              fmt::format("{0}'s signature was refused: {0}: code object is not signed at all",
                          loose.string()));
}

// On POSIX systems a trailing slash makes even lstat follow a link, so "Link.app/" would look like
// a plain folder. Both spellings must be refused as a link.
TEST_F(SignedBundle, CodesignNeverFollowsTheItemsOwnLink) {
    make_signed_bundle(dir_.path());
    const auto app = updater::application_requirement();
    const auto link = dir_.path() / "Link.app";
    fs::create_directory_symlink(bundle(), link);
    for (const auto& path : {link.string(), link.string() + "/"}) {
        SCOPED_TRACE(path);
        const auto result = updater::codesign_verify(programs, path, app, true);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("it is a symbolic link"), std::string::npos)
            << result.error();
    }
    // Shows that the slash alone is no ground for refusal: the real bundle passes with it.
    const auto slashed = updater::codesign_verify(programs, bundle().string() + "/", app, true);
    EXPECT_TRUE(slashed) << slashed.error();
}

TEST_F(SignedBundle, AZipOfTheBundleUnpacksIntact) {
    make_signed_bundle(dir_.path());
    // Links are allowed outside the programs folder. This one is relative, so it still resolves
    // after unpacking elsewhere, and it must exist before signing or it would count as an added
    // file.
    fs::create_symlink("../MacOS/pallwickd", bundle() / "Contents" / "Resources" / "daemon");
    sign_item(bundle());
    notarize_item(bundle());
    const auto zip = dir_.path() / "release.zip";
    zip_bundle(bundle(), zip);
    const auto unpacked = dir_.path() / "unpacked";
    // unzip has to bring back links and modes as well as contents, since the seal covers them; a
    // zip that lost either would fail the check below.
    const auto unzip =
        run_captured("/usr/bin/unzip", {"-q", zip.string(), "-d", unpacked.string()});
    ASSERT_EQ(unzip.code, 0) << unzip.err;
    const auto verified = updater::verify_bundle(programs, unpacked / "Pallwick.app");
    EXPECT_TRUE(verified) << verified.error();
}

TEST_F(SignedBundle, DiskImagesCarryTheirSealBeside) {
    const auto image = make_signed_image(dir_.path());
    ASSERT_TRUE(updater::verify_signature(programs, image));
    // Assessed as an application, an image is refused.
    EXPECT_FALSE(updater::gatekeeper_assess(programs, image, {"--type", "execute"}));

    // The seal beside the image still describes the earlier contents. The "." in the expected
    // reason stands for the image itself, as there is no path inside it to name.
    write_file(image, "disk imagf");
    const auto changed = updater::verify_signature(programs, image);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(),
              fmt::format("{0}'s signature was refused: {0}: a sealed resource is missing or "
                          "invalid (file modified: .)",
                          image.string()));

    // Makes the image good again after the change above. With only the notarisation file removed,
    // codesign passes and Gatekeeper refuses.
    make_signed_image(dir_.path());
    fs::remove(image.string() + ".notarization");
    const auto unnotarised = updater::verify_signature(programs, image);
    ASSERT_FALSE(unnotarised);
    EXPECT_NE(unnotarised.error().find("source=Unnotarized Developer ID"), std::string::npos);
}

TEST_F(SignedBundle, ABuildWithNoPinnedKeyRefusesEverything) {
    make_signed_bundle(dir_.path());
    // Both paths are held in named strings that last until the test ends, so they stay valid even
    // if the table only refers to them.
    const auto codesign = built("tools/unpinned/codesign").string();
    const auto spctl = built("tools/unpinned/spctl").string();
    auto unpinned = programs;
    unpinned.codesign = codesign;
    unpinned.spctl = spctl;
    // Both programs lack a key here, and codesign's refusal is the one reported because it is
    // asked first.
    EXPECT_EQ(updater::verify_bundle(unpinned, bundle()).error(),
              refused("no signing key is pinned in this build, so no signature can be accepted"));

    // Even with a pinned codesign, Gatekeeper without a key accepts nothing.
    unpinned.codesign = programs.codesign;
    EXPECT_EQ(updater::verify_bundle(unpinned, bundle()).error(),
              gatekeeper("no signing key is pinned in this build, so no signature can be "
                         "accepted",
                         "no usable signature"));
}

// The signature is good, so verification passes; reading the version is what fails. A space and a
// tab trim to nothing, and the message ends after the colon because plutil reported no error to
// quote.
TEST_F(SignedBundle, ABlankVersionIsRefused) {
    make_signed_bundle(dir_.path(), {.version = " \t"});
    ASSERT_TRUE(updater::verify_bundle(programs, bundle()));
    const auto plist = bundle() / "Contents" / "Info.plist";
    EXPECT_EQ(updater::bundle_version(programs, bundle()).error(),
              fmt::format("couldn't read the version from {}: ", plist.string()));
}

TEST_F(SignedBundle, TheSigningProgramMakesWhatTheStandInsAccept) {
    // The seal made by the test helpers is deleted at once, so whatever passes below was written
    // by pallwick-sign alone.
    make_signed_bundle(dir_.path(), {.notarized = false});
    fs::remove_all(bundle() / "Contents" / "_CodeSignature");
    const auto sign = built("tools/pallwick-sign");
    const auto keys = fs::path(PALLWICK_TEST_KEYS_DIR);
    const auto signed_run =
        run_captured(sign, {"--key", (keys / "maker.pem").string(), "--team",
                            std::string(pallwick::mac::system::team_id), "--identifier",
                            std::string(pallwick::mac::system::bundle_id), bundle().string()});
    ASSERT_EQ(signed_run.code, 0) << signed_run.err;
    // Must follow the signing run, because a notarisation holds for one signed list. It uses the
    // notary's key, not the maker's, and needs no team or identifier.
    const auto notarised = run_captured(
        sign, {"--notarize", "--key", (keys / "notary.pem").string(), bundle().string()});
    ASSERT_EQ(notarised.code, 0) << notarised.err;
    const auto verified = updater::verify_bundle(programs, bundle());
    EXPECT_TRUE(verified) << verified.error();

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each failure exits with 1 and says why on standard error. The second case leaves out the
    // team and identifier; the third and fourth name a key and an item that don't exist.
    const Case cases[] = {
        {{}, "usage: pallwick-sign"},
        {{"--key", (keys / "maker.pem").string(), bundle().string()}, "signing takes --key"},
        {{"--notarize", "--key", (dir_.path() / "none.pem").string(), bundle().string()},
         "couldn't read " + (dir_.path() / "none.pem").string()},
        {{"--key", (keys / "maker.pem").string(), "--team", "T", "--identifier", "i",
          (dir_.path() / "none").string()},
         "couldn't read " + (dir_.path() / "none").string()},
        {{"--frobnicate", bundle().string()}, "unexpected argument \"--frobnicate\""},
    };
    for (const auto& c : cases) {
        const auto run = run_captured(sign, c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}
