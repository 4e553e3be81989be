// The window model: connected displays, their workspaces, the stacks of tiled windows and the
// floating windows, focus at every level, and the homes and snapshots that carry windows across
// a display going away and coming back. Plain data on one thread; no platform calls.
#pragma once

#include "core/command.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/layout.hpp"
#include "core/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pallwick {

// A window of another application, as the platform numbers it.
using WindowId = int64_t;

// One connected display as the display reader reports it.
struct MonitorSpec {
    std::string key;  // unique among the connected displays
    std::string name; // for people
    std::vector<std::string> identity;
    Rect rect; // full frame
    Rect work; // usable area, the bar's band already cut out
    bool primary = false;

    friend bool operator==(const MonitorSpec&, const MonitorSpec&) = default;
};

struct WindowMeta {
    std::string title;
    std::string exe;
    std::string path;

    friend bool operator==(const WindowMeta&, const WindowMeta&) = default;
};

// Where a window belongs while its own display is absent.
struct Home {
    std::string monitor; // display key
    std::size_t workspace = 0;

    friend bool operator==(const Home&, const Home&) = default;
};

struct TileInfo {
    std::size_t monitor = 0;
    Rect rect;
    bool visible = false; // the tile is shown and this window is its stack's active one

    friend bool operator==(const TileInfo&, const TileInfo&) = default;
};

// What the model knows of one window beside its place; it goes when the window leaves.
struct WindowEntry {
    WindowMeta meta;
    std::optional<Home> home;        // while the display it belongs on is absent
    std::optional<TileInfo> tile;    // as last arranged, while its workspace is shown
    std::optional<MinSize> min_size; // the largest minimum it has been seen to need

    friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

using WindowEntries = std::unordered_map<WindowId, WindowEntry>;

// One tile: the windows that share it and the one it shows.
struct Stack {
    std::vector<WindowId> windows;
    std::size_t active = 0;

    // An `active` at or past the end reads as 0.
    std::size_t active_index() const { return active < windows.size() ? active : 0; }
    std::optional<WindowId> active_window() const;

    friend bool operator==(const Stack&, const Stack&) = default;
};

struct Workspace {
    std::string name;
    Layout layout = Layout::bsp; // in use; commands change it
    LayoutOverrides own;         // as configured; its `layout` is where `layout` started
    float main_ratio = 0.5f;
    bool monocle = false;
    bool flip_horizontal = false;
    bool flip_vertical = false;
    std::vector<Stack> stacks;
    std::vector<WindowId> floating;
    std::optional<WindowId> focused;
    std::size_t scroll = 0;

    // Every stack's windows in stack order, then the floating windows.
    std::vector<WindowId> ids() const;
    bool contains(WindowId id) const;
    // Takes the window out, drops a stack it empties, repairs the stack's active index and
    // hands the focus on when the window had it.
    bool remove(WindowId id);
    // A new one-window stack right after the focused window's stack (else at the end).
    void insert_after_focus(WindowId id);
    // Appends a floating window or inserts a tiled one; adopts it as focus when there is none.
    void add_window(WindowId id, bool floating_window);
    // The window becomes the focus and, when a stack holds it, that stack's shown window.
    void set_focus(WindowId id);

    friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct Monitor {
    MonitorSpec spec;
    std::vector<Workspace> workspaces;
    std::size_t active = 0;
    std::optional<std::size_t> previous;
    config::Padding single_window_padding;
    int32_t outer_gap = 0;
    int32_t inner_gap = 0;

    // Makes sure there is a workspace and that `active` and `previous` are in range.
    void ensure_workspace();
    // Applies one display's settings; `overwrite` also resets the layouts and ratios of
    // existing workspaces (a reload), otherwise only their names follow.
    void apply_settings(const config::MonitorSettings& settings, bool overwrite,
                        float default_ratio);

    Workspace* active_workspace();
    const Workspace* active_workspace() const;

    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Where a window sits among the connected displays.
struct Place {
    std::size_t monitor = 0;
    std::size_t workspace = 0;

    friend bool operator==(const Place&, const Place&) = default;
};

// One window's entry for the layout store; the store's `Assignment` is it with the process id.
struct WindowAssignment {
    std::string monitor; // display key (the home's when the window has one)
    WindowId window = 0;
    std::size_t workspace = 0;
    bool floating = false;

    friend bool operator==(const WindowAssignment&, const WindowAssignment&) = default;
};

// Where one window must be: tiled at a rectangle, shown where it is (floating), or parked.
struct Target {
    enum class Kind : uint8_t { Tile, Show, Park };
    Kind kind = Kind::Park;
    Rect rect; // only for Tile

    static Target tile(Rect r) { return {Kind::Tile, r}; }
    static Target show() { return {Kind::Show, {}}; }
    static Target park() { return {Kind::Park, {}}; }

    friend bool operator==(const Target&, const Target&) = default;
};

struct Plan {
    std::optional<WindowId> focused;
    std::vector<std::pair<WindowId, Target>> placements;
    bool active = false; // false while paused or without displays: place nothing

    friend bool operator==(const Plan&, const Plan&) = default;
};

struct SavedMonitor {
    uint64_t stamp = 0;
    Monitor monitor;
};

class Model {
  public:
    explicit Model(const config::Config& config);

    std::vector<Monitor> monitors;
    std::size_t focused = 0;        // may point past the end while there are no monitors
    LayoutSettings layout_defaults; // of workspaces without their own
    float main_ratio = 0.5f;
    WindowEntries windows;
    std::unordered_map<std::string, SavedMonitor> saved;
    uint64_t save_counter = 0;
    bool paused = false;
    bool no_monitors = false;

    // Membership.
    bool add_at(WindowId id, std::size_t monitor,
                const std::optional<config::WorkspaceRef>& workspace, bool floating_window,
                WindowMeta window_meta);
    bool put_back(WindowId id, std::size_t monitor,
                  const std::optional<config::WorkspaceRef>& workspace, bool floating_window,
                  WindowMeta window_meta);
    std::optional<Place> locate(WindowId id) const;
    bool manages(WindowId id) const { return locate(id).has_value(); }
    bool is_floating(WindowId id) const;
    bool remove(WindowId id);
    void settle(WindowId id);
    bool focus_window(WindowId id);
    std::vector<WindowId> window_ids() const;
    std::vector<WindowAssignment> assignments() const;
    std::optional<Home> home(WindowId id) const;
    // The workspace of display `monitor` that `workspace` names, else the shown one; none when
    // there is no such display or workspace.
    std::optional<std::size_t>
    workspace_index(std::size_t monitor,
                    const std::optional<config::WorkspaceRef>& workspace) const;
    void remember_home(WindowId id, std::string_view key, std::size_t workspace);
    bool note_min_size(WindowId id, int32_t width, int32_t height);
    void forget_min_sizes();
    bool set_title(WindowId id, std::string_view title);
    std::optional<std::size_t> monitor_index(std::string_view key) const;
    std::size_t monitor_for_rect(Rect rect) const;
    std::expected<void, std::string> switch_workspace(std::size_t monitor,
                                                      const WorkspaceTarget& choice);
    std::expected<void, std::string> switch_workspace_at(const WorkspaceTarget& choice, int32_t x,
                                                         int32_t y);
    // The focused display's shown workspace's focus.
    std::optional<WindowId> focused_window() const;

    // Placement and the state snapshot.
    void arrange_tiles();
    Plan plan();
    StateView view(std::span<const std::string> problems) const;
    std::vector<std::pair<WindowId, Rect>>
    tiles_on(std::size_t monitor, std::optional<WindowId> skip, bool visible_only) const;
    bool drop_window(WindowId id, int32_t x, int32_t y);
    bool resize_from_drag(WindowId id, Rect frame);

    // Commands; the flag tells whether the focus may have moved.
    std::expected<bool, std::string> execute(const Command& command);

    // Displays and configuration.
    void set_monitors(std::vector<MonitorSpec> specs, const config::Config& config);
    void apply_config(const config::Config& config);

  private:
    // The configuration's layout defaults, which workspaces without their own follow.
    void take_layout_defaults(const config::Config& config);
    bool insert_window(WindowId id, std::size_t monitor,
                       const std::optional<config::WorkspaceRef>& workspace, bool floating_window,
                       WindowMeta window_meta, bool append);
    ArrangeSettings arrange_settings(const Monitor& monitor, const Workspace& workspace) const;
    Workspace* focused_workspace();
    const WindowEntry* entry(WindowId id) const;
    void forget_tiles();
    // Takes the window out of every workspace of every connected display.
    void remove_everywhere(WindowId id);
    // Monitor index and rectangle a directional search starts from.
    std::pair<std::size_t, Rect> direction_source();
    std::expected<std::size_t, std::string> resolve_monitor(const MonitorTarget& target) const;

    std::expected<bool, std::string> focus_cycle(Cycle cycle);
    std::expected<bool, std::string> focus_direction(Direction direction);
    std::expected<bool, std::string> move_direction(Direction direction);
    std::expected<bool, std::string> promote();
    std::expected<bool, std::string> workspace_all(std::size_t index);
    std::expected<bool, std::string> move_to_workspace(std::size_t index, bool follow);
    std::expected<bool, std::string> move_to_monitor(const MonitorTarget& target, bool follow);
    std::expected<bool, std::string> stack_direction(Direction direction);
    std::expected<bool, std::string> unstack();
    std::expected<bool, std::string> cycle_stack(Cycle cycle);
    std::expected<bool, std::string> toggle_float();
    std::expected<bool, std::string> resize(int32_t step);
};

namespace model {

// Index of the first stack that holds the window.
std::optional<std::size_t> stack_index(std::span<const Stack> stacks, WindowId id);
// Exchanges the whole stacks holding a and b; false and nothing when either is missing.
bool swap_stacks(std::vector<Stack>& stacks, WindowId a, WindowId b);
// Mirrors tiles inside the area they were laid out in.
void flip_tiles(std::vector<ArrangedTile>& tiles, Rect area, bool flip_horizontal,
                bool flip_vertical);
// The recorded minimum size of each stack's shown window, (0, 0) when none.
std::vector<MinSize> stack_min_sizes(std::span<const Stack> stacks, const WindowEntries& windows);
// Index of the best candidate in that direction from `source`: overlapping before not, then
// the smaller gap, then the smaller offset of the centres; the earlier wins a full tie.
std::optional<std::size_t> neighbour_in_direction(Rect source, Direction direction,
                                                  std::span<const Rect> candidates);
// The display in that direction from display `source`, by the same rule on their frames.
std::optional<std::size_t> monitor_in_direction(std::span<const Monitor> monitors,
                                                std::size_t source, Direction direction);

} // namespace model
} // namespace pallwick
