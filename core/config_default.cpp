// The built-in pallwick.toml: what a missing file stands for and what `pallwick init` writes.

#include "core/config.hpp"

namespace pallwick::config {

namespace {

// The raw string ends only at its `)toml"` mark, so the quotes and brackets inside need no
// escaping, and the text starts right after the opening bracket, without a blank first line. In
// TOML a key belongs to the last header above it, so a new option has to stand inside its own
// section, before the next header. A key may occur once in a table, so repeating a shortcut in
// [bindings] makes the whole text a syntax error. The seven [[workspace]] entries pair with
// `workspace 1` to `workspace 7` and `move-to-workspace 1` to `7`; change all three groups
// together.
constexpr std::string_view text =
    R"toml(# pallwick.toml for Linux on X11. `alt` is the Alt key and `cmd` (also `super` or `win`) the Super key; keys bound here no longer reach other programs.
# Unknown keys are errors. `pallwick check` lists the file's problems; a syntax error, an unknown key or a wrong type is reported alone.
# Workspace and monitor numbers in commands start at 1.

[general]
# pallwick doesn't hide other programs' windows, so windows on other workspaces are parked in a
# corner of their monitor with one pixel showing; activating one (from a panel's window list or
# the switcher) switches to its workspace. `hide_method` is accepted for configurations shared
# with Windows and ignored.
hide_method = "offscreen"
mouse_follows_focus = false
# Windows only (the auto-hiding taskbar); here tiles keep to the work area the desktop sets
# (`_NET_WORKAREA`), clear of its panels.
avoid_taskbar = true

[layout]
# bsp, columns, rows, tall, grid or scrolling. Change it live with `layout ...`, or click the
# layout name in the bar to open the layout settings.
default = "columns"
main_ratio = 0.5
# `columns` makes at most this many columns, then splits them into rows; `scrolling` shows this
# many at once. A workspace can override it with its own `columns`.
columns = 2
outer_gap = 4
inner_gap = 8

[border]
# Draws a border of this width around the focused window. pallwick draws no frames around other
# windows, so `unfocused` is ignored.
enabled = true
width = 6
focused = "#ae95c7"
unfocused = "#747c84"

[updates]
# Look for new versions on pallwick's update server; a build without pallwick's release keys
# looks for none. `install` installs a new version only into a Pallwick.app layout, which neither
# the build nor `cmake --install` makes; otherwise, and with `install` off, the status item shows
# that one is waiting. An update is only installed if it is signed with pallwick's release keys
# and matches the published checksum.
check = true
install = true

[bar]
# One per monitor; tiled windows keep clear of it, floating ones may cover it. "auto" puts it
# along the bottom while the desktop keeps a panel along the top of a monitor, and along the top
# otherwise; "top" and "bottom" always go there.
enabled = true
position = "auto"
height = 30
font = "DejaVu Sans Mono"
font_size = 13.0
background = "#1c2023"
foreground = "#c7ccd1"
accent = "#ae95c7"
dim = "#747c84"
show_title = true
show_icons = true
show_layout = true
show_date = true
show_battery = true
clock_24h = true
# Optional readouts; pallwick reads no temperature sensor here, so the temperature shows
# "no sensor data".
show_cpu = false
show_memory = false
show_temperature = false
show_uptime = false

[[workspace]]
name = "I"
[[workspace]]
name = "II"
[[workspace]]
name = "III"
[[workspace]]
name = "IV"
[[workspace]]
name = "V"
[[workspace]]
name = "VI"
[[workspace]]
name = "VII"

# Per-monitor settings. `match` is a substring of the monitor's serial number, model or device
# name (`pallwick monitors` lists them); entries without `match` apply top-left first.
# [[monitor]]
# match = "K4TPW9N"
# single_window_padding = { right = 1720 }
# This gives the monitor its own workspace list, while other monitors still use [[workspace]] above:
# [[monitor.workspace]]
# name = "I"
# layout = "rows"
# [[monitor.workspace]]
# name = "II"
# layout = "bsp"
# The settings window can edit these lists and match each monitor by its unique identity.

# Rules match on `bundle` (the desktop-file id, else the `WM_CLASS` class, as `pallwick windows`
# lists it), `exe` (the program's name), `title` and `class` (the window's subrole, such as
# AXDialog); `*` matches anything. The desktop's settings window floats, GNOME's and KDE's here.
[[rule]]
bundle = "org.gnome.Settings"
action = "float"

[[rule]]
bundle = "systemsettings"
action = "float"

[[rule]]
title = "Picture-in-picture"
action = "float"

[[rule]]
title = "Picture in Picture"
action = "float"

# New tiled windows of a program can open maximized; Ctrl+Alt+F adds or removes these rules:
# [[rule]]
# bundle = "code"
# maximize = true

[switcher]
enabled = true
monitor = "focused"
theme = "system"
# Windows only: a standalone tap of the left Windows key.
win_tap = "off"

[bindings]
"ctrl+space" = "switcher"
# Hold to show the shortcut reference; release to dismiss.
"alt+/" = "shortcuts"
"alt+shift+o" = "reload"
"alt+q" = "close"
"alt+m" = "minimize"
"alt+return" = "exec open -na Terminal"

"alt+h" = "focus left"
"alt+j" = "focus down"
"alt+k" = "focus up"
"alt+l" = "focus right"
"alt+shift+[" = "focus prev"
"alt+shift+]" = "focus next"

"alt+shift+h" = "move left"
"alt+shift+j" = "move down"
"alt+shift+k" = "move up"
"alt+shift+l" = "move right"
"alt+shift+return" = "promote"

"alt+=" = "resize +5"
"alt+-" = "resize -5"

"alt+t" = "toggle-float"
# Maximize only this window; press again to restore it to its tile.
"alt+f" = "toggle-maximize"
# Always open this program maximized (saved as a rule); press again to stop.
"ctrl+alt+f" = "toggle-maximize app"
"alt+shift+f" = "toggle-monocle"
"alt+shift+r" = "retile"
"alt+p" = "toggle-pause"
"alt+x" = "flip horizontal"
"alt+y" = "flip vertical"
"alt+shift+x" = "layout next"
"alt+shift+y" = "layout prev"

"alt+left" = "stack left"
"alt+down" = "stack down"
"alt+up" = "stack up"
"alt+right" = "stack right"
"alt+;" = "unstack"
"alt+[" = "cycle-stack prev"
"alt+]" = "cycle-stack next"
"alt+`" = "workspace back"

"alt+1" = "workspace 1"
"alt+2" = "workspace 2"
"alt+3" = "workspace 3"
"alt+4" = "workspace 4"
"alt+5" = "workspace 5"
"alt+6" = "workspace 6"
"alt+7" = "workspace 7"

"alt+shift+1" = "move-to-workspace 1"
"alt+shift+2" = "move-to-workspace 2"
"alt+shift+3" = "move-to-workspace 3"
"alt+shift+4" = "move-to-workspace 4"
"alt+shift+5" = "move-to-workspace 5"
"alt+shift+6" = "move-to-workspace 6"
"alt+shift+7" = "move-to-workspace 7"
)toml";

} // namespace

// Hands out a view and no copy. The characters are a string literal with static storage, so the
// view stays valid for the whole run and callers may keep it without owning or freeing anything.
// The constant has internal linkage, which makes this function the way other source files reach
// it. The result has the same form as a user's file, so it can go to functions that take
// configuration text, such as config_edit::read or config_edit::write, which return new values and
// leave this text as it is.
std::string_view default_text() {
    // The length was fixed at compile time by counting up to the first null character, so a null
    // pasted into the literal would silently cut off everything after it. The active [layout]
    // lines give `columns` with 2 columns and gaps of 4 and 8, the same gaps that a fresh
    // config_edit::Layouts starts with, so change both places together. The [[monitor]] lines are
    // comments and define no entry, which leaves every display on the shared workspace list until
    // someone adds one.
    return text;
}

} // namespace pallwick::config
