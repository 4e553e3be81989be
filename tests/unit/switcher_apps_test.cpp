/*
 * Exercises the rules that decide which program an application entry stands for: hashed ids,
 * identity strings made from executable paths and launcher command lines, and the comparisons
 * built on them. The later tests apply those rules to whole maps, first by inserting bundles and
 * then by merging a configured map over a discovered one. Two applications are compared in both
 * directions, so the relation has to be symmetric. Inputs are literals, and bundle_app builds the
 * complete App that a discovered bundle is expected to become.
 */
#include "core/switcher.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::switcher {
namespace {

// Launch and path both hold the bundle's path, and exe, aumid and arguments keep their defaults,
// so comparing with this App also checks that nothing else was filled in.
App bundle_app(std::string name, std::string path, std::string bundle) {
    return App{.name = std::move(name), .launch = path, .path = path, .bundle = std::move(bundle)};
}

TEST(SwitcherApps, Ids) {
    // The standard 64-bit FNV-1a values: an empty string leaves the offset basis untouched, and
    // "a" is one round of xor and multiply.
    EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325u);
    EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(hashed_id("a"), "app-af63dc4c8601ec8c");
    // Case is folded before hashing, so spellings that differ only in case share one id. The
    // bundle and path ids in the tests below depend on this.
    EXPECT_EQ(hashed_id("A"), hashed_id("a"));
    EXPECT_EQ(hashed_id(""), "app-cbf29ce484222325");
    EXPECT_EQ(hashed_id("ÉCOLE"), hashed_id("école")); // full lower-casing before hashing
}

TEST(SwitcherApps, ExeIdentity) {
    // A version folder is dropped when it is named app-, in either case, followed by numbers
    // joined by dots, so moving to another version leaves the identity alone. app-2 has no dot,
    // app-2.x has a letter and app-2..1 has an empty part, so those folders stay. The folder also
    // needs a separator before it: app-1.2\Tool.exe keeps it, \app-1.2\Tool.exe loses it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(C:\Apps\Tool\app-2.10.0\Tool.exe)", R"(c:\apps\tool\tool.exe)"},
        {R"(C:\Apps\Tool\App-1.0\Tool.exe)", R"(c:\apps\tool\tool.exe)"},
        {R"(C:\Apps\Tool\app-2\Tool.exe)", R"(c:\apps\tool\app-2\tool.exe)"},
        {R"(C:\Apps\Tool\app-2.x\Tool.exe)", R"(c:\apps\tool\app-2.x\tool.exe)"},
        {R"(C:\Apps\Tool\app-2..1\Tool.exe)", R"(c:\apps\tool\app-2..1\tool.exe)"},
        {R"(app-1.2\Tool.exe)", R"(app-1.2\tool.exe)"},
        {R"(\app-1.2\Tool.exe)", R"(\tool.exe)"},
        {"/Applications/Safari.app", "/applications/safari.app"},
        {"/Applications/ÉDIT.app", "/applications/édit.app"},
        {"", ""},
    };
    for (const auto& [path, identity] : cases)
        EXPECT_EQ(exe_identity(path), identity) << path;
}

TEST(SwitcherApps, LauncherTarget) {
    // An updater starts another program from its own folder, so its target is that folder joined
    // with the named file and reduced to an exe identity: C:\Apps\Tool plus Tool.exe gives
    // c:\apps\tool\tool.exe.
    const std::string update = R"(C:\Apps\Tool\Update.exe)";
    struct Case {
        std::string path;
        std::string arguments;
        // Empty when the command line can't be reduced to one program. The updater's own identity
        // is not used instead, as it would not tell which program is meant.
        std::optional<std::string> target;
    };
    // The flag is matched with its exact case and needs a blank after it; extra blanks around the
    // parts are skipped. The name must be a bare .exe with closed quotes, no separator, no leading
    // blank and nothing after it. The updater is recognised behind backslashes only, so
    // /usr/bin/update.exe yields nothing. Blank arguments make the application's own path the
    // target.
    const std::vector<Case> cases{
        {update, R"(--processStart "Tool.exe")", R"(c:\apps\tool\tool.exe)"},
        {update, "  --processStart   Tool.exe  ", R"(c:\apps\tool\tool.exe)"},
        {R"(C:\Apps\Tool\UPDATE.EXE)", "--processStart TOOL.EXE", R"(c:\apps\tool\tool.exe)"},
        {update, R"(--processstart "Tool.exe")", std::nullopt},
        {update, R"(--processStart "Sub/Tool.exe")", std::nullopt},
        {update, R"(--processStart "Sub\Tool.exe")", std::nullopt},
        {update, R"(--processStart " Tool.exe")", std::nullopt},
        {update, R"(--processStart "Tool.exe)", std::nullopt},
        {update, "--processStart Tool.exe extra", std::nullopt},
        {update, "--processStart Tool.bat", std::nullopt},
        {update, "--processStartTool.exe", std::nullopt},
        {R"(C:\Apps\Tool\Setup.exe)", "--processStart Tool.exe", std::nullopt},
        {"/usr/bin/update.exe", "--processStart Tool.exe", std::nullopt},
        {R"(C:\Apps\Tool\app-1.2.3\Tool.exe)", " ", R"(c:\apps\tool\tool.exe)"},
        {"/Applications/Safari.app", "", "/applications/safari.app"},
        {"", "--processStart Tool.exe", std::nullopt},
    };
    for (const auto& c : cases) {
        const App app{.path = c.path, .arguments = c.arguments};
        EXPECT_EQ(app.launcher_target(), c.target) << c.path << " " << c.arguments;
    }
}

TEST(SwitcherApps, SameIdentity) {
    struct Case {
        const char* what;
        App a;
        App b;
        bool same;
    };
    // A bundle on either side settles the answer, so equal paths don't help when just one side has
    // one. Otherwise equal launcher targets are enough: app-1.2 drops out of C:\T\app-1.2\t.exe
    // and both sides become c:\t\t.exe. Arguments without a target must agree character for
    // character, even where the paths may differ in case. Two blank entries are not the same
    // program.
    const std::vector<Case> cases{
        {"bundles equal ignoring ASCII case",
         {.bundle = "com.Apple.Safari"},
         {.path = "/x", .bundle = "com.apple.safari"},
         true},
        {"non-ASCII letters compared exactly", {.bundle = "com.é"}, {.bundle = "com.É"}, false},
        {"a bundle on one side only", {.path = "/x"}, {.path = "/x", .bundle = "b"}, false},
        {"a bundle on the first side only", {.path = "/x", .bundle = "b"}, {.path = "/x"}, false},
        {"launcher targets", {.path = R"(C:\T\app-1.2\t.exe)"}, {.path = R"(c:\t\T.exe)"}, true},
        {"same arguments, no path or aumid",
         {.arguments = "https://x"},
         {.arguments = "https://x"},
         true},
        {"arguments compared untrimmed", {.arguments = "x"}, {.arguments = "x "}, false},
        {"arguments with paths ignoring case",
         {.path = "/A", .arguments = "x"},
         {.path = "/a", .arguments = "x"},
         true},
        {"only exe differs",
         {.path = "/Apps/T", .exe = "t"},
         {.path = "/apps/t", .exe = "u"},
         true},
        {"aumid", {.aumid = "Tool.App"}, {.aumid = "tool.app"}, true},
        {"every field empty", {}, {}, false},
        {"names never count", {.name = "Tool"}, {.name = "Tool"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.same_identity(c.b), c.same) << c.what;
        // Several cases fill a field on one side only, and the answer must not depend on which
        // side is asked.
        EXPECT_EQ(c.b.same_identity(c.a), c.same) << c.what << " (swapped)";
    }
}

TEST(SwitcherApps, Matches) {
    struct Case {
        const char* what;
        App app;
        Owner window;
        bool owns;
    };
    // The right-hand side is a window's owner here. A bundle again decides alone, so the shared
    // path /t doesn't rescue bundles a and b. An equal exe is enough for an entry without
    // arguments, but not for one whose arguments give no launcher target. The name is not compared
    // with the exe.
    const std::vector<Case> cases{
        {"bundle ignoring ASCII case",
         {.bundle = "com.apple.Terminal"},
         {.bundle = "COM.APPLE.TERMINAL"},
         true},
        {"bundle decides alone",
         {.path = "/t", .bundle = "a"},
         {.path = "/t", .bundle = "b"},
         false},
        {"non-ASCII exact", {.bundle = "com.ü"}, {.bundle = "com.Ü"}, false},
        {"aumid", {.aumid = "A!b"}, {.aumid = "a!B"}, true},
        {"path by exe identity", {.path = "/Apps/Tool"}, {.path = "/apps/TOOL"}, true},
        {"versioned launcher folder",
         {.path = R"(C:\T\Tool.exe)"},
         {.path = R"(c:\t\app-1.0.2\tool.exe)"},
         true},
        {"arguments without a launcher target",
         {.exe = "tool", .arguments = "x"},
         {.exe = "tool"},
         false},
        {"exe ignoring case", {.exe = "Tool"}, {.exe = "TOOL"}, true},
        {"nothing to go by", {.name = "Tool"}, {.exe = "Tool"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.app.matches(c.window), c.owns) << c.what;
}

TEST(SwitcherApps, InternetShortcut) {
    // A shortcut needs a .url launch in any case, arguments that are more than blanks, and no exe;
    // a bundle doesn't rule it out. The inner parentheses stop the macro from splitting the braces
    // at their commas.
    EXPECT_TRUE((App{.launch = "Site.URL", .arguments = "https://x"}.is_internet_shortcut()));
    EXPECT_TRUE((App{.launch = "a.url", .arguments = "x", .bundle = "b"}.is_internet_shortcut()));
    EXPECT_FALSE((App{.launch = "a.url", .arguments = " "}.is_internet_shortcut()));
    EXPECT_FALSE((App{.launch = "a.url", .exe = "e", .arguments = "x"}.is_internet_shortcut()));
}

TEST(SwitcherApps, InsertBundleKeepsTheShorterLaunch) {
    const std::string deep = "/Applications/Utilities/Tool.app";
    const std::string shallow = "/Applications/Tool.app";
    // Both orders are tried, because the shorter path has to win whether it arrives first or has
    // to replace the deeper one.
    for (const bool shallow_first : {true, false}) {
        AppMap map;
        const auto add = [&](const std::string& path) {
            insert_bundle(map, "Tool", "com.example.Tool", path);
        };
        add(shallow_first ? shallow : deep);
        add(shallow_first ? deep : shallow);
        ASSERT_EQ(map.size(), 1u);
        const auto& [id, app] = *map.begin();
        // The id ignores the bundle's case, while the stored bundle keeps the spelling it was
        // inserted with.
        EXPECT_EQ(id, hashed_id("com.example.tool"));
        EXPECT_EQ(app, bundle_app("Tool", shallow, "com.example.Tool"));
    }
    AppMap map;
    // With an empty bundle the id comes from the path. Both paths have eight characters, so byte
    // order breaks the tie: B sorts before b, and the second entry replaces the first along with
    // its name.
    insert_bundle(map, "B", "", "/b/x.app");
    insert_bundle(map, "A", "", "/B/X.app"); // one id by lower-cased path; same length, smaller
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, hashed_id("/b/x.app"));
    EXPECT_EQ(map.begin()->second.name, "A");

    // A blank name or path is refused and leaves the map untouched. The no-break space counts as a
    // blank too.
    AppMap unchanged = map;
    insert_bundle(unchanged, " \u00a0", "id", "/p");
    insert_bundle(unchanged, "Name", "id", "\t");
    EXPECT_EQ(unchanged, map);
}

TEST(SwitcherApps, ConfiguredEntryTakesTheDiscoveredBundlesPlace) {
    AppMap catalog;
    insert_bundle(catalog, "Safari", "com.apple.Safari", "/Applications/Safari.app");
    insert_bundle(catalog, "Notes", "com.apple.Notes", "/Applications/Notes.app");
    // The bundle differs in case from the discovered one and launch is a bare word, so the result
    // shows which side each field comes from: the name from here, the launch, path and bundle
    // spelling from the catalogue.
    const AppMap configured{
        {"web", App{.name = "Web", .launch = "safari", .bundle = "com.apple.safari"}}};

    const auto merged = merge_catalog(catalog, configured);
    // Two and not three: the discovered Safari is absorbed into web, and its hashed id disappears.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged.at("web"), bundle_app("Web", "/Applications/Safari.app", "com.apple.Safari"));
    EXPECT_TRUE(merged.contains(hashed_id("com.apple.notes")));
    // Merging must give an entry the same result as resolving it alone.
    EXPECT_EQ(configured.at("web").resolved(catalog), merged.at("web"));
}

TEST(SwitcherApps, ResolvedCompletesArgumentsAndKeepsUnmatchedEntries) {
    const AppMap catalog{{"app-1", App{.name = "Site",
                                       .launch = "C:\\Site.url",
                                       .aumid = "Site.Aumid",
                                       .arguments = "https://example.org"}}};
    const App configured{.name = "Mine", .launch = "c:\\site.URL"};
    // The launches match although their case differs. The result is the catalogue's App, with its
    // aumid, arguments and spelling of launch; only the name is the configured one.
    auto expected = catalog.at("app-1");
    expected.name = "Mine";
    EXPECT_EQ(configured.resolved(catalog), expected);

    // Without a match the entry comes back unchanged, neither emptied nor refused.
    const App other{.name = "Other", .launch = "/opt/other", .exe = "other"};
    EXPECT_EQ(other.resolved(catalog), other);
}

TEST(SwitcherApps, DisplacedDiscoveredEntriesMoveAside) {
    const App discovered = bundle_app("Old", "/Applications/Old.app", "com.old");
    const App mine{.name = "Mine", .launch = "/opt/mine", .path = "/opt/mine"};
    // Two different programs want the id x. The configured one keeps it, and the discovered one
    // tries discovered-x, which the catalogue holds, then discovered-x-, which the configuration
    // holds, and settles at discovered-x--.
    const AppMap catalog{{"x", discovered}, {"discovered-x", bundle_app("P", "/p.app", "p")}};
    const AppMap configured{{"x", mine}, {"discovered-x-", App{.name = "Q", .exe = "q"}}};

    const auto merged = merge_catalog(catalog, configured);
    EXPECT_EQ(merged.at("x"), mine);
    EXPECT_EQ(merged.at("discovered-x").name, "P");
    EXPECT_EQ(merged.at("discovered-x-"), configured.at("discovered-x-"));
    EXPECT_EQ(merged.at("discovered-x--"), discovered);
    // Two entries from each map, so moving aside has lost none.
    EXPECT_EQ(merged.size(), 4u);
}

TEST(SwitcherApps, SameProgramUnderItsOwnIdStays) {
    const AppMap catalog{{"x", bundle_app("Tool", "/Applications/Tool.app", "com.tool")}};
    // Here the id and the program coincide, as COM.TOOL equals com.tool without case. The entry is
    // completed in place and no discovered-x appears.
    const AppMap configured{{"x", App{.name = "Mine", .launch = "tool", .bundle = "COM.TOOL"}}};
    const auto merged = merge_catalog(catalog, configured);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.at("x").name, "Mine");
    EXPECT_EQ(merged.at("x").path, "/Applications/Tool.app");
}

} // namespace
} // namespace pallwick::switcher
