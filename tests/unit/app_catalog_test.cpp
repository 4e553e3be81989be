#include "app/mac/app_catalog.hpp"
#include "app/mac/paths.hpp"
#include "support/temp_files.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick::mac::app_catalog {
namespace {

using pallwick::testing::EnvGuard;
using pallwick::testing::read_file;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;
using switcher::hashed_id;

class AppUsageFile : public ::testing::Test {
  protected:
    void SetUp() override { env.set("PALLWICK_DATA", dir.path().string()); }

    std::string prefix() const {
        return "Couldn't read application usage in " + (dir.path() / "app-usage.json").string() +
               ": ";
    }

    TempDir dir{"app-usage"};
    EnvGuard env;
};

TEST_F(AppUsageFile, NoFileIsAnEmptyHistory) {
    EXPECT_EQ(usage_file(), dir.path() / "app-usage.json");
    const auto read = read_app_usage();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, switcher::UsageHistory{});
}

TEST_F(AppUsageFile, PublishedVersionsReadBack) {
    switcher::UsageHistory history;
    history.record({.path = "/Applications/A.app", .exe = "A", .bundle = "com.a"});
    slot::Slot slot;
    ASSERT_TRUE(publish_app_usage(slot, switcher::UsageHistory{}));
    ASSERT_TRUE(publish_app_usage(slot, history)); // replaces the version not yet taken
    slot.close();
    const auto bytes = slot.next();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(slot.next(), nullptr);
    ASSERT_TRUE(paths::write_atomic(usage_file(), *bytes));

    const auto read = read_app_usage();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->apps, history.apps);
    EXPECT_EQ(read->last_key, std::nullopt);
}

TEST_F(AppUsageFile, UnknownMembersLoad) {
    write_file(usage_file(), R"({"apps":{"k":{"path":"/a","exe":"a","aumid":"","count":4,)"
                             R"("seen":"x"}},"saved_by":"a later version"})");
    const auto read = read_app_usage();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->apps.at("k").count, 4u);
}

TEST_F(AppUsageFile, BadFilesAreReportedAndLeftAlone) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"apps":{"k":{"path":"/a","exe":"a","aumid":""}}})", "missing field `count`"},
        {R"({"apps":{"k":{"path":"/a","path":"/b","exe":"a","aumid":"","count":1}}})",
         "duplicate field `path`"},
        {R"({"apps":{"k":{"path":"/a","ex)", "syntax error"},
        {"{\"apps\":{\"k\":{\"path\":\"/\xff\",\"exe\":\"\",\"aumid\":\"\",\"count\":1}}}",
         "UTF-8"},
        {"", "syntax error"},
    };
    for (const auto& [text, why] : cases) {
        write_file(usage_file(), text);
        const auto read = read_app_usage();
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().starts_with(prefix())) << read.error();
        EXPECT_NE(read.error().find(why), std::string::npos) << read.error();
        EXPECT_EQ(read_file(usage_file()), text);
    }
    std::filesystem::remove(usage_file());
    std::filesystem::create_directory(usage_file());
    EXPECT_EQ(read_app_usage(), std::unexpected(prefix() + "Is a directory"));
}

// A tree of bundles under a root standing in for "/", with the home folder inside it.
class CatalogScan : public ::testing::Test {
  protected:
    void SetUp() override { env.set("HOME", (dir.path() / "home").string()); }

    std::filesystem::path bundle(const std::string& relative, const std::string& plist = "") {
        const auto path = dir.path() / relative;
        std::filesystem::create_directories(path / "Contents");
        if (!plist.empty()) write_file(path / "Contents" / "Info.plist", plist);
        return path;
    }

    static std::string info(const std::string& id) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
               "<key>CFBundleName</key><string>x</string><key>CFBundleIdentifier</key><string>" +
               id + "</string></dict></plist>";
    }

    switcher::AppMap scan_all() {
        const auto folders = catalog_folders(dir.path());
        return scan(folders);
    }

    TempDir dir{"app-catalog"};
    EnvGuard env;
};

TEST_F(CatalogScan, Folders) {
    const auto& root = dir.path();
    EXPECT_EQ(catalog_folders(root),
              (std::vector<std::filesystem::path>{
                  root / "Applications", root / "System/Applications",
                  root / "System/Applications/Utilities", root / "home/Applications"}));
    env.set("HOME", std::nullopt);
    EXPECT_EQ(catalog_folders(root).size(), 3u);
}

TEST_F(CatalogScan, FindsBundlesOneFolderDeep) {
    bundle("Applications/Notes.app", info("com.example.Notes"));
    bundle("Applications/Utilities/Notes.app", info("com.example.notes"));
    bundle("Applications/Tools/Editor.APP");
    bundle("Applications/Tools/Deeper/Hidden.app");
    bundle("Applications/Suite.app/Contents/Helper.app");
    bundle("Applications/.Secret.app");
    bundle("System/Applications/Utilities/Console.app", info("com.example.console"));
    bundle("home/Applications/Mine.app",
           "<plist><dict><key>CFBundleIdentifier</key><string>cut short");
    write_file(dir.path() / "Applications/Plain.app", "a file");
    bundle("Elsewhere/Linked.app");
    std::filesystem::create_directory_symlink(dir.path() / "Elsewhere",
                                              dir.path() / "Applications/Link");

    const auto found = scan_all();
    const auto path = [&](const std::string& relative) { return (dir.path() / relative).string(); };
    const auto app = [](std::string name, std::string where, std::string id) {
        return switcher::App{
            .name = std::move(name), .launch = where, .path = where, .bundle = std::move(id)};
    };
    const switcher::AppMap expected{
        {hashed_id("com.example.notes"),
         app("Notes", path("Applications/Notes.app"), "com.example.Notes")},
        {hashed_id(path("Applications/Tools/Editor.APP")),
         app("Editor", path("Applications/Tools/Editor.APP"), "")},
        {hashed_id(path("Applications/Suite.app")),
         app("Suite", path("Applications/Suite.app"), "")},
        {hashed_id(path("Applications/Plain.app")),
         app("Plain", path("Applications/Plain.app"), "")},
        {hashed_id("com.example.console"),
         app("Console", path("System/Applications/Utilities/Console.app"), "com.example.console")},
        {hashed_id(path("home/Applications/Mine.app")),
         app("Mine", path("home/Applications/Mine.app"), "")},
    };
    EXPECT_EQ(found, expected);

    env.set("HOME", std::nullopt);
    EXPECT_EQ(scan_all().size(), expected.size() - 1);
}

TEST_F(CatalogScan, UnreadableFoldersAndOddNamesAddNothingOrAreReplaced) {
    EXPECT_TRUE(scan_all().empty());
    bundle("Applications/Caf\xff.app");
    const auto found = scan_all();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.name, "Caf\uFFFD");
    EXPECT_TRUE(found.begin()->second.path.ends_with("/Applications/Caf\uFFFD.app"));
}

} // namespace
} // namespace pallwick::mac::app_catalog
