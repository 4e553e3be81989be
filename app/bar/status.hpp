// The status item: the tile glyph with the active workspace's name, its tooltip and menu,
// kept up to date by touching only what changed. A host draws it; on X that is a small
// window of our own, docked in the desktop's system tray when one runs, since X has no menu
// bar.
#pragma once

#include "app/bar/commands.hpp"
#include "app/draw/draw.hpp"
#include "core/bar.hpp"
#include "core/config.hpp"
#include "platform/painter.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::bar::status {

// What the item should look like.
struct StatusLook {
    std::string title;
    std::string tooltip;
    std::vector<pallwick::bar::MenuEntry> entries;
    std::optional<std::string> update;
    bool filled = false;

    friend bool operator==(const StatusLook&, const StatusLook&) = default;
};

// The look for a state (none while not connected), the build version and the notice.
StatusLook look(const std::optional<StateView>& state, std::string_view version,
                const std::optional<std::string>& notice);

// The button's text: the title, with " ↑" while an update waits.
std::string button_title(const StatusLook& look);

// Where the item is shown. Action items carry tags 0, 1, … in menu order.
class Host {
  public:
    virtual ~Host() = default;
    virtual void set_glyph(bool filled) = 0;
    virtual void set_button(std::string_view title, bool image_only, std::string_view tooltip) = 0;
    virtual void set_menu(const std::vector<pallwick::bar::MenuEntry>& entries) = 0;
    // Whether it is on screen with some height and nothing covers it.
    virtual bool shown() const = 0;
    // Where it belongs may have changed (the bar's band came, went or moved), or a panel
    // was put above it.
    virtual void replace() {}
    // How much of the band's right end it takes.
    virtual double width() const { return 0; }
    // The `[bar]` settings, whose colours it draws in.
    virtual void set_bar(const config::Bar&) {}
};

struct StatusItem {
    std::optional<StatusLook> applied;
    std::unique_ptr<Host> host;
    // The actions of the current menu, by tag.
    std::vector<pallwick::bar::MenuAction> actions;
};

StatusItem create(std::unique_ptr<Host> host);
void apply(StatusItem& item, const StatusLook& look);
// What the action item with `tag` does; none for a tag the menu doesn't have.
std::optional<Deed> choose(const StatusItem& item, int64_t tag);
bool icon_shown(const StatusItem& item);

// The glyph in an 18 × 18 box with y growing upwards: three rounded tiles, filled while
// tiling runs, outlined otherwise.
inline constexpr double glyph_side = 18;
struct Glyph {
    std::array<platform::Box, 3> tiles;
    double radius = 0;
    bool filled = false;
    double line_width = 0;
};
Glyph icon_image(bool filled);

// Adds the glyph drawn into `box` (y growing down) in `colour` to `list`.
void glyph_ops(std::vector<draw::Op>& list, const Glyph& glyph, platform::Box box,
               platform::Rgba colour);

} // namespace pallwick::mac::bar::status
