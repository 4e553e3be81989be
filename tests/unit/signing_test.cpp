// The sealed list's text form and the walk that fills it.
#include "tests/support/temp_files.hpp"
#include "tools/lib/code_resources.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace signing = pallwick::signing;
namespace fs = std::filesystem;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;

// The text is compared byte for byte, so this pins the format as well as the round trip. An entry
// with no kind given is written as a file.
TEST(CodeResources, TextReadsBackAsWritten) {
    const signing::CodeResources resources{
        .team = "PWK4TEAM01",
        .identifier = "org.x.App",
        .entries = {
            {.path = "-", .kind = signing::Kind::folder, .mode = 0755},
            {.path = "a b/%41\n\xff", .mode = 04755, .sha256 = std::string(64, 'a')},
            {.path = "link", .kind = signing::Kind::link, .mode = 0777, .target = "../ x"},
        }};
    const auto text = signing::write(resources);
    // A lone "-" marks an empty field, so a path that really is "-" becomes %2D. Spaces and
    // newlines separate fields and lines and so are escaped, as is the percent sign itself: "%41"
    // turns into "%2541" and can't be read back as "A". Modes take four octal digits, 04755 giving
    // "4755".
    EXPECT_EQ(text, "pallwick code resources 1\nteam PWK4TEAM01\nidentifier org.x.App\n"
                    "folder 0755 - %2D -\n"
                    "file 4755 " +
                        std::string(64, 'a') +
                        " a%20b/%2541%0A%FF -\n"
                        "link 0777 - link ../%20x\n");
    EXPECT_EQ(signing::read(text), resources);
}

TEST(CodeResources, MalformedListsAreNamed) {
    const std::string head = "pallwick code resources 1\nteam T\nidentifier i\n";
    const std::string sha(64, 'b');
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors are matched as fragments, so some rows leave the line number out. The mode 644 is a
    // digit short, while 0648 has the length but an 8 in it. In the last two rows b before a and a
    // repeated a get the same error: paths must strictly ascend.
    const Case cases[] = {
        {"", "the signed list doesn't end with a line"},
        {"something else\nteam T\nidentifier i\n", "the signed list doesn't start as one of ours"},
        {"pallwick code resources 1\nteam -\nidentifier i\n", "at line 2: no team"},
        {"pallwick code resources 1\nteam T\nid i\n", "at line 3: no identifier"},
        {head + "file 0644 " + sha + " a\n", "at line 4: an entry has five fields"},
        {head + "fifo 0644 - a -\n", "at line 4: unknown kind \"fifo\""},
        {head + "file 644 " + sha + " a -\n", "the mode isn't four octal digits"},
        {head + "file 0648 " + sha + " a -\n", "the mode isn't four octal digits"},
        {head + "file 0644 - a -\n", "a file has a SHA-256 digest, nothing else"},
        {head + "folder 0755 " + sha + " a -\n", "a file has a SHA-256 digest, nothing else"},
        {head + "link 0777 - a -\n", "a link has a target, nothing else"},
        {head + "folder 0755 - a %4\n", "a broken %-escape"},
        {head + "folder 0755 - b -\nfolder 0755 - a -\n", "at line 5: entries come once each"},
        {head + "folder 0755 - a -\nfolder 0755 - a -\n", "at line 5: entries come once each"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = signing::read(c.text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
}

// The link leads to a folder holding a file. If the walk followed it, that file would show up as a
// fourth entry.
TEST(CodeResources, TheWalkSealsLinksAsLinksAndLeavesTheSealOut) {
    TempDir dir("walk");
    const auto outside = dir.path() / "outside";
    const auto bundle = dir.path() / "X.app";
    fs::create_directories(outside);
    write_file(outside / "secret", "s");
    fs::create_directories(bundle / "Contents" / "_CodeSignature");
    write_file(bundle / "Contents" / "_CodeSignature" / "CodeResources", "old");
    write_file(bundle / "Contents" / "abc", "abc");
    fs::create_directory_symlink(outside, bundle / "Contents" / "out");

    const auto entries = signing::walk_bundle(bundle);
    ASSERT_TRUE(entries) << entries.error();
    // Contents, Contents/abc and Contents/out remain; both the _CodeSignature folder and the old
    // list in it are left out.
    ASSERT_EQ(entries->size(), 3U);
    EXPECT_EQ((*entries)[0].path, "Contents");
    // The SHA-256 digest of the three bytes "abc", which also shows that the second entry is that
    // file.
    EXPECT_EQ((*entries)[1].sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ((*entries)[2].path, "Contents/out");
    EXPECT_EQ((*entries)[2].kind, signing::Kind::link);
    EXPECT_EQ((*entries)[2].target, outside.string());
}
