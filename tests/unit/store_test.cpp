/*
 * Checks how window lists become JSON, how that text reaches the disk, and how a Store saves lists
 * in the background. The encoders and readers must undo each other, and store::write takes the
 * text "[]" as a request to delete the file. A Store builds on these: save() hands over the newest
 * list, wait_written() tells whether it landed, and close() finishes what is pending. Tests
 * therefore close a store, or poll, before they look at its file.
 */
#include "app/client/store.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/temp_files.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class StoreFiles : public ::testing::Test {
  protected:
    testing::TempDir scratch_{"pallwick-store"};
    // Taken from scratch_, so it must stay declared after it: members are built in the order of
    // declaration.
    const fs::path dir_ = scratch_.path();
};

const std::vector<Assignment> assignments{{42, 501, "UUID-A", 0, false},
                                          {-7, 0, "Built-in#2", 3, true}};
// The second pid is the largest 32-bit unsigned value, and the first rectangle starts left of
// zero, so a signed or narrowed field would show up in the round trip.
const std::vector<Parked> parked{{5, 77, Rect{-1728, 0, 1728, 1117}, false},
                                 {9, 4294967295u, Rect{1, 2, 3, 4}, false}};

TEST(StoreJson, EncodesCompactlyInFieldOrder) {
    EXPECT_EQ(store::encode(assignments),
              R"([{"id":42,"pid":501,"monitor":"UUID-A","workspace":0,"floating":false},)"
              R"({"id":-7,"pid":0,"monitor":"Built-in#2","workspace":3,"floating":true}])");
    EXPECT_EQ(store::encode(parked),
              R"([{"id":5,"pid":77,"restore":{"x":-1728,"y":0,"w":1728,"h":1117},"hidden":false},)"
              R"({"id":9,"pid":4294967295,"restore":{"x":1,"y":2,"w":3,"h":4},"hidden":false}])");
    // An empty list must give exactly "[]", the text that store::write treats as nothing to keep.
    EXPECT_EQ(store::encode(std::vector<Parked>{}), "[]");
    EXPECT_EQ(store::read_assignments(store::encode(assignments)), assignments);
    EXPECT_EQ(store::read_parked(store::encode(parked)), parked);
}

// Readers accept extra whitespace, fields in another order, an unknown field such as "note", and a
// record or rectangle given as an array of its values in field order.
TEST(StoreJson, ReadsHandEditedFilesAndRefusesBadOnes) {
    const auto edited = store::read_assignments(
        "\n[ {\"floating\": false, \"workspace\": 0,\n  \"monitor\": \"UUID-A\", \"id\": 42, "
        "\"pid\": 501, \"note\": 1},\n  [-7, 0, \"Built-in#2\", 3, true] ]\n");
    EXPECT_EQ(edited, assignments);
    const auto as_array = store::read_parked(
        R"([{"id":5,"pid":77,"restore":[-1728,0,1728,1117],"hidden":false},)"
        R"({"id":9,"pid":4294967295,"restore":{"x":1,"y":2,"w":3,"h":4},"hidden":false}])");
    EXPECT_EQ(as_array, parked);

    // The pid 4294967296 is one past the largest u32 and must be refused, not wrapped to 0. Text
    // after a complete list is an error too.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {R"([{"id":1,"pid":2,"monitor":"m","workspace":0}])", "missing field `floating`"},
        {R"([{"id":1,"pid":4294967296,"monitor":"m","workspace":0,"floating":true}])",
         "invalid value: number `4294967296`, expected u32"},
        {R"([{"id":1,"id":1,"pid":2,"monitor":"m","workspace":0,"floating":true}])",
         "duplicate field `id`"},
        {R"({"id":1})", "invalid type: map, expected a sequence"},
        {R"([] x)", "syntax error"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        const auto read = store::read_assignments(text);
        ASSERT_FALSE(read);
        // Only the start is compared, so a message may go on with further detail.
        EXPECT_TRUE(read.error().starts_with(message)) << read.error();
    }
    // The x of 2147483648 is one past the largest i32.
    const auto bad_rect = store::read_parked(
        R"([{"id":1,"pid":2,"restore":{"x":2147483648,"y":0,"w":1,"h":1},"hidden":false}])");
    ASSERT_FALSE(bad_rect);
    EXPECT_TRUE(bad_rect.error().starts_with("invalid value: number `2147483648`, expected i32"));
}

TEST_F(StoreFiles, WriteReplacesDeletesAndCreatesFolders) {
    const auto file = dir_ / "new" / "deeper" / "layout.json";
    ASSERT_TRUE(store::write(file, "[1]"));
    EXPECT_EQ(read_file(file), "[1]");
    ASSERT_TRUE(store::write(file, "[2]"));
    EXPECT_EQ(read_file(file), "[2]");
    // Counts the entries in the folder; layout.json must be the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1)
        << "no temporary file stays behind";
    ASSERT_TRUE(store::write(file, "[]"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(store::write(file, "[]")) << "deleting a missing file is no failure";
    // Here even the parent folder is missing, and there is still nothing to delete.
    EXPECT_TRUE(store::write(dir_ / "absent" / "parked.json", "[]"));
}

TEST_F(StoreFiles, FailedWriteLeavesTheOldFile) {
    // A folder in the file's place can't be replaced: what it holds stays.
    const auto file = dir_ / "parked.json";
    fs::create_directory(file);
    write_file(file / "keep", "[old]");
    const auto written = store::write(file, "[new]");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(read_file(file / "keep"), "[old]");
    // The one entry left is the parked.json folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "no temporary stays";
}

TEST_F(StoreFiles, SavesOnlyChangedListsAndTheNewest) {
    const auto file = dir_ / "layout.json";
    Store<Assignment> store(file);
    store.save(assignments);
    // The same two records in another order count as a changed list.
    store.save({assignments[1], assignments[0]});
    const std::vector<Assignment> third{{1, 2, "m", 0, false}};
    store.save(third);
    // After close() the newest list is on disk, so it can be read without polling. Whether the two
    // earlier lists were ever written doesn't matter.
    store.close();
    EXPECT_EQ(store::read_assignments(read_file(file)), third);

    // An unchanged list is not written again: a file removed behind the store stays removed.
    fs::remove(file);
    // A new store doesn't know what an earlier one wrote, so its first save is written even though
    // the list is the same.
    Store<Assignment> again(file);
    again.save(third);
    // The write happens on another thread, so this polls for up to about a second, 500 times 2 ms.
    // The file must be there before it is removed, or a late write could bring it back.
    for (int i = 0; i < 500 && read_file(file).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(store::read_assignments(read_file(file)), third);
    fs::remove(file);
    again.save(third);
    again.close();
    EXPECT_FALSE(fs::exists(file));
    again.save(assignments);
    EXPECT_FALSE(fs::exists(file)) << "a save after close is never written";
}

// The writer's temporary file blocked by a folder stands for a full disk.
TEST_F(StoreFiles, AFailedWriteIsTriedAgainUntilItLands) {
    using namespace std::chrono_literals;
    // The file lives behind a link, turned at once towards a place no file can be and back.
    const auto home = dir_ / "home";
    const auto file = dir_ / "layout.json";
    fs::create_directory(home);
    write_file(dir_ / "plain", "");
    // The new link is made under another name and renamed over the old one, so the path exists at
    // every moment and the writer can't find a gap. The rename also frees the name "turning" for
    // the next call.
    const auto point_to = [&](const fs::path& target) {
        fs::create_symlink(target, dir_ / "turning");
        fs::rename(dir_ / "turning", file);
    };
    // "plain" is a regular file, so no path beneath it can be created and each write through the
    // link fails.
    const auto block = [&] { point_to(dir_ / "plain" / "layout.json"); };
    const auto unblock = [&] { point_to(home / "layout.json"); };
    unblock();
    const std::vector<Assignment> before{{1, 2, "m", 0, false}};
    // Goes through the link and lands in home/layout.json, where the test later looks for the old
    // text.
    write_file(file, store::encode(before));
    const testing::LogCapture log("pallwick_app::store");

    Store<Assignment> store(file, 10ms);
    block();
    store.save(assignments);
    EXPECT_FALSE(store.wait_written(5s)) << "the failure is told";
    EXPECT_EQ(store::read_assignments(read_file(home / "layout.json")), before)
        << "the old file stays whole";
    // The same list saved again is not published again: only the retries can write it.
    store.save(assignments);
    unblock();
    // Until a retry lands, the newest text reads as tried and failed.
    for (int i = 0; i < 500 && !store.wait_written(0ms); ++i)
        std::this_thread::sleep_for(10ms);
    // A wait of 0 ms only asks for the present state. The loop above allows about five seconds,
    // 500 times 10 ms, for a retry to succeed.
    EXPECT_TRUE(store.wait_written(0ms));
    EXPECT_EQ(store::read_assignments(read_file(file)), assignments);
    store.close();
    const auto lines = log.lines();
    // However many retries ran, there is one warning for the first failure and one info line once
    // the text has landed.
    ASSERT_EQ(lines.size(), 2u) << "retries are not logged";
    EXPECT_TRUE(lines[0].starts_with("warning couldn't save " + file.string() + ": "));
    EXPECT_EQ(lines[1], "info saved " + file.string() + " after all");

    // A text still failing when the store closes gets one more try.
    Store<Assignment> closing(file, 1h);
    // With an hour between retries, none can come due during the test. The link is mended before
    // close(), so only the last try made there can have written the list.
    block();
    closing.save(before);
    EXPECT_FALSE(closing.wait_written(5s));
    unblock();
    closing.close();
    EXPECT_EQ(store::read_assignments(read_file(file)), before);
}

// A store kept among dotfiles: emptied, the link still leads to the file, which says so.
TEST_F(StoreFiles, AnEmptiedStoreBehindALinkKeepsItsLink) {
    const auto target = dir_ / "dotfiles" / "layout.json";
    const auto file = dir_ / "layout.json";
    fs::create_directory(target.parent_path());
    // The link starts out dangling: the first save has to create the file it points to.
    fs::create_symlink(target, file);
    Store<Assignment> store(file);
    store.save(assignments);
    store.save({});
    store.close();
    EXPECT_TRUE(fs::is_symlink(file));
    // For a plain file an empty list means deletion. Behind a link "[]" is written to the target
    // instead, and reads back as an empty list.
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_EQ(store::read_assignments(read_file(file)), std::vector<Assignment>{});
}

// A new store has saved nothing yet, so even an empty list counts as a change and clears what an
// earlier run left behind.
TEST_F(StoreFiles, FirstSaveOfAnEmptyListDeletesTheFile) {
    const auto file = dir_ / "parked.json";
    write_file(file, "[stale]");
    Store<Parked> store(file);
    store.save({});
    store.close();
    EXPECT_FALSE(fs::exists(file));

    // The folder doesn't exist either; the background write has to create it.
    Store<Parked> writes_in_background(dir_ / "missing" / "parked.json");
    writes_in_background.save(parked);
    writes_in_background.close();
    EXPECT_EQ(store::read_parked(read_file(dir_ / "missing" / "parked.json")), parked);
}

} // namespace
} // namespace pallwick
