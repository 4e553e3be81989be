/*
 * Checks a TOML document that can be edited without disturbing the text around the edit. Text is
 * parsed into a Document, read and changed through Table and ArrayOfTables handles, and printed
 * again; with no edits the print must equal the input byte for byte. Reading is checked against
 * fixed expectations and against toml++ as an independent reader. Editing is checked by a list of
 * before and after texts, and by parsing the printed result anew.
 */
#include "core/config.hpp"
#include "core/toml_doc.hpp"
#include "generated/test_settings.hpp"
#include "tests/support/temp_files.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace td = pallwick::toml_doc;

namespace {

using pallwick::testing::read_file;

// Reports a parse error as a test failure and then returns a fallback document, so callers can use
// the result without a check. ADD_FAILURE is used because an ASSERT can't stand in a function that
// returns a value.
td::Document parse(std::string_view text) {
    auto doc = td::Document::parse(text);
    if (!doc) ADD_FAILURE() << doc.error();
    return doc ? std::move(*doc) : *td::Document::parse("");
}

TEST(TomlDocRoundTrip, CorpusPrintsBackByteForByte) {
    const auto dir = std::filesystem::path(PALLWICK_SOURCE_DIR) / "tests/fixtures/toml";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto text = read_file(entry.path());
        auto doc = td::Document::parse(text);
        ASSERT_TRUE(doc) << entry.path() << ": " << doc.error();
        EXPECT_EQ(doc->print(), text) << entry.path();
        ++files;
    }
    // A loop over an empty or wrong directory would check nothing and still pass, so a minimum
    // number of files is required.
    EXPECT_GE(files, 5);

    // The built-in configuration has to survive the same round trip, since it is a document too.
    const auto builtin = pallwick::config::default_text();
    auto doc = td::Document::parse(builtin);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->print(), builtin);
}

// The bad texts are a missing value, a key defined twice, a string left open and a header with one
// closing bracket too few. Only the word "line" is looked for, which leaves the rest of the
// message free to change.
TEST(TomlDocParse, InvalidTextFailsWithPosition) {
    for (const std::string_view bad : {"a = ", "[t]\na = 1\na = 2\n", "x = \"open\n", "[[t]\n"}) {
        const auto doc = td::Document::parse(bad);
        ASSERT_FALSE(doc) << bad;
        EXPECT_NE(doc.error().find("line"), std::string::npos) << doc.error();
    }
}

TEST(TomlDocRead, KindsValuesAndKeyOrder) {
    auto doc = parse(read_file(std::filesystem::path(PALLWICK_SOURCE_DIR) /
                               "tests/fixtures/toml/constructs.toml"));
    auto root = doc.root();
    EXPECT_EQ(root.get_string("title"), "plain");
    EXPECT_EQ(root.get_string("literal key"), "C:\\path\\no escapes");
    EXPECT_EQ(root.get_string("quoted \"key\""), "tab\there \u00e9 \U0001F600");
    EXPECT_EQ(root.get_string("multi"), "Roses are red\n  Violets are blue");
    EXPECT_EQ(root.get_string("lit_multi"), "raw \\n text\n");
    // 0xDEADBEEF is 3735928559, more than a signed 32-bit integer holds, so this also shows that
    // the full value is kept.
    EXPECT_EQ(root.get_integer("bare-key_1"), 0xDEADBEEF);
    EXPECT_EQ(root.get_bool("bool"), true);
    // A getter of the wrong type yields nothing; it does not convert true into text.
    EXPECT_EQ(root.get_string("bool"), std::nullopt);

    // Tables written with dotted keys have the same kind as tables with a header, while inline
    // tables and arrays of tables have kinds of their own. A key that does not exist gives none
    // instead of an error.
    const std::vector<std::pair<std::string, td::Kind>> kinds{
        {"ints", td::Kind::array},
        {"float", td::Kind::floating},
        {"inf_value", td::Kind::floating},
        {"date", td::Kind::datetime},
        {"local_time", td::Kind::datetime},
        {"dotted", td::Kind::table},
        {"table", td::Kind::table},
        {"fruit", td::Kind::array_of_tables},
        {"a", td::Kind::table},
        {"missing", td::Kind::none},
    };
    for (const auto& [key, kind] : kinds)
        EXPECT_EQ(root.kind(key), kind) << key;

    // Keys come in document order, not sorted, and without the quotes they are written in.
    EXPECT_EQ(root.keys(), (std::vector<std::string>{
                               "title", "literal key", "quoted \"key\"", "bare-key_1", "ints",
                               "float", "inf_value", "bool", "date", "local_time", "multi",
                               "lit_multi", "nested_array", "dotted", "table", "fruit", "a"}));
    auto sub = root.table("table")->table("sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->kind("inline"), td::Kind::inline_table);
    EXPECT_EQ(sub->table("inline")->table("b")->get_string("c"), "d");
    auto fruit = root.array_of_tables("fruit");
    ASSERT_TRUE(fruit);
    ASSERT_EQ(fruit->size(), 2u);
    EXPECT_EQ(fruit->at(1).get_string("name"), "banana");
    EXPECT_EQ(fruit->at(0).array_of_tables("variety")->size(), 1u);
    EXPECT_EQ(fruit->at(0).table("physical")->get_string("color"), "red");
    EXPECT_EQ(root.table("dotted")->table("key")->get_integer("here"), 1);
    EXPECT_EQ(root.table("a")->keys(), (std::vector<std::string>{"b", "later"}));
}

// The document's tree against the reader's: the same keys, kinds and values all the way down.
void expect_same_tree(const toml::table& want, td::Table got, const std::string& where) {
    std::vector<std::string> want_keys;
    for (const auto& [key, node] : want)
        want_keys.emplace_back(key.str());
    // toml++ walks a table in sorted key order but keys() follows the document, so the names are
    // sorted before they are compared.
    auto got_keys = got.keys();
    std::sort(got_keys.begin(), got_keys.end());
    EXPECT_EQ(got_keys, want_keys) << where;
    for (const auto& [name, node] : want) {
        const std::string key(name.str());
        const auto at = where + "." + key;
        const auto kind = got.kind(key);
        switch (node.type()) {
        case toml::node_type::table:
            // toml++ has one node type for both ways of writing a table, so either kind is right
            // here. A failed ASSERT leaves only this call; the callers further up go on with their
            // other keys.
            ASSERT_TRUE(kind == td::Kind::table || kind == td::Kind::inline_table) << at;
            expect_same_tree(*node.as_table(), *got.table(key), at);
            break;
        case toml::node_type::array: {
            // toml++ also reports arrays of tables as plain arrays, so the document's own kind
            // decides. For an ordinary array the kind is all that is compared, not its elements.
            if (kind != td::Kind::array_of_tables) {
                EXPECT_EQ(kind, td::Kind::array) << at;
                break;
            }
            const auto& elements = *node.as_array();
            auto tables = *got.array_of_tables(key);
            // The sizes must agree before the loop, which uses one index for both sides. The
            // recursion then adds the index to the path, as in ".fruit[1].name", so that a failure
            // can be located.
            ASSERT_EQ(tables.size(), elements.size()) << at;
            for (std::size_t i = 0; i < elements.size(); ++i)
                expect_same_tree(*elements[i].as_table(), tables.at(i),
                                 at + "[" + std::to_string(i) + "]");
            break;
        }
        case toml::node_type::string:
            // Both sides are optionals, so a value that the document fails to read as a string
            // shows up as a mismatch.
            EXPECT_EQ(got.get_string(key), node.value<std::string>()) << at;
            break;
        case toml::node_type::integer:
            EXPECT_EQ(got.get_integer(key), node.value<int64_t>()) << at;
            break;
        case toml::node_type::boolean:
            EXPECT_EQ(got.get_bool(key), node.value<bool>()) << at;
            break;
        case toml::node_type::floating_point:
            // Floats are checked by kind only, as are dates and times below.
            EXPECT_EQ(kind, td::Kind::floating) << at;
            break;
        default: // dates and times
            EXPECT_EQ(kind, td::Kind::datetime) << at;
        }
    }
}

TEST(TomlDocRead, TheTreeAgreesWithTheReader) {
    // Short texts chosen for their awkward forms: a table holding a key of its own name, exponents
    // with no decimal point such as 1E10, a hexadecimal 0x1f that must not pass for a float, CRLF
    // inside multi-line strings, and dotted keys within inline tables. The fixtures and the
    // built-in configuration are added below.
    std::vector<std::string> texts{
        "s={s.h=true}\n",
        "t=626e-3\na=1.5e-3\nb=1E10\nc=-2e+2\nd=+1_000.5\ne=-inf\nf=nan\ng=0x1f\n",
        "m='''\r\nx\r\ny'''\r\nn=\"\"\"x\r\ny \\\r\n  z\"\"\"\r\n",
        "apps = { safari.name = \"S\", safari.launch = \"/S\", chrome = { k.v = 1, k.w = 'x' } }\n",
        "[a]\nb.c = { d.e = [1, 2], f = 1979-05-27 }\n[[x.y]]\nz = 07:32:00\n[[x.y]]\nw.v = 1\n",
        "d1 = 1979-05-27 07:32:00\nd2 = 1234-12-01T00:00:00Z\ni = 0xff\nj = 0o17\nk = +42\n",
        "\"quoted.key\" = { 'a b'.\"c\\u00e9\" = \"\\U0001F600\" }\n",
    };
    const auto dir = std::filesystem::path(PALLWICK_SOURCE_DIR) / "tests/fixtures/toml";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        texts.push_back(read_file(entry.path()));
    texts.emplace_back(pallwick::config::default_text());
    for (const auto& text : texts) {
        // Cut to 120 characters, because the whole text of a fixture would swamp the failure
        // message.
        SCOPED_TRACE(text.substr(0, 120));
        const auto want = toml::parse(text);
        auto got = parse(text);
        expect_same_tree(want, got.root(), "");
    }
}

// A failed lookup returns the kind that stands in the way, so the caller can say what was found.
// It must also leave the document alone, which the final print confirms.
TEST(TomlDocRead, LookupOfTheWrongKindReportsTheKindFound) {
    auto doc = parse("v = 1\nt = { a = 1 }\n[[list]]\n[plain]\n");
    auto root = doc.root();
    EXPECT_EQ(root.table("v").error(), td::Kind::integer);
    EXPECT_EQ(root.table("list").error(), td::Kind::array_of_tables);
    EXPECT_EQ(root.array_of_tables("t").error(), td::Kind::inline_table);
    EXPECT_EQ(root.array_of_tables("plain").error(), td::Kind::table);
    // The key does not exist here; what prevents the lookup is its parent, since an inline table
    // can't hold [[...]] headers. The kind reported is therefore that of the parent.
    EXPECT_EQ(root.table("t")->array_of_tables("new").error(), td::Kind::inline_table);
    EXPECT_EQ(doc.print(), "v = 1\nt = { a = 1 }\n[[list]]\n[plain]\n");
}

TEST(TomlDocFormat, QuotingEscapesEverythingThatCouldInject) {
    // Quotes, backslashes and control characters are escaped, and letters outside ASCII pass
    // through unchanged. The string with a NUL inside is given its length, 9, because it would
    // otherwise end after "nul".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "\"plain\""},
        {"a\" # b = 1", "\"a\\\" # b = 1\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x7f", "\"\\u007F\""},
        {"ünïcode", "\"ünïcode\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(td::quote(in), out);
    // Letters, digits, '-' and '_' can stand bare. A dot has to be quoted, or "a.b" would be read
    // as key b in table a.
    EXPECT_EQ(td::format_key("alt-h_1"), "alt-h_1");
    EXPECT_EQ(td::format_key("alt+h"), "\"alt+h\"");
    EXPECT_EQ(td::format_key(""), "\"\"");
    EXPECT_EQ(td::format_key("a.b"), "\"a.b\"");

    // Whatever the value, a written key reads back as exactly that value.
    const std::string nasty = "x\" # comment\n[evil]\nk = '1'\\";
    // The same text serves as key and as value, since each is written by its own route and either
    // could break out of its quotes.
    auto doc = parse("[t]\n");
    doc.root().table("t")->set(nasty, nasty);
    doc.root().table("t")->set("k", nasty);
    auto again = parse(doc.print());
    EXPECT_EQ(again.root().table("t")->get_string(nasty), nasty);
    EXPECT_EQ(again.root().table("t")->get_string("k"), nasty);
    // Had the line break in the text got through unescaped, "[evil]" would now be a second table
    // at the root.
    EXPECT_EQ(again.root().keys(), std::vector<std::string>{"t"});
}

using Edit = std::function<void(td::Document&)>;

// One edit with the exact text expected after it. The name appears in the failure trace, and the
// edit may hold expectations of its own, such as what remove() returns.
struct EditCase {
    const char* name;
    std::string before;
    Edit edit;
    std::string after;
};

// Dereferences without a check, so the key must not belong to something other than a table. It may
// be new: the case that adds "layout" gets its table this way and the header is written at the
// end.
td::Table table(td::Document& doc, std::string_view key) {
    return *doc.root().table(key);
}
// The same for arrays of tables. Taking any table, not just the root, lets calls be nested to
// reach an array inside one element of another.
td::ArrayOfTables list(td::Table t, std::string_view key) {
    return *t.array_of_tables(key);
}

// Built on the first call and kept for the whole run. The cases fix where new text goes and which
// comments an edit takes along: set() keeps the comments above a key, whereas replace() and
// remove() drop those directly above it. Blank lines, indentation and line endings are part of the
// expected text, so a change of layout fails a case even when the values are right.
const std::vector<EditCase>& edit_cases() {
    static const std::vector<EditCase> cases{
        {"set keeps key form, place and comments above; drops the old trailing comment",
         "[t]\n# about a\n  'a'  =  1   # old\nb = 2\n",
         [](auto& d) { table(d, "t").set("a", int64_t{5}); },
         "[t]\n# about a\n  'a'  =  5\nb = 2\n"},
        {"new key goes after the table's last key, before trailing comments",
         "[t]\na = 1\n\n# next\n[u]\n", [](auto& d) { table(d, "t").set("b", true); },
         "[t]\na = 1\nb = true\n\n# next\n[u]\n"},
        {"new key in a header-only table goes under the header", "[t]\n\n[u]\n",
         [](auto& d) { table(d, "t").set("b", std::string("x")); }, "[t]\nb = \"x\"\n\n[u]\n"},
        {"new key copies the indentation of the table's keys", "[t]\n  a = 1\n",
         [](auto& d) { table(d, "t").set("b", int64_t{2}); }, "[t]\n  a = 1\n  b = 2\n"},
        {"new key in a dotted table repeats the prefix", "apps.x.name = \"X\"\nother = 1\n",
         [](auto& d) { table(d, "apps").table("x")->set("exe", std::string("x.exe")); },
         "apps.x.name = \"X\"\napps.x.exe = \"x.exe\"\nother = 1\n"},
        {"new key in an implied table writes its header at the end", "[a.b]\nc = 1\n",
         [](auto& d) { table(d, "a").set("k", int64_t{1}); }, "[a.b]\nc = 1\n\n[a]\nk = 1\n"},
        {"replace writes the key afresh and drops the comments above",
         "[t]\n# gone\n'a' = 1 # gone too\nb = 2\n",
         [](auto& d) { table(d, "t").replace("a", std::string("v")); }, "[t]\na = \"v\"\nb = 2\n"},
        {"replace of a dotted key keeps it dotted in standard form", "apps . x . 'name' = \"X\"\n",
         [](auto& d) { table(d, "apps").table("x")->replace("name", std::string("Y")); },
         "apps.x.name = \"Y\"\n"},
        {"remove takes the comment lines directly above, not those past a blank",
         "[t]\n# keep\n\n# gone\n# gone\na = 1\nb = 2\n",
         [](auto& d) { EXPECT_TRUE(table(d, "t").remove("a")); }, "[t]\n# keep\n\nb = 2\n"},
        {"removing a missing key changes nothing", "[t]\na = 1\n",
         [](auto& d) { EXPECT_FALSE(table(d, "t").remove("zz")); }, "[t]\na = 1\n"},
        {"inline table: set in place, append, remove", "t = { a = 1, b = 2 }  # c\n",
         [](auto& d) {
             // b changes where it stands, c goes to the end and a is removed last. With its first
             // entry gone, the table must still start with a single space, and the comment after
             // the brace stays.
             auto t = table(d, "t");
             t.set("b", int64_t{3});
             t.set("c", std::string("x y"));
             t.remove("a");
         },
         "t = { b = 3, c = \"x y\" }  # c\n"},
        {"inline table: removing the last entry hands its spacing on", "t = {a=1,b=2}\n",
         [](auto& d) { table(d, "t").remove("b"); }, "t = {a=1}\n"},
        {"empty inline table gains entries and nested tables", "t = {}\n",
         [](auto& d) {
             // The nested table does not exist yet and can't get a header, because its parent is
             // inline. It is written in braces inside the parent.
             auto t = table(d, "t");
             t.table("in")->set("k", true);
         },
         "t = { in = { k = true } }\n"},
        {"a missing table is added at the end of the document", "a = 1\n# tail comment\n",
         [](auto& d) { table(d, "layout").set("columns", int64_t{2}); },
         "a = 1\n# tail comment\n\n[layout]\ncolumns = 2\n"},
        {"a line break is added to a text that lacks one", "a = 1",
         [](auto& d) { table(d, "t").set("x", int64_t{1}); }, "a = 1\n\n[t]\nx = 1\n"},
        {"CRLF texts get CRLF lines", "a = 1\r\n", [](auto& d) { d.root().set("b", int64_t{2}); },
         "a = 1\r\nb = 2\r\n"},
        {"appending to an array goes after its last table's sub-tables",
         "[[m]]\nx = 1\n\n[[m.w]]\nn = 1\n\n[other]\ny = 2\n",
         [](auto& d) { list(d.root(), "m").append().set("x", int64_t{2}); },
         "[[m]]\nx = 1\n\n[[m.w]]\nn = 1\n\n[[m]]\nx = 2\n\n[other]\ny = 2\n"},
        {"a sub-array table goes inside its own element, not the last one",
         "[[m]]\nx = 1\n\n# second\n[[m]]\nx = 2\n",
         [](auto& d) { list(list(d.root(), "m").at(0), "w").append().set("n", int64_t{7}); },
         "[[m]]\nx = 1\n\n[[m.w]]\nn = 7\n\n# second\n[[m]]\nx = 2\n"},
        {"a new array of tables goes at the end", "[t]\na = 1\n",
         [](auto& d) {
             // The handle is taken before the document has any [[w]] and used for two appends, so
             // it has to find the element added by the first one.
             auto w = list(d.root(), "w");
             w.append().set("name", std::string("1"));
             w.append().set("name", std::string("2"));
         },
         "[t]\na = 1\n\n[[w]]\nname = \"1\"\n\n[[w]]\nname = \"2\"\n"},
        {"removing an element takes its comments, sub-tables and blank line",
         "[[m]]\nx = 1\n\n# about two\n[[m]]\nx = 2\n\n[[m.w]]\nn = 1\n\n[[m]]\nx = 3\n",
         [](auto& d) { list(d.root(), "m").remove_at(1); }, "[[m]]\nx = 1\n\n[[m]]\nx = 3\n"},
        {"removing the last elements leaves no trailing blank lines",
         "a = 1\n\n[[w]]\nn = 1\n\n[[w]]\nn = 2\n",
         [](auto& d) { list(d.root(), "w").remove_at(1); }, "a = 1\n\n[[w]]\nn = 1\n"},
        {"clearing a nested array keeps the other elements' sub-tables",
         "[[m]]\n[[m.w]]\nn = 1\n[[m.w]]\nn = 2\n[[m]]\n[[m.w]]\nn = 3\n",
         [](auto& d) { list(list(d.root(), "m").at(0), "w").clear(); },
         "[[m]]\n[[m]]\n[[m.w]]\nn = 3\n"},
        {"prepend puts the new table where the first one stood",
         "[t]\na = 1\n\n# rule one\n[[rule]]\nx = 1\n",
         [](auto& d) { list(d.root(), "rule").prepend().set("y", int64_t{2}); },
         "[t]\na = 1\n\n[[rule]]\ny = 2\n\n# rule one\n[[rule]]\nx = 1\n"},
        {"removing a header table removes its sub-tables", "[a]\nk = 1\n[a.b]\nc = 2\n[z]\n",
         [](auto& d) { d.root().remove("a"); }, "[z]\n"},
        {"a byte order mark stays in front of a key added first", "\xEF\xBB\xBF# intro\n[t]\n",
         [](auto& d) { d.root().set("k", int64_t{1}); }, "\xEF\xBB\xBFk = 1\n\n# intro\n[t]\n"},
        {"dotted keys inside an inline table name its tables",
         "apps = { s.name = \"S\", s.exe = \"e\" }\n",
         [](auto& d) {
             // One handle serves for three edits in a row while the entries around it change. The
             // new key is written as s.path, with the prefix the table's other entries have.
             auto s = *table(d, "apps").table("s");
             s.replace("name", std::string("T"));
             s.set("path", std::string("p"));
             EXPECT_TRUE(s.remove("exe"));
         },
         "apps = { s.name = \"T\", s.path = \"p\" }\n"},
        {"a table no entry names yet inside an inline table is written inside it",
         "t = { a = 1 }\n", [](auto& d) { table(d, "t").child("u").set("k", int64_t{2}); },
         "t = { a = 1, u.k = 2 }\n"},
        {"removing a dotted table of an inline table removes all its entries",
         "t = { s.a = 1, c = 3, s.b = 2 }\n", [](auto& d) { table(d, "t").remove("s"); },
         "t = { c = 3 }\n"},
        {"replace_all rewrites keys in place and appends new ones in order",
         "[b]\n# about x\nx = \"1\" # old\ny = \"2\"\n\n[c]\n",
         [](auto& d) {
             // z is listed twice: it keeps the place of its first mention and takes the last
             // value, 6. The existing x and y stay in the document's order, not the list's, and
             // the comments on x are lost.
             const std::vector<std::pair<std::string, td::Scalar>> entries{{"y", std::string("3")},
                                                                           {"z", std::string("4")},
                                                                           {"x", std::string("5")},
                                                                           {"w", true},
                                                                           {"z", std::string("6")}};
             table(d, "b").replace_all(entries);
         },
         "[b]\nx = \"5\"\ny = \"3\"\nz = \"6\"\nw = true\n\n[c]\n"},
        {"remove_if takes every key it names with its comments",
         "[b]\n# one\nx = 1\ny = 2\n# three\nz.q = 3\n[b.z.r]\n",
         [](auto& d) { EXPECT_TRUE(table(d, "b").remove_if([](auto k) { return k != "y"; })); },
         "[b]\ny = 2\n"},
        {"a root key goes before the comments above the first header",
         "# intro\n\n# general\n[general]\n", [](auto& d) { d.root().set("k", int64_t{1}); },
         "# intro\n\nk = 1\n\n# general\n[general]\n"},
    };
    return cases;
}

// Each case parses its own document, so no edit can affect another case. Besides matching the
// expected text, every result must pass validate(), where nullopt means that no error was found;
// this also catches a mistake in the expected text itself.
TEST(TomlDocEdit, EachOperationChangesOnlyWhatItNames) {
    for (const auto& c : edit_cases()) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.before);
        c.edit(doc);
        const auto text = doc.print();
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(td::validate(text), std::nullopt);
    }
}

// The handle m is taken before the edits. Adding [[m.w]] under the first element pushes the second
// one down in the text, and m.at(1) must still find it.
TEST(TomlDocEdit, EditsReadBackThroughANewParse) {
    auto doc = parse("[[m]]\n[[m]]\n");
    auto m = list(doc.root(), "m");
    list(m.at(0), "w").append().set("n", std::string("first"));
    list(m.at(1), "w").append().set("n", std::string("second"));
    m.append().set("x", int64_t{3});
    auto again = parse(doc.print());
    auto m2 = list(again.root(), "m");
    // The elements are used by index from here on, so the test stops if one is missing.
    ASSERT_EQ(m2.size(), 3u);
    EXPECT_EQ(list(m2.at(0), "w").at(0).get_string("n"), "first");
    EXPECT_EQ(list(m2.at(1), "w").at(0).get_string("n"), "second");
    // The third element was added last and given no w. Asking for the array yields an empty list,
    // not an error, and shows that neither earlier entry ended up under the wrong element.
    EXPECT_EQ(list(m2.at(2), "w").size(), 0u);
    EXPECT_EQ(m2.at(2).get_integer("x"), 3);
}

} // namespace
