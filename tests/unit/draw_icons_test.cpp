// The panels' icon cache: pictures found off the caller's thread, the generic glyph until
// then, a file looked at again only when it changed; and this machine's loader, which finds
// nothing in what is not an icon.
#include "app/draw/icons.hpp"
#include "platform/cairo_painter.hpp"
#include "tests/support/temp_files.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace pallwick::mac::draw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts what lands and waits for it.
struct Landings {
    // Guards count, which the icon cache's callback raises on another thread while the test waits.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void land() {
        {
            const std::lock_guard lock(mutex);
            ++count;
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        changed.notify_all();
    }
    // Checks the total before it sleeps, so a landing that came before the call still counts.
    // Gives false after ten seconds instead of hanging the test.
    bool reach(int wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return count >= wanted; });
    }
};

// The colours used here are fully opaque, so their premultiplied and plain values are the same.
platform::ImageRef one_colour(uint32_t argb) {
    return platform::Image::from_premultiplied(1, 1, {argb});
}

TEST(Icons, APictureIsFoundOffTheCallersThreadAndShownOnceItLands) {
    std::atomic<int> loads = 0;
    // Not atomic: the wait in reach(1) orders the loader's write before the read below. That read
    // has to stay ahead of the request for window 8, which starts another load and writes it
    // again.
    std::thread::id loaded_on;
    const auto red = one_colour(0xffff0000);
    Landings landings;
    // Declared after everything its two callbacks capture, so it is destroyed before them.
    Icons icons(
        [&](const IconKey& key) {
            ++loads;
            loaded_on = std::this_thread::get_id();
            return key.window == 7 ? red : nullptr;
        },
        [&] { landings.land(); });
    EXPECT_EQ(icons.get({7, "/a", 16}), platform::generic_icon());
    ASSERT_TRUE(landings.reach(1));
    EXPECT_EQ(icons.get({7, "/a", 16}), red);
    EXPECT_NE(loaded_on, std::this_thread::get_id());
    // Nothing found: the generic glyph, with nothing to paint again.
    EXPECT_EQ(icons.get({8, "/a", 16}), platform::generic_icon());
    icons.settle();
    EXPECT_EQ(icons.get({8, "/a", 16}), platform::generic_icon());
    // Four requests for two keys make two loads: a search that found nothing is remembered as
    // well.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(landings.count, 1);
}

TEST(Icons, ARecheckReadsAgainOnlyAFileThatChanged) {
    testing::TempDir dir{"icons-cache"};
    const auto file = dir.path() / "app.desktop";
    testing::write_file(file, "1");
    std::atomic<int> loads = 0;
    Landings landings;
    Icons icons(
        [&](const IconKey& key) {
            ++loads;
            return one_colour(testing::read_file(key.path) == "1" ? 0xff0000ff : 0xff00ff00);
        },
        [&] { landings.land(); });
    icons.get({0, file.string(), 16});
    ASSERT_TRUE(landings.reach(1));
    // The file is as it was when loaded, so this must not call the loader again.
    icons.recheck();
    icons.settle();
    EXPECT_EQ(loads, 1);
    testing::write_file(file, "2");
    // Both contents are one byte long and may be written within the same clock tick. Moving the
    // time on by ten seconds makes the change certain to show.
    fs::last_write_time(file, fs::last_write_time(file) + 10s);
    icons.recheck();
    ASSERT_TRUE(landings.reach(2));
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(icons.get({0, file.string(), 16})->pixels(), std::vector<uint32_t>{0xff00ff00});
}

TEST(AppIconLoader, NothingReadableGivesTheGenericGlyph) {
    testing::TempDir dir{"icons-unreadable"};
    testing::EnvGuard env;
    // Neither folder exists, so no icon theme installed on the machine can supply a picture.
    env.set("XDG_DATA_HOME", (dir.path() / "home").string());
    env.set("XDG_DATA_DIRS", (dir.path() / "share").string());
    // With no writer, a plain blocking open of this would never return; /dev/zero below opens but
    // never ends.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "Empty.app");
    testing::write_file(dir.path() / "words.svg", "not a picture");
    const auto load = app_icon_loader();
    Icons icons(load, nullptr);
    for (const auto& path :
         {dir.path() / "fifo.png", dir.path() / "Empty.app", dir.path() / "words.svg",
          dir.path() / "missing", fs::path("/dev/zero")}) {
        // The loader is also called directly, since the cache's generic glyph alone would not tell
        // a failed load from one still under way.
        EXPECT_FALSE(load({0, path.string(), 16})) << path;
        EXPECT_EQ(icons.get({0, path.string(), 16}), platform::generic_icon()) << path;
    }
}

TEST(AppIconLoader, AnEntrysIconComesFromTheIconTheme) {
    testing::TempDir dir{"icons-entry"};
    testing::EnvGuard env;
    const auto share = dir.path() / "share";
    env.set("XDG_DATA_HOME", (dir.path() / "home").string());
    // The system's folders stay after ours: pictures are told apart by its MIME database.
    env.set("XDG_DATA_DIRS", share.string() + ":/usr/share");
    testing::write_crimson_entry(share);
    const auto icon = app_icon_loader()({0, (share / "applications/crimson.desktop").string(), 16});
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 16);
    // Row 8, column 8 of a picture 16 wide is index 136, near the middle and away from softened
    // edges.
    EXPECT_EQ(icon->pixels().at(8 * 16 + 8), 0xffff0000u);
}

} // namespace
} // namespace pallwick::mac::draw
