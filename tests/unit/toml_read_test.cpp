/*
 * Checks which TOML texts are accepted and which are refused, by the project's own screen, which
 * reads a text ahead of toml++, and by parse, which gives the combined outcome. Small builders
 * make texts of an exact nesting depth, and tables of refusals go through one shared helper that
 * compares message, line and column. Lines and columns count from 1, and columns count characters,
 * not bytes. The accepting tests guard the other side: content of strings and comments must not be
 * mistaken for structure.
 */
#include "core/config.hpp"
#include "core/toml_read.hpp"
#include "generated/test_settings.hpp"
#include "tests/support/small_stack.hpp"
#include "tests/support/temp_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <span>

namespace pallwick::toml_read {
namespace {

// The separator goes only between copies: three copies of "a" with "." give a.a.a, and n = 0 gives
// an empty string.
std::string repeat(std::string_view part, std::size_t n, std::string_view sep = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += sep;
        out += part;
    }
    return out;
}

// The text is 2 * parts - 1 characters long and part k starts at offset 2 * (k - 1). The expected
// columns below rely on that spacing.
std::string dotted(std::size_t parts) {
    return repeat("a", parts, ".");
}

// The key x is the first level, so only levels - 1 tables are opened: nested_inline(3) is x = {a =
// {a = 1}}. Pass at least 1, since the unsigned subtraction wraps at 0.
std::string nested_inline(std::size_t levels) {
    return "x = " + repeat("{a = ", levels - 1) + "1" + std::string(levels - 1, '}') + "\n";
}

// Here levels counts the brackets alone. The key adds one more, so nested_arrays(2), which is x =
// [[]], is three levels deep.
std::string nested_arrays(std::size_t levels) {
    return "x = " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}

// A text refused: the message, and the line and column where it stands.
struct Refusal {
    const char* name;
    std::string text;
    const char* message;
    toml::source_index line;
    toml::source_index column;
};

void expect_refused(std::span<const Refusal> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = parse(c.text);
        // error() may be read only after a refusal, so a text that was accepted has to stop the
        // helper here. The return leaves the helper alone: later cases of the table go unchecked,
        // while the calling test carries on.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_EQ(refused.error().where.line, c.line);
        EXPECT_EQ(refused.error().where.column, c.column);
    }
}

TEST(TomlRead, NestingIsBoundedAtTheLimitWhateverBuildsIt) {
    const auto limit = max_depth;
    // Each way of building depth is tried exactly at the limit and one level past it, so an
    // off-by-one in either direction shows. In the last case x, the array and 125 dotted parts
    // make 127 levels and b is the 128th; the braces add none of their own.
    const struct {
        const char* name;
        std::string at_limit;
        std::string past_limit;
        toml::source_index line; // where the level past the limit stands
        // The expected columns are written out for a limit of 128 and do not follow max_depth if
        // it changes. For the dotted key, part 129 starts at 2 * 128 + 1 = 257; a header's
        // brackets shift that by one or two.
        toml::source_index column;
    } cases[] = {
        {"dotted key", dotted(limit) + " = 1\n", dotted(limit + 1) + " = 1\n", 1, 2 * 128 + 1},
        {"table header", "[" + dotted(limit) + "]\n", "[" + dotted(limit + 1) + "]\n", 1,
         2 * 128 + 2},
        {"array of tables header (its element is one level more)",
         "[[" + dotted(limit - 1) + "]]\n", "[[" + dotted(limit) + "]]\n", 1, 2 * 127 + 3},
        {"key under a header", "[" + dotted(limit / 2) + "]\n" + dotted(limit / 2) + " = 1\n",
         "[" + dotted(limit / 2) + "]\n" + dotted(limit / 2 + 1) + " = 1\n", 2, 2 * 64 + 1},
        {"inline tables", nested_inline(limit), nested_inline(limit + 1), 1, 5 + 5 * 127 + 1},
        {"arrays (the key is one level)", nested_arrays(limit - 1), nested_arrays(limit), 1,
         5 + 127},
        {"dotted keys inside inline tables inside an array over lines",
         "x = [\n{" + dotted(limit - 3) + " = {b = 1}},\n]\n",
         "x = [\n{" + dotted(limit - 2) + " = {b = 1}},\n]\n", 2, 2 * 126 + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message is streamed only when the expectation fails, so error() is not called on a
        // successful parse.
        EXPECT_TRUE(parse(c.at_limit)) << parse(c.at_limit).error().message;
        const auto refused = parse(c.past_limit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  fmt::format("keys or values nested more than {} levels deep", limit));
        EXPECT_EQ(refused.error().where.line, c.line);
        EXPECT_EQ(refused.error().where.column, c.column);
    }
}

TEST(TomlRead, TheDeepestTextsAcceptedReadOnTheWriterThreadsStack) {
    // The worst texts the screen lets through must not exhaust a 512 KiB stack in toml++.
    const std::string texts[] = {
        nested_inline(max_depth),
        nested_arrays(max_depth - 1),
        dotted(max_depth) + " = 1\n",
        "[" + dotted(max_depth) + "]\n",
    };
    // Parsing has to happen inside the callable, because only that part runs on the small stack.
    // The texts are built beforehand on the test's own stack.
    testing::run_on_stack(testing::writer_thread_stack, [&] {
        for (const auto& text : texts)
            EXPECT_TRUE(parse(text));
        // Far past the limit: refused before toml++ recurses at all.
        EXPECT_FALSE(parse(dotted(100000) + " = 1\n"));
        EXPECT_FALSE(parse("[" + dotted(100000) + "]\n"));
    });
}

TEST(TomlRead, RefusedBeforeTheLibraryWithLineAndColumn) {
    // The column is that of the offending character, or of the line break itself: "[a." followed
    // by a break gives 4. In the case with two é in a string, the stray character is the 10th
    // character but starts at the 12th byte, so counting bytes would fail.
    const Refusal cases[] = {
        {"non-ASCII after a value", "a=1\xC2\xA1",
         "a character outside ASCII stands outside a "
         "string or comment",
         1, 4},
        {"non-ASCII in a bare key", "\n\n  k\xC3\xA9y = 1\n",
         "a character outside ASCII stands outside a string or comment", 3, 4},
        {"non-ASCII after a multi-byte string counts columns in characters",
         "a = \"\xC3\xA9\xC3\xA9\" \xC2\xA1\n",
         "a character outside ASCII stands outside a string or comment", 1, 10},
        {"non-ASCII in a header", "[t\xC2\xA1]\n",
         "a character outside ASCII stands outside a string or comment", 1, 3},
        {"line break after the bracket", "\n[\n", "line break inside a table header", 2, 2},
        {"line break after a dot", "[a.\nb]\n", "line break inside a table header", 1, 4},
        {"line break in an array header", "[[a\n", "line break inside a table header", 1, 4},
        {"no key after the bracket", "[=]\n", "expected a key in the table header", 1, 2},
        {"no key after a dot", "[a.]\n", "expected a key in the table header", 1, 4},
    };
    expect_refused(cases);
}

TEST(TomlRead, WhatTheScreenLooksForIsFineInsideStringsAndComments) {
    const std::string dots = repeat(".", 1000);
    const std::string deep_in_text = repeat("{[", 300);
    // These texts hold look-alikes of what the screen refuses: brackets and dots in strings, dots
    // in numbers and dates, brackets in comments. The multi-line strings end in four and five
    // quotes, where the last three close the string and the ones before are content. An escaped
    // quote must not end a string either.
    const std::string texts[] = {
        "\xEF\xBB\xBF# caf\xC3\xA9 \xC2\xA1\na = \"\xC2\xA1\" # \xC2\xA1\n",
        "a = '\xC2\xA1['\nb = 1\n",
        "\"k\xC3\xA9y\" = 1\n['t\xC2\xA1'.\"u\"]\n",
        "a = \"" + dots + deep_in_text + "\"\nb = '" + dots + "'\n",
        "m = '''\n[\n" + deep_in_text + "\xC2\xA1''''\nn = \"\"\"\\\"\"\"\n[\n\xC2\xA1\"\"\"\"\"\n",
        "x = [ # [\xC2\xA1\n  1.5, 2e-3, 1979-05-27T07:32:00.5Z, # ]\n  { a.b = 'c' },\n]\n[t]\n",
        "a = \"\\\"[\" # \"\n[ t . 'u' ]  # x\n[[ arr ]]\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const auto read = parse(text);
        EXPECT_TRUE(read) << read.error().message << " at " << read.error().where.line << ":"
                          << read.error().where.column;
    }
    // Every text the project ships or tests with passes the screen.
    EXPECT_FALSE(screen(config::default_text()));
    const auto dir = std::filesystem::path(PALLWICK_SOURCE_DIR) / "tests/fixtures";
    // A missing fixtures folder makes the iterator throw, so the test fails instead of passing
    // with nothing checked.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".toml") continue;
        // Only the screen runs here, so a fixture need not be valid for toml++. An empty result
        // means no fault, and fault is dereferenced only when the expectation has already failed.
        const auto fault = screen(testing::read_file(entry.path()));
        EXPECT_FALSE(fault) << entry.path() << ": " << fault->message;
    }
}

// toml++ quotes a key given twice from a buffer of its own, garbled: the key is named as the
// text writes it, where the second one starts.
TEST(TomlRead, AKeyGivenTwiceIsNamedAsWrittenAtItsSecondPlace) {
    // A single quoted key is named without its quotes, while a dotted key keeps its blanks, as in
    // `x . y`. The position is the start of the whole second key, not of its last part. In the
    // inline table that is column 21, where the second a stands.
    const Refusal cases[] = {
        {"a quoted key", "[bindings]\n\"alt+6\" = \"workspace 6\"\n  \"alt+6\" = \"workspace 7\"\n",
         "`alt+6` is given twice", 3, 3},
        {"a bare key", "a = 1\nb = 2\na=3\n", "`a` is given twice", 3, 1},
        {"a literal key, then the same in quotes", "'k' = 1\n\"k\" = 2\n", "`k` is given twice", 2,
         1},
        {"a dotted key", "x.y = 1\nx . y = 2\n", "`x . y` is given twice", 2, 1},
        {"in an inline table", "t = { a = 1, b = 2, a = 3 }\n", "`a` is given twice", 1, 21},
        {"in an inline table in an array", "t = [\n  { a = 1 },\n  { b = 1, b = 2 },\n]\n",
         "`b` is given twice", 3, 12},
    };
    expect_refused(cases);
}

// A table the library refuses keeps its words, with the header's key as the text writes it in
// place of the library's garbled copy, at the header.
TEST(TomlRead, ATableRefusedIsNamedAsWritten) {
    // Unlike the duplicate keys above, the name keeps its quotes here, and the blanks just inside
    // the brackets and the trailing comment are left out. The position is the opening bracket, so
    // two blanks of indent give column 3. Under a value, the whole header key is named although a
    // alone is the integer.
    const Refusal cases[] = {
        {"a quoted part", "[apps.\"my-app\"]\nname = \"x\"\n  [apps.\"my-app\"]\n",
         "Error while parsing table header: cannot redefine existing table 'apps.\"my-app\"'", 3,
         3},
        {"blanks and a literal part", "[ 'x y' . \"z\" ]\n[ 'x y' . \"z\" ]  # again\n",
         "Error while parsing table header: cannot redefine existing table ''x y' . \"z\"'", 2, 1},
        {"bare", "[a]\nx = 1\n[a]\n",
         "Error while parsing table header: cannot redefine existing table 'a'", 3, 1},
        {"under a value", "a = 1\n[a.\"b\"]\n",
         "Error while parsing table header: cannot redefine existing integer 'a.\"b\"' as table", 2,
         1},
        {"an array of tables", "[\"a\"]\n[[\"a\"]]\n",
         "Error while parsing table header: cannot redefine existing table '\"a\"' as "
         "array-of-tables",
         2, 1},
        {"into an inline table", "x = {a = 1}\n[x.\"b\"]\n",
         "Error while parsing table header: cannot insert 'x.\"b\"' into existing inline table", 2,
         1},
    };
    expect_refused(cases);
}

TEST(TomlRead, TheLibrarysOwnErrorsKeepTheirPosition) {
    const auto refused = parse("a = 1\nb = = 2\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().where.line, 2u);
    EXPECT_EQ(refused.error().where.column, 5u);
    EXPECT_FALSE(refused.error().message.empty());
}

} // namespace
} // namespace pallwick::toml_read
