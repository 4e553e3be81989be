// The command language: the one text form of every action (binding values, socket requests,
// command-line words). Parses a line into a Command or a one-line message and prints the
// canonical text, which parses back to an equal Command.
#pragma once

#include "core/enum_names.hpp"
#include "core/geometry.hpp"
#include "core/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pallwick {

enum class Cycle : uint8_t { next, prev };

template <> struct EnumNames<Cycle> {
    static constexpr std::array<std::string_view, 2> names{"next", "prev"};
};

enum class Axis : uint8_t { horizontal, vertical };

template <> struct EnumNames<Axis> {
    static constexpr std::array<std::string_view, 2> names{"horizontal", "vertical"};
};

// The kinds in their fixed order; the value is the index of the kind in Command::Value and of
// its row in the command table.
enum class CommandKind : uint8_t {
    focus,
    move,
    promote,
    workspace,
    workspace_all,
    move_to_workspace,
    focus_monitor,
    move_to_monitor,
    layout,
    flip,
    columns,
    stack,
    unstack,
    cycle_stack,
    toggle_float,
    toggle_maximize,
    toggle_maximize_app,
    toggle_monocle,
    toggle_pause,
    resize,
    retile,
    close,
    minimize,
    exec,
    shortcuts,
    switcher,
    switcher_settings,
    apps,
    app,
    bind_app,
    switcher_option,
    reload,
    rescue,
    quit,
    state,
    ping,
    subscribe,
};

namespace command {

// A workspace or display as the user numbers it; `index` is 0-based.
struct Number {
    std::size_t index = 0;
    friend bool operator==(const Number&, const Number&) = default;
};

// The workspace that was shown before the current one.
struct Back {
    friend bool operator==(const Back&, const Back&) = default;
};

// A kind without arguments; the kind keeps the types apart.
template <CommandKind K> struct NoArgs {
    friend bool operator==(const NoArgs&, const NoArgs&) = default;
};

} // namespace command

using FocusTarget = std::variant<Direction, Cycle>;
using WorkspaceTarget = std::variant<command::Number, Cycle, command::Back>;
using MonitorTarget = std::variant<Direction, Cycle, command::Number>;
using LayoutChoice = std::variant<Layout, Cycle>;

struct Command {
    struct Focus {
        FocusTarget target;
        friend bool operator==(const Focus&, const Focus&) = default;
    };
    struct Move {
        Direction direction = Direction::left;
        friend bool operator==(const Move&, const Move&) = default;
    };
    using Promote = command::NoArgs<CommandKind::promote>;
    struct Workspace {
        WorkspaceTarget target;
        friend bool operator==(const Workspace&, const Workspace&) = default;
    };
    struct WorkspaceAll {
        std::size_t index = 0;
        friend bool operator==(const WorkspaceAll&, const WorkspaceAll&) = default;
    };
    struct MoveToWorkspace {
        std::size_t index = 0;
        bool follow = false;
        friend bool operator==(const MoveToWorkspace&, const MoveToWorkspace&) = default;
    };
    struct FocusMonitor {
        MonitorTarget target;
        friend bool operator==(const FocusMonitor&, const FocusMonitor&) = default;
    };
    struct MoveToMonitor {
        MonitorTarget target;
        bool follow = false;
        friend bool operator==(const MoveToMonitor&, const MoveToMonitor&) = default;
    };
    struct Layout {
        LayoutChoice choice;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    struct Flip {
        Axis axis = Axis::horizontal;
        friend bool operator==(const Flip&, const Flip&) = default;
    };
    struct Columns {
        std::size_t count = 1; // the count itself, 1 to 8
        friend bool operator==(const Columns&, const Columns&) = default;
    };
    struct Stack {
        Direction direction = Direction::left;
        friend bool operator==(const Stack&, const Stack&) = default;
    };
    using Unstack = command::NoArgs<CommandKind::unstack>;
    struct CycleStack {
        Cycle cycle = Cycle::next;
        friend bool operator==(const CycleStack&, const CycleStack&) = default;
    };
    using ToggleFloat = command::NoArgs<CommandKind::toggle_float>;
    using ToggleMaximize = command::NoArgs<CommandKind::toggle_maximize>;
    using ToggleMaximizeApp = command::NoArgs<CommandKind::toggle_maximize_app>;
    using ToggleMonocle = command::NoArgs<CommandKind::toggle_monocle>;
    using TogglePause = command::NoArgs<CommandKind::toggle_pause>;
    struct Resize {
        int32_t step = 1; // -50 to -1 or 1 to 50
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    using Retile = command::NoArgs<CommandKind::retile>;
    using Close = command::NoArgs<CommandKind::close>;
    using Minimize = command::NoArgs<CommandKind::minimize>;
    struct Exec {
        std::string command_line; // inner spacing kept
        friend bool operator==(const Exec&, const Exec&) = default;
    };
    using Shortcuts = command::NoArgs<CommandKind::shortcuts>;
    using Switcher = command::NoArgs<CommandKind::switcher>;
    using SwitcherSettings = command::NoArgs<CommandKind::switcher_settings>;
    using Apps = command::NoArgs<CommandKind::apps>;
    struct App {
        std::string id;
        friend bool operator==(const App&, const App&) = default;
    };
    struct BindApp {
        std::string id;
        std::string key; // a hotkey text or "none", unchecked here
        friend bool operator==(const BindApp&, const BindApp&) = default;
    };
    struct SwitcherOption {
        std::string field;
        std::string value;
        friend bool operator==(const SwitcherOption&, const SwitcherOption&) = default;
    };
    using Reload = command::NoArgs<CommandKind::reload>;
    using Rescue = command::NoArgs<CommandKind::rescue>;
    using Quit = command::NoArgs<CommandKind::quit>;
    using State = command::NoArgs<CommandKind::state>;
    using Ping = command::NoArgs<CommandKind::ping>;
    using Subscribe = command::NoArgs<CommandKind::subscribe>;

    // Alternatives in CommandKind order.
    using Value =
        std::variant<Focus, Move, Promote, Workspace, WorkspaceAll, MoveToWorkspace, FocusMonitor,
                     MoveToMonitor, Layout, Flip, Columns, Stack, Unstack, CycleStack, ToggleFloat,
                     ToggleMaximize, ToggleMaximizeApp, ToggleMonocle, TogglePause, Resize, Retile,
                     Close, Minimize, Exec, Shortcuts, Switcher, SwitcherSettings, Apps, App,
                     BindApp, SwitcherOption, Reload, Rescue, Quit, State, Ping, Subscribe>;

    Value value;

    Command() = default;
    template <class T>
    requires std::is_constructible_v<Value, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, Command>)Command(T&& v)
        : value(std::forward<T>(v)) {}

    CommandKind kind() const { return static_cast<CommandKind>(value.index()); }
    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    template <class T> const T* get_if() const { return std::get_if<T>(&value); }

    // Parses one line of command text; the error is the user-facing message.
    static std::expected<Command, std::string> from_str(std::string_view text);

    // The canonical text.
    std::string to_string() const;

    friend bool operator==(const Command&, const Command&) = default;
};

namespace command {

inline constexpr std::size_t kind_count = std::variant_size_v<Command::Value>;
inline constexpr std::size_t no_word_limit = SIZE_MAX;

// The words after a kind's own words, and the rest of the line.
struct Args;

// Whether a kind may be bound to a key in the configuration.
enum class Bindable : uint8_t {
    yes,
    no_edit,         // it edits the configuration itself
    no_command_line, // a question only the command line asks
};

// What the window manager, the configuration and the help need to know of a kind.
struct Facts {
    bool placement_free = false;    // answering it moves no window: no placement follows
    bool waits_for_writer = false;  // success only starts a configuration writer: the reply waits
    bool shows_in_switcher = false; // a failure shows in the switcher's status line
    bool needs_switcher = false;    // a key bound to it is left out while the switcher is off
    Bindable bindable = Bindable::yes;
};

// One line of `pallwick help`.
struct Help {
    std::string_view args; // what follows the words: "N|next|prev|back"
    std::string_view text;
};

// One row of the command table, which holds every kind in CommandKind order: parsing, printing,
// the kinds' names, their facts and their help all come from it.
struct Row {
    CommandKind kind;
    std::string_view text;  // the words that name it, one space apart: "toggle-maximize app"
    std::size_t most_words; // its own words included
    std::expected<Command, std::string> (*parse)(const Args&);
    void (*print)(const Command&, std::string& out); // appends the arguments
    Help help;
    Facts facts;
};

// Every row, in CommandKind order.
std::span<const Row> rows();

const Row& row(CommandKind kind);

// A 1-based number word (optional "+", ASCII digits) as a 0-based index. `noun` is
// "workspace" or "monitor" and appears in the messages.
std::expected<std::size_t, std::string> parse_number(std::optional<std::string_view> word,
                                                     std::string_view noun);

// A cycle word, else a direction word, else a monitor number.
std::expected<MonitorTarget, std::string>
parse_monitor_target(std::optional<std::string_view> word);

} // namespace command

// The command text of the kind.
std::string_view to_str(CommandKind kind);

} // namespace pallwick

template <> struct fmt::formatter<pallwick::Command> : fmt::formatter<std::string_view> {
    template <class Ctx> auto format(const pallwick::Command& c, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(c.to_string(), ctx);
    }
};
