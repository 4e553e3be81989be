/*
 * Drives the code that finds installed applications and ties running programs back to them, using
 * real files in temporary folders. Small helpers write entry files and pick results out of a scan
 * by id. The first tests go from the environment to the list of folders, then from folders to
 * entries. The later ones match hand-built entries against a window's class, executable and
 * launching file, and read that launching file from a made-up process folder. Folder order matters
 * throughout, since an earlier folder's entry hides a later one with the same id.
 */
#include "platform/desktop_entries.hpp"
#include "tests/support/temp_files.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pallwick::platform::desktop {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::write_file;

// Exec names a program that exists, because an entry whose program is missing is left out of a
// scan. Extra keys land after the Exec line, still inside the same group, and bring their own
// newlines.
std::string entry_text(std::string_view name, std::string_view more = "") {
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec=/bin/true %U\n{}", name,
                       more);
}

// Keeps the scan's order, so one comparison checks what was found, what was left out and how it is
// sorted.
std::vector<std::string> ids_of(const std::vector<Entry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries)
        ids.push_back(e.id);
    return ids;
}

// The reference points into the vector passed in, which must outlive it. An id that is not there
// throws, so the test fails with its name instead of reading past the end.
const Entry& by_id(const std::vector<Entry>& entries, std::string_view id) {
    const auto found = std::ranges::find(entries, id, &Entry::id);
    if (found == entries.end()) throw std::runtime_error("no entry " + std::string(id));
    return *found;
}

TEST(DesktopEntries, FoldersFollowXdgWithItsDefaults) {
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(application_folders(),
              (std::vector<fs::path>{"/home/u/.local/share/applications",
                                     "/usr/local/share/applications", "/usr/share/applications"}));
    env.set("XDG_DATA_HOME", "/data");
    // The empty element between the two colons adds no folder, and the slash after /b does not
    // double: the result is /a/applications and /b/applications.
    env.set("XDG_DATA_DIRS", "/a::/b/");
    EXPECT_EQ(application_folders(),
              (std::vector<fs::path>{"/data/applications", "/a/applications", "/b/applications"}));
}

// One scan over a user folder and a system folder shows every rule at once.
TEST(DesktopEntries, ScanFollowsTheXdgRulesAndSurvivesBadFiles) {
    TempDir dir{"desktop-scan"};
    const auto user = dir.path() / "user/applications";
    const auto system = dir.path() / "system";
    fs::create_directories(user);
    fs::create_directories(system / "kde");
    write_file(system / "editor.desktop", entry_text("System Editor"));
    // Both folders hold an entry with the id editor; the differing names tell which one the scan
    // kept.
    write_file(user / "editor.desktop", entry_text("My Editor", "Icon=accessories-text-editor\n"));
    write_file(system / "gone.desktop", entry_text("Gone"));
    // Hidden in the user's folder removes the id altogether: the system's visible entry of the
    // same name must not come back in its place.
    write_file(user / "gone.desktop", entry_text("Gone", "Hidden=true\n"));
    // A subfolder becomes part of the id, so kde/viewer.desktop is found as kde-viewer.
    write_file(system / "kde/viewer.desktop",
               entry_text("Viewer", "Categories=System;TerminalEmulator;\n"));
    // NoDisplay and a foreign OnlyShowIn keep the entry in the result with shown false, unlike
    // Hidden, which drops it.
    write_file(system / "quiet.desktop", entry_text("Quiet", "NoDisplay=true\n"));
    write_file(system / "elsewhere.desktop",
               entry_text("Elsewhere", "OnlyShowIn=NoSuchDesktop;\n"));
    write_file(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x\n");
    write_file(system / "missing.desktop", entry_text("Missing", "TryExec=/no/such/program\n"));
    write_file(system / "broken.desktop", "not a key file at all\x01\xff");
    write_file(system / "notes.txt", entry_text("Not an entry"));
    // A FIFO would block a plain open for ever; a huge file would be read whole.
    ASSERT_EQ(::mkfifo((system / "fifo.desktop").c_str(), 0600), 0);
    write_file(system / "huge.desktop", entry_text("Huge"));
    // Growing the file leaves a valid entry at its head, so its size is the sole reason for it to
    // be missing from the result.
    fs::resize_file(system / "huge.desktop", 64 * 1024 * 1024);
    write_file(system / "absent.desktop",
               "[Desktop Entry]\nType=Application\nName=Absent\nExec=/no/such/program\n");
    write_file(system / "here.desktop", entry_text("Here", "OnlyShowIn=Other;X-Here;\n"));
    // Both keys name a current desktop. X-Mine stands first in XDG_CURRENT_DESKTOP and is refused
    // by NotShowIn, so the later X-Here cannot show the entry again.
    write_file(system / "not-here.desktop",
               entry_text("Not here", "OnlyShowIn=X-Here;\nNotShowIn=X-Mine;\n"));
    // Links to folders are not followed, so two that loop cost nothing, even in the user's
    // own folder, and what lies behind one is not found twice.
    fs::create_directories(user / "sub");
    fs::create_directory_symlink("..", user / "sub/loop");
    fs::create_directory_symlink(user, user / "sub/loop2");
    // Were this link followed, the viewer would turn up a second time as linked-viewer.
    fs::create_directory_symlink(system / "kde", user / "linked");
    EnvGuard env;
    env.set("XDG_DATA_HOME", user.parent_path().string());
    env.set("XDG_CURRENT_DESKTOP", "X-Mine:X-Here");

    // The user's folder is passed first to win over the system's, yet the result is sorted by id
    // and not by folder.
    const auto entries = scan({user, system});
    EXPECT_EQ(ids_of(entries), (std::vector<std::string>{"editor", "elsewhere", "here",
                                                         "kde-viewer", "not-here", "quiet"}));
    const Entry& editor = by_id(entries, "editor");
    EXPECT_EQ(editor.name, "My Editor") << "the user's folder comes first";
    EXPECT_EQ(editor.icon, "accessories-text-editor");
    EXPECT_EQ(editor.path, (user / "editor.desktop").string());
    // Compared in canonical form because /bin is a link to /usr/bin on many systems.
    EXPECT_EQ(editor.executable, fs::canonical("/bin/true").string());
    EXPECT_TRUE(editor.shown);
    EXPECT_FALSE(by_id(entries, "quiet").shown);
    EXPECT_TRUE(by_id(entries, "kde-viewer").terminal_emulator);
    EXPECT_FALSE(editor.terminal_emulator);
    EXPECT_FALSE(by_id(entries, "elsewhere").shown);
    EXPECT_TRUE(by_id(entries, "here").shown);
    EXPECT_FALSE(by_id(entries, "not-here").shown) << "the first desktop named decides";
}

// Two entries share /usr/bin/xterm, so a match by executable alone also shows that the earlier
// entry wins.
TEST(DesktopEntries, ARunningApplicationMatchesByClassThenIdThenExecutable) {
    const std::vector<Entry> entries{
        {.id = "debian-xterm", .executable = "/usr/bin/xterm", .startup_wm_class = "XTerm"},
        {.id = "org.example.Viewer", .executable = "/opt/viewer/bin/viewer"},
        {.id = "xcalc", .executable = "/usr/bin/xcalc"},
        {.id = "second-xterm", .executable = "/usr/bin/xterm"},
    };
    struct Case {
        std::string wm_class;
        std::string executable;
        std::string id; // empty: no entry
    };
    // In the first row the class finds debian-xterm although the executable is a different one.
    // The next two match ids without regard to case. An unknown class falls through to the
    // executable, and two empty strings match nothing, even though some entries have an empty
    // class.
    const Case cases[] = {
        {"XTerm", "/usr/bin/other", "debian-xterm"},
        {"org.example.viewer", "", "org.example.Viewer"},
        {"XCalc", "", "xcalc"},
        {"", "/usr/bin/xterm", "debian-xterm"},
        {"Unknown", "/opt/viewer/bin/viewer", "org.example.Viewer"},
        {"Unknown", "/usr/bin/unknown", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const Entry* found = match(entries, {.wm_class = c.wm_class, .executable = c.executable});
        EXPECT_EQ(found ? found->id : "", c.id) << c.wm_class << " " << c.executable;
    }
}

// The three entries run the same program and the class Tool fits none of their ids, so the
// executable alone leaves a tie. The launching file settles it first, then the preferred ids in
// their order, then the order of the entries.
TEST(DesktopEntries, TheEntryAProcessWasStartedFromComesBeforeAnyGuess) {
    const std::vector<Entry> entries{
        {.id = "first", .path = "/apps/first.desktop", .executable = "/usr/bin/tool"},
        {.id = "second", .path = "/apps/second.desktop", .executable = "/usr/bin/tool"},
        {.id = "third", .path = "/apps/third.desktop", .executable = "/usr/bin/tool"},
    };
    struct Case {
        std::string launched_from;
        std::vector<std::string> preferred;
        std::string id;
    };
    // The path with /./ still finds third, so paths are compared in normal form. A preferred id
    // that is not among the candidates is skipped. In the last row the file name fits first but
    // the folder does not, so the preference for second decides.
    const Case cases[] = {
        {"", {}, "first"},
        {"/apps/second.desktop", {"third"}, "second"},
        {"/apps/./third.desktop", {}, "third"},
        {"", {"nothing-of-this-program", "third", "second"}, "third"},
        {"/elsewhere/first.desktop", {"second"}, "second"},
    };
    for (const auto& c : cases) {
        const Entry* found = match(
            entries,
            {.wm_class = "Tool", .executable = "/usr/bin/tool", .launched_from = c.launched_from},
            c.preferred);
        EXPECT_EQ(found ? found->id : "", c.id) << c.launched_from;
    }
}

// A launch leaves the entry and the started process's id in its environment; a child of that
// process inherits both and is not taken for it.
TEST(DesktopEntries, LaunchedFromReadsTheProcessesOwnNote) {
    TempDir proc{"desktop-proc"};
    const auto environment = [&](int pid, std::string_view text) {
        fs::create_directories(proc.path() / std::to_string(pid));
        write_file(proc.path() / std::to_string(pid) / "environ", std::string(text));
    };
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes that separate the variables; a plain literal turned into a
    // string would end at the first one.
    environment(41, "HOME=/h\0GIO_LAUNCHED_DESKTOP_FILE=/apps/a.desktop\0"
                    "GIO_LAUNCHED_DESKTOP_FILE_PID=41\0"s);
    // Process 42 carries the note of its parent, 41. The ids differ, so the entry is not taken as
    // its own. The last variable here has no closing NUL.
    environment(42, "GIO_LAUNCHED_DESKTOP_FILE=/apps/a.desktop\0GIO_LAUNCHED_DESKTOP_FILE_PID=41"s);
    environment(43, "HOME=/h"s);
    EXPECT_EQ(launched_from(41, proc.path()), "/apps/a.desktop");
    EXPECT_EQ(launched_from(42, proc.path()), "");
    EXPECT_EQ(launched_from(43, proc.path()), "");
    EXPECT_EQ(launched_from(44, proc.path()), "") << "no such process";
}

} // namespace
} // namespace pallwick::platform::desktop
