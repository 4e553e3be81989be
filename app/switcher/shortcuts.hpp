// The key-binding reference panel: every binding's key and command in columns and pages, in
// the status bar's colours and font. The layout is pure (`geometry`, `layout`); `ShortcutPanel`
// puts it on screen in a panel that never takes the keyboard.
#pragma once

#include "app/draw/draw.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/keys.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pallwick::mac::shortcuts {

// One binding as the panel lists it.
struct Row {
    std::string key;     // the label in words: "Alt+Shift+Return"
    std::string command; // "app {name}" for a configured application, else the printed command
    bool unavailable = false;

    friend bool operator==(const Row&, const Row&) = default;
};

std::vector<Row> rows(const config::Config& config, std::span<const Hotkey> problem_keys);

struct Colors {
    uint32_t background = 0, foreground = 0, accent = 0, dim = 0;
    uint32_t border = 0; // background towards foreground by 0.16
    uint32_t pill = 0;   // by 0.09

    friend bool operator==(const Colors&, const Colors&) = default;
};

// Each channel background + (foreground - background) x f, rounded half away from zero.
uint32_t mix(uint32_t background, uint32_t foreground, double f);
Colors colors(const config::Bar& bar);

// The panel's size, columns and pages for `count` bindings, and where it sits in `work`.
struct Geometry {
    int64_t w = 0, h = 0;
    std::size_t rows = 1, columns = 1, pages = 1;
    int64_t x = 0, top = 0; // top-left, global

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

Geometry geometry(Rect work, std::size_t count);

// What one page shows.
struct Page {
    const Geometry& geometry;
    std::size_t page = 0;
    std::span<const Row> rows;
    Colors colors;
    std::optional<std::string> font; // the [bar] font, none when blank
    std::optional<std::string> held; // the held key's label; none when opened by a command
};

std::vector<draw::Op> layout(const Page& page, draw::Measure& measure);

// The [bar] font name, unless blank.
std::optional<std::string> font_name(const config::Bar& bar);

// The panel on screen while shown. Main thread only.
class ShortcutPanel {
  public:
    // What it shows: the configuration's bindings, [bar] and [apps], and the problem keys.
    struct Content {
        const config::Config& config;
        std::span<const Hotkey> problem_keys;
    };

    explicit ShortcutPanel(draw::Canvas::MouseCallback on_mouse) : on_mouse_(std::move(on_mouse)) {}

    // Closes any shown panel, then shows page 0 centred in `work` (top-left, global points).
    // `held`: the key holding it open. Returns the number of pages, or why no window was made.
    std::expected<std::size_t, std::string>
    open(Rect work, int32_t main_height, std::optional<Hotkey> held, const Content& content);
    void render(std::size_t page, const Content& content);
    void close();
    bool shown() const { return panel_ != nullptr; }
    const Geometry& shape() const { return geometry_; }

  private:
    draw::Canvas::MouseCallback on_mouse_;
    std::unique_ptr<draw::Panel> panel_;
    Geometry geometry_;
    std::optional<Hotkey> held_;
};

} // namespace pallwick::mac::shortcuts
