/*
 * Drives the settings window: control events change the model, and a refresh writes the model back
 * into the controls. act looks the sender up in a table, ends a running recording, runs the action
 * and refreshes. Table selections, recorded keys, timers and finished update work arrive through
 * methods of their own, which refresh as well. refreshing_ keeps out the events that filling the
 * controls may cause, and recording_ names the field waiting for a key. Update work runs on a
 * separate thread and hands its outcome back through a channel. build must come first, as it
 * attaches the events, lists and painters.
 */
#include "app/settings/ui.hpp"

#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "app/settings/window.hpp"
#include "core/changelog.hpp"
#include "core/keys.hpp"
#include "core/switcher.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <utility>

namespace pallwick::mac::settings {
namespace {

using model::LayoutChange;
using model::Model;

constexpr std::string_view unsaved = "Unsaved changes.";
// The modifiers that count when key_down looks for a bare Esc. Flag bits outside this mask, such
// as Caps Lock, don't stop Esc from cancelling.
constexpr uint64_t modifier_flags =
    keys::flag_shift | keys::flag_control | keys::flag_option | keys::flag_command;
// The answers ask_to_save tells apart. Their difference, 1, is also the place of Cancel in the
// list of buttons it passes.
constexpr int ask_save = 1000;
constexpr int ask_cancel = 1001;

// Indexed by the Appearance popup's row, so the order must match the items set in build.
// refresh_apps casts the theme to a row number, so that enum has to keep the same order too.
constexpr std::array<std::string_view, 3> themes = {"system", "light", "dark"};
// Tied to the "opens on" popup in the same way: row 0 is the focused window's display, row 1 the
// pointer's.
constexpr std::array<std::string_view, 2> monitors = {"focused", "cursor"};
// The bar readouts' check boxes, in `config::bar_readouts`' order.
constexpr std::array<Id, config::bar_readouts.size()> readout_checks = {
    Id::cpu_check, Id::ram_check, Id::temperature_check, Id::uptime_check};

struct FieldControls {
    Id field;
    Id button;
};
// One row for each RecordField, in the enum's order, because controls_of uses the enum's number as
// the index. A new field needs its row at the matching place.
constexpr std::array<FieldControls, 3> record_fields = {{
    {Id::shortcut_field, Id::record_shortcut},
    {Id::key_field, Id::record_key},
    {Id::app_shortcut_field, Id::record_app},
}};

const FieldControls& controls_of(RecordField field) {
    return record_fields.at(static_cast<std::size_t>(field));
}

bool is_record_button(Id id) {
    return std::any_of(record_fields.begin(), record_fields.end(),
                       [&](const FieldControls& f) { return f.button == id; });
}

// Turns a check box into its config key by position: the box at index 2 takes the key of the
// readout at index 2. A control that isn't a readout box gives an empty key.
std::string_view readout_key(Id check) {
    const auto found = std::ranges::find(readout_checks, check);
    if (found == readout_checks.end()) return {};
    return config::bar_readouts.at(static_cast<std::size_t>(found - readout_checks.begin())).key;
}

// A control's number: 1 for 0, else held to `most`.
std::size_t count_from(int64_t v, std::size_t most) {
    // Negative values are caught before the cast to an unsigned type, where -1 would turn into a
    // huge number and come out as `most`. With `most` at 8, 0 gives 1, 5 stays 5 and 12 gives 8.
    if (v <= 0) return 1;
    return std::min(static_cast<std::size_t>(v), most);
}

// The chosen display's own entry in the layouts, or null when it has none or the index is past the
// end. The pointer leads into the model's vector, so don't keep it across a change to the layouts.
const config_edit::MonitorLayout* display_entry_of(const Model& model) {
    const auto entry = model.display_entry();
    if (!entry || *entry >= model.layouts.monitors.size()) return nullptr;
    return &model.layouts.monitors[*entry];
}

// A display's own gap wins; without an entry, or with that gap unset in it, the shared one counts.
// With a shared outer gap of 8 and a display that sets just its inner gap, the outer result is 8.
int32_t gap_of(const Model& model, bool outer) {
    const auto* own = display_entry_of(model);
    const auto& value = own ? (outer ? own->outer_gap : own->inner_gap) : std::nullopt;
    return value.value_or(outer ? model.layouts.outer_gap : model.layouts.inner_gap);
}

// A message as a sentence of its own: a capital first and a full stop.
std::string sentence(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast to unsigned char first.
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out + ".";
}

std::string update_sentence(bool check, bool install) {
    if (!check) return "pallwick won't look for updates on its own.";
    return install ? "Updates install automatically."
                   : "The bar will say when an update is waiting.";
}

// Runs on the worker thread, so it works with the updater alone and puts its result in the
// returned outcome; update_finished later copies that into the model. An install checks again and
// installs the release found now, not the one remembered in the model.
UpdateOutcome run_worker(Updater& updater, bool install) {
    UpdateOutcome outcome;
    outcome.install = install;
    auto found = updater.check();
    if (!found) {
        outcome.kind = UpdateOutcome::Kind::failed;
        outcome.error = found.error();
        return outcome;
    }
    // The check went through but found no release, which is kept apart from a failed check so that
    // the model can clear an older error.
    if (!*found) {
        outcome.kind = UpdateOutcome::Kind::none;
        return outcome;
    }
    if (!install) {
        outcome.kind = UpdateOutcome::Kind::newer;
        outcome.release = std::move(*found);
        return outcome;
    }
    if (const auto installed = updater.install(**found); !installed) {
        outcome.kind = UpdateOutcome::Kind::failed;
        outcome.error = installed.error();
        return outcome;
    }
    outcome.kind = UpdateOutcome::Kind::installed;
    return outcome;
}

// The updater used outside of any substitute passed to Ui: it forwards to the updater functions,
// and whether updates are taken at all is settled by the build's release keys.
class SystemUpdater final : public Updater {
  public:
    std::expected<std::optional<updater::Manifest>, std::string> check() override {
        return updater::check(system::programs());
    }
    std::expected<void, std::string> install(const updater::Manifest& release) override {
        return updater::install_as(release, /*from_outside=*/true);
    }
    bool takes_updates() const override { return system::release_keys; }
};

} // namespace

std::shared_ptr<Updater> system_updater() {
    return std::make_shared<SystemUpdater>();
}

// Makes one row per binding, in the same order, so a table row number is also an index into the
// bindings; selection_changed relies on that. A key that can't be parsed gets an empty label but
// keeps its row and its raw text.
std::vector<std::vector<std::string>> shortcut_rows(const std::vector<model::Shortcut>& bindings) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(bindings.size());
    for (const auto& binding : bindings) {
        const auto hotkey = Hotkey::from_str(binding.key);
        rows.push_back({hotkey ? hotkey->label() : "", binding.key, binding.command});
    }
    return rows;
}

std::vector<std::vector<std::string>> app_rows(const std::vector<model::AppRow>& apps) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(apps.size());
    for (const auto& app : apps) {
        // An unknown window count shows as a dash, which keeps it apart from a known count of 0.
        const auto windows = app.windows ? fmt::format("{}", *app.windows) : "\u2013";
        // The label a user reads, then the text to type for it.
        const auto shortcut =
            app.hotkey ? fmt::format("{}   {}", app.hotkey->label(), app.hotkey->to_string()) : "";
        rows.push_back({app.name, windows, shortcut});
    }
    return rows;
}

Ui::Ui(Model model, Controls& controls, std::shared_ptr<Updater> updater)
    : model_(std::move(model)), controls_(controls), updater_(std::move(updater)),
      self_(std::make_shared<Ui*>(this)) {
    // previews_ runs parallel to preview_slots: the view at index i belongs to the slot at index
    // i, and build and click_preview depend on it. The callbacks and self_ hold this object's
    // address, so a Ui must stay where it was constructed.
    previews_.reserve(preview_slots.size());
    for (const auto& slot : preview_slots) {
        auto& view = previews_.emplace_back(
            [this](int, const preview::Preview& sender) { set_preview_count_from(sender); },
            slot.clickable, slot.width, slot.height);
        view.on_redraw([this, id = slot.id] { controls_.redraw(id); });
    }
}

Ui::~Ui() {
    // Done while the controls can still be reached: the key monitor would otherwise go on running,
    // and its button would keep the recording prompt.
    stop_recording();
    // Detached so that the controls hold no pointer to this object once it is gone. The paint
    // callbacks below refer to previews_ and are cleared for the same reason.
    controls_.set_events(nullptr);
    // The previews go with the controller; the toolkit's areas outlive it.
    for (const auto& slot : preview_slots)
        controls_.set_paint(slot.id, {});
}

void Ui::build() {
    controls_.set_events(this);
    // Filling a control may report it as an action; none of these is the user's.
    refreshing_ = true;
    controls_.set_items(Id::appearance_popup, {"Match the system", "Light", "Dark"}, 0);
    controls_.set_items(Id::opens_on_popup,
                        {"The display with the focused window", "The display with the pointer"}, 0);
    controls_.set_range(Id::columns_number, 1, 8);
    controls_.set_range(Id::preview_count_number, 1, 9);
    controls_.set_range(Id::outer_gap_number, 0, 200);
    controls_.set_range(Id::inner_gap_number, 0, 200);
    controls_.set_text(Id::version_label, fmt::format("pallwick {}", version));
    controls_.set_text(Id::config_path_label, paths::config_file().string());
    // No schedule to describe: the build says why it takes no updates.
    if (!updater_->takes_updates())
        controls_.set_text(Id::updates_note, sentence(updater::no_release_keys));
    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& [heading, body] : changelog::entries())
        notes.emplace_back(std::string(heading), changelog::plain(body));
    controls_.set_notes(Id::release_notes, notes);
    // Each painter keeps a reference to an element of previews_, so the vector must not grow or be
    // reordered from here on.
    for (std::size_t i = 0; i < previews_.size(); ++i)
        controls_.set_paint(
            preview_slots.at(i).id,
            [&view = previews_[i]](platform::Painter& painter) { view.draw(painter); });
    refreshing_ = false;
    // The first real fill comes from the model; the selections of 0 above are placeholders until
    // then.
    refresh();
}

// ---- status -------------------------------------------------------------------------

void Ui::set_status(std::string text) {
    // The text is stored in the model and not just shown, since each later refresh writes the
    // label from there. Callers that hold a borrow of their own set model->status directly
    // instead.
    if (const Borrow model{*this}) model->status = std::move(text);
    show_status();
}

// Reads model_ without a borrow and shows an empty line while taken_ is set.
void Ui::show_status() {
    const auto text = taken_ ? std::string() : model_.status;
    controls_.set_text(Id::status_label, text);
    controls_.set_tooltip(Id::status_label, text);
}

// The status line has room for the first problem, while the sheet lists them all, one per line.
// With the title "Not saved." and problems A and B, the status reads "Not saved. A". It sets the
// status itself, so callers end their own borrow first.
void Ui::show_problems(const std::string& title, const std::vector<std::string>& problems) {
    set_status(problems.empty() ? title + " " : fmt::format("{} {}", title, problems.front()));
    std::string text;
    for (const auto& problem : problems)
        text += (text.empty() ? "" : "\n") + problem;
    controls_.show_sheet(title, text);
}

void Ui::come_forward() {
    if (!controls_.bring_forward()) controls_.clear_focus();
}

// ---- actions --------------------------------------------------------------------------

const Ui::Action* Ui::action_of(Id control) {
    using M = int64_t;
    // Built once, on the first call, and kept for the program's life, so the pointer returned
    // stays valid. A control without a row here yields null, and act then ignores its events.
    static const Action table[] = {
        {Id::tab_switch, [](Ui& ui, Id, M v) { ui.controls_.set_value(Id::tabs, v); }},
        // Layouts
        {Id::monitor_popup, [](Ui& ui, Id, M v) { ui.choose_monitor(v); }},
        {Id::workspace_popup, [](Ui& ui, Id, M v) { ui.choose_workspace(v); }},
        {Id::layout_segments,
         [](Ui& ui, Id, M v) {
             // act has already raised negative values to 0, so with this upper limit the number
             // cast to Layout lies in 0 to 5.
             ui.change_layout({LayoutChange::Layout{static_cast<Layout>(std::min<M>(v, 5))}});
         }},
        {Id::columns_number, [](Ui& ui, Id, M v) { ui.set_columns(v, false); }},
        {Id::min_columns_number, [](Ui& ui, Id, M v) { ui.set_columns(v, true); }},
        {Id::align_segments,
         [](Ui& ui, Id, M v) {
             // Held to 0 to 2 by the same pairing of act's floor and this limit.
             ui.change_layout({LayoutChange::Align{static_cast<Align>(std::min<M>(v, 2))}});
         }},
        {Id::rows_from_segments,
         [](Ui& ui, Id, M v) {
             ui.change_layout({LayoutChange::RowsFrom{v != 0 ? RowsFrom::right : RowsFrom::left}});
         }},
        {Id::outer_gap_number, [](Ui& ui, Id, M v) { ui.set_gap(v, true); }},
        {Id::inner_gap_number, [](Ui& ui, Id, M v) { ui.set_gap(v, false); }},
        {Id::shared_defaults_button,
         [](Ui& ui, Id, M) { ui.change_layout({LayoutChange::SharedDefaults{}}); }},
        {Id::preview_count_number, [](Ui& ui, Id, M v) { ui.set_preview_count(v); }},
        {Id::thumb_1, [](Ui& ui, Id id, M) { ui.click_preview(id); }},
        {Id::thumb_2, [](Ui& ui, Id id, M) { ui.click_preview(id); }},
        {Id::thumb_3, [](Ui& ui, Id id, M) { ui.click_preview(id); }},
        {Id::thumb_4, [](Ui& ui, Id id, M) { ui.click_preview(id); }},
        {Id::thumb_5, [](Ui& ui, Id id, M) { ui.click_preview(id); }},
        {Id::thumb_6, [](Ui& ui, Id id, M) { ui.click_preview(id); }},
        {Id::cpu_check, [](Ui& ui, Id id, M) { ui.toggle_readout(id); }},
        {Id::ram_check, [](Ui& ui, Id id, M) { ui.toggle_readout(id); }},
        {Id::temperature_check, [](Ui& ui, Id id, M) { ui.toggle_readout(id); }},
        {Id::uptime_check, [](Ui& ui, Id id, M) { ui.toggle_readout(id); }},
        // Shortcuts
        {Id::shortcut_field, [](Ui& ui, Id, M) { ui.apply_shortcut_fields(); }},
        {Id::command_field, [](Ui& ui, Id, M) { ui.apply_shortcut_fields(); }},
        {Id::add_button, [](Ui& ui, Id, M) { ui.apply_shortcut_fields(); }},
        {Id::record_shortcut, [](Ui& ui, Id, M) { ui.start_recording(RecordField::shortcut); }},
        {Id::new_button, [](Ui& ui, Id, M) { ui.clear_shortcut_fields("", ""); }},
        {Id::delete_button, [](Ui& ui, Id, M) { ui.delete_shortcut(); }},
        {Id::reference_button,
         [](Ui& ui, Id, M) { ui.clear_shortcut_fields("alt+/", "shortcuts"); }},
        // Apps
        {Id::switcher_check, [](Ui& ui, Id, M) { ui.toggle_switcher(); }},
        {Id::key_field, [](Ui& ui, Id, M) { ui.apply_switcher_key(); }},
        {Id::set_key_button, [](Ui& ui, Id, M) { ui.apply_switcher_key(); }},
        {Id::record_key, [](Ui& ui, Id, M) { ui.start_recording(RecordField::switcher_key); }},
        {Id::appearance_popup, [](Ui& ui, Id, M v) { ui.set_switcher_theme(v); }},
        {Id::opens_on_popup, [](Ui& ui, Id, M v) { ui.set_switcher_monitor(v); }},
        {Id::app_shortcut_field, [](Ui& ui, Id, M) { ui.apply_app_shortcut(false); }},
        {Id::assign_button, [](Ui& ui, Id, M) { ui.apply_app_shortcut(false); }},
        {Id::record_app, [](Ui& ui, Id, M) { ui.start_recording(RecordField::app_shortcut); }},
        {Id::remove_button, [](Ui& ui, Id, M) { ui.apply_app_shortcut(true); }},
        // General
        {Id::login_check, [](Ui& ui, Id, M) { ui.toggle_login_item(); }},
        {Id::check_updates_check, [](Ui& ui, Id, M) { ui.toggle_updates(true, false); }},
        {Id::install_updates_check, [](Ui& ui, Id, M) { ui.toggle_updates(false, true); }},
        // the update row and the bottom row
        {Id::check_button, [](Ui& ui, Id, M) { ui.start_update(false); }},
        {Id::install_button, [](Ui& ui, Id, M) { ui.start_update(true); }},
        {Id::save_button, [](Ui& ui, Id, M) { ui.save_and_apply(); }},
        {Id::revert_button, [](Ui& ui, Id, M) { ui.revert(); }},
    };
    const auto found = std::find_if(std::begin(table), std::end(table),
                                    [&](const Action& a) { return a.control == control; });
    return found == std::end(table) ? nullptr : found;
}

// The way in for control events. Unlisted controls do nothing, and events that arrive while
// refreshing_ is set are dropped, as they come from the window filling itself and not from the
// user.
void Ui::act(Id sender, int64_t value) {
    const Action* action = action_of(sender);
    if (!action || refreshing_) return;
    // A Record button starts its own recording, which a refresh would not change.
    if (is_record_button(sender)) return action->run(*this, sender, value);
    // Any other control ends a recording first, so a later key press can't land in a field the
    // user has moved on from.
    stop_recording();
    // A negative value counts as 0, so the actions need to check just the upper end. A -1 from the
    // monitor popup, for example, selects "Shared defaults".
    action->run(*this, sender, std::max<int64_t>(value, 0));
    refresh();
}

// Takes its answer from the model and not from the fact that an edit took place, so an edit that
// restores the saved state clears the message.
void Ui::dirty_status(Model& model) {
    model.status = model.is_dirty() ? std::string(unsaved) : std::string();
}

void Ui::change_layout(const LayoutChange& change) {
    // The borrow can come back empty, and the actions then leave the model alone. No refresh is
    // needed here, since act does one after the action returns.
    const Borrow model{*this};
    if (!model) return;
    model->change_layout(change);
    dirty_status(*model);
}

void Ui::choose_monitor(int64_t index) {
    const Borrow model{*this};
    if (!model) return;
    // Row 0 of the popup is "Shared defaults", so displays start at 1: row 3 stands for
    // choices[2]. A row beyond the list selects the shared defaults too.
    model->selected_monitor =
        index >= 1 && static_cast<std::size_t>(index - 1) < model->choices.size()
            ? std::optional<std::size_t>(index - 1)
            : std::nullopt;
    // The workspace is an index into the rows of the display chosen before, so it would point at
    // an unrelated workspace after the switch.
    model->selected_workspace.reset();
}

void Ui::choose_workspace(int64_t index) {
    // Shifted by one like the monitor popup, with row 0 for "All workspaces". refresh_layouts
    // compares the index with the current rows before it uses it.
    if (const Borrow model{*this})
        model->select_workspace(index >= 1 ? std::optional<std::size_t>(index - 1) : std::nullopt);
}

// Sets the most columns, or the fewest when `fewest` is true. The number is compared with the
// effective layout, so sending back the value already in force changes nothing and writes no
// setting of its own.
void Ui::set_columns(int64_t value, bool fewest) {
    const Borrow model{*this};
    if (!model) return;
    const auto effective = model->effective_layout();
    if (!fewest) {
        const auto n = count_from(value, 8);
        if (n == effective.columns) return;
        model->change_layout({LayoutChange::Columns{n}});
    } else {
        // The fewest can't exceed the most: with 4 columns in force, an entry of 6 becomes 4. The
        // inner max keeps the limit at 1 or more even if the layout reports 0 columns.
        const auto n = count_from(value, std::max<std::size_t>(effective.columns, 1));
        if (n == effective.min_columns) return;
        model->change_layout({LayoutChange::MinColumns{n}});
    }
    dirty_status(*model);
}

void Ui::set_gap(int64_t value, bool outer) {
    const Borrow model{*this};
    if (!model) return;
    const int32_t n = value > INT32_MAX ? 0 : static_cast<int32_t>(std::min<int64_t>(value, 200));
    // gap_of includes the shared fallback, so repeating an inherited gap leaves the display
    // without a gap of its own.
    if (n == gap_of(*model, outer)) return;
    model->set_gap(outer, n);
    dirty_status(*model);
}

void Ui::set_preview_count(int64_t value) {
    // Holds the count to 1 to 9, the range build gives the number field. The status is left as it
    // is; the previews follow at the next refresh.
    if (const Borrow model{*this}) model->preview_count = count_from(value, 9);
}

// Hands a click on a thumbnail's area to the preview drawn there. The index is found in
// preview_slots and used in previews_, which works because the constructor fills both in one
// order.
void Ui::click_preview(Id id) {
    const auto slot = std::ranges::find(preview_slots, id, &PreviewSlot::id);
    if (slot == preview_slots.end()) return;
    previews_.at(static_cast<std::size_t>(slot - preview_slots.begin())).click();
}

void Ui::set_preview_count_from(const preview::Preview& sender) {
    const auto& spec = sender.spec();
    // Takes over the window count of the preview clicked. refresh_layouts gives previews_[4] four
    // windows, so a click there sets 4; a preview without a spec gives 1. The cap comes before the
    // cast to keep it in range.
    set_preview_count(spec ? static_cast<int64_t>(std::min<std::size_t>(spec->windows, 9)) : 1);
}

void Ui::toggle_readout(Id check) {
    const Borrow model{*this};
    if (!model) return;
    // The model decides the new state from the key alone. Success is reported as saved, so
    // dirty_status isn't called here.
    const auto outcome = model->toggle_readout(readout_key(check));
    model->status = outcome ? "Bar readouts saved." : outcome.error();
}

// Prepares the fields for a new shortcut, either empty or filled with a suggestion. Dropping the
// selection is what makes the next apply add a row rather than change the selected one.
void Ui::clear_shortcut_fields(std::string_view key, std::string_view command) {
    if (const Borrow model{*this}) model->selected_shortcut.reset();
    controls_.set_text(Id::shortcut_field, std::string(key));
    controls_.set_text(Id::command_field, std::string(command));
    controls_.focus(Id::shortcut_field);
}

void Ui::delete_shortcut() {
    if (const Borrow model{*this}) {
        model->delete_shortcut();
        dirty_status(*model);
    }
    // Text left here would count as a pending edit: save_and_apply applies whatever the two fields
    // hold, and that would bring the deleted shortcut back.
    controls_.set_text(Id::shortcut_field, "");
    controls_.set_text(Id::command_field, "");
}

// Shows the result of a model call as the status, be it the success text or the error. It borrows
// the model itself, so callers let their borrow end before calling it.
void Ui::place(const model::Outcome& outcome) {
    if (const Borrow model{*this}) model->status = outcome ? *outcome : outcome.error();
}

void Ui::toggle_login_item() {
    model::Outcome outcome;
    // The new state is the opposite of what the model holds, not what the check box reports. The
    // refresh in act then sets the box to the state the model ended up with, also after a failure.
    if (const Borrow model{*this}) outcome = model->set_login_item(!model->login_item);
    place(outcome);
}

void Ui::toggle_updates(bool flip_check, bool flip_install) {
    const Borrow model{*this};
    if (!model) return;
    // Comparing with != flips a setting when its flag is true and keeps it otherwise. With check
    // on and install on, toggle_updates(true, false) gives check off and install still on.
    const bool check = model->updates.check != flip_check;
    const bool install = model->updates.install != flip_install;
    const auto outcome = model->set_updates(check, install);
    if (!outcome) {
        model->status = outcome.error();
        return;
    }
    const auto sentence = update_sentence(check, install);
    // A plain `applied` adds nothing for the user, so the sentence stands alone; other outcomes
    // are appended to it.
    model->status =
        *outcome == model::applied ? sentence : fmt::format("{} {}", sentence, *outcome);
}

void Ui::toggle_switcher() {
    model::Outcome outcome;
    if (const Borrow model{*this})
        outcome = model->set_switcher_enabled(model->switcher.enabled ? "false" : "true");
    // Called after the borrow above has ended, as place takes its own.
    place(outcome);
}

void Ui::set_switcher_theme(int64_t index) {
    // Just the upper end is checked, since act has already removed negative values. A row past the
    // table leaves model and status unchanged.
    if (index >= static_cast<int64_t>(themes.size())) return;
    model::Outcome outcome;
    if (const Borrow model{*this})
        outcome = model->set_switcher_theme(themes.at(static_cast<std::size_t>(index)));
    place(outcome);
}

void Ui::set_switcher_monitor(int64_t index) {
    if (index >= static_cast<int64_t>(monitors.size())) return;
    model::Outcome outcome;
    if (const Borrow model{*this})
        outcome = model->set_switcher_monitor(monitors.at(static_cast<std::size_t>(index)));
    place(outcome);
}

// Handles a new or cleared row in either table. It has its own refreshing_ check because it
// doesn't pass through act, and because refilling a table during a refresh may report a selection.
void Ui::selection_changed(Id table, std::optional<int> row) {
    if (refreshing_) return;
    stop_recording();
    if (table == Id::shortcuts_table) {
        const Borrow model{*this};
        std::optional<std::size_t> chosen;
        // No row, a negative row and a row past the end all count as no selection. The fields are
        // then emptied, and the next apply adds a shortcut.
        if (model && row && *row >= 0 && static_cast<std::size_t>(*row) < model->bindings.size())
            chosen = static_cast<std::size_t>(*row);
        if (model) model->selected_shortcut = chosen;
        const auto* binding = model && chosen ? &model->bindings[*chosen] : nullptr;
        controls_.set_text(Id::shortcut_field, binding ? binding->key : "");
        controls_.set_text(Id::command_field, binding ? binding->command : "");
    } else if (table == Id::apps_table) {
        if (const Borrow model{*this}) {
            const bool listed =
                row && *row >= 0 && static_cast<std::size_t>(*row) < model->apps.size();
            // The application is remembered by id and not by row, so the selection survives when
            // the list is read again in another order.
            model->selected_app = listed ? std::optional(model->apps[*row].id) : std::nullopt;
        }
        // Outside the borrow's block, because it reads model_ directly and shows nothing while
        // taken_ is set.
        show_app_shortcut();
    }
    refresh();
}

// Adds a shortcut, or changes the selected one, from the two text fields. Returns false when the
// model refuses it; the typed text then stays for the user to correct. On success the fields are
// emptied, which also tells save_and_apply that nothing is pending.
bool Ui::apply_shortcut_fields() {
    const auto key = controls_.text(Id::shortcut_field);
    const auto command = controls_.text(Id::command_field);
    std::expected<void, model::Problems> applied;
    std::optional<std::size_t> added;
    {
        const Borrow model{*this};
        if (!model) return false;
        // Noted before the model changes, since applying may alter the selection.
        const bool appends = !model->selected_shortcut;
        applied = model->apply_shortcut_fields(key, command);
        if (applied) model->status = "Shortcut updated. Save and Apply to use it.";
        // A new binding goes to the end: with 5 bindings before, there are 6 now and the new one
        // has index 5.
        if (applied && appends) added = model->bindings.size() - 1;
    }
    // Checked after the block, so that the borrow is over when show_problems sets the status.
    if (!applied) {
        show_problems("The shortcut wasn't changed.", applied.error());
        return false;
    }
    controls_.set_text(Id::shortcut_field, "");
    controls_.set_text(Id::command_field, "");
    // The refresh that follows puts the row in the table, then scrolls to it.
    if (added) added_shortcut_ = added;
    return true;
}

void Ui::apply_switcher_key() {
    // refresh_apps leaves the key field alone while it is being edited. Without focus, the refresh
    // that follows can replace the typed text with the key as the model writes it.
    controls_.clear_focus();
    const auto hotkey = Hotkey::from_str(controls_.text(Id::key_field));
    // set_status borrows the model, so a bad key is reported before this method takes its own
    // borrow.
    if (!hotkey) return set_status(hotkey.error());
    const Borrow model{*this};
    if (!model) return;
    const auto outcome = model->set_switcher_key(*hotkey);
    model->status =
        outcome ? fmt::format("The quick switcher opens with {}. {}", hotkey->label(), *outcome)
                : outcome.error();
}

// Assigns the shortcut in the field to the selected application, or passes an empty hotkey to take
// it away when `remove` is true. The field isn't read for a removal, so unreadable text there
// doesn't get in the way.
void Ui::apply_app_shortcut(bool remove) {
    {
        const Borrow model{*this};
        // Must come before the assignment below, which dereferences selected_app without a further
        // check.
        if (model && !model->selected_app) {
            model->status = "Select an application first.";
            return;
        }
    }
    std::optional<Hotkey> hotkey;
    if (!remove) {
        const auto read = Hotkey::from_str(controls_.text(Id::app_shortcut_field));
        if (!read) return set_status(read.error());
        hotkey = *read;
    }
    if (const Borrow model{*this}) {
        const auto outcome = model->assign_app_shortcut(*model->selected_app, hotkey);
        model->status = outcome ? *outcome : outcome.error();
    }
    show_app_shortcut();
    // A later look at the saved state lets the status move from sent to saved. The timer may fire
    // after the window is gone, so it holds a weak pointer and does nothing once self_ has been
    // destroyed.
    controls_.after(300, [self = std::weak_ptr<Ui*>(self_)] {
        if (const auto ui = self.lock()) (*ui)->refresh_saved();
    });
}

// Shows the shortcut of the selected application in the form a user types, not its label, because
// apply_app_shortcut parses this text again. No selection, an application no longer listed or one
// without a shortcut leaves the field empty.
void Ui::show_app_shortcut() {
    std::string text;
    if (!taken_ && model_.selected_app) {
        const auto& apps = model_.apps;
        const auto row = std::find_if(apps.begin(), apps.end(),
                                      [&](const auto& a) { return a.id == *model_.selected_app; });
        if (row != apps.end() && row->hotkey) text = row->hotkey->to_string();
    }
    controls_.set_text(Id::app_shortcut_field, text);
}

void Ui::refresh_saved() {
    if (const Borrow model{*this}) {
        // "Saved." replaces the message only if it is still the one about sending; a status set in
        // the meantime stays. The comparison is by text, so it has to match the model's wording
        // exactly.
        if (const auto read = model->refresh_saved(); !read)
            model->status = read.error();
        else if (model->status == "Shortcut sent to pallwick.")
            model->status = "Saved.";
    }
    // Reached from a timer and not through act, so the controls have to be refreshed here.
    refresh();
}

// ---- recording ------------------------------------------------------------------------

void Ui::start_recording(RecordField field) {
    // Stopping returns the field that was being recorded. Pressing the same Record button again
    // therefore cancels, while another one ends the first recording and goes on to start its own.
    if (stop_recording() == field) return set_status("");
    // recording_ is still empty at this point, so a failure leaves no half-started recording and
    // the button keeps its normal text.
    if (!controls_.start_key_monitor())
        return set_status("Couldn't listen for the shortcut; type it instead.");
    controls_.set_text(controls_of(field).button, "Press the Shortcut\u2026");
    controls_.clear_focus();
    recording_ = field;
    set_status("Press the shortcut to record it. Esc cancels.");
}

// Ends a recording and returns its field, or nothing when none was running, so it can be called at
// any time. The exchange clears recording_ before the controls are touched, and a second call
// finds nothing to do.
std::optional<RecordField> Ui::stop_recording() {
    const auto field = std::exchange(recording_, std::nullopt);
    if (!field) return std::nullopt;
    controls_.stop_key_monitor();
    controls_.set_text(controls_of(*field).button, "Record");
    return field;
}

void Ui::key_down(KeyDown key) {
    if (!recording_) return;
    // Esc cancels when pressed alone. With Shift, Control, Option or Command held it goes on to
    // the checks below like other keys.
    if (key.key_code == keys::key_escape && (key.flags & modifier_flags) == 0) {
        stop_recording();
        return set_status("");
    }
    const auto hotkey = Hotkey::from_mac_event(key.key_code, key.flags);
    // A key that can't be used leaves recording_ set, so the user can try another without pressing
    // Record again. The same goes for a shortcut that recorded_key refuses.
    if (!hotkey) return set_status("That key can't be part of a shortcut; press another.");
    const auto accepted = switcher::recorded_key(hotkey->modifiers, hotkey->key);
    if (!accepted) return set_status(accepted.error());
    // Recording ends before the result is applied, so that no further key is taken and the button
    // is back to "Record" by then.
    const auto field = stop_recording();
    if (!field) return;
    // The text goes into the field first because the two apply methods below read it from there,
    // just as if it had been typed.
    controls_.set_text(controls_of(*field).field, accepted->to_string());
    switch (*field) {
    case RecordField::shortcut:
        // A shortcut also needs a command, so nothing is applied yet and the focus moves to the
        // field still to be filled.
        controls_.focus(Id::command_field);
        set_status(
            fmt::format("Recorded {}. Give it a command, then Add or Update.", accepted->label()));
        break;
    case RecordField::switcher_key:
        apply_switcher_key();
        break;
    case RecordField::app_shortcut:
        apply_app_shortcut(false);
        break;
    }
    // Key events bypass act, so this stands in for its refresh.
    refresh();
}

// ---- saving -----------------------------------------------------------------------------

bool Ui::save_and_apply() {
    controls_.clear_focus();
    // Text in either field is an edit not yet added to the bindings, so saving applies it first.
    // If that fails, nothing is saved and the window turns to the tab with the fields, since the
    // user may be on another one.
    if (!controls_.text(Id::shortcut_field).empty() || !controls_.text(Id::command_field).empty()) {
        if (!apply_shortcut_fields()) {
            // The switch and the tab view are separate controls, so both are set to keep them in
            // step.
            controls_.set_value(Id::tab_switch, 1);
            controls_.set_value(Id::tabs, 1);
            return false;
        }
    }
    std::expected<std::string, model::Problems> saved;
    {
        const Borrow model{*this};
        if (!model) return false;
        saved = model->save();
        if (saved) model->status = *saved;
    }
    // The borrow has ended by now, so show_problems can set the status. The result tells
    // ask_to_save whether closing may go on.
    if (!saved) {
        show_problems("Not saved.", saved.error());
        return false;
    }
    return true;
}

void Ui::revert() {
    if (const Borrow model{*this}) {
        model->revert();
        model->status = "Back to what's saved.";
    }
    // Emptied as well, or the next save would apply the discarded text.
    controls_.set_text(Id::shortcut_field, "");
    controls_.set_text(Id::command_field, "");
}

// Answers whether the window may close. It asks only when there are unsaved changes, the model
// isn't taken and no earlier answer has settled the matter.
bool Ui::ask_to_save() {
    if (close_confirmed_ || taken_ || !model_.is_dirty()) return true;
    const int response = controls_.ask({"Save your changes to layouts and shortcuts?",
                                        "They are lost if you don't save them.",
                                        {"Save and Apply", "Cancel", "Don't Save"},
                                        ask_cancel - ask_save});
    bool answer = true;
    // Save gives 1000 and closes only if the save succeeds; Cancel gives 1001 and stays. Other
    // responses, "Don't Save" among them, leave the answer true and drop the changes.
    if (response == ask_save) {
        answer = save_and_apply();
        // The save didn't come through act, so its result is put on screen here, which matters
        // when the window stays open.
        refresh();
    } else if (response == ask_cancel) {
        answer = false;
    }
    // A yes is remembered, so a second request to close doesn't ask again. After a no, the
    // question comes up the next time.
    close_confirmed_ = answer;
    return answer;
}

// ---- updates ----------------------------------------------------------------------------

void Ui::start_update(bool install) {
    const Borrow model{*this};
    // One job at a time: a click during a check or an install does nothing. The state after a
    // finished install isn't idle either, so no further job starts then.
    if (!model || model->update_job != model::UpdateJob::idle) return;
    // An install needs a release that an earlier check has found.
    if (install && !model->found_release) return;
    // Set before the thread starts, so the refresh after this action already shows the work and
    // disables both buttons. If the thread can't start, the state goes back to idle below.
    model->update_job = install ? model::UpdateJob::installing : model::UpdateJob::checking;
    model->update_error.reset();
    // The worker owns the sending end and this object the receiving end, so the outcome crosses
    // threads without the worker touching the model.
    auto [sender, receiver] = make_channel<UpdateOutcome>();
    auto started = threads::spawn(
        "settings-updater", [updater = updater_, install, sender = std::move(sender),
                             &controls = controls_, self = std::weak_ptr<Ui*>(self_)] {
            // A window torn down meanwhile gets nothing.
            if (!sender.send(run_worker(*updater, install)) || self.expired()) return;
            // The worker asks for the call to be made through the controls instead of calling the
            // Ui itself. The pointer is locked again inside, as the window may be destroyed
            // between the request and the call.
            controls.invoke([self] {
                if (const auto ui = self.lock()) (*ui)->update_finished();
            });
        });
    if (!started) {
        // Without this the job would stay marked as running and its buttons disabled, as no worker
        // exists to report back.
        model->update_job = model::UpdateJob::idle;
        model->update_error = fmt::format("Couldn't start the update worker: {}", started.error());
        return;
    }
    // Not waited for at exit: its result is dropped with the receiver.
    started->detach();
    receiver_ = std::move(receiver);
}

// Takes the worker's outcome and records it in the model. With no receiver or no outcome yet it
// returns at once, so an extra call does no harm.
void Ui::update_finished() {
    if (!receiver_) return;
    auto outcome = receiver_->try_recv();
    if (!outcome) return;
    // Each receiver serves one job; the next start_update puts a new one in place.
    receiver_.reset();
    if (const Borrow model{*this}) {
        // Idle is the common end, after a failure too, so the user can try again. The installed
        // case below replaces it.
        model->update_job = model::UpdateJob::idle;
        switch (outcome->kind) {
        case UpdateOutcome::Kind::newer:
            model->found_release = std::move(outcome->release);
            model->up_to_date = true;
            model->update_error.reset();
            break;
        case UpdateOutcome::Kind::none:
            // A release found earlier is no longer on offer, and clearing it disables the Install
            // button at the next refresh.
            model->found_release.reset();
            model->up_to_date = true;
            model->update_error.reset();
            break;
        case UpdateOutcome::Kind::installed:
            model->update_job = model::UpdateJob::installed;
            break;
        case UpdateOutcome::Kind::failed:
            // found_release is left as it was, so a failed install can be tried again without a
            // new check.
            model->update_error = outcome->error;
            break;
        }
        // start_update cleared the error, so one present here belongs to this job.
        if (model->update_error) spdlog::warn("manual update failed: {}", *model->update_error);
    }
    // The call comes from the worker's request and not from an action, so nothing else would
    // update the row.
    refresh();
}

// ---- refresh ----------------------------------------------------------------------------

void Ui::refresh() {
    // Filling controls can raise the same events as a user would. The flag makes act and
    // selection_changed ignore them, which would otherwise change the model and refresh again from
    // within this refresh.
    refreshing_ = true;
    if (const Borrow model{*this}) {
        refresh_layouts(*model);
        refresh_shortcuts(*model);
        refresh_apps(*model);
        refresh_general(*model);
        refresh_update_row(*model);
        const bool dirty = model->is_dirty();
        controls_.set_enabled(Id::revert_button, dirty);
        controls_.set_edited(dirty);
    }
    // Comes after the borrow's block, as it reads model_ directly.
    show_status();
    refreshing_ = false;
}

void Ui::refresh_layouts(const Model& model) {
    const auto effective = model.effective_layout();
    // Null when nothing is chosen or the index no longer fits the list, so a stale index falls
    // back to the shared defaults. The workspace below is treated alike.
    const auto display = model.selected_monitor && *model.selected_monitor < model.choices.size()
                             ? &model.choices[*model.selected_monitor]
                             : nullptr;
    const auto& rows = model.workspace_rows();
    const auto workspace = model.selected_workspace && *model.selected_workspace < rows.size()
                               ? &rows[*model.selected_workspace]
                               : nullptr;

    std::vector<std::string> items = {"Shared defaults"};
    for (const auto& choice : model.choices)
        items.push_back(choice.label);
    // The first item stands for the shared defaults, so the display at index 2 is row 3;
    // choose_monitor takes the one off again.
    controls_.set_items(Id::monitor_popup, items,
                        display ? static_cast<int>(*model.selected_monitor + 1) : 0);
    items = {"All workspaces"};
    for (const auto& row : rows)
        items.push_back(row.name);
    controls_.set_items(Id::workspace_popup, items,
                        workspace ? static_cast<int>(*model.selected_workspace + 1) : 0);
    // The narrowest choice names the page: the workspace if there is one, then the display, then
    // the shared defaults.
    controls_.set_text(Id::heading, workspace ? fmt::format("Workspace {}", workspace->name)
                                    : display
                                        ? "Every workspace on this monitor"
                                        : "Defaults for workspaces without their own settings");

    const auto layout = effective.layout;
    const bool columns = layout == Layout::columns;
    controls_.set_value(Id::layout_segments, static_cast<int>(layout));
    // Scrolling uses the same number as the columns layout, with another label, so the row shows
    // for both.
    controls_.set_hidden(Id::columns_row, !columns && layout != Layout::scrolling);
    controls_.set_text(Id::columns_label,
                       layout == Layout::scrolling ? "Columns in view:" : "Most columns:");
    for (const auto row : {Id::min_columns_row, Id::hint_row, Id::align_row, Id::rows_from_row})
        controls_.set_hidden(row, !columns);
    controls_.set_hidden(Id::resize_row, layout != Layout::bsp && layout != Layout::tall);
    // Gaps are kept per display or shared, as gap_of reads them, so there is nothing to set for a
    // single workspace.
    controls_.set_hidden(Id::outer_gap_row, workspace != nullptr);
    controls_.set_hidden(Id::inner_gap_row, workspace != nullptr);
    // Offered when a display is chosen, or when the workspace has settings of its own to give up.
    controls_.set_hidden(Id::shared_defaults_button, !display && !(workspace && workspace->any()));

    controls_.set_value(Id::columns_number, static_cast<int64_t>(effective.columns));
    // The upper end follows the columns in force, the same limit set_columns applies: with 3
    // columns the field allows 1 to 3. It is set before the value, so the value meets its new
    // range.
    controls_.set_range(Id::min_columns_number, 1,
                        static_cast<int64_t>(std::max<std::size_t>(effective.columns, 1)));
    controls_.set_value(Id::min_columns_number, static_cast<int64_t>(effective.min_columns));
    // With a minimum of 3, a lone window takes 1/3 of the width. At 1 it fills the screen, which
    // leaves nothing to align, so the alignment control is disabled below.
    controls_.set_text(
        Id::hint, effective.min_columns > 1
                      ? fmt::format("A lone window takes 1/{} of the width.", effective.min_columns)
                      : "A lone window fills the screen.");
    controls_.set_value(Id::align_segments, static_cast<int>(effective.align));
    controls_.set_enabled(Id::align_segments, effective.min_columns > 1);
    controls_.set_value(Id::rows_from_segments, effective.rows_from == RowsFrom::right ? 1 : 0);

    // A negative gap in the model is shown and drawn as 0; the model itself keeps its value.
    const auto outer = std::max(gap_of(model, true), 0);
    const auto inner = std::max(gap_of(model, false), 0);
    controls_.set_value(Id::outer_gap_number, outer);
    controls_.set_value(Id::inner_gap_number, inner);
    // With a whole display chosen, the label names the first workspace in its list.
    controls_.set_text(Id::preview_label, display && !workspace && !rows.empty()
                                              ? fmt::format("Preview \u00b7 {}", rows.front().name)
                                              : "Preview");
    controls_.set_value(Id::preview_count_number, static_cast<int64_t>(model.preview_count));

    // One spec serves the large preview and the thumbnails, so they differ just in window count
    // and mark. Without a display, a 1920 by 1080 area stands in for its frame.
    preview::PreviewSpec spec{
        .area = display ? display->frame : Rect{0, 0, 1920, 1080},
        .outer_gap = outer,
        .inner_gap = inner,
        .windows = model.preview_count,
        .layout = effective,
    };
    // The first view is the large one, and thumbnails start at index 1, so an index is also its
    // window count.
    previews_.front().set(spec);
    // The thumbnails show 1 to 6 windows, the one the large preview shows marked.
    for (std::size_t k = 1; k < previews_.size(); ++k) {
        spec.windows = k;
        spec.selected = k == model.preview_count;
        previews_[k].set(spec);
    }
    for (std::size_t k = 0; k < readout_checks.size(); ++k)
        controls_.set_value(readout_checks.at(k), model.bar.*config::bar_readouts.at(k).shown);
}

void Ui::refresh_shortcuts(const Model& model) {
    // An index past the end selects no row, so the table is never given a row it doesn't have.
    const auto selected =
        model.selected_shortcut && *model.selected_shortcut < model.bindings.size()
            ? std::optional<int>(static_cast<int>(*model.selected_shortcut))
            : std::nullopt;
    controls_.set_table(Id::shortcuts_table, shortcut_rows(model.bindings), selected);
    // Taken out as it is read, so the table scrolls to a new shortcut once and later refreshes
    // leave the user's scroll position alone. It has to follow set_table, which puts the new row
    // in.
    if (const auto added = std::exchange(added_shortcut_, std::nullopt);
        added && *added < model.bindings.size())
        controls_.reveal(Id::shortcuts_table, static_cast<int>(*added));
    controls_.set_text(Id::add_button, model.selected_shortcut ? "Update" : "Add");
    controls_.set_enabled(Id::delete_button, model.selected_shortcut.has_value());
    // The suggestion is hidden once a binding runs this command. Spaces around it don't matter, so
    // " shortcuts " counts as well.
    const bool has_reference =
        std::any_of(model.bindings.begin(), model.bindings.end(),
                    [](const auto& b) { return unicode::trim(b.command) == "shortcuts"; });
    controls_.set_hidden(Id::reference_button, has_reference);
}

void Ui::refresh_apps(const Model& model) {
    controls_.set_value(Id::switcher_check, model.switcher.enabled);
    // Text the user is still typing isn't overwritten by a refresh that happens meanwhile, such as
    // one from a timer.
    if (!controls_.is_editing(Id::key_field)) controls_.set_text(Id::key_field, model.switcher_key);
    controls_.set_value(Id::appearance_popup, static_cast<int>(model.switcher.theme));
    controls_.set_value(Id::opens_on_popup, static_cast<int>(model.switcher.monitor));
    controls_.set_text(Id::apps_info,
                       !model.apps_note.empty()
                           ? model.apps_note
                           : "Select an application and give it a shortcut. The shortcut switches "
                             "to the application's windows in turn, or opens it when it has none.");
    // The test for a selection comes before the dereference; with none, no row matches and the
    // search ends at end().
    const auto row = std::find_if(model.apps.begin(), model.apps.end(), [&](const auto& a) {
        return model.selected_app && a.id == *model.selected_app;
    });
    const bool found = row != model.apps.end();
    controls_.set_table(Id::apps_table, app_rows(model.apps),
                        found ? std::optional<int>(static_cast<int>(row - model.apps.begin()))
                              : std::nullopt);
    controls_.set_enabled(Id::assign_button, found);
    // `found` is tested first because row may be end(), which must not be dereferenced.
    controls_.set_enabled(Id::remove_button, found && row->hotkey.has_value());
}

void Ui::refresh_general(const Model& model) {
    controls_.set_value(Id::login_check, model.login_item);
    const bool takes = updater_->takes_updates();
    controls_.set_value(Id::check_updates_check, model.updates.check);
    // Installing depends on checking, so the box is shown off while checks are off. The model
    // keeps its own install setting, and the box returns to it when checks are turned on again.
    controls_.set_value(Id::install_updates_check, model.updates.check && model.updates.install);
    controls_.set_enabled(Id::check_updates_check, takes);
    controls_.set_enabled(Id::install_updates_check, takes && model.updates.check);
}

void Ui::refresh_update_row(const Model& model) {
    const auto text = model.update_status();
    controls_.set_text(Id::update_label, text);
    controls_.set_tooltip(Id::update_label, text);
    // After an install the state is installed and not idle, so both buttons stay disabled, as they
    // do during a job.
    const bool idle = model.update_job == model::UpdateJob::idle;
    controls_.set_enabled(Id::check_button, idle);
    controls_.set_enabled(Id::install_button, idle && model.found_release.has_value());
}

} // namespace pallwick::mac::settings
