/*
 * Tests how settings reach the config file and the running window manager. Some edits are written
 * at once, while layouts and shortcuts wait in the model until save. Writers take config.lock,
 * build new text from what the file holds at that moment, and write it only if the result would
 * load. After a write the window manager is asked to reload, and the returned status tells how
 * that went; a failure at that stage does not undo the write. Most tests compare the file's text
 * before and after, since a refused edit must leave it untouched.
 */
#include "app/client/paths.hpp"
#include "app/settings/model.hpp"
#include "tests/support/settings/settings_rig.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pallwick;
namespace pt = pallwick::testing;
namespace sm = pallwick::mac::settings::model;

namespace {

const std::string not_running(sm::not_running);
const std::string applied(sm::applied);

// The id links the two additions: the binding goes in as the first line of [bindings] and the
// application's own table at the end of the text.
std::string with_app(std::string_view id, std::string_view key) {
    std::string text(config::default_text());
    text.replace(text.find("[bindings]\n"), 11,
                 fmt::format("[bindings]\n\"{}\" = \"app {}\"\n", key, id));
    return text +
           fmt::format("\n[apps.{}]\nname = \"Ed\"\nlaunch = \"/bin/ed\"\nexe = \"ed\"\n", id);
}

class SettingsSave : public ::testing::Test {
  protected:
    sm::Model load() {
        auto model = sm::Model::load(pt::SettingsRig::displays(), std::nullopt);
        if (!model) ADD_FAILURE() << model.error();
        return model ? std::move(*model) : sm::Model{};
    }

    pt::SettingsRig rig_;
};

} // namespace

TEST_F(SettingsSave, ImmediateEditsBuildOnEachOtherAndOnTheDefault) {
    auto model = load();
    // No file exists yet, so the first edit has to start from the default text and write all of it
    // with one line changed.
    ASSERT_FALSE(std::filesystem::exists(rig_.config()));

    EXPECT_EQ(model.toggle_readout("show_cpu"), not_running);
    std::string expected(config::default_text());
    // 16 is the length of "show_cpu = false"; the rest of the default text has to match character
    // for character.
    expected.replace(expected.find("show_cpu = false"), 16, "show_cpu = true");
    EXPECT_EQ(rig_.config_text(), expected);
    EXPECT_TRUE(model.bar.show_cpu);

    EXPECT_EQ(model.set_updates(false, true), not_running);
    EXPECT_EQ(model.set_switcher_theme("dark"), not_running);
    // Parsing the file again shows that the later edits kept the earlier ones, and the model's own
    // copies must agree with what was written.
    const auto config = config::Config::parse(rig_.config_text());
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->bar.show_cpu);
    EXPECT_FALSE(config->updates.check);
    EXPECT_EQ(config->switcher.theme, config::SwitcherTheme::dark);
    EXPECT_EQ(model.updates, config->updates);
    EXPECT_EQ(model.switcher, config->switcher);

    // Toggled back, the readout's line is as it was.
    EXPECT_EQ(model.toggle_readout("show_cpu"), not_running);
    EXPECT_NE(rig_.config_text().find("show_cpu = false"), std::string::npos);
    EXPECT_FALSE(model.bar.show_cpu);
}

TEST_F(SettingsSave, ReadoutToggledTwiceLeavesTheFileAsItWas) {
    // The user's comment at the end must survive, which means an edit changes its own line and
    // does not write the file anew from parsed values.
    rig_.write_config(std::string(config::default_text()) + "# my own note\n");
    const auto before = rig_.config_text();
    auto model = load();
    ASSERT_TRUE(model.toggle_readout("show_cpu").has_value());
    ASSERT_TRUE(model.toggle_readout("show_cpu").has_value());
    EXPECT_EQ(rig_.config_text(), before);
}

TEST_F(SettingsSave, RefusedEditsWriteNothing) {
    rig_.write_config(config::default_text());
    const auto before = rig_.config_text();
    auto model = load();
    const auto bar = model.bar;

    struct Case {
        const char* name;
        sm::Outcome outcome;
        std::string prefix;
    };
    // The three edits run while this array is being built, one after the other on the same model,
    // before any outcome is checked.
    const Case cases[] = {
        {"unknown theme", model.set_switcher_theme("purple"), "Not saved: "},
        {"unknown readout", model.toggle_readout("show_wifi"), "Unknown bar readout: show_wifi"},
        {"unknown application", model.assign_app_shortcut("nobody", std::nullopt),
         "Select an application first."},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.outcome.has_value()) << c.name;
        EXPECT_TRUE(c.outcome.error().starts_with(c.prefix)) << c.name << ": " << c.outcome.error();
    }
    // An edit whose result would not load, and one whose text is not TOML at all.
    for (const auto* broken : {"[layout]\ncolumns = 99\n", "[layout\n"}) {
        // The callback ignores the current text and returns a complete broken one. The first is
        // proper TOML with a column count out of range, the second does not parse, and both are
        // refused in the same way.
        const auto written = sm::locked_edit([&](std::string_view) { return std::string(broken); });
        ASSERT_FALSE(written.has_value()) << broken;
        EXPECT_TRUE(written.error().starts_with("Not saved: ")) << written.error();
    }
    // Checked once after all the attempts, so a write by any one of them would show here.
    EXPECT_EQ(rig_.config_text(), before);
    EXPECT_EQ(model.bar, bar);
}

TEST_F(SettingsSave, AWriterWaitsForConfigLockThenGivesUp) {
    rig_.write_config(config::default_text());
    auto model = load();
    // The lock is taken in the test's own process, so this relies on two acquisitions in one
    // process shutting each other out.
    auto held = mac::paths::FileLock::acquire(rig_.data() / "config.lock", false);
    ASSERT_TRUE(held.has_value() && held->has_value());

    const auto start = std::chrono::steady_clock::now();
    const auto busy = model.toggle_readout("show_memory");
    // Only a lower bound, so a slow machine can't fail it. It shows that the writer kept trying
    // before it gave up, and it makes this test take about three seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(busy, std::unexpected(std::string("Settings are being saved elsewhere; try again")));
    EXPECT_EQ(rig_.config_text(), std::string(config::default_text()));
    EXPECT_FALSE(model.bar.show_memory);

    sm::Problems problems;
    // A full save goes through the same lock and has to give up with the same words as an
    // immediate edit.
    const auto save =
        sm::save_layouts(model.layouts, model.saved_bindings, model.bindings, problems);
    EXPECT_EQ(save, std::unexpected(std::string("Settings are being saved elsewhere; try again")));
}

TEST_F(SettingsSave, AppShortcutsGoToTheWindowManagerUnlessTheFileHasTheApp) {
    rig_.write_config(with_app("ed", "alt+e"));
    const auto before = rig_.config_text();
    // Both applications are listed, but only "ed" has an entry in the file. That entry decides the
    // route: "app-1234" is bound by a request, "ed" by editing the file.
    rig_.serve({{"apps", pt::ok_reply(R"([{"id":"app-1234","name":"Zed"},{"id":"ed"}])")},
                {"bind-app app-1234 ctrl+alt+z", pt::ok_reply()},
                {"reload", pt::ok_reply()}});
    auto model = load();

    EXPECT_EQ(model.assign_app_shortcut("app-1234", Hotkey::from_str("ctrl+alt+z").value()),
              std::string("Shortcut sent to pallwick."));
    EXPECT_EQ(rig_.config_text(), before);

    // The file's own entry: edited here, then the window manager reloads.
    EXPECT_EQ(model.assign_app_shortcut("ed", std::nullopt), applied);
    EXPECT_EQ(rig_.config_text().find("app ed"), std::string::npos);
    // The first "apps" comes from load. Binding through the window manager needs no reload, while
    // the file edit sends "reload" and then asks for the applications again to rebuild the rows.
    EXPECT_EQ(rig_.sent(),
              (std::vector<std::string>{"apps", "bind-app app-1234 ctrl+alt+z", "reload", "apps"}));
    const auto ed = std::ranges::find(model.apps, "ed", &sm::AppRow::id);
    ASSERT_NE(ed, model.apps.end());
    EXPECT_EQ(ed->hotkey, std::nullopt);
}

TEST_F(SettingsSave, AppShortcutRefusalsAndOddIds) {
    // There is no scripted answer for binding app-1, and the rig's refusal for that, "unscripted",
    // is passed on as the error. The refusal for app-2 has no reason, so the model supplies its
    // own words.
    rig_.serve({{"apps", pt::ok_reply(R"([{"id":"app-1"},{"id":"app-2"},{"id":"two words"}])")},
                {"bind-app app-2 none", pt::refused_reply()}});
    auto model = load();
    EXPECT_EQ(model.assign_app_shortcut("app-1", std::nullopt),
              std::unexpected(std::string("unscripted")));
    EXPECT_EQ(model.assign_app_shortcut("app-2", std::nullopt),
              std::unexpected(std::string("pallwick refused the shortcut")));
    // The request is a line of words separated by spaces, so an id with a space in it could not be
    // told from two arguments.
    const auto odd = model.assign_app_shortcut("two words", std::nullopt);
    EXPECT_EQ(odd, std::unexpected(
                       std::string("\"two words\" isn't an application id pallwick can bind")));
    EXPECT_EQ(rig_.sent().size(), 3u); // apps and the two requests; the odd id is never sent
    rig_.stop();
    EXPECT_EQ(
        model.assign_app_shortcut("app-1", std::nullopt),
        std::unexpected(std::string("pallwick isn't running (start it with `pallwick start`)")));
}

TEST_F(SettingsSave, SaveWritesLayoutsAndShortcutsThenReportsTheReload) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replies; // none at all: not running
        std::string status;
    };
    const std::string problems_state =
        R"({"paused":false,"focused_monitor":0,"monitors":[],"problems":["ctrl+space is taken",)"
        R"("bar keeps exiting"]})";
    const std::string quiet_state =
        R"({"paused":false,"focused_monitor":0,"monitors":[],"problems":[]})";
    // Once the reload succeeds, the problems in the state decide the message, one per line; a
    // state without data counts as having none. Each text is compared as a prefix, because the
    // last case ends in wording from the reply parser.
    const Case cases[] = {
        {"not running", {}, not_running},
        {"applied", {{"reload", pt::ok_reply()}, {"state", pt::ok_reply(quiet_state)}}, applied},
        {"applied without state data",
         {{"reload", pt::ok_reply()}, {"state", pt::ok_reply()}},
         applied},
        {"problems",
         {{"reload", pt::ok_reply()}, {"state", pt::ok_reply(problems_state)}},
         "Saved. ctrl+space is taken\nbar keeps exiting"},
        {"state refused",
         {{"reload", pt::ok_reply()}, {"state", pt::refused_reply("later")}},
         "Saved and reloaded; couldn't check shortcuts: later"},
        {"reload refused",
         {{"reload", pt::refused_reply("bad file")}},
         "Saved, but pallwick couldn't reload: bad file"},
        {"reload refused without a reason",
         {{"reload", pt::refused_reply()}},
         "Saved, but pallwick couldn't reload: "},
        {"reload unanswered",
         {{"reload", ""}},
         "Saved, but couldn't apply: pallwick sent something unexpected: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, since the save in the case before has changed it.
        rig_.write_config(config::default_text());
        if (c.replies.empty())
            rig_.stop();
        else
            rig_.serve(c.replies);
        auto model = load();
        // Without a selected monitor the column change goes to the shared layout, which is where
        // the parsed file is checked below.
        model.selected_monitor.reset();
        model.change_layout({sm::LayoutChange::Columns{4}});
        model.selected_shortcut = 0;
        // Deleting clears the selection, so the shortcut applied next is appended and not put in
        // another's place.
        model.delete_shortcut();
        ASSERT_TRUE(model.apply_shortcut_fields("alt+shift+9", "layout grid").has_value());
        // Left selected on purpose: save has to clear it, because the list is read again from the
        // file.
        model.selected_shortcut = 3;

        const auto status = model.save();
        // Save succeeds in every case, even when the reload is refused, because the file has been
        // written by then. The reload only changes the status text.
        ASSERT_TRUE(status.has_value()) << status.error().front();
        EXPECT_TRUE(status->starts_with(c.status)) << *status;
        EXPECT_FALSE(model.is_dirty());
        EXPECT_EQ(model.selected_shortcut, std::nullopt);
        const auto config = config::Config::parse(rig_.config_text());
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->layout.columns, 4u);
        EXPECT_EQ(model.bindings, config_edit::read_bindings(rig_.config_text()).value());
        EXPECT_EQ(model.bindings.back(), (sm::Shortcut{"alt+shift+9", "layout grid"}));
        EXPECT_EQ(model.switcher_key, ""); // the deleted first binding opened the switcher
    }
}

TEST_F(SettingsSave, SaveRefusedByTheEditorChangesNothing) {
    rig_.write_config(config::default_text());
    auto model = load();
    model.change_layout({sm::LayoutChange::Columns{4}});
    model.selected_shortcut = 3; // "alt+q" = "close"
    // Changes the command of a saved binding and keeps its key, so saving has to replace that very
    // line in the file.
    ASSERT_TRUE(model.apply_shortcut_fields("alt+q", "quit").has_value());
    const auto bindings = model.bindings;
    const auto saved = model.saved_bindings;

    // Meanwhile someone else changed that binding.
    auto text = rig_.config_text();
    // 17 is the length of the old line. The file now holds neither the saved command nor the
    // edited one, and that is what makes it a conflict.
    text.replace(text.find("\"alt+q\" = \"close\""), 17, "\"alt+q\" = \"minimize\"");
    rig_.write_config(text);

    const auto refused = model.save();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (sm::Problems{"alt+q changed elsewhere; reopen settings before saving"}));
    // The column change had no conflict, yet it isn't written either: a save goes through as a
    // whole or not at all.
    EXPECT_EQ(rig_.config_text(), text);
    // Both copies stay as they were, so the user's edits are not lost and the model still counts
    // as dirty.
    EXPECT_EQ(model.bindings, bindings);
    EXPECT_EQ(model.saved_bindings, saved);
    EXPECT_TRUE(model.is_dirty());
}

TEST_F(SettingsSave, ASaveThatWouldNotLoadIsNotWritten) {
    rig_.write_config(config::default_text());
    const auto failed = sm::write_locked([](std::string_view text) {
        return std::string(text) + "\n[[workspace]]\nname = \"I\"\n"; // a second "I"
    });
    ASSERT_FALSE(failed.has_value());
    // The error can hold more than one type. A result that would not load has to arrive as the
    // list of problems.
    const auto* problems = std::get_if<sm::Problems>(&failed.error());
    ASSERT_NE(problems, nullptr);
    EXPECT_FALSE(problems->empty());
    EXPECT_EQ(rig_.config_text(), std::string(config::default_text()));
}

TEST_F(SettingsSave, ImmediateEditsKeepUnsavedShortcutsOrAdoptTheFiles) {
    rig_.write_config(config::default_text());
    auto model = load();
    ASSERT_TRUE(model.apply_shortcut_fields("alt+shift+9", "layout grid").has_value());
    const auto edited = model.bindings;

    // The window manager adds a binding of its own to the file.
    const auto add_binding = [&](std::string_view line) {
        auto text = rig_.config_text();
        text.replace(text.find("[bindings]\n"), 11, fmt::format("[bindings]\n{}\n", line));
        rig_.write_config(text);
    };
    add_binding("\"alt+shift+8\" = \"layout rows\"");
    ASSERT_TRUE(model.toggle_readout("show_uptime").has_value());
    // While shortcuts are unsaved, an immediate edit must not replace them with the file's list,
    // even though the file has gained a binding.
    EXPECT_EQ(model.bindings, edited);
    EXPECT_TRUE(model.is_dirty());

    // After the revert nothing is unsaved, so the next immediate edit takes over the bindings
    // found in the file.
    model.revert();
    add_binding("\"ctrl+alt+7\" = \"layout tall\"");
    model.selected_shortcut = 2;
    const auto second = model.toggle_readout("show_uptime");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(model.bindings, config_edit::read_bindings(rig_.config_text()).value());
    // With n default bindings, the edited list had n + 1. The file has gained two, so the adopted
    // list has n + 2, one more than the edited one.
    EXPECT_EQ(model.bindings.size(), edited.size() + 1);
    EXPECT_FALSE(model.is_dirty());
    // The added bindings went in at the top, so index 2 would now mean a different shortcut; the
    // selection is dropped instead.
    EXPECT_EQ(model.selected_shortcut, std::nullopt);
}

TEST_F(SettingsSave, LoginItemNeedsNoConfiguration) {
    auto model = load();
    // The tests have no pallwickd beside them for the login item to run.
    const auto missing = model.set_login_item(true);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().ends_with("pallwickd is missing; reinstall pallwick"))
        << missing.error();
    EXPECT_FALSE(model.login_item);

    // Set by hand, as the attempt above failed. Turning it off has to succeed and clear the flag
    // again.
    model.login_item = true;
    EXPECT_EQ(model.set_login_item(false), std::string("pallwick won't start at login."));
    EXPECT_FALSE(model.login_item);
    EXPECT_FALSE(std::filesystem::exists(rig_.config()));
    EXPECT_TRUE(rig_.sent().empty());
}

TEST(SettingsSaveErrors, JoinedOnePerLine) {
    // The prefix appears once, before the first problem only, and an empty list still gives the
    // prefix.
    EXPECT_EQ(sm::join_save_errors({"a", "b"}), "Not saved: a\nb");
    EXPECT_EQ(sm::join_save_errors({}), "Not saved: ");
}
