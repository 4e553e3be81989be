/*
 * Pins the JSON exchanged as state snapshots, requests and responses, in both directions and down
 * to the byte. One sample snapshot is written as text directly and by way of a json::Value, then
 * read back from each and compared with the original. Tables of small inputs then fix which shapes
 * are accepted, as records or as arrays, and the wording of each refusal. Where a table entry has
 * an error text, the reader must fail with it; where that text is empty, it must succeed.
 */
#include "core/protocol.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace pallwick {
namespace {

// Fixes the program name and path, so the sample's windows differ in id, title, floating and stack
// alone.
WindowView window(int64_t id, std::string title, bool floating,
                  std::optional<std::array<uint64_t, 2>> stack) {
    return WindowView{id, std::move(title), "Term", "/bin/term", floating, stack};
}

// Three windows in one stack, a floating fourth, and an empty second workspace.
StateView sample() {
    // The values are picked to reach the awkward cases: a negative window id, a quote in a title
    // that needs escaping, a window without a stack and a workspace without focus. The monitor
    // lies at a negative x, and its work area starts 25 lower but ends on the same edge, 25 + 1092
    // = 1117.
    WorkspaceView first{"1",
                        Layout::tall,
                        2,
                        false,
                        11,
                        {window(11, "a", false, std::array<uint64_t, 2>{1, 3}),
                         window(12, "b", false, std::array<uint64_t, 2>{2, 3}),
                         window(-13, "c\"", false, std::array<uint64_t, 2>{3, 3}),
                         window(14, "d", true, std::nullopt)}};
    WorkspaceView second{"web", Layout::grid, 0, true, std::nullopt, {}};
    MonitorView monitor{
        "UUID-1", "Built-in",     Rect{-1728, 0, 1728, 1117}, Rect{-1728, 25, 1728, 1092},
        0,        {first, second}};
    return StateView{false, 0, {monitor}, {"hotkey cmd+q failed"}, std::nullopt};
}

// The direct writer's form, with fields in a fixed order that isn't alphabetical. An absent stack
// is left out, as for window 14, while an absent focus is written as null, as for workspace web.
// Since the comparison is exact, a changed order or an added space fails the test.
constexpr std::string_view sample_text =
    R"({"paused":false,"focused_monitor":0,"monitors":[{"key":"UUID-1","name":"Built-in",)"
    R"("rect":{"x":-1728,"y":0,"w":1728,"h":1117},"work":{"x":-1728,"y":25,"w":1728,"h":1092},)"
    R"("active_workspace":0,"workspaces":[{"name":"1","layout":"tall","columns":2,"monocle":false,)"
    R"("focused":11,"windows":[)"
    R"({"id":11,"title":"a","exe":"Term","path":"/bin/term","floating":false,"stack":[1,3]},)"
    R"({"id":12,"title":"b","exe":"Term","path":"/bin/term","floating":false,"stack":[2,3]},)"
    R"({"id":-13,"title":"c\"","exe":"Term","path":"/bin/term","floating":false,"stack":[3,3]},)"
    R"({"id":14,"title":"d","exe":"Term","path":"/bin/term","floating":true}]},)"
    R"({"name":"web","layout":"grid","columns":0,"monocle":true,"focused":null,"windows":[]}]}],)"
    R"("problems":["hotkey cmd+q failed"]})";

// The same content dumped from a json::Value, whose objects come out with their keys sorted:
// paused moves from first place to near the end, and a rect reads h, w, x, y. Array order is kept,
// so the windows stay as they were.
constexpr std::string_view sample_value_text =
    R"({"focused_monitor":0,"monitors":[{"active_workspace":0,"key":"UUID-1","name":"Built-in",)"
    R"("rect":{"h":1117,"w":1728,"x":-1728,"y":0},"work":{"h":1092,"w":1728,"x":-1728,"y":25},)"
    R"("workspaces":[{"columns":2,"focused":11,"layout":"tall","monocle":false,"name":"1","windows":[)"
    R"({"exe":"Term","floating":false,"id":11,"path":"/bin/term","stack":[1,3],"title":"a"},)"
    R"({"exe":"Term","floating":false,"id":12,"path":"/bin/term","stack":[2,3],"title":"b"},)"
    R"({"exe":"Term","floating":false,"id":-13,"path":"/bin/term","stack":[3,3],"title":"c\""},)"
    R"({"exe":"Term","floating":true,"id":14,"path":"/bin/term","title":"d"}]},)"
    R"({"columns":0,"focused":null,"layout":"grid","monocle":true,"name":"web","windows":[]}]}],)"
    R"("paused":false,"problems":["hotkey cmd+q failed"]})";

TEST(StateViewJson, BothFormsOfTheSample) {
    const auto state = sample();
    EXPECT_EQ(write_state_view(state), sample_text);
    EXPECT_EQ(state_view_to_value(state).dump(), sample_value_text);
    EXPECT_EQ(state_view_from_text(sample_text), state);
    EXPECT_EQ(state_view_from_value(state_view_to_value(state)), state);
    // Parsing the direct text gives the same value as the conversion, so the two forms differ in
    // key order and not in content, null and omitted fields included.
    EXPECT_EQ(state_view_to_value(state), json::Value::parse(sample_text));
}

TEST(StateViewJson, UpdateIsWrittenLastOnlyWhenSet) {
    auto state = sample();
    state.update = "0.4.0";
    const auto text = write_state_view(state);
    // The closing brace in the suffix proves that update comes after problems, with nothing behind
    // it.
    EXPECT_TRUE(text.ends_with(R"(,"update":"0.4.0"})")) << text;
    EXPECT_EQ(state_view_to_value(state).at("update"), "0.4.0");
    EXPECT_EQ(state_view_from_text(text), state);
    EXPECT_FALSE(state_view_to_value(sample()).contains("update"));
}

TEST(StateViewJson, EmptyModelAndEqualContentGiveFixedText) {
    const StateView empty;
    EXPECT_EQ(write_state_view(empty),
              R"({"paused":false,"focused_monitor":0,"monitors":[],"problems":[]})");
    // Two separately built but equal snapshots must give the same bytes, and one changed title
    // must give different ones, so comparing the texts tells whether the content changed.
    EXPECT_EQ(write_state_view(sample()), write_state_view(sample()));
    auto retitled = sample();
    retitled.monitors[0].workspaces[0].windows[1].title = "B";
    EXPECT_NE(write_state_view(retitled), write_state_view(sample()));
}

// Reading: each case is a text and either the expected change to a default record or the
// expected message (without position).
struct ReadCase {
    std::string_view name;
    std::string text;
    std::string error; // empty: must read
};

const std::string rect = R"({"x":0,"y":0,"w":1,"h":1})";
// Five elements, with the stack left off the end. It also serves as an accepted case below, where
// the missing stack must read as empty.
const std::string win5 = R"([7,"t","e","/p",false])";

TEST(StateViewJson, ReadingRulesAndMessages) {
    // A missing path is accepted but a missing title is not. In array form the stack may be left
    // off, so five elements pass, though the message for four speaks of 6. Too many elements and
    // too few are refused in different words, for the window array and for the stack pair alike.
    const ReadCase cases[] = {
        {"window array of five", win5, ""},
        {"window array of four", R"([7,"t","e","/p"])",
         "invalid length 4, expected struct WindowView with 6 elements"},
        {"window array of seven", R"([7,"t","e","/p",false,null,1])",
         "invalid length 7, expected fewer elements in array"},
        {"window without path", R"({"id":7,"title":"t","exe":"e","floating":false})", ""},
        {"window without title", R"({"id":7,"exe":"e","floating":false})", "missing field `title`"},
        {"window stack of three",
         R"({"id":7,"title":"t","exe":"e","floating":false,"stack":[1,2,3]})",
         "invalid length 3, expected fewer elements in array"},
        {"window stack of one", R"({"id":7,"title":"t","exe":"e","floating":false,"stack":[1]})",
         "invalid length 1, expected an array of length 2"},
        {"window stack not array", R"({"id":7,"title":"t","exe":"e","floating":false,"stack":1})",
         "invalid type: number `1`, expected an array of length 2"},
        {"window id fraction", R"({"id":7.5,"title":"t","exe":"e","floating":false})",
         "invalid type: number `7.5`, expected isize"},
        {"floating not bool", R"({"id":7,"title":"t","exe":"e","floating":0})",
         "invalid type: number `0`, expected a boolean"},
        {"window not record", R"("w")", R"(invalid type: string "w", expected struct WindowView)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Places each window in an otherwise valid snapshot, so a failure can come from the window
        // alone. The workspace leaves out columns and focused on purpose: the accepted cases check
        // below that they read as 0 and as no focus.
        const auto text =
            R"({"paused":true,"focused_monitor":0,"monitors":[{"key":"k","name":"n","rect":)" +
            rect + R"(,"work":)" + rect +
            R"(,"active_workspace":0,"workspaces":[{"name":"1","layout":"bsp",)"
            R"("monocle":false,"windows":[)" +
            c.text + "]}]}],\"problems\":[]}";
        const auto read = state_view_from_text(text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            const auto& workspace = read->monitors.at(0).workspaces.at(0);
            EXPECT_EQ(workspace.columns, 0u);
            EXPECT_EQ(workspace.focused, std::nullopt);
            // Holds for each accepted case, since they all use id 7 and give no stack.
            EXPECT_EQ(workspace.windows.at(0).id, 7);
            EXPECT_EQ(workspace.windows.at(0).stack, std::nullopt);
        } else {
            ASSERT_FALSE(read);
            // The text reader adds the place to the message. The column depends on the wrapping
            // text, so the comparison stops before its number.
            EXPECT_TRUE(read.error().starts_with(c.error + " at line 1 column ")) << read.error();
        }
        // The same input by way of a parsed value must be accepted or refused alike. A value has
        // no position, so here the message has to match in full.
        const auto from_value = state_view_from_value(json::Value::parse(text));
        EXPECT_EQ(from_value.has_value(), c.error.empty());
        if (!from_value) {
            EXPECT_EQ(from_value.error(), c.error);
        }
    }
}

// Where a case's text sits: the whole snapshot, or one element of a one-display (and
// one-workspace) snapshot written in the array form.
enum class Level { snapshot, monitor, workspace, window };

struct NestedCase {
    Level level;
    std::string text;
    std::string error; // empty: must read
};

// Builds the smallest snapshot around a text, and the closing brackets must match what was opened.
// The head leaves four arrays open: snapshot, monitors, monitor and workspaces. A workspace is
// followed by three closings, then the empty problems list and the snapshot's own bracket. A
// window sits two arrays deeper, so five closings come before the problems. The window form also
// sets a focus of -7 and a sixth snapshot element, the update.
std::string wrap(Level level, const std::string& text) {
    const std::string head = "[false,0,[[\"k\",\"n\"," + rect + "," + rect + ",0,[";
    switch (level) {
    case Level::snapshot:
        return text;
    case Level::monitor:
        return "[false,0,[" + text + "],[]]";
    case Level::workspace:
        return head + text + "]]],[]]";
    case Level::window:
        return head + "[\"1\",\"bsp\",0,false,-7,[" + text + "]]]]],[],\"1.0\"]";
    }
    // Each of the four levels returns above; this line gives any other value a defined result.
    return text;
}

TEST(StateViewJson, RecordsAndArrays) {
    // The first entry is used again by index after the loop, so it has to stay first. Array forms
    // are strict about length: a workspace of four elements is refused, though a record may omit
    // columns and focused. A layout may also be an object with one key, and an unknown field such
    // as later is skipped with everything in it. A negative index is an invalid value, whereas a
    // wrong kind of JSON is an invalid type.
    const NestedCase cases[] = {
        {Level::window, R"({"id":-7,"title":"t","exe":"e","floating":false,"stack":[2,3]})", ""},
        {Level::workspace, R"(["1","bsp",0,false])",
         "invalid length 4, expected struct WorkspaceView with 6 elements"},
        {Level::workspace, R"(["1",{"rows":null},0,false,null,[]])", ""},
        {Level::monitor, R"(["k","n",)" + rect + "," + rect + R"(,0,[]])", ""},
        {Level::monitor, R"(["k","n",)" + rect + "," + rect + R"(,0])",
         "invalid length 5, expected struct MonitorView with 6 elements"},
        {Level::snapshot, "[false,0,[],[]]", ""},
        {Level::snapshot, "[false,0,[]]",
         "invalid length 3, expected struct StateView with 5 elements"},
        {Level::snapshot, R"({"paused":false,"focused_monitor":0,"monitors":[]})",
         "missing field `problems`"},
        {Level::snapshot,
         R"({"paused":false,"focused_monitor":0,"monitors":[],"problems":[],"later":{"x":[1]}})",
         ""},
        {Level::snapshot, R"({"paused":false,"focused_monitor":-1,"monitors":[],"problems":[]})",
         "invalid value: number `-1`, expected usize"},
        {Level::snapshot, R"({"paused":false,"focused_monitor":0,"monitors":[],"problems":[1]})",
         "invalid type: number `1`, expected a string"},
        {Level::snapshot, R"({"paused":false,"focused_monitor":0,"monitors":{},"problems":[]})",
         "invalid type: map, expected a sequence"},
        {Level::snapshot, R"({"paused":null,"focused_monitor":0,"monitors":[],"problems":[]})",
         "invalid type: null, expected a boolean"},
        {Level::snapshot, "7", "invalid type: number `7`, expected struct StateView"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = state_view_from_text(wrap(c.level, c.text));
        if (c.error.empty())
            EXPECT_TRUE(read) << read.error();
        else
            EXPECT_TRUE(!read && read.error().starts_with(c.error + " at line "))
                << (read ? "read" : read.error());
    }
    // Reading without an error doesn't show that array elements landed in the right fields. The
    // focus and the update come from the wrapper, the window's id and stack from the case.
    const auto pair = state_view_from_text(wrap(Level::window, cases[0].text));
    ASSERT_TRUE(pair) << pair.error();
    const auto& w = pair->monitors[0].workspaces[0];
    EXPECT_EQ(w.focused, -7);
    EXPECT_EQ(w.windows[0].id, -7);
    EXPECT_EQ(w.windows[0].stack, (std::array<uint64_t, 2>{2, 3}));
    EXPECT_EQ(pair->update, "1.0");
}

TEST(RequestJson, WritesAndReads) {
    EXPECT_EQ(write_request(Request{1, "focus left"}), R"({"v":1,"command":"focus left"})");
    // Field order, unknown fields and surrounding blanks, a line end included, don't matter, but a
    // repeated field or a second value after the first is refused. The version must fit 32 bits:
    // 4294967296 is 2^32, one too many. 18446744073709551616 is 2^64, beyond any 64-bit integer,
    // and must still be quoted digit for digit in the message.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"v":1,"command":"focus left"})", ""},
        {R"({"command":"focus left","v":1})", ""},
        {R"({"v":1,"command":"focus left","from":"bar"})", ""},
        {" \t{\"v\":1,\"command\":\"focus left\"} \t\r\n", ""},
        {R"([1,"focus left"])", ""},
        {R"([1])", "invalid length 1, expected struct Request with 2 elements"},
        {R"({"v":-1,"command":"x"})", "invalid value: number `-1`, expected u32"},
        {R"({"v":1.5,"command":"x"})", "invalid type: number `1.5`, expected u32"},
        {R"({"v":4294967296,"command":"x"})", "invalid value: number `4294967296`, expected u32"},
        {R"({"v":18446744073709551616,"command":"x"})",
         "invalid value: number `18446744073709551616`, expected u32"},
        {R"({"v":1})", "missing field `command`"},
        {R"({"v":1,"command":"a","command":"b"})", "duplicate field `command`"},
        {R"({"v":1,"command":"x"} {})", "syntax error"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto read = request_from_text(text);
        if (error.empty()) {
            // All accepted spellings stand for one and the same request.
            EXPECT_EQ(read, (Request{1, "focus left"}));
        } else {
            ASSERT_FALSE(read);
            EXPECT_TRUE(read.error().starts_with(error)) << read.error();
        }
    }
    // The largest 32-bit version and an empty command both read: the reader checks the form and
    // leaves the meaning to its caller.
    EXPECT_EQ(request_from_text(R"({"v":4294967295,"command":""})"), (Request{4294967295u, ""}));
}

TEST(ResponseJson, WritesOnlyWhatIsPresent) {
    EXPECT_EQ(write_response(reply_ok()), R"({"v":1,"ok":true})");
    // A null inside the data is content and gets written, unlike data that is absent as a whole.
    // The keys go in as b, a and come out sorted.
    EXPECT_EQ(write_response(reply_ok(json::Value{{"b", 1}, {"a", nullptr}})),
              R"({"v":1,"ok":true,"data":{"a":null,"b":1}})");
    EXPECT_EQ(write_response(reply_error("no \"such\" thing")),
              R"({"v":1,"ok":false,"error":"no \"such\" thing"})");
    // The byte 0xff can't occur in UTF-8, so the writer returns an error instead of text. This
    // covers a string within the data, the next check the error message, where 0xc3 opens a
    // two-byte character that never follows.
    EXPECT_EQ(write_response(reply_ok(json::Value::array({"\xff"}))),
              std::unexpected(std::string("encoding")));
    EXPECT_EQ(write_response(reply_error("bad \xc3")), std::unexpected(std::string("encoding")));
}

TEST(ResponseJson, Reads) {
    // Null and absent mean the same for data and error, and the array form may leave both off its
    // end. Version 2 is read as it stands, so refusing an unknown version isn't the reader's part.
    const std::pair<std::string_view, Response> cases[] = {
        {R"({"v":1,"ok":true})", reply_ok()},
        {R"({"ok":true,"v":1,"data":null,"error":null})", reply_ok()},
        {R"({"v":1,"ok":true,"data":{"z":[1,2],"a":"x"}})",
         reply_ok(json::Value{{"a", "x"}, {"z", {1, 2}}})},
        {R"({"v":1,"ok":false,"error":"nope"})", reply_error("nope")},
        {R"([1,false,null,"nope"])", reply_error("nope")},
        {R"([1,true])", reply_ok()},
        {R"({"v":2,"ok":true})", Response{2, true, std::nullopt, std::nullopt}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(response_from_text(text), expected);
    }
    // The ok field is required in both forms and must be a boolean; an empty text is an error too,
    // not a default response.
    for (const std::string_view bad :
         {R"({"v":1})", R"([1])", "oops", R"({"v":1,"ok":"yes"})", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(response_from_text(bad));
    }
    // The whole path of a snapshot: to a value, into a response, to one line of text and back. The
    // data starts with focused_monitor, not paused, because it takes the sorted form. A round trip
    // that lost a field would fail the last comparison.
    const auto state = sample();
    const auto line = write_response(reply_ok(state_view_to_value(state)));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with(R"({"v":1,"ok":true,"data":{"focused_monitor":0,)"));
    EXPECT_EQ(state_view_from_value(*response_from_text(*line)->data), state);
}

} // namespace
} // namespace pallwick
