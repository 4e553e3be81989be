/*
 * Holds the state of a searchable list of applications and their windows, and turns keys and
 * clicks into actions for the caller. A handler returns an action when something must happen
 * outside, such as activating a window or saving a shortcut, and nothing when only the panel's own
 * state changed. Keys take one of two paths, navigation or shortcut recording, depending on
 * whether a recording is in progress. A new list of entries or an edited query reruns the search,
 * and the selection is then reconciled with the results.
 */
#include "core/panel.hpp"

#include "core/overloaded.hpp"
#include "core/unicode.hpp"

#include <fmt/format.h>
#include <utility>

namespace pallwick::panel {

namespace {

constexpr std::string_view save_or_cancel = " · Enter to save · Esc to cancel";

// Control characters (C0, DEL and C1) never enter the query.
bool typeable(int32_t code) {
    return code >= 32 && !(code >= 127 && code <= 159);
}

// Counts characters, not bytes, since the query limit is in characters: an accented letter stored
// in two bytes counts once.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += unicode::char_at(text, pos).size)
        ++count;
    return count;
}

// The byte length of the white space that ends the text.
std::size_t trailing_white_space(std::string_view text) {
    std::size_t end = text.size();
    for (bool found = true; found && end > 0;) {
        found = false;
        // White space in UTF-8 takes at most three bytes, so lengths 1 to 3 are tried backwards
        // from the end. A match must be exactly `len` long, so that it ends where the text does.
        for (std::size_t len = 1; len <= 3 && len <= end; ++len)
            if (unicode::white_space_at(text, end - len) == len) {
                end -= len;
                found = true;
                break;
            }
    }
    return text.size() - end;
}

} // namespace

// Resets what the last use left behind, including a half-finished recording. The entries stay, so
// the search can show the previous list until `set_entries` brings another.
void Panel::open(bool settings_page, int64_t current) {
    selection_ = {};
    results_.clear();
    query_.clear();
    status_.clear();
    recording_ = std::monostate{};
    recorded_.reset();
    select_all_ = false;
    settings_page_ = settings_page;
    current_ = current;
    search_again();
}

// Unlike an edit of the query, new entries do not clear the selection first; it is only reconciled
// with the new results.
void Panel::set_entries(std::vector<switcher::Entry> entries) {
    entries_ = std::move(entries);
    search_again();
}

// The selection stores an id, not a pointer, because the entries can be replaced at any time. The
// result is null when nothing is selected or the application is gone, and it must not be kept
// across `set_entries`.
const switcher::Entry* Panel::entry() const {
    if (!selection_.app) return nullptr;
    for (const auto& e : entries_)
        if (e.id == *selection_.app) return &e;
    return nullptr;
}

// `raw` matters only while recording; navigation ignores it.
std::optional<PanelAction> Panel::key(const PanelKey& key, std::optional<Hotkey> raw) {
    return is_recording() ? key_recording(key, raw) : key_navigating(key);
}

std::optional<PanelAction> Panel::click(const Hit& hit) {
    return std::visit(Overloaded{
                          [&](const Hit::App& app) -> std::optional<PanelAction> {
                              selection_.app = app.id;
                              // The old window may belong to another application, so it is dropped
                              // before the selection is reconciled.
                              selection_.window.reset();
                              selection_.reconcile(entries_, results_, query_);
                              return std::nullopt;
                          },
                          [&](const Hit::Window& window) -> std::optional<PanelAction> {
                              // A window click carries no application: the window is taken to
                              // belong to the selected one, and it is activated at once.
                              selection_.window = window.id;
                              if (!selection_.app) return std::nullopt;
                              return PanelAction{PanelAction::Activate{*selection_.app, window.id}};
                          },
                          [&](const Hit::AssignShortcut&) -> std::optional<PanelAction> {
                              start_recording();
                              return std::nullopt;
                          },
                          [&](const Hit::RemoveShortcut&) -> std::optional<PanelAction> {
                              const auto* selected = entry();
                              if (selected == nullptr || !selected->shortcut) return std::nullopt;
                              // A binding without a key stands for removal; `save_recording` sends
                              // the same action with a key.
                              return PanelAction{PanelAction::BindApp{selected->id, std::nullopt}};
                          },
                          [&](const Hit::ActivationKey&) -> std::optional<PanelAction> {
                              // Needs no selected application, unlike `start_recording`.
                              recording_ = RecordingActivationKey{};
                              recorded_.reset();
                              status_ =
                                  fmt::format("Press the activation shortcut{}", save_or_cancel);
                              return std::nullopt;
                          },
                          [&](const Hit::Settings&) -> std::optional<PanelAction> {
                              settings_page_ = !settings_page_;
                              return std::nullopt;
                          },
                          [&](const Hit::Option& option) -> std::optional<PanelAction> {
                              return PanelAction{PanelAction::Option{option.field, option.value}};
                          },
                      },
                      hit.value);
}

void Panel::wheel(bool up) {
    // Wheel up steps backwards, like Tab with `backwards` set.
    if (!is_recording()) step_window(up);
}

std::optional<PanelAction> Panel::key_navigating(const PanelKey& key) {
    using K = PanelKey;
    return std::visit(
        Overloaded{
            [&](const K::Escape&) -> std::optional<PanelAction> {
                return PanelAction{PanelAction::Close{}};
            },
            [&](const K::Enter&) -> std::optional<PanelAction> {
                if (!selection_.app) return std::nullopt;
                // The window may be unset here, so whoever handles the action must accept an
                // application alone.
                return PanelAction{PanelAction::Activate{*selection_.app, selection_.window}};
            },
            [&](const K::Tab& tab) -> std::optional<PanelAction> {
                step_window(tab.backwards);
                return std::nullopt;
            },
            [&](const K::Up&) -> std::optional<PanelAction> {
                selection_.step_app(results_, true);
                selection_.reconcile(entries_, results_, query_);
                return std::nullopt;
            },
            [&](const K::Down&) -> std::optional<PanelAction> {
                selection_.step_app(results_, false);
                selection_.reconcile(entries_, results_, query_);
                return std::nullopt;
            },
            [&](const K::Backspace& backspace) -> std::optional<PanelAction> {
                // The parameter hides the method of the same name, hence `this->`.
                this->backspace(backspace.mode);
                return std::nullopt;
            },
            [&](const K::SelectAll&) -> std::optional<PanelAction> {
                // Only marks the query; the next typed text or backspace then replaces or clears
                // all of it. An empty query is never marked.
                select_all_ = !query_.empty();
                return std::nullopt;
            },
            [&](const K::Record&) -> std::optional<PanelAction> {
                start_recording();
                return std::nullopt;
            },
            [&](const K::Settings&) -> std::optional<PanelAction> {
                settings_page_ = !settings_page_;
                return std::nullopt;
            },
            [&](const K::Text& text) -> std::optional<PanelAction> {
                type(text.text);
                return std::nullopt;
            },
            [&](const K::Other&) -> std::optional<PanelAction> { return std::nullopt; },
        },
        key.value);
}

// Nothing is saved until a plain Enter. Each accepted key replaces the one before, and a refused
// key leaves the recording open for another try.
std::optional<PanelAction> Panel::key_recording(const PanelKey& key, std::optional<Hotkey> raw) {
    const bool escape = std::holds_alternative<PanelKey::Escape>(key.value);
    const bool enter = std::holds_alternative<PanelKey::Enter>(key.value);
    // Without a raw key, Escape and Enter still cancel and save; anything else is refused.
    if (!raw) {
        if (escape) {
            cancel_recording();
            return std::nullopt;
        }
        if (enter) return save_recording();
        // Forgetting the earlier key keeps a later Enter from saving a shortcut that the status no
        // longer shows.
        recorded_.reset();
        status_ = "That key can't be a shortcut";
        return std::nullopt;
    }
    // Only the bare key cancels, and likewise for Enter below. With a modifier held, both go on to
    // `recorded_key` as candidates for the shortcut.
    if (escape && raw->modifiers == 0) {
        cancel_recording();
        return std::nullopt;
    }
    if (enter && raw->modifiers == 0) return save_recording();
    auto recorded = switcher::recorded_key(raw->modifiers, raw->key);
    if (!recorded) {
        recorded_.reset();
        status_ = std::move(recorded.error());
        return std::nullopt;
    }
    recorded_ = *recorded;
    status_ = fmt::format("{}{}", recorded->label(), save_or_cancel);
    return std::nullopt;
}

std::optional<PanelAction> Panel::save_recording() {
    // Enter before any accepted key does nothing, and the recording goes on.
    if (!recorded_) return std::nullopt;
    const Hotkey key = *std::exchange(recorded_, std::nullopt);
    // The recording is closed before the action is returned, so the next key navigates again. Its
    // target lives on in the local copy, which decides between an application's shortcut and the
    // activation key.
    const auto recording = std::exchange(recording_, std::monostate{});
    status_ = "Saving shortcut…";
    if (const auto* app = std::get_if<RecordingApp>(&recording))
        return PanelAction{PanelAction::BindApp{app->id, key}};
    return PanelAction{PanelAction::SetActivationKey{key}};
}

void Panel::cancel_recording() {
    recording_ = std::monostate{};
    recorded_.reset();
    status_.clear();
}

void Panel::start_recording() {
    const auto* selected = entry();
    if (selected == nullptr) {
        status_ = "Choose an application first";
        return;
    }
    // The id is copied, so selecting another application during the recording does not change
    // which one gets the shortcut.
    recording_ = RecordingApp{selected->id};
    recorded_.reset();
    status_ = fmt::format("Press a shortcut for {}{}", selected->app.name, save_or_cancel);
}

void Panel::step_window(bool backwards) {
    const auto* selected = entry();
    if (selected == nullptr) return;
    const auto& windows = selected->windows;
    if (windows.empty()) {
        selection_.window.reset();
        return;
    }
    const auto n = windows.size();
    std::size_t j = 0;
    for (std::size_t i = 0; i < n && selection_.window; ++i)
        if (windows[i].id == *selection_.window) j = i;
    // Wraps at both ends. With three windows, forwards from 2 gives 3 % 3 = 0 and backwards from 0
    // gives 2 % 3 = 2; adding `n` first keeps the unsigned subtraction from going below zero.
    selection_.window = windows[backwards ? (j + n - 1) % n : (j + 1) % n].id;
}

void Panel::backspace(PanelKey::Backspace::Mode mode) {
    using Mode = PanelKey::Backspace::Mode;
    if (select_all_ || mode == Mode::All) {
        query_.clear();
    } else if (mode == Mode::Character) {
        // The query only ever holds whole characters, so the last one starts at the last
        // byte that is not a continuation byte.
        auto start = query_.size();
        // For an "n" followed by a two-byte letter, the loop skips byte 2 and stops at byte 1,
        // leaving just the "n". An empty query never enters it.
        while (start > 0 && (static_cast<unsigned char>(query_[--start]) & 0xC0) == 0x80) {
        }
        query_.resize(start);
    } else {
        // Word mode drops the trailing white space, then cuts after the last white space left:
        // "open the door " shrinks from 14 bytes to 13, and `keep` ends at 9, leaving "open the ".
        // A single word has `keep` at 0 and goes entirely.
        query_.resize(query_.size() - trailing_white_space(query_));
        std::size_t keep = 0;
        for (std::size_t pos = 0; pos < query_.size();) {
            const auto space = unicode::white_space_at(query_, pos);
            pos += space > 0 ? space : unicode::char_at(query_, pos).size;
            if (space > 0) keep = pos;
        }
        query_.resize(keep);
    }
    edited();
}

void Panel::type(std::string_view text) {
    if (select_all_) query_.clear();
    // Taking the minimum keeps the subtraction from wrapping should the query ever exceed the
    // limit.
    auto room = query_limit - std::min(query_limit, char_count(query_));
    for (std::size_t pos = 0; pos < text.size() && room > 0;) {
        const auto c = unicode::char_at(text, pos);
        // A negative code is skipped along with control characters, so the query keeps the whole
        // characters that `backspace` counts on. Skipped ones use no room: an "a", a tab and a "b"
        // add two characters.
        if (c.code >= 0 && typeable(c.code)) {
            query_.append(text.substr(pos, c.size));
            --room;
        }
        pos += c.size;
    }
    edited();
}

// After any change of the query: the selection moves to the new first result.
void Panel::edited() {
    select_all_ = false;
    // Cleared before the search, so that reconciling starts from no selection instead of holding
    // on to the old one.
    selection_ = {};
    search_again();
}

void Panel::search_again() {
    // The results must be fresh before the selection is reconciled against them, so these two
    // steps stay together and in this order.
    results_ = switcher::search(entries_, query_, current_);
    selection_.reconcile(entries_, results_, query_);
}

} // namespace pallwick::panel
