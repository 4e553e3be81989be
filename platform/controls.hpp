// The settings window's controls as its controller sees them: a small facade addressed by
// control name, standing in for the window toolkit. The window is described once as data
// (`WindowLayout`), which the toolkit builds; the controller writes values, texts, items and
// tables into the controls, gives each preview what it paints, and hears back through `Events`
// (actions by control, table selections, key downs while a key monitor is on, and the close and
// quit questions). `Toolkit` is the rest the settings program needs: the display, the main loop,
// alerts before the window exists.
#pragma once

#include "platform/painter.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pallwick::platform::controls {

// Every control the controller touches, and the rows it hides.
enum class Id {
    tab_switch,
    tabs,
    // Layouts
    monitor_popup,
    workspace_popup,
    heading,
    layout_segments,
    columns_row,
    columns_label,
    columns_number,
    min_columns_row,
    min_columns_number,
    hint_row,
    hint,
    align_row,
    align_segments,
    rows_from_row,
    rows_from_segments,
    resize_row,
    outer_gap_row,
    outer_gap_number,
    inner_gap_row,
    inner_gap_number,
    shared_defaults_button,
    preview_label,
    preview_count_number,
    preview,
    thumb_1,
    thumb_2,
    thumb_3,
    thumb_4,
    thumb_5,
    thumb_6,
    cpu_check,
    ram_check,
    temperature_check,
    uptime_check,
    // Shortcuts
    shortcuts_table,
    shortcut_field,
    command_field,
    record_shortcut,
    add_button,
    new_button,
    delete_button,
    reference_button,
    // Apps
    switcher_check,
    key_field,
    record_key,
    set_key_button,
    appearance_popup,
    opens_on_popup,
    apps_info,
    apps_table,
    app_shortcut_field,
    record_app,
    assign_button,
    remove_button,
    // General
    login_check,
    check_updates_check,
    install_updates_check,
    updates_note,
    version_label,
    config_path_label,
    // Release Notes
    release_notes,
    // update row and bottom row
    update_label,
    check_button,
    install_button,
    status_label,
    revert_button,
    save_button,
};

// How a piece of the window is built.
enum class Kind {
    label,
    bold_label,
    note,          // small and dim
    wrapping_note, // a note that wraps; `lines` above 0 cuts it there
    path_label,    // selectable
    caption,       // a settings row's label, right-aligned in `width` points
    button,
    default_button, // a button that Return presses when the focused control has no use for it
    check,
    popup,
    field,    // one line of text; Return sends its action; `text` is the placeholder
    number,   // a field with a stepper; `step` apart
    segments, // one of `items`, side by side
    table,    // `columns` of text
    preview,  // a drawing area `width` by `height`, painted by the controller; a click on a
              // clickable one sends its action
    text_view,
    row,       // `children` side by side, `spacing` apart
    column,    // `children` one above the other
    separator, // a line across
    spacer,    // takes the width left over in a row
    filler,    // takes the height left over in a column
};

// One piece of the window: a control (with an `id` when the controller touches it) or a
// group of pieces. Sizes are in points; -1 leaves them to the toolkit.
struct Node {
    Kind kind = Kind::label;
    std::optional<Id> id{};
    std::string text{};                                 // label, title, placeholder
    std::vector<std::string> items{};                   // a segment control's labels
    std::vector<std::pair<std::string, int>> columns{}; // a table's titles and widths
    int width = -1;
    int height = -1;
    int spacing = 0;
    int lines = -1;
    int step = 1;
    bool clickable = false;
    std::vector<Node> children{};
};

struct Tab {
    std::string title;
    Node content;
};

// The whole window: its tabs under a tab switch, then the rows below them.
struct WindowLayout {
    std::vector<Tab> tabs;
    std::vector<Node> footer;
};

// Calls `visit` on `node` and on every piece inside it, depth first.
template <class Visit> void each_node(const Node& node, Visit&& visit) {
    visit(node);
    for (const auto& child : node.children)
        each_node(child, visit);
}

// A macOS key code and modifier flags (`keys::flag_shift` and its kin).
struct KeyDown {
    uint32_t key_code = 0;
    uint32_t flags = 0;
};

// What the controls report; the controller implements it.
class Events {
  public:
    virtual ~Events() = default;
    // A control sent its action with its integer value (a preview sends 0).
    virtual void act(Id sender, int64_t value) = 0;
    // A table's selection changed to `row` (none when nothing is selected).
    virtual void selection_changed(Id table, std::optional<int> row) = 0;
    // A key went down while the key monitor is on; it goes no further.
    virtual void key_down(KeyDown key) = 0;
    // The window is asked to close, the program to quit: whether it may.
    virtual bool should_close() = 0;
    virtual bool should_quit() = 0;
    // Another start asked this window to come forward.
    virtual void come_forward() = 0;
};

// The buttons of a question, in order; `ask` answers 1000 for the first, 1001 for the
// second and so on. Return presses the first; Escape, or closing the question, presses
// `cancel` when there is one.
struct Question {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    std::optional<std::size_t> cancel;
};

class Controls {
  public:
    virtual ~Controls() = default;

    virtual void set_events(Events* events) = 0;

    // Segments, check boxes, number fields, popups and the tab view take an integer value.
    virtual void set_value(Id id, int64_t value) = 0;
    // Labels, fields and buttons take a text.
    virtual void set_text(Id id, const std::string& text) = 0;
    virtual std::string text(Id id) const = 0;
    virtual void set_tooltip(Id id, const std::string& text) = 0;
    // A popup's items, with the one selected (a negative index selects the first).
    virtual void set_items(Id id, const std::vector<std::string>& items, int selected) = 0;
    virtual void set_enabled(Id id, bool enabled) = 0;
    virtual void set_hidden(Id id, bool hidden) = 0;
    // A number field's stepper range.
    virtual void set_range(Id id, int64_t min, int64_t max) = 0;
    // A table's rows (one text per column) and the row to select, if any. The table keeps
    // its scroll, but for a row newly selected, which comes into view.
    virtual void set_table(Id id, const std::vector<std::vector<std::string>>& rows,
                           std::optional<int> selected) = 0;
    // Scrolls the table until the row is in view.
    virtual void reveal(Id id, int row) = 0;
    // What a preview area paints, in its own points, whenever it is drawn.
    virtual void set_paint(Id id, std::function<void(Painter&)> paint) = 0;
    // The preview area paints again soon.
    virtual void redraw(Id id) = 0;
    // The release notes: a heading and a body for each release.
    virtual void set_notes(Id id,
                           const std::vector<std::pair<std::string, std::string>>& notes) = 0;

    // Whether the user is typing into the field now.
    virtual bool is_editing(Id id) const = 0;
    virtual void focus(Id id) = 0;
    // Ends any editing; no control keeps the focus.
    virtual void clear_focus() = 0;
    // The unsaved-changes mark in the title.
    virtual void set_edited(bool edited) = 0;

    // A warning sheet on the window; it does not wait.
    virtual void show_sheet(const std::string& title, const std::string& text) = 0;
    // A modal question; the response of the button pressed.
    virtual int ask(const Question& question) = 0;

    // Key downs go to `Events::key_down` while the monitor is on; false when none could be
    // installed.
    virtual bool start_key_monitor() = 0;
    virtual void stop_key_monitor() = 0;

    // Brings the window forward; true when it was visible already.
    virtual bool bring_forward() = 0;

    // Runs `work` on the main loop after `milliseconds`.
    virtual void after(int milliseconds, std::function<void()> work) = 0;
    // Runs `work` on the main loop soon; callable from any thread.
    virtual void invoke(std::function<void()> work) = 0;
};

// What the settings program needs of the window toolkit beyond the window's controls.
class Toolkit {
  public:
    virtual ~Toolkit() = default;
    // Opens the display; the reason when it cannot.
    virtual std::expected<void, std::string> open() = 0;
    // A modal critical alert, the application brought forward first.
    virtual void critical_alert(const std::string& message, const std::string& text) = 0;
    // Builds the window as described, its controls and the main menu; they live as long as
    // the toolkit and report to whoever `Controls::set_events` names.
    virtual Controls& build_window(const WindowLayout& layout) = 0;
    // Calls `ready` on the main loop whenever `fd` is readable.
    virtual void watch(int fd, std::function<void()> ready) = 0;
    // Shows the window once the loop runs, and runs it until the program quits.
    virtual void run() = 0;
    // Brings the windows of process `pid` forward; false when it has none.
    virtual bool activate(int32_t pid) = 0;
};

} // namespace pallwick::platform::controls
