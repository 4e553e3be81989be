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

} // namespace
} // namespace pallwick::mac::app_catalog
