/*
 * Checks how switches between applications are counted, stored and added up. A window's owner is
 * turned into a key, record() raises the count under that key, and last_key remembers the latest
 * application so that a repeat is not counted. Saved counts are merged into the running history,
 * and the history goes to JSON text and back. Counts stop at the largest value instead of wrapping
 * round.
 */
#include "core/switcher.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace pallwick::switcher {
namespace {

using namespace std::string_literals;

// One more than this would wrap to 0, which makes it the starting point for the saturation checks.
constexpr auto max_count = std::numeric_limits<uint64_t>::max();

Window window(std::string path, std::string bundle, std::string exe = "tool") {
    return Window{
        .title = "w", .path = std::move(path), .exe = std::move(exe), .bundle = std::move(bundle)};
}

// Keys are hashed from lower-cased text, with a NUL between the parts. The expected strings need
// the s suffix, because a plain literal would be cut at that NUL.
TEST(SwitcherUsage, Keys) {
    EXPECT_EQ(usage_key({.path = "/A", .bundle = "Com.B"}), hashed_id("bundle\0com.b"s));
    EXPECT_EQ(usage_key({.path = "/Apps/T", .bundle = ""}), hashed_id("/apps/t\0"s));
    EXPECT_EQ(usage_key({.path = "p", .aumid = "Id"}), hashed_id("p\0id"s));
    EXPECT_NE(usage_key({.bundle = "com.b"}), hashed_id("com.b")); // never a catalogue id
}

// The order of calls matters: a, a again, b, a gives a two uses and b one, since the second window
// of a follows directly on the first.
TEST(SwitcherUsage, CountsOneUsePerSwitchBetweenApplications) {
    const auto a = window("/Applications/A.app", "com.a");
    const auto a_other_window = window("/Applications/A.app", "com.a");
    const auto b = window("/opt/b", "");
    UsageHistory history;
    EXPECT_TRUE(history.record(a));
    EXPECT_FALSE(history.record(a_other_window));
    EXPECT_TRUE(history.record(b));
    EXPECT_TRUE(history.record(a));
    EXPECT_FALSE(history.record(window("", "", "exe-only")));
    EXPECT_EQ(history.apps.size(), 2u);
    EXPECT_EQ(history.apps.at(usage_key(a.owner())).count, 2u);
    EXPECT_EQ(history.apps.at(usage_key(b.owner())).count, 1u);
    EXPECT_EQ(history.last_key, usage_key(a.owner()));
}

TEST(SwitcherUsage, KeptRecordKeepsItsFirstIdentityAndSaturates) {
    UsageHistory history;
    history.record(window("/Applications/A.app", "com.a", "a"));
    // Without this switch to another application, the next use of com.a would be a repeat and
    // record() would return false.
    history.record(window("/opt/b", ""));
    const auto key = usage_key({.bundle = "com.a"});
    history.apps.at(key).count = max_count;
    // The bundle alone makes the key, so a moved and renamed application finds its old record. The
    // use is still reported as recorded although the count can't rise.
    EXPECT_TRUE(history.record(window("/Moved/A.app", "com.a", "renamed")));
    EXPECT_EQ(
        history.apps.at(key),
        (Usage{.path = "/Applications/A.app", .exe = "a", .bundle = "com.a", .count = max_count}));
}

// Records are matched by their contents, not by their map keys. With a bundle only k1 matches,
// giving 3; by path k1 and k2 both do, ignoring case, giving 3 + 4 = 7.
TEST(SwitcherUsage, ApplicationCountsAddUpItsRecords) {
    UsageHistory history;
    history.apps["k1"] = {.path = "/Applications/A.app", .bundle = "com.a", .count = 3};
    history.apps["k2"] = {.path = "/applications/a.app", .count = 4};
    history.apps["k3"] = {.path = "/opt/other", .count = 100};
    const App by_bundle{.path = "/Applications/A.app", .bundle = "com.a"};
    const App by_path{.path = "/Applications/A.app"};
    EXPECT_EQ(history.count(by_bundle), 3u);
    EXPECT_EQ(history.count(by_path), 7u); // owns the record kept by bundle through its path
    history.apps["k2"].count = max_count;
    EXPECT_EQ(history.count(by_path), max_count);
}

TEST(SwitcherUsage, MergingAddsSavedCounts) {
    UsageHistory history;
    history.record(window("/a", "com.a"));
    UsageHistory saved;
    saved.apps[usage_key({.bundle = "com.a"})] = {.path = "/old", .exe = "old", .count = 5};
    saved.apps["other"] = {.path = "/o", .count = max_count};
    saved.last_key = "other";
    history.merge_saved(saved);
    // Merging adds each time it is called: 1 recorded use + 5 + 5 = 11. The second call also takes
    // "other" past the maximum, where it must stay.
    history.merge_saved(saved);
    const auto& a = history.apps.at(usage_key({.bundle = "com.a"}));
    EXPECT_EQ(a.count, 11u);
    EXPECT_EQ(a.path, "/a");
    EXPECT_EQ(history.apps.at("other").count, max_count);
    EXPECT_EQ(history.last_key, usage_key({.bundle = "com.a"}));
}

// The text leaves out last_key, and leaves out bundle for a record that has none, while aumid is
// written for both. The largest count must survive as an exact integer.
TEST(SwitcherUsage, FileForm) {
    UsageHistory history;
    history.apps["app-1"] = {.path = "/a", .exe = "a", .bundle = "com.a", .count = 2};
    history.apps["app-2"] = {.path = "/b\"", .exe = "b", .count = max_count};
    const auto text = encode_usage(history);
    EXPECT_EQ(text, R"({"apps":{"app-1":{"path":"/a","exe":"a","aumid":"","bundle":"com.a",)"
                    R"("count":2},"app-2":{"path":"/b\"","exe":"b","aumid":"",)"
                    R"("count":18446744073709551615}}})");
    auto read = parse_usage(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, history);
    EXPECT_EQ(encode_usage({}), R"({"apps":{}})");
}

TEST(SwitcherUsage, Reading) {
    // Unknown fields are skipped at both levels, here "version" and "x", and a record may lack its
    // bundle.
    const auto loads = parse_usage(
        R"({"version":3,"apps":{"k":{"path":"/a","exe":"a","aumid":"","count":1,"x":[]}}})");
    ASSERT_TRUE(loads) << loads.error();
    EXPECT_EQ(loads->apps.at("k"), (Usage{.path = "/a", .exe = "a", .count = 1}));

    // The messages are compared whole, columns included. A missing field is reported at the brace
    // that closes its object, so {} gives column 2, and a duplicate field at the end of its second
    // name.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"apps":{"k":{"path":"","exe":"","aumid":""}}})",
         "missing field `count` at line 1 column 44"},
        {R"({"apps":{"k":{"path":"","exe":"","aumid":"","count":1,"count":2}}})",
         "duplicate field `count` at line 1 column 61"},
        {R"({"apps":{"k":{"path":"","exe":"","aumid":"","count":1},)"
         R"("k":{"path":"","exe":"","aumid":"","count":1}}})",
         "duplicate key `k` at line 1 column 58"},
        {R"({"apps":{},"apps":{}})", "duplicate field `apps` at line 1 column 17"},
        {R"({})", "missing field `apps` at line 1 column 2"},
        {R"({"apps":{"k":{"path":"","exe":"","aumid":"","count":-1}}})",
         "invalid value: number `-1`, expected usize at line 1 column 55"},
        {R"({"apps":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
    };
    for (const auto& [text, message] : refused) {
        const auto read = parse_usage(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), message) << text;
    }
    for (const std::string text : {R"({"apps":{"k":{"path)", "", "{\"apps\":{\"\xff\":{}}}"})
        EXPECT_FALSE(parse_usage(text)) << text;
}

} // namespace
} // namespace pallwick::switcher
