/*
 * Feeds property-list text to the reader, first from memory and then from a file in a temporary
 * directory, and compares what comes back with the exact map or message expected. Both readers
 * return either the strings or an error text, so a test asserts which of the two it got before
 * looking inside. The tests share no state.
 */
#include "platform/plist.hpp"
#include "tests/support/temp_files.hpp"

#include <gtest/gtest.h>

namespace pallwick::platform::plist {
namespace {

TEST(Plist, ReadsTheTopLevelStrings) {
    const auto strings = read_strings(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <!-- a comment -->
    <key>CFBundleExecutable</key>
    <string>R&amp;D tool</string>
    <key>CFBundleIdentifier</key><string>org.example.tool</string>
    <key>LSUIElement</key>
    <true/>
    <key>Nested</key>
    <dict>
        <key>Inner</key>
        <string>not top level</string>
    </dict>
    <key>List</key>
    <array><string>skipped</string></array>
    <key>Empty</key>
    <string></string>
</dict>
</plist>
)");
    ASSERT_TRUE(strings) << strings.error();
    // Keys with a boolean, dictionary or array value leave no entry, and Inner isn't lifted out of
    // its dictionary. An empty string element still keeps its key.
    EXPECT_EQ(*strings, (Strings{{"CFBundleExecutable", "R&D tool"},
                                 {"CFBundleIdentifier", "org.example.tool"},
                                 {"Empty", ""}}));
}

TEST(Plist, RefusesWhatIsNotAnXmlPropertyList) {
    const std::string_view bad[] = {
        "bplist00\x01\x02",
        "<plist><dict><key>a</key><string>b</dict></plist>",
        "<plist><dict><key>a</key><string>b &bogus; c</string></dict></plist>",
        "\xff\xfe<plist/>",
        "",
    };
    for (const auto text : bad)
        EXPECT_FALSE(read_strings(text)) << text;
    // A well-formed list whose root isn't a dictionary is no error: it reads as an empty map.
    EXPECT_EQ(read_strings("<plist><array/></plist>"), Strings{});
}

TEST(Plist, ReadFileNamesTheFile) {
    testing::TempDir dir("pallwick-plist");
    const auto missing = read_file(dir.path() / "Info.plist");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "couldn't read " + (dir.path() / "Info.plist").string() +
                                   ": No such file or directory");
    // The text stops inside a key, so the file opens but can't be parsed.
    testing::write_file(dir.path() / "Info.plist", "<plist><dict><key>");
    const auto broken = read_file(dir.path() / "Info.plist");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with((dir.path() / "Info.plist").string() + ": "));
}

} // namespace
} // namespace pallwick::platform::plist
