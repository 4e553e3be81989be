// The switcher panel's state machine: what the panel shows (entries, query, selection,
// status line, settings page) and how keys, clicks and scroll steps change it, now and then
// yielding an action for the window manager. It never draws and never calls the platform.
#pragma once

#include "core/keys.hpp"
#include "core/switcher.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pallwick::panel {

// A key as the panel understands it.
struct PanelKey {
    struct Escape {};
    struct Enter {};
    struct Tab {
        bool backwards = false;
    };
    struct Up {};
    struct Down {};
    struct Backspace {
        enum class Mode : uint8_t { Character, Word, All };
        Mode mode = Mode::Character;
    };
    struct SelectAll {};
    struct Record {};
    struct Settings {};
    struct Text {
        std::string text;
    };
    struct Other {};

    std::variant<Escape, Enter, Tab, Up, Down, Backspace, SelectAll, Record, Settings, Text, Other>
        value;
};

// What a click landed on.
struct Hit {
    struct App {
        std::string id;
    };
    struct Window {
        int64_t id = 0;
    };
    struct AssignShortcut {};
    struct RemoveShortcut {};
    struct ActivationKey {};
    struct Settings {};
    struct Option {
        std::string field;
        std::string value;
    };

    std::variant<App, Window, AssignShortcut, RemoveShortcut, ActivationKey, Settings, Option>
        value;
};

// What the window manager must do after a key or a click.
struct PanelAction {
    struct Activate {
        std::string app;
        std::optional<int64_t> window;
        friend bool operator==(const Activate&, const Activate&) = default;
    };
    struct BindApp {
        std::string app;
        std::optional<Hotkey> key; // none removes the shortcut
        friend bool operator==(const BindApp&, const BindApp&) = default;
    };
    struct SetActivationKey {
        Hotkey key;
        friend bool operator==(const SetActivationKey&, const SetActivationKey&) = default;
    };
    struct Option {
        std::string field;
        std::string value;
        friend bool operator==(const Option&, const Option&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };

    std::variant<Activate, BindApp, SetActivationKey, Option, Close> value;

    friend bool operator==(const PanelAction&, const PanelAction&) = default;
};

// What a recording captures a shortcut for.
struct RecordingActivationKey {
    friend bool operator==(const RecordingActivationKey&, const RecordingActivationKey&) = default;
};
struct RecordingApp {
    std::string id;
    friend bool operator==(const RecordingApp&, const RecordingApp&) = default;
};
using Recording = std::variant<std::monostate, RecordingActivationKey, RecordingApp>;

class Panel {
  public:
    // The longest query, in characters.
    static constexpr std::size_t query_limit = 256;

    // Starts a showing: everything but the entries is reset, then the search runs.
    void open(bool settings_page, int64_t current);
    // New entries; the selection survives when its application still matches.
    void set_entries(std::vector<switcher::Entry> entries);
    // `raw` is the key with the modifiers held, when Hotkey can name it.
    std::optional<PanelAction> key(const PanelKey& key, std::optional<Hotkey> raw = std::nullopt);
    std::optional<PanelAction> click(const Hit& hit);
    // Steps through the selected application's windows, unless recording.
    void wheel(bool up);
    // The selected application's entry; null when none.
    const switcher::Entry* entry() const;
    // Ends a recording without saving it.
    void cancel_recording();
    // A message from outside the panel, such as a failed launch, for the status line.
    void set_status(std::string text) { status_ = std::move(text); }

    const switcher::Selection& selection() const { return selection_; }
    const std::vector<switcher::Entry>& entries() const { return entries_; }
    const std::vector<std::string>& results() const { return results_; }
    const std::string& query() const { return query_; }
    const std::string& status() const { return status_; }
    const Recording& recording() const { return recording_; }
    bool is_recording() const { return !std::holds_alternative<std::monostate>(recording_); }
    const std::optional<Hotkey>& recorded() const { return recorded_; }
    int64_t current() const { return current_; }
    bool select_all() const { return select_all_; }
    bool settings_page() const { return settings_page_; }

  private:
    void search_again();
    void edited();
    void step_window(bool backwards);
    void start_recording();
    std::optional<PanelAction> key_navigating(const PanelKey& key);
    std::optional<PanelAction> key_recording(const PanelKey& key, std::optional<Hotkey> raw);
    std::optional<PanelAction> save_recording();
    void backspace(PanelKey::Backspace::Mode mode);
    void type(std::string_view text);

    switcher::Selection selection_;
    std::vector<switcher::Entry> entries_;
    std::vector<std::string> results_;
    std::string query_;
    std::string status_;
    Recording recording_;
    std::optional<Hotkey> recorded_;
    int64_t current_ = 0;
    bool select_all_ = false;
    bool settings_page_ = false;
};

} // namespace pallwick::panel
