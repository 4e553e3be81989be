#include "platform/default_apps.hpp"
#include "tests/support/temp_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick::platform::desktop {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Every rule in one set of lists: the user's configuration, the system's, and the lists and
// entries of the user's and the system's application folders.
TEST(DefaultApps, ListsThenAssociationsThenEntriesThenBroaderKinds) {
    testing::TempDir dir{"default-apps"};
    const auto config = dir.path() / "config";
    const auto system_config = dir.path() / "xdg";
    const auto user = dir.path() / "user/applications";
    const auto system = dir.path() / "system/applications";
    for (const auto& folder : {config, system_config, user, system})
        fs::create_directories(folder);
    write_file(config / "x-mine-mimeapps.list",
               "[Default Applications]\nimage/png=viewer.desktop\n");
    write_file(config / "mimeapps.list", "[Default Applications]\n"
                                         "image/png=editor.desktop\n"
                                         "text/plain=editor.desktop\n"
                                         "text/html=gone.desktop;browser.desktop\n"
                                         "[Added Associations]\n"
                                         "application/pdf=reader.desktop;\n");
    write_file(system_config / "mimeapps.list",
               "[Default Applications]\ntext/plain=viewer.desktop\n");
    write_file(user / "mimeapps.list", "[Removed Associations]\nvideo/mp4=player.desktop\n");
    const auto entry = [](const fs::path& folder, std::string id, std::vector<std::string> kinds) {
        return Entry{.id = id,
                     .path = (folder / (id + ".desktop")).string(),
                     .mime_types = std::move(kinds)};
    };
    const std::vector<Entry> entries{
        entry(system, "browser", {"text/html"}),
        entry(user, "editor", {"text/plain"}),
        entry(system, "hex", {"application/octet-stream"}),
        entry(user, "player", {"video/mp4", "audio/ogg"}),
        entry(system, "reader", {}),
        entry(system, "tube", {"video/mp4"}),
        entry(user, "viewer", {"image/png", "application/pdf"}),
    };
    const std::vector<ListFolder> folders{{config}, {system_config}, {user, true}, {system, true}};
    const IsA is_a = [](std::string_view kind, std::string_view of) {
        return kind == of || (kind == "text/x-csrc" && of == "text/plain") ||
               of == "application/octet-stream";
    };
    struct Case {
        std::string kind;
        std::string id; // empty: none
    };
    const Case cases[] = {
        {"text/plain", "editor"},      // the user's list before the system's
        {"image/png", "viewer"},       // the desktop's own list first
        {"text/html", "browser"},      // a default that is not installed is passed over
        {"application/pdf", "reader"}, // an added association before the entries
        {"video/mp4", "tube"},         // a removed one, before the entries of its folder
        {"audio/ogg", "player"},       // an entry that lists the kind
        {"text/x-csrc", "editor"},     // the kind it is a kind of
        {"application/x-nothing", ""}, // never anything that takes any bytes
    };
    for (const auto& c : cases) {
        const Entry* found = default_for(c.kind, entries, folders, {"X-Mine"}, is_a);
        EXPECT_EQ(found ? found->id : "", c.id) << c.kind;
    }
}

} // namespace
} // namespace pallwick::platform::desktop
