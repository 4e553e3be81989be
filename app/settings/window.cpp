/*
 * Describes the settings window as a tree of `Node` values and touches no toolkit itself. Small
 * builders each return one node by value, the tab functions nest those nodes into rows and
 * columns, and `window_layout` gathers the tabs and the footer. The ids are the link to the
 * controller, which finds controls by them and fills in the texts left empty here. Nothing is kept
 * between calls, so each call builds a fresh tree.
 */
#include "app/settings/window.hpp"

#include "app/settings/preview.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pallwick::mac::settings {
namespace {

using platform::controls::Id;
using platform::controls::Kind;
using platform::controls::Node;
using platform::controls::Tab;

// Every `labelled` row gives its caption this width, even an empty one, so the controls line up:
// with the row's spacing of 8 they start 116 + 8 = 124 from the row's left edge.
constexpr int caption_width = 116;

// A node without an id has no name for the controller to use, so give one to any text that has to
// change after the window is built.
Node text(Kind kind, std::string words, std::optional<Id> id = std::nullopt) {
    return {.kind = kind, .id = id, .text = std::move(words)};
}
Node label(std::string words) {
    return text(Kind::label, std::move(words));
}
Node note(std::string words) {
    return text(Kind::note, std::move(words));
}
// The two footer labels pass 2 for `lines`; the other callers hand on -1.
Node wrapping(std::string words, std::optional<Id> id = std::nullopt, int lines = -1) {
    Node node = text(Kind::wrapping_note, std::move(words), id);
    node.lines = lines;
    return node;
}
// `text` holds a button's or check's title but a field's placeholder; the kind decides which. Here
// and in the other builders the designated initializers must follow the order in which `Node`
// declares its members, or the code doesn't compile.
Node control(Kind kind, Id id, std::string words = {}, int width = -1) {
    return {.kind = kind, .id = id, .text = std::move(words), .width = width};
}
Node button(Id id, std::string title, int width = -1) {
    return control(Kind::button, id, std::move(title), width);
}
Node check(Id id, std::string title) {
    return control(Kind::check, id, std::move(title));
}
// The placeholder is an example such as "alt+shift+h", not a value the field starts with.
Node field(Id id, std::string placeholder, int width) {
    return control(Kind::field, id, std::move(placeholder), width);
}
// The two gap rows pass a step of 2; the column counts and the preview count keep 1.
Node number(Id id, int step = 1) {
    return {.kind = Kind::number, .id = id, .step = step};
}
Node segments(Id id, std::vector<std::string> labels) {
    return {.kind = Kind::segments, .id = id, .items = std::move(labels)};
}
// Each pair is a column's heading and its width. The order must match the row texts the controller
// makes, since those carry no headings of their own.
Node table(Id id, std::vector<std::pair<std::string, int>> columns, int height) {
    return {.kind = Kind::table, .id = id, .columns = std::move(columns), .height = height};
}
// The preview of `preview_slots` at `index`, with the band for its note.
Node preview(std::size_t index) {
    // `at` throws for an index past the last slot, 6, so a wrong number in `layouts_tab` shows
    // itself at once instead of reading beyond the array.
    const auto& slot = preview_slots.at(index);
    // The slot holds only the drawing's size, so the band is added here: the large preview is 216
    // plus `note_band` high, with any fraction cut off by the cast. A name before `::` is looked
    // up without regard to functions, so `preview::` still finds the namespace inside a function
    // also called `preview`.
    return {.kind = Kind::preview,
            .id = slot.id,
            .width = static_cast<int>(slot.width),
            .height = static_cast<int>(slot.height + preview::note_band),
            .clickable = slot.clickable};
}
Node row(int spacing, std::vector<Node> children, std::optional<Id> id = std::nullopt) {
    return {.kind = Kind::row, .id = id, .spacing = spacing, .children = std::move(children)};
}
Node column(int spacing, std::vector<Node> children) {
    return {.kind = Kind::column, .spacing = spacing, .children = std::move(children)};
}
// Rows put the form without a width between their left and right groups, and a spacer of 12
// between groups that stay side by side.
Node spacer(int width = -1) {
    return {.kind = Kind::spacer, .width = width};
}
Node separator() {
    return {.kind = Kind::separator};
}
// A settings row: a caption, then its control. `id` names a row the controller hides.
Node labelled(std::string caption, Node control, std::optional<Id> id = std::nullopt,
              std::optional<Id> caption_id = std::nullopt) {
    // The caption's id is separate from the row's: "Most columns:" has both, so its words can be
    // changed without hiding the row, and the row hidden without touching the words.
    Node head = text(Kind::caption, std::move(caption), caption_id);
    head.width = caption_width;
    // The elements of a braced list are const, so the vector copies both nodes out of it; the
    // moves only spare the copy into the list.
    return row(8, {std::move(head), std::move(control)}, id);
}

// Holds the rows for all layouts at once. The ones that matter only to some layouts carry a row id
// so they can be hidden, while "Layout:" has none and stays. A choice reaches the controller's
// `act` as an id and a number, so a change to the order of the segment labels has to be matched
// there.
Node layouts_tab() {
    Node settings = column(
        10,
        {text(Kind::bold_label, "", Id::heading),
         labelled("Layout:", segments(Id::layout_segments,
                                      {"BSP", "Columns", "Rows", "Tall", "Grid", "Scrolling"})),
         labelled("Most columns:", number(Id::columns_number), Id::columns_row, Id::columns_label),
         labelled("Fewest columns:", number(Id::min_columns_number), Id::min_columns_row),
         labelled("", text(Kind::note, "", Id::hint), Id::hint_row),
         labelled("Lone windows sit:", segments(Id::align_segments, {"Left", "Center", "Right"}),
                  Id::align_row),
         labelled("Rows start on the:", segments(Id::rows_from_segments, {"Left", "Right"}),
                  Id::rows_from_row),
         labelled("", note("Resize the main window with your resize shortcuts."), Id::resize_row),
         labelled("Screen edge gap:", number(Id::outer_gap_number, 2), Id::outer_gap_row),
         labelled("Window gap:", number(Id::inner_gap_number, 2), Id::inner_gap_row),
         button(Id::shared_defaults_button, "Use Shared Defaults Here")});
    // The indexes follow `preview_slots`: 0 is the large preview, 1 to 6 the thumbnails for that
    // many windows. A row of three thumbnails is 3 * 124 + 2 * 14 = 400 wide, the same as the
    // large preview, so a new thumbnail width or spacing needs the other numbers changed too.
    Node previews =
        column(8, {row(8, {text(Kind::bold_label, "Preview", Id::preview_label), spacer(),
                           label("Windows:"), number(Id::preview_count_number)}),
                   preview(0), note("As windows open. Click one to show it above."),
                   row(14, {preview(1), preview(2), preview(3)}),
                   row(14, {preview(4), preview(5), preview(6)})});
    // Set afterwards because `column` takes no width.
    previews.width = 400;
    return column(
        14,
        {row(8, {label("Monitor:"), control(Kind::popup, Id::monitor_popup, "", 300), spacer(12),
                 label("Workspace:"), control(Kind::popup, Id::workspace_popup, "", 190)}),
         separator(),
         row(8, {std::move(settings), spacer(), std::move(previews)}),
         {.kind = Kind::filler},
         row(14, {label("Bar readouts:"), check(Id::cpu_check, "CPU"), check(Id::ram_check, "RAM"),
                  check(Id::temperature_check, "Temperature"), check(Id::uptime_check, "Uptime"),
                  note("Saved as soon as you change them.")})});
}

// The table's three columns stand in the order of `shortcut_rows`: key label, shortcut as written,
// command. The fields below serve both for changing the selected binding and for adding a new one,
// which is why they sit outside the table.
Node shortcuts_tab() {
    return column(
        14,
        {wrapping("Shortcuts work on every monitor. Select one to change it, or add a new one "
                  "below. Nothing takes effect until you choose Save and Apply."),
         table(Id::shortcuts_table, {{"Keys", 110}, {"Shortcut", 190}, {"Command", 560}}, 200),
         column(10, {labelled("Shortcut:", row(8, {field(Id::shortcut_field, "alt+shift+h", 220),
                                                   button(Id::record_shortcut, "Record", 140)})),
                     labelled("Command:", field(Id::command_field, "focus left", 440)),
                     wrapping("Commands include focus left, move right, workspace 2, "
                              "move-to-workspace 3, layout rows, toggle-float, close and "
                              "shortcuts (the hold-to-show reference). `pallwick help` lists "
                              "them all."),
                     row(8, {button(Id::add_button, "Add", 90), button(Id::new_button, "New"),
                             button(Id::delete_button, "Delete"), spacer(12),
                             button(Id::reference_button, "Add the Shortcut Reference")})})});
}

// The two popups are made without entries and `apps_info` without words; their content has to come
// from the controller through the ids. The table's columns follow `app_rows`: name, open windows,
// shortcut.
Node apps_tab() {
    return column(
        12,
        {column(10, {labelled("Quick switcher:",
                              check(Id::switcher_check,
                                    "Show the quick switcher and use application shortcuts")),
                     labelled("Opens with:", row(8, {field(Id::key_field, "not set", 180),
                                                     button(Id::record_key, "Record", 140),
                                                     button(Id::set_key_button, "Set")})),
                     labelled("Appearance:", control(Kind::popup, Id::appearance_popup)),
                     labelled("Opens on:", control(Kind::popup, Id::opens_on_popup))}),
         separator(), text(Kind::bold_label, "Application shortcuts"), wrapping("", Id::apps_info),
         table(Id::apps_table, {{"Application", 420}, {"Open windows", 120}, {"Shortcut", 280}},
               160),
         row(8, {label("Shortcut:"), field(Id::app_shortcut_field, "none", 180),
                 button(Id::record_app, "Record", 140), button(Id::assign_button, "Assign"),
                 button(Id::remove_button, "Remove Shortcut")})});
}

// The rows with an empty caption belong to the caption above them: "Install updates automatically"
// and the note both read as part of "Updates:".
Node general_tab() {
    Node about_updates =
        wrapping("pallwick checks shortly after it starts and every six hours. An update is "
                 "installed only when it carries pallwick's own signature; when updates aren't "
                 "installed automatically, the bar says one is waiting.",
                 Id::updates_note);
    // `wrapping` takes no width, so the note is built first, given its width and then moved into
    // its row.
    about_updates.width = 480;
    return column(
        14,
        {labelled("Login:", check(Id::login_check, "Start pallwick when you log in")),
         labelled("Updates:", check(Id::check_updates_check, "Check for updates automatically")),
         labelled("", check(Id::install_updates_check, "Install updates automatically")),
         labelled("", std::move(about_updates)),
         labelled("Version:", text(Kind::label, "", Id::version_label)),
         labelled("Config file:", text(Kind::path_label, "", Id::config_path_label))});
}

// The text view starts empty; the notes are put in through its id.
Node notes_tab() {
    return column(10, {wrapping("What changed in each release. Older entries are dated by when "
                                "the change was made."),
                       {.kind = Kind::text_view, .id = Id::release_notes}});
}

} // namespace

// The footer is a list of its own beside the tabs: the update row, a separator, then the status
// row with the save buttons. "Save and Apply" is a `default_button` where the others are plain
// buttons.
platform::controls::WindowLayout window_layout() {
    Node bottom =
        row(8, {wrapping("", Id::status_label, 2), spacer(), button(Id::revert_button, "Revert"),
                control(Kind::default_button, Id::save_button, "Save and Apply")});
    // `row` takes no height, so it is set here before the row is moved into the footer.
    bottom.height = 32;
    return {.tabs = {Tab{"Layouts", layouts_tab()}, Tab{"Shortcuts", shortcuts_tab()},
                     Tab{"Apps", apps_tab()}, Tab{"General", general_tab()},
                     Tab{"Release Notes", notes_tab()}},
            .footer = {row(8, {wrapping("", Id::update_label, 2), spacer(),
                               button(Id::check_button, "Check for Updates"),
                               button(Id::install_button, "Install Update and Restart")}),
                       separator(), std::move(bottom)}};
}

} // namespace pallwick::mac::settings
