/*
 * Stands in for the settings window by keeping the state of its controls in maps that tests read
 * and write directly. Calls that play the user change that state first and then report to the
 * registered events object, so a handler already finds the new value; without such an object,
 * nothing is reported. Delayed work and work from other threads is queued and runs only when the
 * test asks for it.
 */
#include "tests/support/settings/fake_controls.hpp"

#include <stdexcept>
#include <utility>

namespace pallwick::testing {

// A control that was never given a value counts as 0, and the lookup adds no entry to `values`.
int64_t FakeControls::value(Id id) const {
    const auto found = values.find(id);
    return found == values.end() ? 0 : found->second;
}

std::string FakeControls::text(Id id) const {
    const auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
}

void FakeControls::build(const platform::controls::WindowLayout& layout) {
    const auto take = [this](const platform::controls::Node& node) {
        // Nodes without an id can't be addressed by a test, so they are left out.
        if (!node.id) return;
        kinds[*node.id] = node.kind;
        labels[*node.id] = node.text;
        if (node.clickable) clickable.insert(*node.id);
    };
    // These two are entered by hand, so tests can address them whether or not a node in the layout
    // carries their ids.
    kinds[Id::tab_switch] = platform::controls::Kind::segments;
    kinds[Id::tabs] = platform::controls::Kind::column;
    for (const auto& tab : layout.tabs) {
        tab_titles.push_back(tab.title);
        platform::controls::each_node(tab.content, take);
    }
    for (const auto& node : layout.footer)
        platform::controls::each_node(node, take);
}

void FakeControls::click(Id id) {
    // Fails loudly when a test clicks a control the layout lacks, instead of passing without
    // having done anything.
    if (!kinds.count(id))
        throw std::out_of_range("the window has no such control: " +
                                std::to_string(static_cast<int>(id)));
    if (kinds.at(id) != platform::controls::Kind::preview) {
        if (events_) events_->act(id, value(id));
        return;
    }
    if (events_ && clickable.count(id)) events_->act(id, 0);
}

// choose(id, 3) stores 3, and click then reads it back and sends act(id, 3). A preview still sends
// 0, and only when it is clickable.
void FakeControls::choose(Id id, int64_t v) {
    values[id] = v;
    click(id);
}

void FakeControls::select_row(Id table, std::optional<int> row) {
    tables[table].selected = row;
    if (events_) events_->selection_changed(table, row);
}

void FakeControls::key(uint32_t key_code, uint32_t flags) {
    if (monitoring && events_) events_->key_down({key_code, flags});
}

void FakeControls::run_timers() {
    // The list is taken out first because work may call after() while it runs. What it adds waits
    // for the next run_timers, so work that reschedules itself doesn't loop forever.
    auto due = std::move(timers_);
    timers_.clear();
    for (auto& work : due)
        work();
}

bool FakeControls::run_invoked(std::chrono::milliseconds limit) {
    std::function<void()> work;
    {
        std::unique_lock lock(mutex_);
        // The condition also covers work queued before the wait began and wake-ups without cause.
        // False means that nothing arrived within `limit`.
        if (!ready_.wait_for(lock, limit, [&] { return !invoked_.empty(); })) return false;
        work = std::move(invoked_.front());
        invoked_.pop_front();
    }
    // Runs after the lock is released, so the work may itself call invoke without a deadlock. Each
    // call runs one piece, the oldest.
    work();
    return true;
}

void FakeControls::set_items(Id id, const std::vector<std::string>& list, int selected) {
    items[id] = list;
    // A negative `selected` is stored as 0, so value() can't tell it from the first item.
    values[id] = selected < 0 ? 0 : selected;
}

void FakeControls::set_table(Id id, const std::vector<std::vector<std::string>>& rows,
                             std::optional<int> selected) {
    // Rows and selection are stored before the event, because the handler runs inside this call
    // and may read them.
    tables[id].rows = rows;
    tables[id].selected = selected;
    // A reload reports its selection, as the toolkit's tables do.
    if (events_) events_->selection_changed(id, selected);
}

void FakeControls::clear_focus() {
    focused.reset();
    editing.clear();
    ++clear_focus_calls;
}

int FakeControls::ask(const platform::controls::Question& question) {
    // Recorded before the answer is looked up, so a test also sees questions it had no answer
    // ready for.
    questions.push_back(question);
    if (answers.empty()) return 1002;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

bool FakeControls::start_key_monitor() {
    // A test sets `monitor_available` to false to play a refused monitor; key() then delivers
    // nothing.
    monitoring = monitor_available;
    return monitoring;
}

bool FakeControls::bring_forward() {
    ++forward_calls;
    // Returns whether the window was visible before this call: false the first time, then true
    // while nothing resets it.
    return std::exchange(visible, true);
}

void FakeControls::after(int, std::function<void()> work) {
    // The delay is ignored; work runs in the order it was added.
    timers_.push_back(std::move(work));
}

void FakeControls::invoke(std::function<void()> work) {
    {
        // The lock covers `invoked_` alone, so this is the one call here prepared for other
        // threads. It ends before the notification, so the woken thread needn't wait for it.
        const std::lock_guard lock(mutex_);
        invoked_.push_back(std::move(work));
    }
    ready_.notify_all();
}

} // namespace pallwick::testing
