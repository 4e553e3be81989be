// The settings window's controller: one record holds the model and drives every control
// through the `Controls` facade. Each control's action is found by the control's name in
// one table, changes the model, and ends with `refresh`, which rewrites every control from
// the model.
#pragma once

#include "app/client/channel.hpp"
#include "app/settings/model.hpp"
#include "app/settings/preview.hpp"
#include "app/update/updater.hpp"
#include "platform/controls.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::mac::settings {

using platform::controls::Controls;
using platform::controls::Events;
using platform::controls::Id;
using platform::controls::KeyDown;

// The update service as the update row uses it; tests give a fake.
class Updater {
  public:
    virtual ~Updater() = default;
    // A newer release, none when this is the newest, or why the check failed.
    virtual std::expected<std::optional<updater::Manifest>, std::string> check() = 0;
    // Installs the release as a program other than the window manager.
    virtual std::expected<void, std::string> install(const updater::Manifest& release) = 0;
    // False for a build without release keys, which takes no updates.
    virtual bool takes_updates() const = 0;
};

// The update service of this build.
std::shared_ptr<Updater> system_updater();

// What one update worker hands back.
struct UpdateOutcome {
    enum class Kind { newer, none, installed, failed };
    bool install = false;
    Kind kind = Kind::none;
    std::optional<updater::Manifest> release; // with `newer`
    std::string error;                        // with `failed`
};

// The three fields a "Record" button records into.
enum class RecordField { shortcut = 0, switcher_key = 1, app_shortcut = 2 };

class Ui final : public Events {
  public:
    Ui(model::Model model, Controls& controls, std::shared_ptr<Updater> updater);
    ~Ui() override;
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // Fills the controls whose content never changes, then refreshes.
    void build();
    void refresh();

    // Events
    void act(Id sender, int64_t value) override;
    void selection_changed(Id table, std::optional<int> row) override;
    void key_down(KeyDown key) override;
    bool should_close() override { return ask_to_save(); }
    bool should_quit() override { return ask_to_save(); }
    void come_forward() override;

    void set_status(std::string text);
    void show_status();
    void show_problems(const std::string& title, const std::vector<std::string>& problems);

    bool apply_shortcut_fields();
    void apply_switcher_key();
    void apply_app_shortcut(bool remove);
    void show_app_shortcut();

    void start_recording(RecordField field);
    std::optional<RecordField> stop_recording();
    std::optional<RecordField> recording() const { return recording_; }

    bool save_and_apply();
    bool ask_to_save();

    void start_update(bool install);
    void update_finished();
    void refresh_saved();

    // The model, for reading; none while a handler holds it.
    const model::Model* model() const { return taken_ ? nullptr : &model_; }
    bool worker_running() const { return receiver_.has_value(); }

  private:
    // The single-owner guard: a handler that finds the model taken skips its change.
    class Borrow {
      public:
        explicit Borrow(Ui& ui) : ui_(ui.taken_ ? nullptr : &ui) {
            if (ui_) ui_->taken_ = true;
        }
        ~Borrow() {
            if (ui_) ui_->taken_ = false;
        }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        explicit operator bool() const { return ui_ != nullptr; }
        model::Model* operator->() const { return &ui_->model_; }
        model::Model& operator*() const { return ui_->model_; }

      private:
        Ui* ui_;
    };

    // What a control's action does with its value (never negative).
    struct Action {
        Id control;
        void (*run)(Ui& ui, Id sender, int64_t value);
    };
    static const Action* action_of(Id control);

    // The Layouts tab.
    void choose_monitor(int64_t index);
    void choose_workspace(int64_t index);
    void change_layout(const model::LayoutChange& change);
    void set_columns(int64_t value, bool fewest);
    void set_gap(int64_t value, bool outer);
    void set_preview_count(int64_t value);
    void click_preview(Id id);
    void set_preview_count_from(const preview::Preview& sender);
    void toggle_readout(Id check);
    // The Shortcuts tab.
    void clear_shortcut_fields(std::string_view key, std::string_view command);
    void delete_shortcut();
    // The Apps and General tabs.
    void place(const model::Outcome& outcome);
    void toggle_login_item();
    void toggle_updates(bool check, bool install);
    void toggle_switcher();
    void set_switcher_theme(int64_t index);
    void set_switcher_monitor(int64_t index);
    void dirty_status(model::Model& model);
    void refresh_layouts(const model::Model& model);
    void refresh_shortcuts(const model::Model& model);
    void refresh_apps(const model::Model& model);
    void refresh_general(const model::Model& model);
    void refresh_update_row(const model::Model& model);
    void revert();

    model::Model model_;
    Controls& controls_;
    std::shared_ptr<Updater> updater_;
    // The Layouts tab's previews, in `preview_slots`' order; never moved once made.
    std::vector<preview::Preview> previews_;
    bool taken_ = false;
    bool refreshing_ = false;
    bool close_confirmed_ = false;
    // A binding just added: the next refresh scrolls the table to it.
    std::optional<std::size_t> added_shortcut_;
    std::optional<RecordField> recording_;
    std::optional<Receiver<UpdateOutcome>> receiver_;
    // Dropped with the controller, so late calls from the main loop find it gone.
    std::shared_ptr<Ui*> self_;
};

// The shortcuts table's row texts: the key's label, the shortcut as written, the command.
std::vector<std::vector<std::string>> shortcut_rows(const std::vector<model::Shortcut>& bindings);
// The applications table's row texts: name, open windows, shortcut.
std::vector<std::vector<std::string>> app_rows(const std::vector<model::AppRow>& apps);

} // namespace pallwick::mac::settings
