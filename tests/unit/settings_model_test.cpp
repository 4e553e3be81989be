/*
 * Tests the state behind the settings window, from loading it to editing it in memory. Loading
 * combines the config file, the connected displays and the application list of a running window
 * manager, and the tests vary one of these at a time. Edits go to working copies, which are
 * compared with the saved copies to tell whether anything is unsaved and are restored from them on
 * revert. The rig supplies the config path, the displays and scripted replies, so a test must
 * write its file and set its replies before it loads.
 */
#include "app/settings/model.hpp"
#include "tests/support/settings/settings_rig.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
namespace sm = pallwick::mac::settings::model;

namespace {

const std::string not_running_note =
    "pallwick isn't running, so only applications already in the config are shown.";

// The default configuration with three [[monitor]] entries and two configured applications.
std::string config_with_monitors_and_apps() {
    // The entries cover three kinds: one that matches a connected display, one whose display is
    // absent, and one with no match at all. The raw string opens with a newline, so the first
    // header starts a line of its own whatever the default text ends with.
    return std::string(config::default_text()) + R"(
[[monitor]]
match = "uuid-right"
outer_gap = 12

[[monitor]]
match = "dell-offline"

[[monitor]]
inner_gap = 3

[apps.zed]
name = "zed"
launch = "/Applications/Zed.app"
bundle = "dev.zed.Zed"

[apps.notes]
name = "Notes"
launch = "/Applications/Notes.app"
bundle = "com.apple.Notes"
)";
}

class SettingsModel : public ::testing::Test {
  protected:
    // A failed load is recorded as a test failure and an empty model is returned, so the caller
    // can carry on without reading a value that isn't there.
    sm::Model load(std::optional<std::string_view> preferred = std::nullopt,
                   std::vector<MonitorSpec> displays = pt::SettingsRig::displays()) {
        auto model = sm::Model::load(displays, preferred);
        if (!model) ADD_FAILURE() << model.error();
        return model ? std::move(*model) : sm::Model{};
    }

    pt::SettingsRig rig_;
};

std::vector<std::string> labels(const sm::Model& model) {
    std::vector<std::string> out;
    for (const auto& choice : model.choices)
        out.push_back(choice.label);
    return out;
}

} // namespace

TEST_F(SettingsModel, ChoicesListConnectedDisplaysThenUnpluggedEntries) {
    rig_.write_config(config_with_monitors_and_apps());
    const auto model = load();
    // Connected displays are numbered from 1 and come before unplugged entries. The entry without
    // a match is left out here, and appears as "positional monitor" below, where no display is
    // connected.
    EXPECT_EQ(labels(model),
              (std::vector<std::string>{"1: LG 3840x2160", "2: Built-in Display (1512\u00d7982)",
                                        "Offline: dell-offline"}));
    ASSERT_EQ(model.choices.size(), 3u);
    // The second display starts at x 3840, where the 3840-point-wide first one ends. An unplugged
    // entry has no real frame, so it gets 1920 by 1080 at the origin.
    EXPECT_EQ(model.choices[1].frame, (Rect{3840, 0, 1512, 982}));
    EXPECT_EQ(model.choices[2].frame, (Rect{0, 0, 1920, 1080}));
    // The matched entry belongs to the second display, whatever its place in the file.
    EXPECT_EQ(model.layouts.monitors.at(model.choices[1].entry).outer_gap, 12);
    EXPECT_EQ(model.layouts.monitors.at(model.choices[2].entry).match, "dell-offline");

    // No display at all: the shared defaults, and every entry listed as unplugged.
    const auto none = load(std::nullopt, {});
    EXPECT_EQ(none.selected_monitor, std::nullopt);
    EXPECT_EQ(labels(none),
              (std::vector<std::string>{"Offline: uuid-right", "Offline: dell-offline",
                                        "Offline: positional monitor"}));
}

TEST_F(SettingsModel, LoadChoosesThePreferredDisplayElseThePrimaryOne) {
    struct Case {
        std::optional<std::string_view> preferred;
        bool any_primary;
        std::optional<std::size_t> selected;
    };
    // A preferred display wins if it is connected, even over the primary one at index 1. A
    // preference that is gone falls back to the primary, and without a primary nothing is
    // selected, which means the shared defaults.
    const Case cases[] = {
        {"uuid-left", true, 0},
        {"uuid-gone", true, 1},
        {std::nullopt, true, 1},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto displays = pt::SettingsRig::displays();
        if (!c.any_primary) displays[1].primary = false;
        const auto model = load(c.preferred, displays);
        EXPECT_EQ(model.selected_monitor, c.selected) << c.preferred.value_or("none");
    }
}

TEST_F(SettingsModel, LoadWithoutAFileTakesTheDefaultAndTheSystemAsItIs) {
    const auto model = load();
    const auto config = config::Config::default_config();
    // Saved and working copies start out equal, which is why a fresh model is not dirty even
    // though no file exists.
    EXPECT_EQ(model.saved_layouts, model.layouts);
    EXPECT_EQ(model.saved_bindings, model.bindings);
    EXPECT_EQ(model.bindings.size(), config.bindings.size());
    EXPECT_EQ(model.switcher_key, "ctrl+space");
    EXPECT_EQ(model.bar, config.bar);
    EXPECT_EQ(model.preview_count, 3u);
    EXPECT_EQ(model.status, "");
    EXPECT_FALSE(model.login_item);
    EXPECT_FALSE(model.is_dirty());
    EXPECT_EQ(model.apps_note, not_running_note);
}

TEST_F(SettingsModel, LoadRefusesWhatItCannotUse) {
    // Two faults in one file: the error has to carry the parser's full list behind its own
    // heading, not just the first problem.
    rig_.write_config("[layout]\ncolumns = 40\nouter_gap = -3\n");
    const auto problems = sm::Model::load(pt::SettingsRig::displays(), std::nullopt);
    ASSERT_FALSE(problems.has_value());
    const auto config = config::Config::parse(rig_.config_text());
    ASSERT_FALSE(config.has_value());
    ASSERT_GE(config.error().problems.size(), 2u);
    EXPECT_EQ(problems.error(), "Fix " + rig_.config().string() + " before using Settings:\n" +
                                    config.error().to_string());

    // A directory in the file's place exists but can't be read. That has to be an error, unlike a
    // missing file, which loads the default.
    std::filesystem::remove(rig_.config());
    std::filesystem::create_directory(rig_.config());
    const auto unreadable = sm::Model::load(pt::SettingsRig::displays(), std::nullopt);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "Couldn't read " + rig_.config().string() + ": Is a directory");
}

TEST_F(SettingsModel, AppRowsMergeTheWindowManagersListWithTheFile) {
    auto text = config_with_monitors_and_apps();
    // 11 is the length of "[bindings]\n", so the header is put back with the new binding as the
    // first line of its table.
    text.replace(text.find("[bindings]\n"), 11, "[bindings]\n\"alt+z\" = \"app zed\"\n");
    rig_.write_config(text);
    // Three of the six elements are usable. The object without an id, the one with a numeric id
    // and the bare string must be skipped without losing the rest.
    const std::string listed =
        R"([{"id":"zed","name":"Zed","windows":2},{"id":"app-00ff","name":"beta","windows":-1},)"
        R"({"id":"app-0aaa","name":"Alpha"},{"name":"no id"},{"id":7},"junk"])";

    struct Case {
        const char* name;
        std::optional<std::string> reply; // none: not running
        std::string note;
        std::vector<std::string> ids;
    };
    const std::vector<std::string> file_only{"notes", "zed"};
    const Case cases[] = {
        {"not running", std::nullopt, not_running_note, file_only},
        {"refused with a reason", pt::refused_reply("busy"),
         "The running pallwick can't list applications (busy). Only applications already in the "
         "config are shown.",
         file_only},
        {"refused without one", pt::refused_reply(),
         "The running pallwick can't list applications (no reason given). Only applications "
         "already in the config are shown.",
         file_only},
        {"data not an array", pt::ok_reply(R"({"id":"x"})"), "", file_only},
        {"not a reply", std::string("hello\n"),
         "Couldn't list applications: pallwick sent something unexpected: ", file_only},
        {"listed", pt::ok_reply(listed), "", {"app-0aaa", "app-00ff", "notes", "zed"}},
    };
    // Order matters: the last case leaves its reply being served, and the load after the loop
    // depends on it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            rig_.serve({{"apps", *c.reply}});
        else
            rig_.stop();
        auto model = load();
        // Only the start is compared for this case, because the rest of the note is worded by the
        // reply parser.
        if (std::string_view(c.name) == "not a reply") // the reader's own description follows
            EXPECT_TRUE(model.apps_note.starts_with(c.note)) << model.apps_note;
        else
            EXPECT_EQ(model.apps_note, c.note);
        std::vector<std::string> ids;
        for (const auto& row : model.apps)
            ids.push_back(row.id);
        // Rows are sorted by name without regard to case: Alpha, beta, Notes, Zed. Plain byte
        // order would put beta last, after the capitals.
        EXPECT_EQ(ids, c.ids);
    }

    // The last case's rows: counts only from the window manager, the file's entry and key.
    const auto model = load();
    ASSERT_EQ(model.apps.size(), 4u);
    EXPECT_EQ(model.apps[0].name, "Alpha");
    EXPECT_EQ(model.apps[0].windows, std::nullopt);
    EXPECT_EQ(model.apps[1].windows, std::nullopt); // -1 is no count
    EXPECT_EQ(model.apps[2].name, "Notes");
    EXPECT_FALSE(model.apps[2].windows.has_value());
    const auto& zed = model.apps[3];
    // The file calls it "zed", so this spelling shows that the window manager's name wins, while
    // the bundle and hotkey below come from the file.
    EXPECT_EQ(zed.name, "Zed");
    EXPECT_EQ(zed.windows, 2u);
    ASSERT_TRUE(zed.app.has_value());
    EXPECT_EQ(zed.app->bundle, "dev.zed.Zed");
    EXPECT_EQ(zed.hotkey, Hotkey::from_str("alt+z").value());
}

TEST_F(SettingsModel, RowsSortByNameIgnoringCaseAndKeepTheSelectionOnlyWhileListed) {
    rig_.serve({{"apps", pt::ok_reply(R"([{"id":"a","name":"zed"},{"id":"b","name":"Alpha"},)"
                                      R"({"id":"c","name":"beta"}])")}});
    auto model = load();
    std::vector<std::string> names;
    for (const auto& row : model.apps)
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "zed"}));

    const auto config = config::Config::default_config();
    // The id "c" is still listed after the first reload, so the selection survives. Once the
    // window manager stops, the default config contributes no applications, the list is empty and
    // the selection has to go.
    model.selected_app = "c";
    model.load_apps(config);
    EXPECT_EQ(model.selected_app, "c");
    rig_.stop();
    model.load_apps(config);
    EXPECT_EQ(model.selected_app, std::nullopt);
}

TEST_F(SettingsModel, WorkingCopiesChangeOnlyTheSelection) {
    rig_.write_config(config_with_monitors_and_apps());
    auto model = load(); // the built-in display, entry with outer_gap 12
    // The entry's index is kept by value, so it still points at the same monitor after the
    // selection changes below.
    const auto entry = *model.display_entry();
    EXPECT_FALSE(model.is_dirty());

    // The first argument picks the outer gap (true) or the inner one (false). Values are clamped
    // to the range instead of refused: 250 becomes 200 and -5 becomes 0.
    model.set_gap(true, 250);
    EXPECT_EQ(model.layouts.monitors[entry].outer_gap, 200);
    model.set_gap(false, -5);
    EXPECT_EQ(model.layouts.monitors[entry].inner_gap, 0);
    // With a display selected, the edit stays in that display's entry and the shared gap is
    // untouched.
    EXPECT_EQ(model.layouts.outer_gap, model.saved_layouts.outer_gap);
    EXPECT_TRUE(model.is_dirty());

    // Workspace indexes count from zero, so 6 is the last of seven and 7 is out of range, which
    // clears the selection instead of keeping the old one.
    model.select_workspace(6);
    EXPECT_EQ(model.selected_workspace, 6u);
    model.change_layout({sm::LayoutChange::Columns{3}});
    EXPECT_EQ(model.effective_layout().columns, 3u);
    model.select_workspace(7); // the default lists seven workspaces
    EXPECT_EQ(model.selected_workspace, std::nullopt);

    // With no display selected, the same call edits the shared gap instead.
    model.selected_monitor.reset();
    model.set_gap(true, 17);
    EXPECT_EQ(model.layouts.outer_gap, 17);

    // Revert brings back the edited values but leaves the workspace selection alone.
    model.selected_workspace = 6;
    model.revert();
    EXPECT_FALSE(model.is_dirty());
    EXPECT_EQ(model.selected_workspace, 6u);
}

TEST_F(SettingsModel, ShortcutEditsReplaceAppendDeleteAndRevert) {
    auto model = load();
    const auto saved = model.saved_bindings;

    // A selected index makes apply replace that binding; without one it appends. Apply trims both
    // fields and clears the selection, so the next call below appends.
    model.selected_shortcut = 1;
    ASSERT_TRUE(model.apply_shortcut_fields("  alt+/ ", " workspace 3 ").has_value());
    EXPECT_EQ(model.bindings[1], (sm::Shortcut{"alt+/", "workspace 3"}));
    EXPECT_EQ(model.bindings.size(), saved.size());
    EXPECT_EQ(model.selected_shortcut, std::nullopt);

    ASSERT_TRUE(model.apply_shortcut_fields("alt+shift+9", "layout grid").has_value());
    EXPECT_EQ(model.bindings.back(), (sm::Shortcut{"alt+shift+9", "layout grid"}));
    EXPECT_EQ(model.bindings.size(), saved.size() + 1);

    // A refused edit must leave the list exactly as it was, whether the key is already taken or
    // the command is unknown.
    const auto before = model.bindings;
    for (const auto& [key, command] : {std::pair{"alt+q", "focus left"},        // bound twice
                                       std::pair{"alt+shift+8", "fly away"}}) { // not a command
        const auto refused = model.apply_shortcut_fields(key, command);
        ASSERT_FALSE(refused.has_value()) << key;
        EXPECT_FALSE(refused.error().empty());
        EXPECT_EQ(model.bindings, before);
    }

    model.selected_shortcut = 0;
    model.delete_shortcut();
    EXPECT_EQ(model.bindings.size(), saved.size());
    EXPECT_EQ(model.selected_shortcut, std::nullopt);
    // An index past the end deletes nothing, but the selection is still cleared.
    model.selected_shortcut = 99;
    model.delete_shortcut();
    EXPECT_EQ(model.selected_shortcut, std::nullopt);

    // Nothing stays chosen, even a binding that is saved as it stands.
    model.selected_shortcut = 2;
    // Deleting index 0 moved the later bindings down by one, so the saved binding 3 now sits at 2.
    ASSERT_EQ(model.bindings[2], saved[3]);
    model.revert();
    EXPECT_EQ(model.bindings, saved);
    EXPECT_EQ(model.selected_shortcut, std::nullopt);
    EXPECT_FALSE(model.is_dirty());
}

TEST_F(SettingsModel, UpdateStatusFollowsTheJob) {
    struct Case {
        sm::UpdateJob job;
        std::optional<std::string> error;
        bool found;
        bool up_to_date;
        std::string text;
    };
    // The rows fix an order of precedence: an error beats the job, a job under way beats a found
    // release, and a found release beats up_to_date. The first row sets all of them and must still
    // report the error.
    const Case cases[] = {
        {sm::UpdateJob::checking, "offline", true, true, "Update failed: offline"},
        {sm::UpdateJob::checking, {}, true, false, "Checking for updates\u2026"},
        {sm::UpdateJob::installing, {}, false, false, "Downloading and verifying the update\u2026"},
        {sm::UpdateJob::installed, {}, false, false, "Update installed. pallwick is restarting."},
        {sm::UpdateJob::idle, {}, true, true, "pallwick 0.4.0 is available (this is 0.3.1)."},
        {sm::UpdateJob::idle, {}, false, true, "pallwick 0.3.1 is up to date."},
        {sm::UpdateJob::idle, {}, false, false, "pallwick 0.3.1"},
    };
    for (const auto& c : cases) {
        // A default model will do, since the text depends on the fields set here and not on a
        // loaded file.
        sm::Model model;
        model.update_job = c.job;
        model.update_error = c.error;
        if (c.found) {
            model.found_release.emplace();
            model.found_release->version = "0.4.0";
        }
        model.up_to_date = c.up_to_date;
        EXPECT_EQ(model.update_status(), c.text);
    }
}

TEST_F(SettingsModel, RefreshSavedRereadsTheFile) {
    // Loaded while no file exists, so the application checked below can only come from the second
    // read.
    auto model = load();
    rig_.write_config(std::string(config::default_text()) + "\n[apps.ed]\nname = \"Ed\"\n"
                                                            "launch = \"/bin/ed\"\nexe = \"ed\"\n");
    ASSERT_TRUE(model.refresh_saved().has_value());
    ASSERT_EQ(model.apps.size(), 1u);
    EXPECT_EQ(model.apps[0].name, "Ed");

    // Height 2 lies outside 16 to 96. The error is the parser's own line without the heading that
    // load adds, and the rows already shown are kept.
    rig_.write_config("[bar]\nheight = 2\n");
    const auto broken = model.refresh_saved();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "- bar.height must be 16\u201396, found 2");
    EXPECT_EQ(model.apps.size(), 1u);
}

TEST_F(SettingsModel, FetchStateOnlyFromAGoodReply) {
    const std::string state =
        R"({"paused":true,"focused_monitor":0,"monitors":[],"problems":["x"]})";
    struct Case {
        std::optional<std::string> reply; // none: not running
        bool some;
    };
    // A successful reply is not enough: its data must also decode as a state. Missing data, null
    // and an object with a number for paused all give no value instead of a half-filled state.
    const Case cases[] = {
        {std::nullopt, false},
        {pt::refused_reply("no"), false},
        {pt::ok_reply(), false},
        {pt::ok_reply("null"), false},
        {pt::ok_reply(R"({"paused":1})"), false},
        {pt::ok_reply(state), true},
    };
    for (const auto& c : cases) {
        if (c.reply)
            rig_.serve({{"state", *c.reply}});
        else
            rig_.stop();
        const auto got = sm::fetch_state();
        EXPECT_EQ(got.has_value(), c.some) << c.reply.value_or("not running");
        if (got) {
            EXPECT_TRUE(got->paused);
            EXPECT_EQ(got->problems, std::vector<std::string>{"x"});
        }
    }
}
