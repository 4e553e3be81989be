/*
 * Checks how application usage is saved and read back, how folders are scanned for application
 * bundles, and how a background worker puts both together with launching. The fixtures point
 * environment variables at a temporary folder before the tested code runs, so that code reads and
 * writes there. Usage and scan tests call the functions directly. Worker tests start a Worker,
 * send it requests and read its messages from one results channel, where the different kinds
 * arrive mixed. A clock moved by hand, which counts how often it is read, tells those tests when a
 * request has been looked at.
 */
#include "app/client/paths.hpp"
#include "app/switcher/app_catalog.hpp"
#include "tests/support/temp_files.hpp"

#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace pallwick::mac::app_catalog {
namespace {

using pallwick::testing::EnvGuard;
using pallwick::testing::read_file;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;
using switcher::hashed_id;

// usage_file() resolves to app-usage.json inside this test's own folder, so each test starts with
// no saved history.
class AppUsageFile : public ::testing::Test {
  protected:
    void SetUp() override { env.set("PALLWICK_DATA", dir.path().string()); }

    // What every read error here starts with; the cause follows. It holds the full path, so it has
    // to be built from this test's folder.
    std::string prefix() const {
        return "Couldn't read application usage in " + (dir.path() / "app-usage.json").string() +
               ": ";
    }

    // Members are destroyed in reverse order, so env goes before the folder that its variable
    // names.
    TempDir dir{"app-usage"};
    EnvGuard env;
};

// A missing file is a success with a default history. A file that exists but is empty is an error
// instead, as the last case of BadFilesAreReportedAndLeftAlone expects.
TEST_F(AppUsageFile, NoFileIsAnEmptyHistory) {
    EXPECT_EQ(usage_file(), dir.path() / "app-usage.json");
    const auto read = read_app_usage();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, switcher::UsageHistory{});
}

// Follows a history through the whole trip: published to a slot, taken out as bytes, written to
// the file and parsed again. The slot holds one waiting version, so the empty history published
// first is never handed out.
TEST_F(AppUsageFile, PublishedVersionsReadBack) {
    switcher::UsageHistory history;
    history.record({.path = "/Applications/A.app", .exe = "A", .bundle = "com.a"});
    slot::Slot slot;
    ASSERT_TRUE(publish_app_usage(slot, switcher::UsageHistory{}));
    ASSERT_TRUE(publish_app_usage(slot, history)); // replaces the version not yet taken
    slot.close();
    // A closed slot still gives up the version waiting in it; the call after that gives null.
    const auto bytes = slot.next();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(slot.next(), nullptr);
    ASSERT_TRUE(paths::write_atomic(usage_file(), *bytes));

    const auto read = read_app_usage();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->apps, history.apps);
    // The applications come back from the file, while last_key is unset after a read.
    EXPECT_EQ(read->last_key, std::nullopt);
}

// Has an unknown member at both levels, `seen` inside an entry and `saved_by` beside `apps`. Both
// are skipped and the known fields still load, so a file with extra members is not rejected.
TEST_F(AppUsageFile, UnknownMembersLoad) {
    write_file(usage_file(), R"({"apps":{"k":{"path":"/a","exe":"a","aumid":"","count":4,)"
                             R"("seen":"x"}},"saved_by":"a later version"})");
    const auto read = read_app_usage();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->apps.at("k").count, 4u);
}

// A file that can't be read in full gives an error and no partial history, and its bytes stay as
// they were.
TEST_F(AppUsageFile, BadFilesAreReportedAndLeftAlone) {
    // Each text is paired with a part of the message it must cause, as the rest of the wording may
    // hold positions or details. The text with the \xff byte is an ordinary literal because a raw
    // one would keep the escape as four characters.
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
        // Reading must not repair, empty or replace the file, or the user's history would be lost
        // with the first error.
        EXPECT_EQ(read_file(usage_file()), text);
    }
    // On Linux a directory can be opened for reading and fails when it is read, so a successful
    // open does not prove that there is a file. Here the whole message is compared, not a part of
    // it.
    std::filesystem::remove(usage_file());
    std::filesystem::create_directory(usage_file());
    EXPECT_EQ(read_app_usage(), std::unexpected(prefix() + "Is a directory"));
}

// A tree of bundles under a root standing in for "/", with the home folder inside it.
class CatalogScan : public ::testing::Test {
  protected:
    // This only names the home folder; it comes into being when a test puts a bundle in it.
    void SetUp() override { env.set("HOME", (dir.path() / "home").string()); }

    // Makes a folder with Contents inside, and an Info.plist only when its text is given. Without
    // one there is no identifier to read, and the scan files the application under its path.
    std::filesystem::path bundle(const std::string& relative, const std::string& plist = "") {
        const auto path = dir.path() / relative;
        std::filesystem::create_directories(path / "Contents");
        if (!plist.empty()) write_file(path / "Contents" / "Info.plist", plist);
        return path;
    }

    // The bundle name is "x" in every plist, yet the tests expect names such as "Notes": the name
    // shown comes from the folder, and the plist supplies the identifier.
    static std::string info(const std::string& id) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
               "<key>CFBundleName</key><string>x</string><key>CFBundleIdentifier</key><string>" +
               id + "</string></dict></plist>";
    }

    // Asks for the folders anew at each call, so a change of HOME between two scans takes effect.
    switcher::AppMap scan_all() {
        const auto folders = catalog_folders(dir.path());
        return scan(folders);
    }

    TempDir dir{"app-catalog"};
    EnvGuard env;
};

// The folders are compared in order, the machine's own first and the home folder's last.
TEST_F(CatalogScan, Folders) {
    const auto& root = dir.path();
    EXPECT_EQ(catalog_folders(root),
              (std::vector<std::filesystem::path>{
                  root / "Applications", root / "System/Applications",
                  root / "System/Applications/Utilities", root / "home/Applications"}));
    // Without HOME the fourth folder is left out rather than built from an empty path.
    env.set("HOME", std::nullopt);
    EXPECT_EQ(catalog_folders(root).size(), 3u);
}

TEST_F(CatalogScan, FindsBundlesOneFolderDeep) {
    // These two identifiers differ only in case and so share one key. The bundle directly in
    // Applications wins over the one in its subfolder.
    bundle("Applications/Notes.app", info("com.example.Notes"));
    bundle("Applications/Utilities/Notes.app", info("com.example.notes"));
    // The suffix counts in any case and is cut from the name, which leaves "Editor".
    bundle("Applications/Tools/Editor.APP");
    // Two folders below Applications, one more than the scan descends.
    bundle("Applications/Tools/Deeper/Hidden.app");
    // A bundle is not searched for further bundles, so Suite is found and Helper is not.
    bundle("Applications/Suite.app/Contents/Helper.app");
    // A leading dot hides a bundle from the scan.
    bundle("Applications/.Secret.app");
    // Reached twice, as a subfolder of System/Applications and through Utilities, which is a
    // scanned folder itself; the shared key leaves one entry.
    bundle("System/Applications/Utilities/Console.app", info("com.example.console"));
    // The plist ends in the middle of the identifier. The bundle is still listed, keyed by its
    // path and with no identifier.
    bundle("home/Applications/Mine.app",
           "<plist><dict><key>CFBundleIdentifier</key><string>cut short");
    // A plain file with the suffix is listed like a bundle.
    write_file(dir.path() / "Applications/Plain.app", "a file");
    bundle("Elsewhere/Linked.app");
    // Linked.app could be reached only through this link, and its absence below shows that linked
    // folders are not entered.
    std::filesystem::create_directory_symlink(dir.path() / "Elsewhere",
                                              dir.path() / "Applications/Link");

    const auto found = scan_all();
    const auto path = [&](const std::string& relative) { return (dir.path() / relative).string(); };
    const auto app = [](std::string name, std::string where, std::string id) {
        return switcher::App{
            .name = std::move(name), .launch = where, .path = where, .bundle = std::move(id)};
    };
    // An identifier is put in lower case before it is hashed into the key, while the bundle field
    // keeps its spelling. An application without one is keyed by its path exactly as it stands.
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

    // Mine.app was the one entry from the home folder, so five of the six remain.
    env.set("HOME", std::nullopt);
    EXPECT_EQ(scan_all().size(), expected.size() - 1);
}

// At first none of the scanned folders exists, which gives an empty map and no error. File names
// on Linux are bytes, so a name with a lone 0xFF can exist without being UTF-8; the byte becomes
// U+FFFD in both the name and the path.
TEST_F(CatalogScan, UnreadableFoldersAndOddNamesAddNothingOrAreReplaced) {
    EXPECT_TRUE(scan_all().empty());
    bundle("Applications/Caf\xff.app");
    const auto found = scan_all();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.name, "Caf\uFFFD");
    EXPECT_TRUE(found.begin()->second.path.ends_with("/Applications/Caf\uFFFD.app"));
}

// A clock the test moves by hand; each read is counted, so a test can wait until the worker
// has looked at it.
struct TestClock {
    // Guards the time and the count, which the worker reads and raises on its own thread while the
    // test waits or moves the clock.
    std::mutex mutex;
    std::condition_variable read;
    std::chrono::steady_clock::time_point at{};
    int reads = 0;

    // Counting and reading the time happen under one lock. Once wait_reads(n) has returned, a
    // following advance() can no longer change the time that the nth read got.
    std::chrono::steady_clock::time_point now() {
        const std::lock_guard lock(mutex);
        ++reads;
        read.notify_all();
        return at;
    }
    void advance(std::chrono::seconds by) {
        const std::lock_guard lock(mutex);
        at += by;
    }
    // `count` is a total since the clock was made, not since the last wait. It gives false after
    // 10 s, so a worker that never looks at the clock fails the test instead of hanging it.
    bool wait_reads(int count) {
        std::unique_lock lock(mutex);
        return read.wait_for(lock, std::chrono::seconds(10), [&] { return reads >= count; });
    }
};

// Runs a real Worker over a temporary tree. HOME is unset, so only the folders under the root are
// scanned.
class CatalogWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PALLWICK_DATA", (dir.path() / "data").string());
        env.set("HOME", std::nullopt);
        // The machine's own desktop entries stay out of these catalogues.
        env.set("XDG_DATA_HOME", (dir.path() / "home-share").string());
        // This folder stays missing except in the test that writes desktop entries into it.
        env.set("XDG_DATA_DIRS", (dir.path() / "share").string());
    }

    // Overwrites root and now whatever the caller gave, so tests set just the other options, such
    // as the opener. Files and variables that the first scan or the first read should see must be
    // in place before this call.
    void start(Options options = {}) {
        options.root = dir.path();
        // The callback holds its own shared_ptr, so the clock stays alive as long as the worker
        // can ask it for the time.
        options.now = [clock = clock] { return clock->now(); };
        auto started = Worker::start([] {}, std::move(options));
        ASSERT_TRUE(started) << started.error();
        worker.emplace(std::move(*started));
    }

    // The next message of the kind, skipping those of the other threads.
    template <class T> std::optional<T> next() {
        // Messages of other kinds are dropped, not kept for later, so a test must ask for the
        // kinds in the order in which it needs them. The 10 s limit starts again for each message.
        for (;;) {
            auto message = worker->results().recv_timeout(std::chrono::seconds(10));
            if (!message) return std::nullopt;
            if (auto* wanted = std::get_if<T>(&message->value)) return std::move(*wanted);
        }
    }

    // Empties the channel without waiting, other kinds included. Call it after wait_reads() has
    // shown that the worker has looked at the request in question.
    int waiting_catalogs() {
        int count = 0;
        while (auto message = worker->results().try_recv())
            count += std::holds_alternative<CatalogMessage::Catalog>(message->value);
        return count;
    }

    TempDir dir{"app-worker"};
    EnvGuard env;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // Declared last and so destroyed first, while the folder, the variables and the clock still
    // exist.
    std::optional<Worker> worker;
};

// The first scan notes time 0 (read 1). Requests at 0 s and 29 s are each checked once and refused
// (reads 2 and 3). At 29 + 1 = 30 s the request passes its check (read 4) and the new scan notes
// its own time (read 5), so 30 s exactly is old enough.
TEST_F(CatalogWorker, RescansOnlyWhenTheLastScanIsThirtySecondsOld) {
    std::filesystem::create_directories(dir.path() / "Applications/Notes.app");
    start();
    const auto first = next<CatalogMessage::Catalog>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->apps.size(), 1u);
    ASSERT_TRUE(clock->wait_reads(1)); // the scan's time noted

    std::filesystem::create_directories(dir.path() / "Applications/Mail.app");
    worker->rescan();
    // Waiting before the clock moves makes sure that this request was judged at age 0 s and not at
    // 29 s.
    ASSERT_TRUE(clock->wait_reads(2));
    clock->advance(std::chrono::seconds(29));
    worker->rescan();
    ASSERT_TRUE(clock->wait_reads(3));
    EXPECT_EQ(waiting_catalogs(), 0);

    clock->advance(std::chrono::seconds(1));
    worker->rescan();
    ASSERT_TRUE(clock->wait_reads(5)); // the request's check, then the new scan's time
    const auto second = next<CatalogMessage::Catalog>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->apps.size(), 2u);
    // One accepted request gives one catalogue; nothing follows from the two that were refused.
    EXPECT_EQ(waiting_catalogs(), 0);
}

TEST_F(CatalogWorker, ListsTheDesktopEntriesThatShowBesideTheBundles) {
    std::filesystem::create_directories(dir.path() / "Applications/Notes.app");
    const auto entries = dir.path() / "share/applications";
    std::filesystem::create_directories(entries);
    write_file(entries / "org.example.Editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Editor\nExec=true %F\nIcon=editor\n");
    write_file(entries / "tool.desktop",
               "[Desktop Entry]\nType=Application\nName=Tool\nExec=true\nNoDisplay=true\n");
    start();
    const auto catalog = next<CatalogMessage::Catalog>();
    ASSERT_TRUE(catalog);
    // The identifier is the file's name without .desktop, put in lower case for the key; the
    // bundle field keeps the capital E.
    const auto editor = catalog->apps.find(hashed_id("org.example.editor"));
    ASSERT_NE(editor, catalog->apps.end());
    const auto path = (entries / "org.example.Editor.desktop").string();
    EXPECT_EQ(editor->second,
              (switcher::App{
                  .name = "Editor", .launch = path, .path = path, .bundle = "org.example.Editor"}));
    EXPECT_EQ(catalog->apps.size(), 2u) << "the bundle and the editor, not the hidden tool";
}

// The opener is a shell script that logs its arguments, so the log shows both how each target was
// passed and in which order the openers ran.
TEST_F(CatalogWorker, LaunchesRunTheOpenerOneAtATimeAndReportEachOutcome) {
    const auto log = dir.path() / "opener.log";
    const auto opener = dir.path() / "opener";
    // Joins the arguments with spaces into one log line. A target with "loud" fails with a message
    // on standard error; one with "quiet" fails having written only to standard output.
    write_file(opener, fmt::format("#!/bin/sh\n"
                                   "printf '%s\\n' \"$*\" >> '{}'\n"
                                   "case \"$*\" in\n"
                                   "  *loud*) printf ' no such application \\n' >&2; exit 1;;\n"
                                   "  *quiet*) echo ignored; exit 3;;\n"
                                   "esac\n",
                                   log.string()));
    // The script can't be run without the execute permission.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    start({.opener = opener});

    struct Case {
        std::string target;
        std::string argv;
        std::string outcome; // empty: success
    };
    // A target ending in .app, in any case, goes after -a, and other targets go alone; "-n.app"
    // therefore comes as the value of -a and not as an option. A failure quotes standard error
    // with the spaces trimmed off. Standard output is not quoted, so "quiet" gives no reason.
    const std::vector<Case> cases{
        {"/Applications/Notes.APP", "-a /Applications/Notes.APP", ""},
        {"/Users/me/notes.txt", "/Users/me/notes.txt", ""},
        {"-n.app", "-a -n.app", ""},
        {"/Applications/loud.app", "-a /Applications/loud.app",
         "Couldn't open /Applications/loud.app: no such application"},
        {"quiet", "quiet", "Couldn't open quiet"},
    };
    // All requests are queued before the first outcome is read, so matching ids and log lines show
    // that the launches keep their order.
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(worker->launch_path(fmt::format("id{}", i), cases[i].target));
    std::string expected_log;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        const auto launched = next<CatalogMessage::Launched>();
        ASSERT_TRUE(launched);
        EXPECT_EQ(launched->id, fmt::format("id{}", i));
        EXPECT_EQ(launched->outcome ? "" : launched->outcome.error(), cases[i].outcome);
        expected_log += cases[i].argv + "\n";
    }
    // An outcome depends on the opener's exit code, so after the last one all the log lines have
    // been written.
    EXPECT_EQ(read_file(log), expected_log);
}

// Here the opener itself can't be run. The message names the target the user asked for, with the
// system's reason, and not the path of the opener.
TEST_F(CatalogWorker, AMissingOpenerIsReportedWithTheTarget) {
    start({.opener = dir.path() / "missing"});
    ASSERT_TRUE(worker->launch_path("x", "/Applications/Notes.app"));
    const auto launched = next<CatalogMessage::Launched>();
    ASSERT_TRUE(launched && !launched->outcome);
    EXPECT_EQ(launched->outcome.error(),
              "Couldn't open /Applications/Notes.app: No such file or directory");
}

TEST_F(CatalogWorker, StoppingRightAfterAPublishWritesThatVersion) {
    start();
    // Sent after the start with what the usage file held. Taking it first shows that the worker
    // has read the file before the new version is published.
    const auto saved = next<CatalogMessage::SavedUsage>();
    ASSERT_TRUE(saved && saved->history);
    EXPECT_EQ(*saved->history, switcher::UsageHistory{}); // no file yet

    switcher::UsageHistory history;
    history.record({.path = "/Applications/A.app", .exe = "A", .bundle = "com.a"});
    ASSERT_TRUE(publish_app_usage(worker->usage(), history));
    worker->stop();
    // Read straight after stop() with no waiting, so stop() must not return before the published
    // version is on disk.
    EXPECT_EQ(read_file(usage_file()), switcher::encode_usage(history));
}

TEST_F(CatalogWorker, AFailedUsageWriteIsAProblemForTheStatusLine) {
    // No folder can be made below a regular file, so the write has to fail whatever permissions
    // the test runs with.
    write_file(dir.path() / "blocked", "a file where the data folder should be");
    env.set("PALLWICK_DATA", (dir.path() / "blocked" / "data").string());
    start();
    ASSERT_TRUE(publish_app_usage(worker->usage(), switcher::UsageHistory{}));
    // Skips the catalogue and the saved usage that the start also sends.
    const auto problem = next<CatalogMessage::Problem>();
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->text.starts_with("Couldn't save application usage: ")) << problem->text;
}

} // namespace
} // namespace pallwick::mac::app_catalog
