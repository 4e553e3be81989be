/*
 * Turns one reading of the displays into a sorted list of MonitorSpec. enumerate_from uses the
 * first screen's height to flip frames from bottom-left to top-left coordinates, works out the
 * bar's band, and has spec_of build one spec per screen. Then it sorts, cuts the status strip and
 * makes the keys unique. The primary mark must be set before the sort, while the first screen is
 * still at the front. ScreenObserver stands apart: it owns a platform token and stops the notices
 * when destroyed.
 */
#include "app/services/monitors.hpp"

#include "core/bar.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <span>
#include <utility>

namespace pallwick::mac::monitors {

namespace displays = platform::displays;

int32_t to_points(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value); // halves go away from zero
    // Saturated before the cast, since converting a double outside the range of int32_t is
    // undefined behaviour.
    if (rounded <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (rounded >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

namespace {

Rect points(const displays::Frame& f) {
    return Rect{to_points(f.x), to_points(f.y), to_points(f.w), to_points(f.h)};
}

// Bottom-left frames flipped against the height of the first screen's frame.
Rect from_bottom_left(const displays::Frame& f, double first_height) {
    // A screen's top edge is y + h here. With a first height of 1080, the first screen (y 0, h
    // 1080) lands at 0, and a screen 900 high above it (y 1080) at 1080 - 1980 = -900.
    return points(displays::Frame{f.x, first_height - (f.y + f.h), f.w, f.h});
}

struct Band {
    int32_t height;
    bool bottom;
};

// None without an enabled bar. The automatic position is the bottom while a menu bar shows and the
// top otherwise.
std::optional<Band> bar_band(const config::Bar* bar, const displays::Reading& reading) {
    if (!bar || !bar->enabled) return std::nullopt;
    const auto height = static_cast<int32_t>(
        std::min<uint64_t>(bar->height, uint64_t(std::numeric_limits<int32_t>::max())));
    switch (bar->position) {
    case config::BarPosition::bottom:
        return Band{height, true};
    case config::BarPosition::top:
        return Band{height, false};
    case config::BarPosition::auto_:
        return Band{height, menu_bar_showing_in(reading)};
    }
    return std::nullopt;
}

// The display list is asked for at most this many displays; the rest are not matched.
constexpr size_t max_active_displays = 16;

std::optional<uint32_t> display_id_of(const displays::Screen& screen, const Rect& rect,
                                      const displays::Reading& reading) {
    if (auto id = screen_number(screen)) return id;
    if (!reading.active) return std::nullopt;
    const size_t asked = std::min(reading.active->size(), max_active_displays);
    // The fallback without a usable screen number: a display matches when its bounds, rounded but
    // not flipped, equal the screen's flipped frame exactly.
    for (const auto& d : std::span(*reading.active).first(asked))
        if (points(d.bounds) == rect) return d.id;
    return std::nullopt;
}

std::string hardware_text(const displays::Reading& reading, uint32_t id) {
    const auto found = reading.hardware.find(id);
    const displays::Hardware hw =
        found == reading.hardware.end() ? displays::Hardware{} : found->second;
    return fmt::format("{:x}:{:x}:{:x}", hw.vendor, hw.model, hw.serial);
}

MonitorSpec spec_of(const displays::Screen& screen, double first_height,
                    const std::optional<Band>& band, const displays::Reading& reading) {
    MonitorSpec spec;
    spec.rect = from_bottom_left(screen.frame, first_height);
    const Rect visible = from_bottom_left(screen.visible, first_height);
    spec.work = band ? bar::reserve(visible, band->height, band->bottom) : visible;
    spec.name = unicode::trim(screen.localized_name).empty()
                    ? fmt::format("Display {}x{}", spec.rect.w, spec.rect.h)
                    : screen.localized_name;

    std::optional<std::string> uuid;
    std::string hardware;
    if (const auto id = display_id_of(screen, spec.rect, reading)) {
        uuid = display_uuid(*id);
        hardware = hardware_text(reading, *id);
    }
    // display_uuid gives none here, so the key is the name, and identity holds the name, then the
    // hardware text when an id was found.
    spec.key = uuid.value_or(spec.name);
    for (const std::string& text : {uuid.value_or(""), spec.name, hardware})
        if (!text.empty()) spec.identity.push_back(text);
    return spec;
}

// The first of several equal keys stays as it is; a later one tries #2, #3 and so on until no
// earlier entry has it, so three displays named A become A, A#2 and A#3. Only earlier entries are
// compared, so the numbering follows the list's order and must come after the sort.
void make_keys_unique(std::vector<MonitorSpec>& list) {
    for (size_t i = 1; i < list.size(); ++i) {
        const std::string base = list[i].key;
        auto taken = [&] {
            return std::any_of(list.begin(), list.begin() + std::ptrdiff_t(i),
                               [&](const MonitorSpec& m) { return m.key == list[i].key; });
        };
        for (int n = 2; taken(); ++n)
            list[i].key = fmt::format("{}#{}", base, n);
    }
}

} // namespace

std::vector<MonitorSpec> enumerate_from(const displays::Reading& reading, const config::Bar* bar) {
    if (reading.screens.empty()) return {};
    const double first_height = reading.screens.front().frame.h;
    const auto band = bar_band(bar, reading);

    std::vector<MonitorSpec> list;
    for (const auto& screen : reading.screens)
        list.push_back(spec_of(screen, first_height, band, reading));
    // One rule for the main display: the first screen, whose top-left corner is the origin of
    // every coordinate.
    list.front().primary = true;
    std::ranges::stable_sort(list, [](const MonitorSpec& a, const MonitorSpec& b) {
        return std::pair(a.rect.y, a.rect.x) < std::pair(b.rect.y, b.rect.x);
    });
    // Without the band along its top, the main display keeps a strip for the status item,
    // unless a system tray holds the item.
    if (bar && (!band || band->bottom) && !reading.system_tray) {
        // Looked up by its mark because the sort may have moved it: a screen above it has a
        // negative y and comes first.
        MonitorSpec& main = *std::ranges::find_if(list, &MonitorSpec::primary);
        main.work = bar::reserve(main.work, bar::status_strip, false);
    }
    make_keys_unique(list);
    return list;
}

std::vector<MonitorSpec> enumerate(const config::Bar* bar) {
    return enumerate_from(displays::read(), bar);
}

bool menu_bar_showing_in(const displays::Reading& reading) {
    if (reading.menu_bar_autohides) return false;
    return std::ranges::any_of(reading.screens, [](const displays::Screen& s) {
        // Compares top edges, which are y + h. A frame of 1080 with a visible area at y 80 and
        // height 975 leaves 1080 - 1055 = 25, so a menu bar shows. Space taken only at the bottom
        // raises y and shrinks h equally, which leaves 0.
        return (s.frame.y + s.frame.h) - (s.visible.y + s.visible.h) >= 1.0;
    });
}

bool menu_bar_showing() {
    return menu_bar_showing_in(displays::read());
}

std::optional<uint32_t> screen_number(const displays::Screen& screen) {
    if (!screen.screen_number) return std::nullopt;
    const auto id = static_cast<uint32_t>(*screen.screen_number);
    if (id == 0) return std::nullopt;
    return id;
}

std::optional<std::string> display_uuid(uint32_t) {
    return std::nullopt;
}

bool same_monitors(const std::vector<MonitorSpec>& a, const std::vector<MonitorSpec>& b) {
    return a == b;
}

// --- screen-change notices ---

std::optional<ScreenObserver> ScreenObserver::start(std::function<void()> on_change) {
    const auto token = displays::observe_changes(std::move(on_change));
    if (!token) return std::nullopt;
    return ScreenObserver(*token);
}

// The source is left without a token, so its destructor does not stop the notices that now belong
// to this object.
ScreenObserver::ScreenObserver(ScreenObserver&& other) noexcept
    : token_(std::exchange(other.token_, std::nullopt)) {}

ScreenObserver& ScreenObserver::operator=(ScreenObserver&& other) noexcept {
    if (this != &other) {
        // The token held so far is stopped before it is overwritten; afterwards nothing would know
        // it.
        if (token_) displays::stop_observing(*token_);
        token_ = std::exchange(other.token_, std::nullopt);
    }
    return *this;
}

ScreenObserver::~ScreenObserver() {
    if (token_) displays::stop_observing(*token_);
}

} // namespace pallwick::mac::monitors
