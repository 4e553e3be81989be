/*
 * Runs the updater against small shell scripts in place of curl, codesign, spctl and plutil, so
 * each test decides what a tool prints and how it exits, and can record how it was called.
 * FakePrograms writes the scripts and returns a program table naming them, which the updater takes
 * as its first argument. Since the table holds only paths, a script can be rewritten between
 * calls. Bundles adds a bundle on disk, plus a log and a refusal list shared with its scripts. The
 * tests go from parsing text through fetching and checking the manifest to verifying bundles, and
 * the last one uses the build's own program table.
 */
#include "app/update/updater.hpp"
#include "tests/support/temp_files.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace updater = pallwick::mac::updater;
namespace fs = std::filesystem;
using pallwick::testing::EnvGuard;
using pallwick::testing::read_file;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;

namespace {

const std::string manifest_url = updater::manifest_url();
// Sixty-four hex digits, the written length of a 32-byte SHA-256 digest, so it passes the format
// check.
const std::string digest(64, 'a');

std::string manifest(std::string_view version, std::string_view url = "https://h/p.zip",
                     std::string_view sha = digest) {
    return fmt::format(R"({{"version":"{}","url":"{}","sha256":"{}"}})", version, url, sha);
}

// Fake system programs: shell scripts in a scratch folder, named in a program table.
class FakePrograms {
  public:
    // Every tool fails until a test gives it a script, so a call that a test didn't prepare for
    // shows up as an error.
    FakePrograms() {
        for (const auto* name : {"curl", "codesign", "spctl", "plutil"})
            write(name, "exit 1");
    }
    void write(const std::string& name, const std::string& script) {
        const auto path = dir_.path() / name;
        write_file(path, "#!/bin/sh\n" + script + "\n");
        // Sets the mode to 0700 exactly. Without the execute bit the script couldn't be started.
        fs::permissions(path, fs::perms::owner_all);
    }
    fs::path path(std::string_view name) const { return dir_.path() / name; }
    fs::path file(std::string_view name) const { return dir_.path() / "files" / name; }
    // The paths are stored in names_ so that they outlive this call, in the order the indexes
    // below rely on. Keep the FakePrograms alive while its table is in use.
    pallwick::mac::system::Programs table() {
        names_ = {path("curl").string(), path("codesign").string(), path("spctl").string(),
                  path("plutil").string()};
        return {.open = "",
                .curl = names_[0],
                .codesign = names_[1],
                .spctl = names_[2],
                .plutil = names_[3],
                .ditto = ""};
    }

  private:
    TempDir dir_{"updater"};
    std::vector<std::string> names_;
};

} // namespace

// read_manifest looks only at shape: "u" passes as a URL and "s" as a digest. Whether the values
// make sense is left to updater::check, tested further down.
TEST(UpdaterManifest, ReadsByTheSharedRules) {
    struct Case {
        std::string text;
        std::string error; // the start of the message; empty for success
    };
    // Unknown fields such as size are ignored, and a null is fine for the optional notes but not
    // for version. Whitespace may follow the object, other text may not. The last case is
    // well-formed JSON, 10,000 arrays deep, and is refused for its depth.
    const Case cases[] = {
        {manifest("0.3.2"), ""},
        {R"({"version":"1.0","url":"u","sha256":"s","size":12,"notes":null})", ""},
        {R"({"version":"1.0","url":"u"})", "missing field `sha256`"},
        {R"({"version":"1.0","url":"u","sha256":"s","url":"v"})", "duplicate field `url`"},
        {R"({"version":null,"url":"u","sha256":"s"})", "invalid type: null, expected a string"},
        {R"({"version":"1","url":"u","sha256":"s","notes":5})",
         "invalid type: number `5`, expected a string"},
        {manifest("1.0") + " \t\r\n", ""},
        {manifest("1.0") + "x", "syntax error"},
        {"\xff", "syntax error"},
        {std::string(10000, '[') + std::string(10000, ']'), "nesting deeper than"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because the nested case is 20,000 long.
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto read = updater::read_manifest(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << read.error();
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
    const auto notes = updater::read_manifest(
        R"({"version":"1.0","url":"u","sha256":"s","notes":"fixes","commit":null})");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->notes, "fixes");
    // A null commit reads the same as one that isn't given.
    EXPECT_EQ(notes->commit, std::nullopt);
}

TEST(UpdaterTools, FailureTextJoinsTrimmedLines) {
    struct Case {
        // The order here is err before out, the order in which the text is put together;
        // ToolOutput takes out before err, so the two are swapped where it is built below.
        std::string err, out, text;
    };
    // Each line is trimmed, blank ones are dropped and the rest are joined by "; ", standard error
    // first. Trimming includes the no-break space (bytes c2 a0), and a byte that isn't valid UTF-8
    // becomes U+FFFD (ef bf bd).
    const Case cases[] = {
        {"first line\n\n", "  second \r\n", "first line; second"},
        {"", "", ""},
        {" \n\t\n", "\xc2\xa0\r\n", ""},
        {"a\r\nb", "c", "a; b; c"},
        {"bad \xff byte", "", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) {
        const updater::ToolOutput output{pallwick::process::Status(0), c.out, c.err};
        EXPECT_EQ(updater::tool_failure_text(output), c.text) << c.err << "|" << c.out;
    }
}

TEST(UpdaterTools, RunToolCapturesBothOutputsWithoutStalling) {
    FakePrograms fake;
    // A megabyte of errors before any output would stall a reader that drains one pipe first.
    fake.write("codesign", "head -c 1048576 /dev/zero | tr '\\0' e >&2; echo out; exit 4");
    // A nonzero exit is still a result for run_tool, with the status and both outputs for the
    // caller to judge. An error is returned when the program can't be started, as with the
    // nonexistent path below.
    const auto output = updater::run_tool({.program = fake.path("codesign").string(), .args = {}});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->status.code(), 4);
    EXPECT_EQ(output->out, "out\n");
    EXPECT_EQ(output->err.size(), 1048576U);

    const auto missing = updater::run_tool({.program = "/nonexistent/tool", .args = {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "couldn't run /nonexistent/tool: No such file or directory");
}

TEST(UpdaterFetch, CurlGetsExactlyItsArgumentsAndNoCertificateSettings) {
    FakePrograms fake;
    EnvGuard env;
    // These variables can point curl at other settings or certificates, so none of them may reach
    // it.
    for (const auto* name : {"CURL_HOME", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        env.set(name, "/tmp/elsewhere");
    const auto args = fake.path("args");
    // Writes one argument per line, then adds any matching variable that got through. printf comes
    // last so that the script exits with 0; grep exits with 1 when it finds nothing, which is the
    // outcome wanted here.
    fake.write("curl", "for a in \"$@\"; do echo \"$a\"; done > " + args.string() +
                           "; env | grep -E '^(CURL_|SSL_CERT)' >> " + args.string() +
                           "; printf body");
    const auto body = updater::fetch(fake.table(), "https://h/m.json", 100, 30);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "body");
    // The file must end with the URL, as a leaked variable would follow it. curl honours -q only
    // as its first argument, where it skips the user's configuration file. The limits passed above
    // appear as --max-filesize 100 and --max-time 30.
    EXPECT_EQ(read_file(args), "-q\n--proto\n=https\n--proto-redir\n=https\n--tlsv1.2\n--fail\n"
                               "--location\n--max-redirs\n5\n--silent\n--show-error\n"
                               "--connect-timeout\n20\n--max-time\n30\n--max-filesize\n100\n"
                               "--user-agent\npallwick/0.3.1\n--output\n-\n--url\n"
                               "https://h/m.json\n");
}

TEST(UpdaterFetch, LimitsAndFailures) {
    struct Case {
        std::string url;
        std::string script;
        std::string result; // the body, or the error
        bool ok;
    };
    const std::string url = "https://h/m.json";
    // The limit is inclusive: 65536 bytes pass and 65537 don't. Leading "curl: " labels are
    // stripped however many there are, so "curl: curl: (1) ..." becomes "(1) ...". A failure that
    // prints nothing leaves the message ending after the colon, and much text on standard error
    // doesn't harm a success.
    const Case cases[] = {
        {url, "head -c 65536 /dev/zero | tr '\\0' x", std::string(65536, 'x'), true},
        // One byte over: refused while curl still runs; it is killed, not waited out.
        {url, "head -c 65537 /dev/zero; exec sleep 100",
         url + " is larger than the 65536 bytes allowed", false},
        {url, "echo 'curl: (22) The requested URL returned error: 404' >&2; exit 22",
         "couldn't fetch " + url + ": (22) The requested URL returned error: 404", false},
        {url, "echo '  curl: curl: (1) Protocol \"http\" not supported ' >&2; exit 1",
         "couldn't fetch " + url + ": (1) Protocol \"http\" not supported", false},
        {url, "exit 7", "couldn't fetch " + url + ": ", false},
        {url, "head -c 1048576 /dev/zero | tr '\\0' e >&2; printf ok", "ok", true},
        {"http://h/m.json", "touch ran", "http://h/m.json isn't an https URL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FakePrograms fake;
        // Changes to the scratch folder first, so that the "ran" file of the http case would land
        // where the check below looks for it.
        fake.write("curl", "cd " + fake.path("").string() + "; " + c.script);
        const auto start = std::chrono::steady_clock::now();
        const auto body = updater::fetch(fake.table(), c.url, updater::manifest_limit, 30);
        // Half the script's sleep of 100 seconds, so a fetch that waited for the script to finish
        // would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
        EXPECT_EQ(body.has_value(), c.ok);
        EXPECT_EQ(body ? *body : body.error(), c.result);
        EXPECT_FALSE(fs::exists(fake.path("ran"))) << "no curl for a plain http address";
        // With WNOHANG, waitpid gives 0 while a child still runs and a process id for one not yet
        // reaped. It gives -1 only when no child is left.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "every curl is reaped";
    }
    FakePrograms none;
    auto table = none.table();
    table.curl = "/nonexistent/curl";
    // The message says "curl" rather than the path, unlike the one from run_tool above.
    EXPECT_EQ(updater::fetch(table, url, 10, 1).error(),
              "couldn't run curl: No such file or directory");
}

// The version is examined first, then the URL, then the digest. The case with version "x" and an
// http URL has two faults and must report the version.
TEST(UpdaterCheck, ChecksTheManifestInOrder) {
    struct Case {
        std::string body;
        std::string error; // empty: a result
        std::optional<std::string> newer_version;
    };
    // A digest in capitals with spaces around it, used at the end of the test to show that check
    // tidies it.
    const std::string upper = "  " + std::string(64, 'A') + " ";
    // This build counts as 0.3.1, so 0.3.1 and 0.3.0 succeed with no update and 0.3.2 is offered.
    // The last body is one byte over the limit and fails in the fetch, before any parsing.
    const Case cases[] = {
        {manifest("0.3.1"), "", std::nullopt},
        {manifest("0.3.0"), "", std::nullopt},
        {manifest("0.3.2"), "", "0.3.2"},
        {manifest("v0.4"), "the release manifest's version \"v0.4\" isn't a version number", {}},
        {manifest("0.4-beta"),
         "the release manifest's version \"0.4-beta\" isn't a version number",
         {}},
        {manifest("0.4", "http://h/p.zip"),
         "the release manifest's download \"http://h/p.zip\" isn't an https URL",
         {}},
        {manifest("x", "http://h/p.zip"),
         "the release manifest's version \"x\" isn't a version number",
         {}},
        {manifest("0.4", "https://h/p.zip", "abc"),
         "the release manifest's sha256 isn't a SHA-256 digest",
         {}},
        {manifest("0.4") + "}", "the release manifest is malformed: syntax error", {}},
        {R"({"version":"0.4","url":"u"})",
         "the release manifest is malformed: missing field `sha256`",
         {}},
        {std::string(65537, ' '), manifest_url + " is larger than the 65536 bytes allowed", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 100));
        FakePrograms fake;
        // The body is served from a file, so its quotes and braces never pass through the shell.
        write_file(fake.path("body"), c.body);
        fake.write("curl", "cat " + fake.path("body").string());
        const auto result = updater::check(fake.table());
        if (!c.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        // Two layers are at work: the outer result says whether the check succeeded, the inner
        // optional whether there is something newer.
        EXPECT_EQ(result->has_value(), c.newer_version.has_value());
        if (*result) {
            EXPECT_EQ((*result)->version, c.newer_version);
        }
    }

    FakePrograms fake;
    write_file(fake.path("body"), manifest("1.0", "https://h/p.zip", upper));
    fake.write("curl", "cat " + fake.path("body").string());
    const auto normalised = updater::check(fake.table());
    ASSERT_TRUE(normalised && *normalised);
    // The digest comes back trimmed and in lower case, ready to compare with a computed one in
    // that form.
    EXPECT_EQ((*normalised)->sha256, std::string(64, 'a'));
}

TEST(UpdaterCheck, ABuildWithoutReleaseKeysFetchesNothing) {
    FakePrograms fake;
    // The script would create this file just by being started, so its absence shows that curl
    // never ran.
    fake.write("curl", ": > " + fake.path("fetched").string());
    const auto result = updater::check(fake.table(), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), updater::no_release_keys);
    EXPECT_FALSE(fs::exists(fake.path("fetched")));
}

namespace {

// A bundle on disk with programs, and fake codesign and spctl that log what they are asked
// and refuse the paths listed in "refuse".
class Bundles : public ::testing::Test {
  protected:
    // The empty loop in the codesign script leaves its last argument, the item's path, in $last.
    // grep -qxF then looks for that path as a whole, literal line. With no refusal file grep fails
    // quietly and the item is accepted. The spctl script accepts whatever it is given.
    Bundles() {
        fake_.write("codesign",
                    "for last; do :; done; echo \"$*\" >> " + log().string() +
                        "; if grep -qxF \"$last\" " + fake_.path("refuse").string() +
                        " 2>/dev/null; then echo 'code object is not signed at all' >&2; "
                        "exit 1; fi");
        fake_.write("spctl", "echo \"$*\" >> " + log().string() +
                                 "; echo \"$1: accepted\"; echo 'source=Notarized Developer ID'");
        make_bundle();
    }
    // Also clears the refusal list and the log, so a test can call this between cases. The scripts
    // are in another folder and survive the remove_all, while links made beside the bundle go with
    // it.
    void make_bundle() {
        fs::remove_all(dir_.path());
        fs::create_directories(programs());
        write_file(programs() / "pallwickd", "x");
        write_file(programs() / "pallwick", "x");
        fs::remove(fake_.path("refuse"));
        fs::remove(log());
    }
    fs::path bundle() const { return dir_.path() / "Pallwick.app"; }
    fs::path programs() const { return bundle() / "Contents" / "MacOS"; }
    fs::path log() const { return fake_.path("log"); }
    // Replaces the list, so one path is refused at a time. Call it after make_bundle, which
    // deletes the list.
    void refuse(const fs::path& path) { write_file(fake_.path("refuse"), path.string() + "\n"); }
    std::string asked() const { return read_file(log()); }

    FakePrograms fake_;
    TempDir dir_{"bundle"};
};

} // namespace

TEST_F(Bundles, GoodBundlePassesEveryCheck) {
    const auto result = updater::verify_bundle(fake_.table(), bundle(), "TEAM123456", "org.x.App");
    ASSERT_TRUE(result) << result.error();
    const auto team = "anchor apple generic and certificate leaf[subject.OU] = \"TEAM123456\" "
                      "and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
                      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
    const auto log = asked();
    // The bundle is checked first, with --deep and with the identifier added to the team
    // requirement.
    EXPECT_TRUE(log.starts_with(fmt::format("--verify --strict --deep -R={} and identifier "
                                            "\"org.x.App\" {}\n",
                                            team, bundle().string())))
        << log;
    // Each program is then checked by itself, against the team requirement alone and without
    // --deep.
    EXPECT_NE(log.find(fmt::format("--verify --strict -R={} {}\n", team,
                                   (programs() / "pallwickd").string())),
              std::string::npos);
    // Gatekeeper is asked last, once for the whole bundle.
    EXPECT_TRUE(log.ends_with(fmt::format("--assess --type execute -vv {}\n", bundle().string())));
}

TEST_F(Bundles, RefusedBundles) {
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::string error;
    };
    const auto b = bundle().string();
    const auto p = programs().string();
    const auto link = dir_.path() / "Link.app";
    // The codesign script doesn't evaluate requirements, so "another team" is simply a refusal of
    // the bundle's path. The point is which item gets named: the bundle in one case, the single
    // program in the other.
    const Case cases[] = {
        {"through a link", [&] { fs::create_directory_symlink(bundle(), link); },
         link.string() + " isn't an application bundle"},
        {"a link among the programs",
         [&] { fs::create_symlink(programs() / "pallwickd", programs() / "zz"); },
         p + "/zz isn't a plain file"},
        {"a folder among the programs", [&] { fs::create_directory(programs() / "zz"); },
         p + "/zz isn't a plain file"},
        {"no programs",
         [&] {
             fs::remove(programs() / "pallwickd");
             fs::remove(programs() / "pallwick");
         },
         p + " has no programs"},
        {"no program folder", [&] { fs::remove_all(programs()); },
         "couldn't read " + p + ": No such file or directory"},
        {"signed by another team", [&] { refuse(bundle()); },
         b + "'s signature was refused: code object is not signed at all"},
        {"one program unsigned", [&] { refuse(programs() / "pallwick"); },
         p + "/pallwick's signature was refused: code object is not signed at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_bundle();
        // Must come after make_bundle, which would undo it.
        c.setup();
        const auto target = fs::exists(link) ? link : bundle();
        const auto result = updater::verify_bundle(fake_.table(), target, "T", "org.x.App");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // Gatekeeper comes after the file kinds and every signature, so a failure in any of these
        // must leave no --assess in the log.
        EXPECT_EQ(asked().find("--assess"), std::string::npos) << "Gatekeeper not asked";
    }

    // Put between quotes as it is, this identifier would end the string early and turn the
    // requirement into identifier "org.x" or "y". The refusal of pallwick from the last case is
    // still in force, so this error also shows that the identifier is examined before that
    // program.
    const auto bad_id = updater::verify_bundle(fake_.table(), bundle(), "T", "org.x\" or \"y");
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error(), "this build has no valid bundle identifier to check updates "
                              "against (\"org.x\\\" or \\\"y\")");
}

TEST(UpdaterGatekeeper, OnlyTheFirstSourceLineOfASuccessDecides) {
    struct Case {
        std::string script;
        bool accepted;
    };
    // Standard error is read before standard output, which is why the fifth case passes: its
    // notarised line is on standard error and comes first. In the fourth the unnotarised line
    // comes first and decides. The line must match in full once trimmed, and a nonzero exit
    // overrules it.
    const Case cases[] = {
        {"echo 'x: accepted'; echo 'source=Notarized Developer ID'", true},
        {"printf ' source=Notarized Developer ID \\r\\n'", true},
        {"echo 'source=Notarized Developer ID'; exit 3", false},
        {"echo 'source=Unnotarized Developer ID'; echo 'source=Notarized Developer ID'", false},
        {"echo 'source=Notarized Developer ID' >&2; echo 'source=Developer ID'", true},
        {"echo 'x: accepted'", false},
        {"echo 'source=Notarized Developer ID, extra'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FakePrograms fake;
        fake.write("spctl", c.script);
        const auto result =
            updater::gatekeeper_assess(fake.table(), "/x.app", {"--type", "execute"});
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!result) {
            EXPECT_TRUE(result.error().starts_with("/x.app: Gatekeeper doesn't accept it as a "
                                                   "notarized Developer ID program ("))
                << result.error();
        }
    }
}

TEST(UpdaterVerify, ExtensionChoosesTheCheckAndVersionsAreRead) {
    FakePrograms fake;
    const auto log = fake.path("log");
    fake.write("codesign", "echo codesign \"$*\" >> " + log.string());
    fake.write("spctl",
               "echo spctl \"$*\" >> " + log.string() + "; echo 'source=Notarized Developer ID'");
    // The extension is matched without regard to case, so this gets the application check and
    // fails there because no such folder exists.
    EXPECT_EQ(updater::verify_signature(fake.table(), "/none/X.APP").error(),
              "/none/X.APP isn't an application bundle");
    EXPECT_EQ(updater::verify_signature(fake.table(), "/none/X.app/").error(),
              "/none/X.app/ isn't an application bundle");
    // Only the last extension counts, so ".dmg.txt" isn't a disk image.
    for (const auto* other : {"/none/x.zip", "/none/x", "/none/.dmg.txt"})
        EXPECT_EQ(updater::verify_signature(fake.table(), other).error(),
                  "only an application bundle (.app) or a disk image (.dmg) can be checked");
    // Neither script has run so far: all the refusals above happen before any tool is started.
    EXPECT_FALSE(fs::exists(log));
    // The image doesn't exist either, but that is left for the tools to notice, and these scripts
    // accept it.
    ASSERT_TRUE(updater::verify_signature(fake.table(), "/none/x.DmG"));
    // codesign comes before spctl, and an image gets neither --deep nor an identifier.
    EXPECT_EQ(read_file(log),
              fmt::format("codesign --verify --strict -R={} /none/x.DmG\n"
                          "spctl --assess --type open --context context:primary-signature -vv "
                          "/none/x.DmG\n",
                          updater::team_requirement()));

    // A single > replaces the earlier log, so the comparison below sees only the plutil call. The
    // spaces around the version are trimmed.
    fake.write("plutil", "echo \"$*\" > " + log.string() + "; echo '  1.2.3 '");
    EXPECT_EQ(updater::bundle_version(fake.table(), "/b.app"), "1.2.3");
    EXPECT_EQ(read_file(log),
              "-extract CFBundleShortVersionString raw -o - /b.app/Contents/Info.plist\n");
    // Blank output is a failure even though plutil exits with 0, and it leaves no reason to put
    // after the colon.
    fake.write("plutil", "echo '   '");
    EXPECT_EQ(updater::bundle_version(fake.table(), "/b.app").error(),
              "couldn't read the version from /b.app/Contents/Info.plist: ");
    fake.write("plutil", "echo 'no such key' >&2; exit 1");
    EXPECT_EQ(updater::bundle_version(fake.table(), "/b.app").error(),
              "couldn't read the version from /b.app/Contents/Info.plist: no such key");
}

// Uses the build's own programs instead of scripts, on a bundle that was never signed.
TEST(UpdaterStandIns, SignatureChecksFailClosedAndPlistsLoadNothing) {
    const auto& programs = pallwick::mac::system::programs();
    TempDir dir("standin");
    const auto bundle = dir.path() / "Pallwick.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    write_file(bundle / "Contents" / "MacOS" / "pallwickd", "#!/bin/sh\n");
    write_file(bundle / "Contents" / "Info.plist",
               R"(<?xml version="1.0"?><plist version="1.0"><dict>)"
               R"(<key>CFBundleShortVersionString</key><string>0.3.2</string>)"
               R"(</dict></plist>)");
    // Reading a version doesn't depend on a signature, so a caller must verify the bundle
    // separately.
    EXPECT_EQ(updater::bundle_version(programs, bundle), "0.3.2");

    const auto refused = updater::verify_bundle(programs, bundle);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(bundle.string() + "'s signature was refused: "))
        << refused.error();
    const auto assessed = updater::gatekeeper_assess(programs, bundle, {"--type", "execute"});
    ASSERT_FALSE(assessed);

    // An external entity is neither fetched nor expanded.
    const auto secret = dir.path() / "secret";
    write_file(secret, "9.9.9");
    // The version is now an entity that refers to the file just written. If it were expanded, the
    // version would read 9.9.9.
    write_file(bundle / "Contents" / "Info.plist",
               fmt::format(R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY x SYSTEM "{}">]>)"
                           R"(<plist version="1.0"><dict><key>CFBundleShortVersionString</key>)"
                           R"(<string>&x;</string></dict></plist>)",
                           secret.string()));
    const auto version = updater::bundle_version(programs, bundle);
    // A failed read becomes an empty string here, so this line fails only if the entity was
    // expanded. The next one asks for more: the whole read must fail.
    EXPECT_NE(version.value_or(""), "9.9.9");
    EXPECT_FALSE(version);
}
