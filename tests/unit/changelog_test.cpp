/*
 * Checks how Markdown notes are cut into headed entries and turned into plain text, first on small
 * made-up inputs and then on the changelog built into the program. Entries are views into the text
 * they were cut from, so that text has to outlive them. The last test pins the headings and note
 * counts of the built-in text and has to change along with it.
 */
#include "core/changelog.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace pallwick;

TEST(Changelog, PlainTextOfMarkdown) {
    struct Case {
        const char* markdown;
        const char* plain;
    };
    // A dash or star counts as a bullet only with a space after it, so `-not a bullet` stays. A
    // leading tab becomes one space, carriage returns and trailing blanks go, and an empty line
    // between paragraphs is kept. Headings, links and single stars pass through untouched.
    const Case cases[] = {
        {"- a note", "\u2022 a note"},
        {"  * indented", "  \u2022 indented"},
        {"\t- tabbed", " \u2022 tabbed"},
        {"some **bold** and `code`", "some bold and code"},
        {"-not a bullet", "-not a bullet"},
        {"trailing   \n", "trailing"},
        {"one\r\n- two\r\n", "one\n\u2022 two"},
        {"one\n- two\n", "one\n\u2022 two"},
        {"a\n\nb", "a\n\nb"},
        {"## Heading, [link](x) and *one star*", "## Heading, [link](x) and *one star*"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changelog::plain(c.markdown), c.plain) << c.markdown;
}

TEST(Changelog, EntriesAreTheSectionsAfterThePreamble) {
    const auto entries = changelog::entries("# Title\n\nPreamble.\n\n## First\n\n- a\n- b\n\n"
                                            "## Second \n- c\n## Last heading only");
    // Three `##` headings give two entries, because the last has no body. The space after `Second`
    // and the blank lines around the first body are trimmed.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (changelog::Entry{"First", "- a\n- b"}));
    EXPECT_EQ(entries[1], (changelog::Entry{"Second", "- c"}));
    // A title without any section gives an empty list, not an entry without a heading.
    EXPECT_TRUE(changelog::entries("# Title only\n").empty());
}

TEST(Changelog, BuiltInNotes) {
    const auto text = changelog::text();
    EXPECT_TRUE(text.starts_with("# Changelog\n\n"));
    EXPECT_TRUE(text.ends_with(".\n"));
    const auto entries = changelog::entries();
    const std::vector<std::string_view> headings{
        "Unreleased",
        "0.3.0 \u00b7 2026-11-15",
        "0.2.13 \u00b7 2026-11-05",
        "2026-11-04 \u00b7 No more empty layout columns",
        "2026-10-27 \u00b7 More reliable application launching",
        "2026-10-18 \u00b7 Open applications maximized",
        "2026-10-09 \u00b7 Discover more applications",
        "2026-10-08 \u00b7 Clearer application shortcuts",
        "2026-10-08 \u00b7 Predictable shortcut cycling",
        "2026-10-07 \u00b7 Better application search",
        "2026-10-07 \u00b7 Update from Settings",
        "2026-10-07 \u00b7 More temperature readings",
        "2026-10-07 \u00b7 Keep switcher destinations",
    };
    std::vector<std::string_view> got;
    std::vector<std::size_t> bullets;
    for (const auto& [heading, body] : entries) {
        got.push_back(heading);
        // A body has no newline at its end, so n notes of one line each hold n - 1 newlines. A
        // note wrapped over two lines would count twice.
        bullets.push_back(static_cast<std::size_t>(std::ranges::count(body, '\n')) + 1);
        EXPECT_TRUE(body.starts_with("- ")) << heading;
        // Views into the built-in text, not copies.
        EXPECT_TRUE(heading.data() >= text.data() && heading.data() < text.data() + text.size());
    }
    EXPECT_EQ(got, headings);
    // One note for each of the 13 headings, except the first two sections with five and four.
    std::vector<std::size_t> expected(13, 1);
    expected[0] = 5;
    expected[1] = 4;
    EXPECT_EQ(bullets, expected);
}
