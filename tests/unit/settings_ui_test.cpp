/*
 * Drives the settings controller through fake controls, then checks what the controls show, what
 * the config file holds and what the updater was asked to do. The SettingsUi fixture writes the
 * default config, and open() loads a model from it, builds the controls and then the Ui on top of
 * them. Anything the window reads while it is built, such as another config or the list of
 * applications, has to be in place before open(). Results that come later reach the controls only
 * when a test calls run_timers() or run_invoked().
 */
#include "app/settings/ui.hpp"
#include "app/settings/window.hpp"
#include "core/config.hpp"
#include "core/version.hpp"
#include "tests/support/draw/surface_painter.hpp"
#include "tests/support/settings/fake_controls.hpp"
#include "tests/support/settings/settings_rig.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <map>

namespace pallwick::mac::settings {
namespace {

using pallwick::testing::FakeControls;
using pallwick::testing::SettingsRig;
namespace pt = pallwick::testing;

constexpr uint32_t key_a = 0, key_escape = 53, key_k = 40;
constexpr uint32_t shift = 0x20000, option = 0x80000;

// The digest is 64 characters long but matches no real archive. FakeUpdater ignores the manifest
// it is given, so the tests here depend only on the version.
updater::Manifest release(std::string version) {
    updater::Manifest manifest;
    manifest.version = std::move(version);
    manifest.url = "https://updates.pallwick.org/pallwick.zip";
    manifest.sha256 = std::string(64, 'a');
    return manifest;
}

// Stands in for the real updater with results a test sets in advance. The counters are atomic, but
// the results are plain fields, so a test sets them only while no check or install is in progress:
// before a click, or after run_invoked() has brought in the last one.
class FakeUpdater final : public Updater {
  public:
    // Three outcomes share this type: an error string, a manifest, or an empty optional. The
    // starting value is the last of these, a check that succeeded and found no update.
    std::expected<std::optional<updater::Manifest>, std::string> check_result = std::nullopt;
    // A default-constructed expected<void> holds success, so installs succeed until a test puts an
    // error here.
    std::expected<void, std::string> install_result;
    std::atomic<int> checks = 0;
    std::atomic<int> installs = 0;

    std::expected<std::optional<updater::Manifest>, std::string> check() override {
        ++checks;
        return check_result;
    }
    std::expected<void, std::string> install(const updater::Manifest&) override {
        ++installs;
        return install_result;
    }
    bool takes_updates() const override { return takes; }
    bool takes = true;
};

// Members are destroyed in reverse order, so `ui`, declared last, goes first, while the updater,
// the controls and the rig still exist. Keep it last when adding fields.
class SettingsUi : public ::testing::Test {
  protected:
    // Each test starts from the default config. A test that needs another one overwrites the file
    // before it calls open().
    void SetUp() override { rig.write_config(config::default_text()); }

    // The controls are built from the window layout before the Ui, because Ui::build() already
    // fills them in. A second call replaces the Ui with one made from a freshly loaded model,
    // which is how a test sees a setting that is read on opening.
    Ui& open() {
        auto model = model::Model::load(SettingsRig::displays(), std::nullopt);
        EXPECT_TRUE(model) << model.error();
        controls.build(window_layout());
        ui.emplace(std::move(*model), controls, updater);
        ui->build();
        return *ui;
    }
    // Valid only after open(), since `ui` is empty until then. It reads the controller's current
    // model, so edits made through the controls show up here.
    const model::Model& model() const { return *ui->model(); }
    std::string status() const { return controls.text(Id::status_label); }

    SettingsRig rig;
    FakeControls controls;
    // The fixture keeps its own share of the updater, so a test can change the results and read
    // the counters after the Ui has been given it.
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::optional<Ui> ui;
};

// The toolkit keeps one control per name: a name used twice, or one the window lacks, would
// leave the controller writing to nothing.
TEST(SettingsWindow, NamesEveryControlOnce) {
    std::map<Id, int> seen;
    const auto layout = window_layout();
    const auto count = [&](const platform::controls::Node& node) {
        // Nodes without an id are skipped, as the controller has no name to reach them by.
        if (node.id) ++seen[*node.id];
    };
    for (const auto& tab : layout.tabs)
        platform::controls::each_node(tab.content, count);
    for (const auto& node : layout.footer)
        platform::controls::each_node(node, count);
    // The tab switch and the pages are the toolkit's own, made from the tabs.
    for (auto id = Id::monitor_popup; id <= Id::save_button;
         id = static_cast<Id>(static_cast<int>(id) + 1))
        EXPECT_EQ(seen[id], 1) << static_cast<int>(id);
    // The loop's seen[id] adds a zero entry for each id it looks up, so an absent control fails
    // there as 0 instead of 1. It also means this sum stays 0 only while both ids lie outside the
    // range from monitor_popup to save_button.
    EXPECT_EQ(seen.count(Id::tab_switch) + seen.count(Id::tabs), 0u);
}

TEST_F(SettingsUi, ControlsWithoutAnActionDoNothing) {
    open();
    // Opening the window has already written texts. With those cleared, anything found in the map
    // afterwards was written by one of the four actions below.
    controls.texts.clear();
    for (const auto id : {Id::heading, Id::tabs, Id::shortcuts_table, Id::status_label})
        ui->act(id, 1);
    EXPECT_TRUE(controls.texts.empty()); // not even a refresh
}

// The cases run in order on one window, so each starts from what the earlier ones left. Columns
// end at 3, for example, which is why a minimum of 5 comes back as 3. A new case has to fit the
// state at its place in the table.
TEST_F(SettingsUi, LayoutsActionsClampAndMarkUnsavedChanges) {
    open();
    // Shared defaults, all workspaces: the default layout is `columns` with 2 columns.
    controls.choose(Id::monitor_popup, 0);
    const struct {
        Id control;
        int64_t typed;
        Id shown;
        int64_t stored;
    } cases[] = {
        {Id::columns_number, 0, Id::columns_number, 1},
        {Id::columns_number, 12, Id::columns_number, 8},
        {Id::columns_number, 3, Id::columns_number, 3},
        {Id::min_columns_number, 5, Id::min_columns_number, 3}, // no more than the columns
        {Id::min_columns_number, -4, Id::min_columns_number, 1},
        {Id::outer_gap_number, 250, Id::outer_gap_number, 200},
        {Id::outer_gap_number, int64_t{1} << 40, Id::outer_gap_number, 0},
        {Id::inner_gap_number, 6, Id::inner_gap_number, 6},
        {Id::preview_count_number, 0, Id::preview_count_number, 1},
        {Id::preview_count_number, 12, Id::preview_count_number, 9},
        {Id::thumb_5, 0, Id::preview_count_number, 5}, // a thumbnail sends its own count
    };
    // The control acted on and the control read are separate, because a thumbnail's effect shows
    // in the preview count field: thumb_5 is sent 0 and the field still reads 5.
    for (const auto& c : cases) {
        controls.choose(c.control, c.typed);
        EXPECT_EQ(controls.value(c.shown), c.stored)
            << static_cast<int>(c.control) << " " << c.typed;
    }
    // Checked once after all the cases, when columns, outer gap and inner gap stand at 3, 0 and 6
    // against the saved 2, 4 and 8.
    EXPECT_EQ(status(), "Unsaved changes.");
    EXPECT_FALSE(controls.is_disabled(Id::revert_button));
    EXPECT_TRUE(controls.edited);

    // Putting every value back clears the message.
    for (const auto& [control, saved] : {std::pair{Id::columns_number, 2},
                                         {Id::min_columns_number, 1},
                                         {Id::outer_gap_number, 4},
                                         {Id::inner_gap_number, 8}})
        controls.choose(control, saved);
    // The preview count is still 5 here, though the window opens with 3, and yet nothing counts as
    // unsaved. The count only steers the previews and is no part of the settings compared with the
    // file.
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(controls.is_disabled(Id::revert_button));
    EXPECT_FALSE(controls.edited);
}

// Every pixel of a preview as its control paints it, or as `spec` is drawn at its size.
std::vector<uint32_t> pixels(const PreviewSlot& slot,
                             const std::function<void(platform::Painter&)>& paint) {
    // The note band is part of the bitmap, so whatever a preview paints there is compared along
    // with the windows.
    const double height = slot.height + preview::note_band;
    pt::PaintedBitmap painted(slot.width, height);
    paint(*painted.painter);
    std::vector<uint32_t> out;
    // Pixels are collected row by row. Both sides of a comparison go through this function with
    // the same slot, so equal vectors mean equal pictures.
    for (int y = 0; y < static_cast<int>(height); ++y)
        for (int x = 0; x < static_cast<int>(slot.width); ++x)
            out.push_back(painted.pixel(x, y));
    return out;
}
// Makes a separate Preview that the controller never touches, so the expected picture depends only
// on `spec` and the slot's size.
std::vector<uint32_t> drawing(const PreviewSlot& slot, const preview::PreviewSpec& spec) {
    preview::Preview view({}, false, slot.width, slot.height);
    view.set(spec);
    return pixels(slot, [&](platform::Painter& painter) { view.draw(painter); });
}

TEST_F(SettingsUi, PreviewsPaintTheEditedLayoutAndAThumbnailChoosesTheCount) {
    open();
    controls.choose(Id::monitor_popup, 0); // the shared defaults: a 1920×1080 area
    // The gaps 4 and 8 are the default config's values, while the layout is read from the model at
    // each call. A test that edits the gaps would need other numbers here.
    const auto spec = [&](std::size_t windows, bool selected) {
        return preview::PreviewSpec{.outer_gap = 4,
                                    .inner_gap = 8,
                                    .windows = windows,
                                    .layout = model().effective_layout(),
                                    .selected = selected};
    };
    // Slot 0 is the large preview, and slots 3, 4 and 5 are thumbnails showing that many windows.
    // The painting side is the function the controller registered for the control, so a preview
    // left unregistered makes at() throw and fails the test.
    const auto shows = [&](std::size_t slot, std::size_t windows, bool selected) {
        const auto& at = preview_slots.at(slot);
        return pixels(at, controls.paints.at(at.id)) == drawing(at, spec(windows, selected));
    };
    // The window opens with a count of 3: the large preview shows three windows and thumbnail 3 is
    // marked as selected, while thumbnail 4 is not.
    EXPECT_TRUE(shows(0, 3, false));
    EXPECT_TRUE(shows(3, 3, true));
    EXPECT_TRUE(shows(4, 4, false));

    // Forgets the redraws caused by opening and by choosing the monitor, so the map below counts
    // only the click: the large preview goes from 3 windows to 5, thumbnail 3 loses its mark and
    // thumbnail 5 gains it.
    controls.redraws.clear();
    controls.click(Id::thumb_5);
    EXPECT_EQ(controls.value(Id::preview_count_number), 5);
    EXPECT_TRUE(shows(0, 5, false));
    EXPECT_TRUE(shows(5, 5, true));
    EXPECT_TRUE(shows(3, 3, false));
    // Only the previews whose drawing changed draw again.
    EXPECT_EQ(controls.redraws,
              (std::map<Id, int>{{Id::preview, 1}, {Id::thumb_3, 1}, {Id::thumb_5, 1}}));
    // The large preview takes no clicks.
    controls.click(Id::preview);
    EXPECT_EQ(controls.value(Id::preview_count_number), 5);
    EXPECT_TRUE(shows(0, 5, false));
}

TEST_F(SettingsUi, LayoutRowsFollowTheLayout) {
    open();
    controls.choose(Id::monitor_popup, 0);
    const struct {
        int layout;
        std::vector<Id> shown;
        std::string columns_label;
    } cases[] = {
        {0, {Id::resize_row, Id::outer_gap_row, Id::inner_gap_row}, "Most columns:"},
        {1,
         {Id::columns_row, Id::min_columns_row, Id::hint_row, Id::align_row, Id::rows_from_row,
          Id::outer_gap_row, Id::inner_gap_row},
         "Most columns:"},
        {3, {Id::resize_row, Id::outer_gap_row, Id::inner_gap_row}, "Most columns:"},
        {5, {Id::columns_row, Id::outer_gap_row, Id::inner_gap_row}, "Columns in view:"},
    };
    // The shared-defaults button is in no case's list, so it has to stay hidden for as long as the
    // shared defaults themselves are being edited.
    const Id rows[] = {Id::columns_row,   Id::min_columns_row, Id::hint_row,
                       Id::align_row,     Id::rows_from_row,   Id::resize_row,
                       Id::outer_gap_row, Id::inner_gap_row,   Id::shared_defaults_button};
    // Each case starts from the rows the previous layout left, so both directions are checked:
    // rows that must appear and rows that must go away again.
    for (const auto& c : cases) {
        controls.choose(Id::layout_segments, c.layout);
        for (const auto row : rows) {
            const bool shown = std::find(c.shown.begin(), c.shown.end(), row) != c.shown.end();
            EXPECT_EQ(controls.is_hidden(row), !shown)
                << "layout " << c.layout << " row " << static_cast<int>(row);
        }
        EXPECT_EQ(controls.text(Id::columns_label), c.columns_label);
    }
    // A display chosen: the shared-defaults button shows; a workspace hides the gaps.
    controls.choose(Id::monitor_popup, 1);
    EXPECT_FALSE(controls.is_hidden(Id::shared_defaults_button));
    EXPECT_EQ(controls.text(Id::heading), "Every workspace on this monitor");
    controls.choose(Id::workspace_popup, 2);
    EXPECT_TRUE(controls.is_hidden(Id::outer_gap_row));
    // Entry 0 of the workspace popup stands for all workspaces, so the popup runs one ahead of
    // workspace_rows(): entry 2 is row 1.
    EXPECT_EQ(controls.text(Id::heading),
              fmt::format("Workspace {}", model().workspace_rows()[1].name));
    // Choosing a display again goes back to all workspaces.
    controls.choose(Id::monitor_popup, 2);
    // Checked in the popup and in the model, since resetting only one of them would leave the
    // window showing one scope and editing another.
    EXPECT_EQ(controls.value(Id::workspace_popup), 0);
    EXPECT_FALSE(model().selected_workspace);
}

TEST_F(SettingsUi, ReadoutsAreSavedAtOnce) {
    open();
    controls.click(Id::cpu_check);
    EXPECT_EQ(status(), "Bar readouts saved.");
    // Read back from the file with no click on Save, so the check box alone must have written it.
    EXPECT_NE(rig.config_text().find("show_cpu = true"), std::string::npos);
    EXPECT_EQ(controls.value(Id::cpu_check), 1);
    EXPECT_FALSE(controls.edited); // not an unsaved change
}

TEST_F(SettingsUi, ShortcutSelectionFillsTheFieldsAndARefreshKeepsTypedText) {
    open();
    controls.click(Id::new_button); // the Shortcuts tab's actions
    controls.select_row(Id::shortcuts_table, 0);
    EXPECT_EQ(controls.text(Id::shortcut_field), model().bindings[0].key);
    EXPECT_EQ(controls.text(Id::command_field), model().bindings[0].command);
    EXPECT_EQ(controls.text(Id::add_button), "Update");
    EXPECT_FALSE(controls.is_disabled(Id::delete_button));

    // The refresh reselects row 0 (and the fake reports it, like the toolkit's table): the
    // selection handler must not run again and overwrite what the user typed.
    controls.type(Id::command_field, "focus right");
    controls.choose(Id::preview_count_number, 4);
    EXPECT_EQ(controls.text(Id::command_field), "focus right");
    EXPECT_EQ(controls.tables.at(Id::shortcuts_table).selected, 0);

    controls.click(Id::new_button);
    EXPECT_EQ(controls.text(Id::shortcut_field), "");
    EXPECT_EQ(controls.text(Id::add_button), "Add");
    EXPECT_EQ(controls.focused, Id::shortcut_field);
    EXPECT_TRUE(controls.is_disabled(Id::delete_button));

    // The default carries the reference binding; without it the button shows.
    EXPECT_TRUE(controls.is_hidden(Id::reference_button));
    const auto& bindings = model().bindings;
    const auto reference = std::find_if(bindings.begin(), bindings.end(),
                                        [](const auto& b) { return b.command == "shortcuts"; });
    // Table rows follow the order of the bindings, so the iterator's distance from the start is
    // the row number. It is worked out before the delete, which changes the list the iterator
    // points into.
    controls.select_row(Id::shortcuts_table, static_cast<int>(reference - bindings.begin()));
    controls.click(Id::delete_button);
    EXPECT_FALSE(controls.is_hidden(Id::reference_button));
    controls.click(Id::reference_button);
    EXPECT_EQ(controls.text(Id::shortcut_field), "alt+/");
    EXPECT_EQ(controls.text(Id::command_field), "shortcuts");
    // The spaces test trimming: the reference button hides again only if the stored command is
    // exactly "shortcuts". The status says updated, not added, because the reference button left
    // its binding chosen.
    controls.type(Id::command_field, "  shortcuts ");
    controls.click(Id::add_button);
    EXPECT_EQ(status(), "Shortcut updated. Save and Apply to use it.");
    EXPECT_TRUE(controls.is_hidden(Id::reference_button));
}

// Text typed into the shortcut fields counts as a pending change even if Add was never clicked.
// Save has to take it in first, and if it is refused the whole save stops, so the file is compared
// with its earlier text.
TEST_F(SettingsUi, SaveAndApplyTakesTheFieldsFirst) {
    open();
    const auto before = rig.config_text();
    // A refused binding: the Shortcuts tab comes forward and nothing is written.
    controls.type(Id::shortcut_field, "ctrl+alt+u");
    controls.type(Id::command_field, "no-such-command");
    controls.click(Id::save_button);
    // Tab 1 is Shortcuts. The pages and the switch are separate controls, and the controller has
    // to move both or they would disagree.
    EXPECT_EQ(controls.value(Id::tabs), 1);
    EXPECT_EQ(controls.value(Id::tab_switch), 1);
    ASSERT_EQ(controls.sheets.size(), 1u);
    EXPECT_EQ(controls.sheets[0].first, "The shortcut wasn't changed.");
    // The status repeats the sheet's title and goes on with the reason, so only the beginning is
    // compared.
    EXPECT_TRUE(status().starts_with("The shortcut wasn't changed. "));
    EXPECT_EQ(controls.text(Id::command_field), "no-such-command"); // kept to fix
    EXPECT_EQ(rig.config_text(), before);

    controls.type(Id::command_field, "focus left");
    controls.click(Id::save_button);
    // Still one sheet, the one from the refused attempt, so the second save raised none. If it
    // did, the failure prints that sheet's explanation.
    ASSERT_EQ(controls.sheets.size(), 1u) << controls.sheets.back().second;
    EXPECT_NE(rig.config_text().find("\"ctrl+alt+u\" = \"focus left\""), std::string::npos);
    EXPECT_EQ(controls.text(Id::shortcut_field), "");
    EXPECT_FALSE(controls.edited);
    EXPECT_TRUE(controls.is_disabled(Id::revert_button));
}

TEST_F(SettingsUi, RevertGoesBackToWhatIsSaved) {
    open();
    controls.choose(Id::monitor_popup, 0);
    controls.choose(Id::layout_segments, 2);
    // Typed but never added, so it exists only in the field. Revert has to drop it as well as the
    // changed layout.
    controls.type(Id::shortcut_field, "alt+k");
    controls.click(Id::revert_button);
    EXPECT_EQ(status(), "Back to what's saved.");
    // Segment 1 is `columns`, the default layout that was in the file when the window opened.
    EXPECT_EQ(controls.value(Id::layout_segments), 1);
    EXPECT_EQ(controls.text(Id::shortcut_field), "");
    EXPECT_TRUE(controls.is_disabled(Id::revert_button));
    EXPECT_FALSE(controls.edited);
}

// An added binding is scrolled into view; Revert scrolls nowhere of its own, chooses nothing
// and empties both fields, though the binding chosen is saved as it stands.
TEST_F(SettingsUi, AnAddedRowComesIntoViewAndRevertLetsTheChosenBindingGo) {
    open();
    // Held as a reference for the whole test, so later checks see what the controller has done to
    // the table since.
    auto& table = controls.tables[Id::shortcuts_table];
    controls.type(Id::shortcut_field, "ctrl+alt+u");
    controls.type(Id::command_field, "focus left");
    controls.click(Id::add_button);
    // A new binding goes to the end of the list, so its row is the size less one, counted after
    // the add.
    EXPECT_EQ(table.revealed, static_cast<int>(model().bindings.size()) - 1);

    // The first row deleted, the second saved binding (now the first row) chosen.
    controls.select_row(Id::shortcuts_table, 0);
    controls.click(Id::delete_button);
    controls.select_row(Id::shortcuts_table, 0);
    // These two stop the test unless a binding really is chosen. Without them the empty fields
    // after Revert would prove nothing.
    ASSERT_EQ(controls.text(Id::shortcut_field), model().bindings[0].key);
    ASSERT_EQ(controls.text(Id::add_button), "Update");
    // The add above left a row number here. Only once it is emptied does an empty value after
    // Revert show that Revert did no scrolling.
    table.revealed.reset();
    controls.click(Id::revert_button);
    EXPECT_EQ(table.revealed, std::nullopt);
    EXPECT_EQ(table.selected, std::nullopt);
    EXPECT_EQ(model().selected_shortcut, std::nullopt);
    EXPECT_EQ(controls.text(Id::shortcut_field), "");
    EXPECT_EQ(controls.text(Id::command_field), "");
    EXPECT_EQ(controls.text(Id::add_button), "Add");
    EXPECT_TRUE(controls.is_disabled(Id::delete_button));
}

TEST_F(SettingsUi, ClosingWithUnsavedChangesAsks) {
    open();
    EXPECT_TRUE(ui->should_close()); // nothing to lose: no question
    EXPECT_TRUE(controls.questions.empty());

    controls.choose(Id::monitor_popup, 0);
    controls.choose(Id::layout_segments, 0);
    // Answers are used in order, one a question, and number the buttons from 1000: Save and Apply
    // is 1000, Cancel 1001 and Don't Save 1002.
    controls.answers = {1001, 1002};
    EXPECT_FALSE(ui->should_close()); // Cancel
    EXPECT_TRUE(ui->should_close());  // asked again: Don't Save
    EXPECT_TRUE(ui->should_quit());   // settled: the quit that follows asks no more
    // Three calls but two questions: should_quit() relied on the answer already given to
    // should_close().
    ASSERT_EQ(controls.questions.size(), 2u);
    EXPECT_EQ(controls.questions[0].message, "Save your changes to layouts and shortcuts?");
    EXPECT_EQ(controls.questions[0].buttons,
              (std::vector<std::string>{"Save and Apply", "Cancel", "Don't Save"}));
    EXPECT_EQ(controls.questions[0].cancel, 1u); // what Escape presses
}

TEST_F(SettingsUi, SaveFromTheQuestionWritesTheFile) {
    open();
    controls.choose(Id::monitor_popup, 0);
    // Segment 4 is the layout the file calls "grid". The answer 1000 below is Save and Apply, so
    // closing is allowed only after the save has gone through.
    controls.choose(Id::layout_segments, 4);
    controls.answers = {1000};
    EXPECT_TRUE(ui->should_close());
    EXPECT_NE(rig.config_text().find("default = \"grid\""), std::string::npos);
}

TEST_F(SettingsUi, Recording) {
    open();
    const auto record = [&](Id button) { controls.click(button); };

    // Bare Esc cancels; Esc with a modifier goes through the checks like any other key.
    record(Id::record_shortcut);
    EXPECT_EQ(controls.text(Id::record_shortcut), "Press the Shortcut\u2026");
    EXPECT_EQ(status(), "Press the shortcut to record it. Esc cancels.");
    controls.key(key_escape, shift);
    EXPECT_NE(status(), ""); // refused or recorded, but not a cancel
    // Whether Shift+Esc was recorded or refused is left open. Record is pressed again only if
    // recording ended, because a press during a recording would stop it and the bare Esc below
    // would have nothing to cancel.
    if (!ui->recording()) record(Id::record_shortcut);
    controls.key(key_escape);
    EXPECT_FALSE(ui->recording());
    EXPECT_EQ(status(), "");
    EXPECT_EQ(controls.text(Id::record_shortcut), "Record");

    // The same Record twice ends it with an empty status.
    record(Id::record_shortcut);
    record(Id::record_shortcut);
    EXPECT_FALSE(ui->recording());
    EXPECT_EQ(status(), "");

    // Another Record takes over; a key outside the table keeps recording.
    record(Id::record_app);
    record(Id::record_shortcut);
    EXPECT_EQ(controls.text(Id::record_app), "Record");
    // recording() gives the field being recorded, not just whether one is, so this shows that the
    // second Record took over from the first.
    EXPECT_EQ(ui->recording(), RecordField::shortcut);
    controls.key(0xFFFF);
    EXPECT_EQ(status(), "That key can't be part of a shortcut; press another.");
    EXPECT_EQ(ui->recording(), RecordField::shortcut);
    // The modifiers come as one set of flags and the text has a fixed form: Option is written
    // "alt" and comes before shift, then the key.
    controls.key(key_k, option | shift);
    EXPECT_FALSE(ui->recording());
    EXPECT_EQ(controls.text(Id::shortcut_field), "alt+shift+k");
    EXPECT_EQ(controls.focused, Id::command_field);
    EXPECT_TRUE(status().starts_with("Recorded ")) << status();

    // Any other action ends a recording and leaves the status alone.
    record(Id::record_key);
    controls.choose(Id::tab_switch, 2);
    EXPECT_FALSE(ui->recording());
    // The prompt stays although recording has ended, since the action that ended it wrote no
    // status of its own.
    EXPECT_EQ(status(), "Press the shortcut to record it. Esc cancels.");
    EXPECT_EQ(controls.value(Id::tabs), 2);

    // The application field assigns at once: with nothing selected it says so.
    record(Id::record_app);
    controls.key(key_a, option | shift);
    EXPECT_EQ(status(), "Select an application first.");

    // No monitor: type it instead.
    controls.monitor_available = false;
    record(Id::record_key);
    EXPECT_EQ(status(), "Couldn't listen for the shortcut; type it instead.");
    EXPECT_FALSE(ui->recording());
}

TEST_F(SettingsUi, ShortcutSentThenSaved) {
    // The replies are set before open() because the applications table is filled while the window
    // is built. The other two answer the assignment made later.
    rig.serve({{"apps", pt::ok_reply(R"([{"id":"app-1","name":"Editor","windows":2}])")},
               {"bind-app app-1 alt+e", pt::ok_reply()},
               {"reload", pt::ok_reply()}});
    open();
    ASSERT_EQ(controls.tables.at(Id::apps_table).rows.size(), 1u);
    // The columns are the name, the number of windows and the shortcut, which is empty because
    // nothing is bound yet. That is also why Remove stays disabled once the row is selected.
    EXPECT_EQ(controls.tables.at(Id::apps_table).rows[0],
              (std::vector<std::string>{"Editor", "2", ""}));
    controls.click(Id::assign_button);
    EXPECT_EQ(status(), "Select an application first.");
    controls.select_row(Id::apps_table, 0);
    EXPECT_FALSE(controls.is_disabled(Id::assign_button));
    EXPECT_TRUE(controls.is_disabled(Id::remove_button));
    controls.type(Id::app_shortcut_field, "alt+e");
    controls.click(Id::assign_button);
    EXPECT_EQ(status(), "Shortcut sent to pallwick.");
    // Sending and saving are two steps. The status moves from sent to "Saved." only when the
    // timers run, so checking for it earlier would fail.
    controls.run_timers();
    EXPECT_EQ(status(), "Saved.");
    const auto sent = rig.sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "bind-app app-1 alt+e"), sent.end());

    controls.type(Id::app_shortcut_field, "alt+nonsense");
    controls.click(Id::assign_button);
    // The wording of the refusal is left free. What matters is that a message appears and that the
    // "Saved." of the last attempt doesn't stay up as if it were the answer.
    EXPECT_FALSE(status().empty());
    EXPECT_NE(status(), "Saved.");
}

// The Shortcut column shows the label a user reads and the text to type for it.
TEST_F(SettingsUi, AnAppsShortcutShowsItsLabelAndItsText) {
    std::string text(config::default_text());
    // The 11 characters replaced are the header and its line break, put back with the new binding
    // under them, so the binding lands inside the existing section.
    text.replace(text.find("[bindings]\n"), 11, "[bindings]\n\"ctrl+alt+x\" = \"app ed\"\n");
    rig.write_config(text + "\n[apps.ed]\nname = \"Ed\"\nlaunch = \"/bin/ed\"\nexe = \"ed\"\n");
    open();
    ASSERT_EQ(controls.tables.at(Id::apps_table).rows.size(), 1u);
    // Nothing is served here, so the row comes from the config alone and the window count is a
    // dash, not a number.
    EXPECT_EQ(controls.tables.at(Id::apps_table).rows[0],
              (std::vector<std::string>{"Ed", "\u2013", "Ctrl+Alt+X   ctrl+alt+x"}));
}

TEST_F(SettingsUi, GeneralTabSentences) {
    open();
    controls.click(Id::install_updates_check); // install off; nobody reloads
    // With nobody to answer the reload, more text follows the sentence, so only its start is
    // compared. Once replies are served below, the whole status has to match.
    EXPECT_TRUE(status().starts_with("The bar will say when an update is waiting. ")) << status();
    controls.click(Id::check_updates_check); // check off
    EXPECT_TRUE(status().starts_with("pallwick won't look for updates on its own.")) << status();
    EXPECT_EQ(controls.value(Id::install_updates_check), 0);
    // Installing on its own depends on checking on its own, so its box can't be used while checks
    // are off.
    EXPECT_TRUE(controls.is_disabled(Id::install_updates_check));
    rig.serve({{"reload", pt::ok_reply()}, {"apps", pt::ok_reply("[]")}});
    controls.click(Id::check_updates_check);
    // Turning checks back on leaves installing off, as it was set by the first click, so the
    // sentence is the one about the bar.
    EXPECT_EQ(status(), "The bar will say when an update is waiting.");
    controls.click(Id::install_updates_check);
    EXPECT_EQ(status(), "Updates install automatically.");
}

// A build without release keys says so in place of the schedule, and its options can't be
// changed.
TEST_F(SettingsUi, ABuildWithoutReleaseKeysOffersNoUpdateOptions) {
    // What the note shows: the text the controller gave it, else the window's own.
    const auto note = [&] {
        return controls.texts.contains(Id::updates_note) ? controls.text(Id::updates_note)
                                                         : controls.labels.at(Id::updates_note);
    };
    open();
    EXPECT_TRUE(note().starts_with("pallwick checks shortly after it starts")) << note();
    EXPECT_FALSE(controls.is_disabled(Id::check_updates_check));
    EXPECT_FALSE(controls.is_disabled(Id::install_updates_check));

    // Read while the window is built, so it takes the second open() to show its effect.
    updater->takes = false;
    open();
    EXPECT_EQ(note(), "This build has no release keys, so it takes no updates; update it the way "
                      "it was installed.");
    EXPECT_TRUE(controls.is_disabled(Id::check_updates_check));
    EXPECT_TRUE(controls.is_disabled(Id::install_updates_check));
}

TEST_F(SettingsUi, UpdateActions) {
    // Set before any click, since the check reads it while it runs.
    updater->check_result = std::unexpected(std::string("couldn't reach the update server"));
    open();
    EXPECT_EQ(controls.text(Id::update_label), fmt::format("pallwick {}", version));
    EXPECT_TRUE(controls.is_disabled(Id::install_button));
    controls.click(Id::install_button); // nothing known to install
    EXPECT_FALSE(ui->worker_running());

    // Two quick presses start one worker.
    controls.click(Id::check_button);
    controls.click(Id::check_button);
    EXPECT_EQ(controls.text(Id::update_label), "Checking for updates\u2026");
    EXPECT_TRUE(controls.is_disabled(Id::check_button));
    // The label changes only after this call, and the checks that follow read what it brought in,
    // so the test stops here if it fails.
    ASSERT_TRUE(controls.run_invoked());
    EXPECT_EQ(updater->checks, 1);
    EXPECT_EQ(controls.text(Id::update_label), "Update failed: couldn't reach the update server");
    EXPECT_FALSE(controls.is_disabled(Id::check_button));

    // Replaces the error with a found manifest, so the same button now leads to an offer.
    updater->check_result = release("9.9.9");
    controls.click(Id::check_button);
    ASSERT_TRUE(controls.run_invoked());
    EXPECT_EQ(controls.text(Id::update_label),
              fmt::format("pallwick 9.9.9 is available (this is {}).", version));
    EXPECT_FALSE(controls.is_disabled(Id::install_button));

    updater->install_result = std::unexpected(std::string("the digest doesn't match"));
    controls.click(Id::install_button);
    EXPECT_EQ(controls.text(Id::update_label), "Downloading and verifying the update\u2026");
    ASSERT_TRUE(controls.run_invoked());
    EXPECT_EQ(controls.text(Id::update_label), "Update failed: the digest doesn't match");
    EXPECT_FALSE(controls.is_disabled(Id::install_button)); // can be retried

    // Empty braces put the result back to success. The update found earlier is still known after
    // the failed install, so Install works without another check.
    updater->install_result = {};
    controls.click(Id::install_button);
    ASSERT_TRUE(controls.run_invoked());
    EXPECT_EQ(controls.text(Id::update_label), "Update installed. pallwick is restarting.");
    EXPECT_TRUE(controls.is_disabled(Id::check_button));
    EXPECT_TRUE(controls.is_disabled(Id::install_button));
    // One failed and one successful attempt. The press made before any update was known is not
    // among them.
    EXPECT_EQ(updater->installs, 2);
}

TEST_F(SettingsUi, InstallThatFindsNothingIsUpToDate) {
    updater->check_result = release("9.9.9");
    open();
    controls.click(Id::check_button);
    ASSERT_TRUE(controls.run_invoked());
    // Install checks again before it downloads, so this result decides, not the one found a moment
    // ago. That is why the updater is never asked to install.
    updater->check_result = std::nullopt; // withdrawn in between
    controls.click(Id::install_button);
    ASSERT_TRUE(controls.run_invoked());
    EXPECT_EQ(controls.text(Id::update_label), fmt::format("pallwick {} is up to date.", version));
    EXPECT_TRUE(controls.is_disabled(Id::install_button));
    EXPECT_EQ(updater->installs, 0);
}

TEST_F(SettingsUi, ComingForwardClearsTheFocusOnlyWhenHidden) {
    open();
    ui->come_forward();
    EXPECT_EQ(controls.clear_focus_calls, 1);
    ui->come_forward(); // visible now: the focused control stays
    EXPECT_EQ(controls.clear_focus_calls, 1);
    // Both calls bring the window forward, and only the clearing of the focus is skipped the
    // second time. open() adds nothing to either count.
    EXPECT_EQ(controls.forward_calls, 2);
}

} // namespace
} // namespace pallwick::mac::settings
