#include "platform/desktop_launch.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick::platform::desktop {
namespace {

TEST(DesktopLaunch, FieldCodesTakeTheTargetsAsTheEntrysCommandAsksForThem) {
    Entry entry{.path = "/apps/viewer.desktop", .name = "My Viewer", .icon = "viewer-icon"};
    const std::vector<std::string> two_files{"file:///tmp/a%20b.txt", "file:///c"};
    const std::vector<std::string> file_and_url{"file:///tmp/a%20b.txt", "https://x.org/y?z"};
    struct Case {
        std::string command;
        std::vector<std::string> uris;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Local files go to URL codes as paths; a file code skips what is not a local file.
        {"view %U", file_and_url, {"view '/tmp/a b.txt' 'https://x.org/y?z'"}},
        {"view %F", file_and_url, {"view '/tmp/a b.txt'"}},
        {"view %u", {"https://x.org/#top"}, {"view 'https://x.org/#top'"}},
        // A code for one target starts the program once for each; no code takes them as %f.
        {"view %f --new", two_files, {"view '/tmp/a b.txt' --new", "view '/c' --new"}},
        {"view", two_files, {"view '/tmp/a b.txt'", "view '/c'"}},
        {"view %U", {}, {"view "}},
        {"view %c %i %k 100%% %d %",
         {},
         {"view 'My Viewer' --icon 'viewer-icon' "
          "'/apps/viewer.desktop' 100%  %"}},
    };
    for (const auto& c : cases) {
        entry.command = c.command;
        EXPECT_EQ(command_lines(entry, c.uris), c.lines) << c.command;
    }
}

} // namespace
} // namespace pallwick::platform::desktop
