// The settings window's controls without a window: built from the same description as the
// real window, it records what the controller writes, answers questions from a script, and
// lets a test click, type, select and press keys on the controls the window has. Like the
// real toolkit it reports the selection a table is given, so a refresh that reselects a row
// reaches the controller.
#pragma once

#include "platform/controls.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pallwick::testing {

class FakeControls final : public platform::controls::Controls {
  public:
    using Id = platform::controls::Id;
    struct Table {
        std::vector<std::vector<std::string>> rows;
        std::optional<int> selected;
        std::optional<int> revealed; // the last row scrolled into view on request
    };

    // Takes the window's controls, their kinds and labels; the controls a test touches must
    // be among them.
    void build(const platform::controls::WindowLayout& layout);
    std::map<Id, platform::controls::Kind> kinds;
    std::map<Id, std::string> labels; // as built: titles, captions, placeholders
    std::vector<std::string> tab_titles;
    std::set<Id> clickable;

    // ---- what the controller wrote ----
    std::map<Id, int64_t> values;
    std::map<Id, std::string> texts;
    std::map<Id, std::string> tooltips;
    std::map<Id, std::vector<std::string>> items;
    std::map<Id, bool> disabled;
    std::map<Id, bool> hidden;
    std::map<Id, std::pair<int64_t, int64_t>> ranges;
    std::map<Id, Table> tables;
    std::map<Id, std::function<void(platform::Painter&)>> paints;
    std::map<Id, int> redraws;
    std::vector<std::pair<std::string, std::string>> notes;
    std::set<Id> editing;
    std::optional<Id> focused;
    bool edited = false;
    std::vector<std::pair<std::string, std::string>> sheets;
    std::vector<platform::controls::Question> questions;
    std::deque<int> answers; // responses to the next questions; 1002 when none is left
    bool monitor_available = true;
    bool monitoring = false;
    bool visible = false;
    int forward_calls = 0;
    int clear_focus_calls = 0;

    int64_t value(Id id) const;
    std::string text(Id id) const override;
    bool is_disabled(Id id) const { return disabled.count(id) && disabled.at(id); }
    bool is_hidden(Id id) const { return hidden.count(id) && hidden.at(id); }

    // ---- what a user does ----
    // The control sends its action with its current value (a preview 0, when clickable).
    void click(Id id);
    // Sets the value (a segment, an item, a number typed) and sends the action.
    void choose(Id id, int64_t value);
    void type(Id id, const std::string& text) { texts[id] = text; }
    void select_row(Id table, std::optional<int> row);
    void key(uint32_t key_code, uint32_t flags = 0);
    // Runs the delayed work whose time has come (all of it: the fake has no clock).
    void run_timers();
    // Waits until work was handed over from another thread, then runs it on this one.
    bool run_invoked(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // ---- Controls ----
    void set_events(platform::controls::Events* events) override { events_ = events; }
    void set_value(Id id, int64_t value) override { values[id] = value; }
    void set_text(Id id, const std::string& text) override { texts[id] = text; }
    void set_tooltip(Id id, const std::string& text) override { tooltips[id] = text; }
    void set_items(Id id, const std::vector<std::string>& list, int selected) override;
    void set_enabled(Id id, bool enabled) override { disabled[id] = !enabled; }
    void set_hidden(Id id, bool is_hidden) override { hidden[id] = is_hidden; }
    void set_range(Id id, int64_t min, int64_t max) override { ranges[id] = {min, max}; }
    void set_table(Id id, const std::vector<std::vector<std::string>>& rows,
                   std::optional<int> selected) override;
    void reveal(Id id, int row) override { tables[id].revealed = row; }
    void set_paint(Id id, std::function<void(platform::Painter&)> paint) override {
        paints[id] = std::move(paint);
    }
    void redraw(Id id) override { ++redraws[id]; }
    void set_notes(Id, const std::vector<std::pair<std::string, std::string>>& list) override {
        notes = list;
    }
    bool is_editing(Id id) const override { return editing.count(id) > 0; }
    void focus(Id id) override { focused = id; }
    void clear_focus() override;
    void set_edited(bool is_edited) override { edited = is_edited; }
    void show_sheet(const std::string& title, const std::string& text) override {
        sheets.emplace_back(title, text);
    }
    int ask(const platform::controls::Question& question) override;
    bool start_key_monitor() override;
    void stop_key_monitor() override { monitoring = false; }
    bool bring_forward() override;
    void after(int milliseconds, std::function<void()> work) override;
    void invoke(std::function<void()> work) override;

  private:
    platform::controls::Events* events_ = nullptr;
    std::vector<std::function<void()>> timers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> invoked_;
};

} // namespace pallwick::testing
