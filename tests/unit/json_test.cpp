/*
 * Checks that JSON text and parsed Values turn into rectangles and layouts, and back, under one
 * set of rules. The rectangle table sends each input down two paths, straight from text and
 * through Value::parse, and states what each must give, because a parsed Value no longer holds
 * everything the text did. Later tests cover error positions, the nesting limit, and how a Writer
 * escapes, repairs and separates what it is given. A Writer gathers output call by call and hands
 * it over with take().
 */
#include "core/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <variant>

namespace pallwick::json {
namespace {

TEST(JsonRect, WritesCompactTextInFieldOrderAndValueWithSortedKeys) {
    const Rect rect{10, -20, 300, 400};
    Writer out;
    write_rect(out, rect);
    EXPECT_EQ(out.take(), R"({"x":10,"y":-20,"w":300,"h":400})");
    // The Value form sorts its keys, so the same rectangle comes out as h, w, x, y here but x, y,
    // w, h above. The two texts can't be compared with each other directly.
    EXPECT_EQ(rect_to_value(rect).dump(), R"({"h":400,"w":300,"x":10,"y":-20})");
    EXPECT_EQ(debug_text(rect), "Rect { x: 10, y: -20, w: 300, h: 400 }");
}

TEST(JsonRect, RoundTripsThroughBothForms) {
    // The second rectangle puts x and y at the two ends of the 32-bit range and uses a zero width
    // and a negative height, so neither form may reject a size for its meaning.
    for (const Rect rect : {Rect{-1728, 0, 1728, 1117}, Rect{INT32_MIN, INT32_MAX, 0, -1}}) {
        Writer out;
        write_rect(out, rect);
        EXPECT_EQ(rect_from_text(out.take()), rect);
        EXPECT_EQ(rect_from_value(rect_to_value(rect)), rect);
    }
}

// A read gives the rectangle or the message (without its position, checked apart).
using Outcome = std::variant<Rect, std::string>;

// Holds one input with an outcome for each path, since the paths differ where parsing drops
// detail, such as a repeated key or the way a number was spelled.
struct RectCase {
    std::string_view text;
    Outcome text_outcome;
    Outcome value_outcome; // reading the JSON value parsed from the same text
};

std::string without_position(const std::string& message) {
    const auto at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

TEST(JsonRect, ReadsByTheSharedRules) {
    const Rect r{1, 2, 3, 4};
    const std::string fewer = "invalid length 3, expected struct Rect with 4 elements";
    // Unknown keys are skipped however deep their value, and with several fields absent the first
    // in x, y, w, h order is named. 1e2 counts as a real although it equals 100; the text path
    // quotes it as written, the value path as 100. For a repeated x the text path stops with an
    // error, while the parsed Value keeps the later 1 over the 9 and so yields r.
    const RectCase cases[] = {
        {R"({"x":1,"y":2,"w":3,"h":4})", r, r},
        {R"( {"h":4, "w":3, "y":2, "x":1} )", r, r},
        {"[1,2,3,4]", r, r},
        {"[1,2,3]", fewer, fewer},
        {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array",
         "invalid length 5, expected fewer elements in array"},
        {R"({"x":1,"y":2,"w":3,"h":4,"z":[{"deep":null}]})", r, r},
        {R"({"x":1,"y":2,"w":3})", "missing field `h`", "missing field `h`"},
        {R"({"x":1,"w":3})", "missing field `y`", "missing field `y`"},
        {R"({"x":2147483648,"y":2,"w":3,"h":4})",
         "invalid value: number `2147483648`, expected i32",
         "invalid value: number `2147483648`, expected i32"},
        {R"({"x":-2147483649,"y":2,"w":3,"h":4})",
         "invalid value: number `-2147483649`, expected i32",
         "invalid value: number `-2147483649`, expected i32"},
        {R"({"x":1.5,"y":2,"w":3,"h":4})", "invalid type: number `1.5`, expected i32",
         "invalid type: number `1.5`, expected i32"},
        // Past 64 bits the parsed value holds a real, still read as an integer out of range.
        {R"({"x":99999999999999999999,"y":2,"w":3,"h":4})",
         "invalid value: number `99999999999999999999`, expected i32",
         "invalid value: number `100000000000000000000`, expected i32"},
        {R"({"x":-99999999999999999999,"y":2,"w":3,"h":4})",
         "invalid value: number `-99999999999999999999`, expected i32",
         "invalid value: number `-100000000000000000000`, expected i32"},
        {R"({"x":1e2,"y":2,"w":3,"h":4})", "invalid type: number `1e2`, expected i32",
         "invalid type: number `100`, expected i32"},
        {R"({"x":"1","y":2,"w":3,"h":4})", R"(invalid type: string "1", expected i32)",
         R"(invalid type: string "1", expected i32)"},
        {R"({"x":9,"y":2,"w":3,"h":4,"x":1})", "duplicate field `x`", r},
        {"null", "invalid type: null, expected struct Rect",
         "invalid type: null, expected struct Rect"},
        {"true", "invalid type: boolean `true`, expected struct Rect",
         "invalid type: boolean `true`, expected struct Rect"},
        {R"("r")", R"(invalid type: string "r", expected struct Rect)",
         R"(invalid type: string "r", expected struct Rect)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto from_text = rect_from_text(c.text);
        // The alternative held by the variant decides the check: a Rect means the read must
        // succeed, a string is the message it must fail with.
        if (const auto* rect = std::get_if<Rect>(&c.text_outcome)) {
            EXPECT_EQ(from_text, *rect);
        } else {
            // Must be an assertion that ends the test, because the next lines call error(), which
            // has meaning only after a failed read.
            ASSERT_FALSE(from_text);
            EXPECT_EQ(without_position(from_text.error()), std::get<std::string>(c.text_outcome));
            // The failing inputs in the table are all single lines, so the line is fixed at 1 and
            // only the column is left open.
            EXPECT_NE(from_text.error().find(" at line 1 column "), std::string::npos);
        }
        // The rows are all well-formed JSON, so parsing succeeds and a failure can come only from
        // reading the Value as a rectangle. Those messages carry no position and are compared
        // whole.
        const auto from_value = rect_from_value(Value::parse(c.text));
        if (const auto* rect = std::get_if<Rect>(&c.value_outcome)) {
            EXPECT_EQ(from_value, *rect);
        } else {
            ASSERT_FALSE(from_value);
            EXPECT_EQ(from_value.error(), std::get<std::string>(c.value_outcome));
        }
    }
}

TEST(JsonRead, PositionIsWhereTheReaderStood) {
    // Column 3 of the third line is the closing quote of the second "x", so a duplicate is
    // reported once its key has been read, before its value.
    EXPECT_EQ(rect_from_text("{\"x\":1,\n\"y\":2,\n\"x\":3}").error(),
              "duplicate field `x` at line 3 column 3");
    // Column 2 of the second line is the closing bracket: only there is it known that the array
    // ends after 3 elements.
    EXPECT_EQ(rect_from_text("[1,2,\n3]").error(),
              "invalid length 3, expected struct Rect with 4 elements at line 2 column 2");
}

TEST(JsonRead, SyntaxErrorsAreMessagesWithPositions) {
    // Covers empty and blank input, an unclosed object, a trailing comma, text after the value, a
    // byte that is not UTF-8, a bare word and a leading byte order mark. Only the presence of a
    // position is checked, so the wording may change freely.
    for (const std::string_view text : {"", "   ", "{", R"({"x":1,})", "[1,2,3,4] x",
                                        "{\"x\":\"\xff\"}", "garbage", "\xEF\xBB\xBF[1,2,3,4]"}) {
        SCOPED_TRACE(text);
        const auto read = rect_from_text(text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
    }
    EXPECT_TRUE(rect_from_text(" \t\r\n[1,2,3,4] \t\r\n"));
}

TEST(JsonRead, DeepNestingIsRefusedWithoutRecursing) {
    // With one call frame per bracket, 200000 levels could exhaust the stack, so the reader has to
    // stop at its limit of 128 instead.
    const std::string deep(200000, '[');
    const auto read = rect_from_text(deep);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("nesting deeper than 128 levels"), std::string::npos);
    // 100 arrays inside the object stay under the limit, so an unknown field nested that deep is
    // still skipped and the rectangle is read.
    EXPECT_TRUE(rect_from_text(R"({"x":1,"y":2,"w":3,"h":4,"z":)" + std::string(100, '[') +
                               std::string(100, ']') + "}"));
}

struct LayoutCase {
    std::string_view text;
    std::variant<Layout, std::string> outcome;
};

// A layout is either its bare name or a map with that name as its one key and null as the value.
// Names are case-sensitive, and a map with no keys gets the same message as one with two.
TEST(JsonLayout, ReadsNameOrSingleKeyMap) {
    const std::string names = "one of `bsp`, `columns`, `rows`, `tall`, `grid`, `scrolling`";
    const LayoutCase cases[] = {
        {R"("tall")", Layout::tall},
        {R"("scrolling")", Layout::scrolling},
        {R"("Tall")", "unknown variant `Tall`, expected " + names},
        {R"({"grid":null})", Layout::grid},
        {R"({"grid":1})", "invalid type: number `1`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"grid":null,"bsp":null})", "invalid value: map, expected map with a single key"},
        {R"({"Grid":null})", "unknown variant `Grid`, expected " + names},
        {"3", "invalid type: number `3`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // read_layout is handed over as a function, and the loop below passes the same one to
        // read_text, so one reader serves both forms.
        const auto read = read_value(Value::parse(c.text), &read_layout);
        if (const auto* layout = std::get_if<Layout>(&c.outcome))
            EXPECT_EQ(read, *layout);
        else
            EXPECT_EQ(read.error(), std::get<std::string>(c.outcome));
    }
    for (const auto layout : {Layout::bsp, Layout::tall, Layout::scrolling}) {
        Writer out;
        write_layout(out, layout);
        const auto text = out.take();
        EXPECT_EQ(text, fmt::format("\"{}\"", to_str(layout)));
        EXPECT_EQ(read_text(text, &read_layout), layout);
        EXPECT_EQ(layout_to_value(layout).dump(), text);
    }
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
    // The zero byte is appended as a char because a string literal converted to std::string would
    // end at it.
    const std::string raw = std::string("q\"b\\/\b\t\n\f\r") + '\0' + "\x01\x1f\x7f é 😀";
    // The raw literal holds the escapes as visible characters. The second piece is an ordinary
    // literal because 0x7f must appear there as a real byte: it is written unescaped, like the
    // slash and the non-ASCII text.
    const std::string escaped = R"("q\"b\\/\b\t\n\f\r\u0000\u0001\u001f)"
                                "\x7f é 😀\"";
    Writer out;
    out.string(raw);
    EXPECT_FALSE(out.lossy());
    EXPECT_EQ(out.take(), escaped);
    EXPECT_EQ(Value(raw).dump(), escaped) << "values and text escape alike";
}

TEST(JsonWrite, BadUtf8IsReplacedAndMarked) {
    Writer out;
    // The literal is split after \xff because a hex escape takes in every hex digit that follows,
    // and b is one. The bad byte comes out as U+FFFD, which is EF BF BD in UTF-8.
    out.begin_array()
        .string("a\xff"
                "b")
        .end_array();
    EXPECT_TRUE(out.lossy());
    EXPECT_EQ(out.take(), "[\"a\xEF\xBF\xBD"
                          "b\"]");
    Writer in_value;
    // 0xC3 opens a two-byte sequence that never finishes. The mark must also be set when bad text
    // arrives inside a Value.
    in_value.value(Value{{"k", "\xc3"}});
    EXPECT_TRUE(in_value.lossy());
}

TEST(JsonWrite, NestsWithCommasInTheRightPlaces) {
    Writer out;
    // The caller never writes a comma: the Writer adds one before each later element or key, and
    // none after a key or an opening bracket.
    out.begin_object().key("a").begin_array().integer(-1).unsigned_integer(2).null().end_array();
    // The Value's keys come out sorted, a before z, while keys written through key() keep the
    // order of the calls.
    out.key("b").begin_object().end_object().key("c").boolean(false).key("d").value(
        Value{{"z", 1}, {"a", 2}});
    out.end_object();
    EXPECT_EQ(out.take(), R"({"a":[-1,2,null],"b":{},"c":false,"d":{"a":2,"z":1}})");
}

} // namespace
} // namespace pallwick::json
