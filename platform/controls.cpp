/*
 * Maps the settings window's controls to integer tags, 1 to 39, through one switch that keeps no
 * state. The mapping runs one way: some controls share a tag, so a tag alone does not always lead
 * back to one `Id`.
 */
#include "platform/controls.hpp"

namespace pallwick::platform::controls {

// Each number is written out, so reordering the enumerators of `Id` changes no tag.
int tag_of(Id id) {
    switch (id) {
    case Id::tab_switch:
        return 1;
    case Id::monitor_popup:
        return 2;
    case Id::workspace_popup:
        return 3;
    case Id::layout_segments:
        return 4;
    case Id::columns_number:
        return 5;
    case Id::min_columns_number:
        return 6;
    case Id::align_segments:
        return 7;
    case Id::rows_from_segments:
        return 8;
    case Id::outer_gap_number:
        return 9;
    case Id::inner_gap_number:
        return 10;
    case Id::shared_defaults_button:
        return 11;
    case Id::preview_count_number:
        return 12;
    // The six thumbs share 13; telling them apart takes the `Id` itself.
    case Id::thumb_1:
    case Id::thumb_2:
    case Id::thumb_3:
    case Id::thumb_4:
    case Id::thumb_5:
    case Id::thumb_6:
        return 13;
    case Id::cpu_check:
        return 14;
    case Id::ram_check:
        return 15;
    case Id::temperature_check:
        return 16;
    case Id::uptime_check:
        return 17;
    case Id::shortcuts_table:
        return 18;
    // The two fields share the tag of the button beside them, as `key_field` and
    // `app_shortcut_field` do below.
    case Id::shortcut_field:
    case Id::command_field:
    case Id::add_button:
        return 19;
    case Id::record_shortcut:
        return 20;
    case Id::new_button:
        return 21;
    case Id::delete_button:
        return 22;
    case Id::reference_button:
        return 23;
    case Id::login_check:
        return 24;
    case Id::check_updates_check:
        return 25;
    case Id::install_updates_check:
        return 26;
    case Id::switcher_check:
        return 27;
    case Id::key_field:
    case Id::set_key_button:
        return 28;
    case Id::record_key:
        return 29;
    case Id::appearance_popup:
        return 30;
    case Id::opens_on_popup:
        return 31;
    case Id::apps_table:
        return 32;
    case Id::app_shortcut_field:
    case Id::assign_button:
        return 33;
    case Id::record_app:
        return 34;
    case Id::remove_button:
        return 35;
    case Id::check_button:
        return 36;
    case Id::install_button:
        return 37;
    case Id::save_button:
        return 38;
    case Id::revert_button:
        return 39;
    // Rows, labels and others without a case, such as `tabs` and `preview`, get 0. A new `Id`
    // lands here without a compiler warning about an unhandled enumerator.
    default:
        return 0;
    }
}

} // namespace pallwick::platform::controls
