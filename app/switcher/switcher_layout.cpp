/*
 * Computes the switcher panel as data: a list of drawing operations and a list of clickable
 * regions, without touching a window. One builder is passed from the background through the header
 * or settings page, the search field and the application list to the footer, and each part appends
 * to both lists. The search field's top edge, which depends on whether settings are shown, also
 * fixes where the list starts, and the panel height decides how many rows fit above the footer. A
 * click is later resolved by searching the regions in the order they were added.
 */
#include "app/switcher/switcher_layout.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace pallwick::mac::switcher_panel {

namespace {

using draw::Align;
using draw::Op;
using draw::R;
using draw::Weight;

constexpr double search_y_main = 106;
// The settings page needs more height above the search field: its last box ends at 166, while the
// window cards of the main page end at 92.
constexpr double search_y_settings = 178;
constexpr double row_pitch = 52;
constexpr double footer = 45;

// Collects operations and hit regions as the layout walks the panel from top to bottom.
class Builder {
  public:
    // Keeps references to both arguments, so they must outlive the builder.
    Builder(draw::Measure& measure, const Palette& palette) : measure_(measure), p(palette) {}

    void fill(R r, double radius, uint32_t color) {
        out.list.push_back(Op{Op::Fill{r.x, r.y, r.w, r.h, radius, color}});
    }
    void border(R r, double radius, double width, uint32_t color) {
        out.list.push_back(Op{Op::Border{r.x, r.y, r.w, r.h, radius, width, color}});
    }
    void line(double x1, double y1, double x2, double y2, double width, uint32_t color) {
        out.list.push_back(Op{Op::Line{x1, y1, x2, y2, width, color}});
    }
    void text(std::string text, R r, double size, Weight weight, uint32_t color,
              Align align = Align::left) {
        out.list.push_back(
            Op{Op::Text{std::move(text), size, weight, r.x, r.y, r.w, r.h, color, align}});
    }
    // The window's own icon first, then its application's.
    void icon(const switcher::App& app, R r, int64_t window = 0) {
        // Falls back to the launch target when the application has no path. Window 0 is what
        // callers pass when the icon stands for the application as a whole.
        out.list.push_back(
            Op{Op::Icon{app.path.empty() ? app.launch : app.path, r.x, r.y, r.w, r.h, window}});
    }
    void hit(R r, panel::Hit hit) { out.hits.emplace_back(r, std::move(hit)); }

    // The run's width rounded up to a whole point.
    double width(std::string_view text, double size, Weight weight = Weight::regular) {
        // Measures without a named font, so pills, caret and footer buttons are all sized for the
        // same default face.
        const auto run = draw::text_run(text, weight, std::nullopt, 0, size, Align::left);
        return std::ceil(measure_.measure(run).w);
    }

    PanelLayout out;

  private:
    draw::Measure& measure_;

  public:
    const Palette& p;
};

// Card 0 flips the switch, cards 1 and 2 step through their choices.
struct Card {
    std::string_view title;
    std::string_view value;
    std::string_view field;
    std::string_view sets;
};

std::array<Card, 3> settings_cards(const config::Switcher& s) {
    using config::SwitcherMonitor;
    using config::SwitcherTheme;
    const bool focused = s.monitor == SwitcherMonitor::focused;
    // Pairs the shown theme with the one a click moves to, in the cycle light, dark, system and
    // back to light. System leaves the switch and is handled by the last return, so every path
    // yields a pair.
    const auto theme = [&]() -> std::pair<std::string_view, std::string_view> {
        switch (s.theme) {
        case SwitcherTheme::light:
            return {"Light", "dark"};
        case SwitcherTheme::dark:
            return {"Dark", "system"};
        case SwitcherTheme::system:
            break;
        }
        return {"Match the system", "light"};
    }();
    return {{
        {"Switcher", s.enabled ? "On" : "Off", "enabled", s.enabled ? "false" : "true"},
        {"Open on", focused ? "Focused display" : "Display with the pointer", "monitor",
         focused ? "cursor" : "focused"},
        {"Appearance", theme.first, "theme", theme.second},
    }};
}

void settings_page(Builder& b, const LayoutInput& in) {
    const double W = in.width;
    const Palette& p = b.p;
    b.text("Switcher settings", {20, 14, W - 40, 28}, 20, Weight::semibold, p.text);
    b.text("Changes are saved to the config file right away.", {20, 42, W - 40, 18}, 11.5,
           Weight::regular, p.dim);

    // The 56 is two outer margins of 20 and two gaps of 8. A width of 656 gives cards of 200 at
    // 20, 228 and 436, the last ending 20 short of the edge.
    const double c = (W - 56) / 3;
    const auto cards = settings_cards(in.settings);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Card& card = cards[i];
        const double x = 20 + static_cast<double>(i) * (c + 8);
        const double r = x + c;
        b.fill({x, 70, c, 48}, 9, p.surface);
        b.text(std::string(card.title), {x + 12, 76, c - 56, 16}, 11.5, Weight::regular, p.dim);
        b.text(std::string(card.value), {x + 12, 93, c - 56, 20}, 13, Weight::regular, p.text);
        if (i == 0) {
            const bool on = in.settings.enabled;
            b.fill({r - 44, 85, 32, 18}, 9, on ? p.accent : p.line);
            // The 14-point knob sits 2 points from either end of the 32-point track: offset 2 when
            // off, 16 when on.
            b.fill({r - 44 + (on ? 16 : 2), 87, 14, 14}, 7, p.background);
        } else {
            b.line(r - 24, 92, r - 20, 96, 1.5, p.dim);
            b.line(r - 20, 96, r - 16, 92, 1.5, p.dim);
        }
        // The whole card is clickable, not just its switch or arrow, and the strings are copied
        // because the hit outlives the local cards.
        b.hit({x, 70, c, 48},
              panel::Hit{panel::Hit::Option{std::string(card.field), std::string(card.sets)}});
    }

    // While a new key is being recorded, the box gets the accent border and the prompt replaces
    // the current key's label.
    const bool recording =
        std::holds_alternative<panel::RecordingActivationKey>(in.panel.recording());
    b.border({20, 126, W - 40, 40}, 9, 1, recording ? p.accent : p.line);
    b.text("Key that opens the switcher", {32, 126, 170, 40}, 11.5, Weight::regular, p.dim);
    b.text(recording ? std::string("Press a shortcut…")
                     : fmt::format("{}   Change", in.activation_label),
           {210, 126, W - 242, 40}, 13, Weight::regular, p.accent, Align::right);
    b.hit({20, 126, W - 40, 40}, panel::Hit{panel::Hit::ActivationKey{}});
}

// The first match wins, so a hidden window that has stopped responding is reported as not
// responding.
std::string window_state(const switcher::Window& w) {
    if (w.not_responding) return "Not responding";
    if (w.hidden) return "Minimized or hidden";
    if (w.on_workspace) return "This workspace";
    return "Another workspace";
}

// The selected window's position among the entry's windows, when it is one of them.
std::optional<std::size_t> selected_window(const switcher::Entry& entry,
                                           const switcher::Selection& selection) {
    if (!selection.window) return std::nullopt;
    const auto found = std::ranges::find(entry.windows, *selection.window, &switcher::Window::id);
    if (found == entry.windows.end()) return std::nullopt;
    return static_cast<std::size_t>(found - entry.windows.begin());
}

void main_header(Builder& b, const LayoutInput& in, const switcher::Entry& entry) {
    const double W = in.width;
    const Palette& p = b.p;
    b.text(unicode::upper(entry.app.name), {20, 14, W - 110, 16}, 11, Weight::medium, p.dim);
    const auto selected = selected_window(entry, in.panel.selection());
    const std::size_t count = entry.windows.size();
    // Without windows there is nothing to choose, so the box is only drawn and gets no hit region.
    // Returning here also keeps the counter from reading "1 of 0".
    if (count == 0) {
        b.border({20, 36, W - 40, 56}, 9, 1, p.line);
        b.icon(entry.app, {32, 48, 32, 32});
        b.text("No open windows · Return opens it", {76, 36, W - 108, 56}, 13, Weight::regular,
               p.dim);
        return;
    }
    // Shows position 1 when no window of this entry is selected, although no card is highlighted
    // then.
    b.text(fmt::format("{} of {}", selected.value_or(0) + 1, count), {W - 90, 14, 70, 16}, 11,
           Weight::medium, p.dim, Align::right);

    const std::size_t n = W >= 450 ? 3 : 2;
    // The n cards share what is left after two margins of 20 and gaps of 10: at width 600 three
    // cards get 180 each.
    const double c = (W - 40 - 10 * static_cast<double>(n - 1)) / static_cast<double>(n);
    // Starts one card before the selection so its predecessor stays visible. With five windows and
    // three cards, selecting index 2 shows 1 to 3; selecting index 4 would start at 3 but is
    // pulled back to 2, which shows 2 to 4.
    std::size_t first = selected.value_or(0) > 0 ? *selected - 1 : 0;
    // Never past the last full row of cards, so windows that all fit are all shown.
    first = std::min(first, count > n ? count - n : 0);
    for (std::size_t k = 0; k < n && first + k < count; ++k) {
        const switcher::Window& w = entry.windows[first + k];
        // An empty selection compares unequal to every index, so no card is marked.
        const bool chosen = selected == first + k;
        const double x = 20 + static_cast<double>(k) * (c + 10);
        b.fill({x, 36, c, 56}, 9, chosen ? p.selection : p.surface);
        if (chosen) b.border({x, 36, c, 56}, 9, 1.5, p.accent);
        b.icon(entry.app, {x + 11, 50, 28, 28}, w.id);
        // A title that is blank after trimming is replaced by the application's name, so no card
        // goes unlabelled.
        const auto title = unicode::trim(w.title);
        b.text(std::string(title.empty() ? std::string_view(entry.app.name) : title),
               {x + 48, 45, c - 58, 20}, 13, Weight::regular, p.text);
        b.text(window_state(w), {x + 48, 65, c - 58, 18}, 11.5, Weight::regular, p.dim);
        b.hit({x, 36, c, 56}, panel::Hit{panel::Hit::Window{w.id}});
    }
}

// `Y` is the top edge of the field; everything here is placed relative to it, so the same block
// serves both pages.
void search_block(Builder& b, const LayoutInput& in, double Y) {
    const double W = in.width;
    const Palette& p = b.p;
    const bool recording_app = std::holds_alternative<panel::RecordingApp>(in.panel.recording());
    b.fill({20, Y, W - 40, 46}, 10, p.surface);
    // The accent border marks where typing goes, so it is dropped while keys are being recorded
    // for an application's shortcut.
    b.border({20, Y, W - 40, 46}, 10, 1, recording_app ? p.line : p.accent);
    b.out.list.push_back(Op{Op::Border{35, Y + 15, 13, 13, 6.5, 1.5, p.dim}});
    b.line(46, Y + 26, 51, Y + 31, 1.5, p.dim);

    const std::string& query = in.panel.query();
    if (recording_app) {
        b.text("Press a shortcut…", {62, Y, W - 96, 46}, 17, Weight::regular, p.dim);
    } else if (query.empty()) {
        b.fill({62, Y + 13, 1.5, 20}, 0, p.accent);
        b.text("Search apps or windows", {67, Y, W - 101, 46}, 17, Weight::regular, p.dim);
    } else {
        // The cap stops the caret at W - 37, inside the field, however long the query is. The
        // highlight is added before the text so that it lies behind it.
        const double q = std::min(b.width(query, 17), W - 100);
        if (in.panel.select_all()) b.fill({60, Y + 11, q + 4, 24}, 4, p.highlight);
        b.fill({63 + q, Y + 13, 1.5, 20}, 0, p.accent);
        b.text(query, {62, Y, W - 96, 46}, 17, Weight::regular, p.text);
    }
    b.text(fmt::format("APPLICATIONS · {}", in.panel.results().size()), {20, Y + 56, W - 40, 16},
           11, Weight::medium, p.dim);
}

// The pointer refers into `entries` and is valid only as long as they are; an unknown id gives
// null.
const switcher::Entry* find_entry(std::span<const switcher::Entry> entries, const std::string& id) {
    const auto found = std::ranges::find(entries, id, &switcher::Entry::id);
    return found == entries.end() ? nullptr : &*found;
}

void app_row(Builder& b, const LayoutInput& in, const switcher::Entry& entry, double y,
             bool selected) {
    const double W = in.width;
    const Palette& p = b.p;
    if (selected) {
        b.fill({12, y, W - 24, 50}, 9, p.selection);
        b.fill({12, y + 14, 3, 22}, 1.5, p.accent);
    }
    b.icon(entry.app, {26, y + 9, 32, 32});
    double r = W - 26;
    if (entry.shortcut) {
        const bool problem =
            std::ranges::find(in.problem_keys, *entry.shortcut) != in.problem_keys.end();
        // The mark for a problem key is part of the label before it is measured, so the pill grows
        // to fit it.
        std::string label = entry.shortcut->label() + (problem ? " !" : "");
        const double pill = b.width(label, 11.5) + 16;
        const R at{W - 26 - pill, y + 13, pill, 24};
        b.fill(at, 6, selected ? p.highlight : p.surface);
        b.text(std::move(label), at, 11.5, Weight::regular, selected && !problem ? p.accent : p.dim,
               Align::centre);
        // The name and detail lines stop 10 points before the pill. At width 600 a pill of 60
        // starts at 514, so the text runs from 70 to 504; without a shortcut it runs to 574.
        r = W - 26 - pill - 10;
    }
    b.text(entry.app.name, {70, y + 6, r - 70, 20}, 14, Weight::medium, p.text);
    const std::size_t count = entry.windows.size();
    const bool here = std::ranges::any_of(entry.windows, &switcher::Window::on_workspace);
    const std::string detail =
        count == 0 ? std::string("Open app")
                   : fmt::format("{} {}{}", count, count == 1 ? "window" : "windows",
                                 here ? " · this workspace" : "");
    b.text(detail, {70, y + 26, r - 70, 17}, 11.5, Weight::regular, p.dim);
    b.hit({12, y, W - 24, 50}, panel::Hit{panel::Hit::App{entry.id}});
}

void app_list(Builder& b, const LayoutInput& in, double Y) {
    const double W = in.width;
    const double L = Y + 78;
    const Palette& p = b.p;
    const auto& results = in.panel.results();
    if (results.empty()) {
        // Tells a catalogue with no entries yet from a query that matches none of them.
        const bool none = in.panel.entries().empty();
        b.text(none ? "Looking for applications…" : "No matching applications",
               {26, L + 10, W - 40, 22}, 14, Weight::medium, p.text);
        b.text(none ? "The list fills in a moment after pallwick starts."
                    : "Try another app or window name.",
               {26, L + 44, W - 40, 18}, 11.5, Weight::regular, p.dim);
        return;
    }
    // Counts the whole rows between the list's top and the footer line. Height 560 with the search
    // field at 106 leaves 326 points, which is 6 rows.
    const double room = std::floor((in.height - footer - 1 - L - 4) / row_pitch);
    // A panel too low for any row gives zero or a negative number, which must not be converted to
    // an unsigned count; returning on 0 also protects `rows - 1` below.
    const std::size_t rows = room > 0 ? static_cast<std::size_t>(room) : 0;
    if (rows == 0) return;
    const auto& chosen = in.panel.selection().app;
    const auto at = chosen ? std::ranges::find(results, *chosen) : results.end();
    // A selection that is missing from the results counts as position 0, so the list starts at the
    // top.
    const std::size_t s = at == results.end() ? 0 : static_cast<std::size_t>(at - results.begin());
    // Scrolls only as far as needed to show the selection in the last row: with 6 rows and
    // position 8, the list starts at 3 and ends at 8.
    const std::size_t first = s > rows - 1 ? s - (rows - 1) : 0;
    for (std::size_t k = 0; k < rows && first + k < results.size(); ++k) {
        const std::string& id = results[first + k];
        const switcher::Entry* entry = find_entry(in.panel.entries(), id);
        if (!entry) continue; // its row stays empty
        app_row(b, in, *entry, L + static_cast<double>(k) * row_pitch, chosen && *chosen == id);
    }
}

void footer_bar(Builder& b, const LayoutInput& in) {
    const double W = in.width;
    const double H = in.height;
    const Palette& p = b.p;
    // Centred on a half point, the 1-point line fills the strip just above the footer, the same
    // point that `app_list` subtracts when counting rows.
    b.line(0.5, H - 45.5, W - 0.5, H - 45.5, 1, p.line);

    const switcher::Entry* entry = in.panel.entry();
    struct Button {
        std::string_view label;
        panel::Hit hit;
        bool enabled;
    };
    // Listed from right to left, as the loop places them. Remove needs an entry that has a
    // shortcut, Assign shortcut any entry.
    const Button buttons[] = {
        {in.panel.settings_page() ? "Back" : "Settings", panel::Hit{panel::Hit::Settings{}}, true},
        {"Remove", panel::Hit{panel::Hit::RemoveShortcut{}}, entry && entry->shortcut},
        {"Assign shortcut", panel::Hit{panel::Hit::AssignShortcut{}}, entry != nullptr},
    };
    double right = W - 20;
    for (const Button& button : buttons) {
        const double w = b.width(button.label, 11.5);
        const double x = right - w;
        b.text(std::string(button.label), {x, H - footer, w, footer}, 11.5, Weight::regular,
               button.enabled ? p.accent : p.line);
        // The region reaches 6 points past the label on both sides; with labels 16 apart,
        // neighbouring regions still keep 4 points between them. A disabled button is drawn in the
        // line colour and can't be hit.
        if (button.enabled) b.hit({x - 6, H - footer, w + 12, footer}, button.hit);
        right = x - 16;
    }

    // After the loop `right` lies 16 points left of the last button, and the limit at 0 avoids a
    // negative width in a narrow panel.
    const R left{20, H - footer, std::max(0.0, right - 20), footer};
    if (const std::string& status = in.panel.status(); !status.empty()) {
        // A status message replaces the key hint and is drawn even when space is short, while the
        // hint appears only if it fits completely.
        b.text(status, left, 11.5, Weight::regular, p.accent);
    } else if (right >= b.width(key_hint, 11.5) + 20) {
        b.text(std::string(key_hint), left, 11.5, Weight::regular, p.dim);
    }
}

} // namespace

PanelLayout layout_switcher_panel(const LayoutInput& in, draw::Measure& measure) {
    Builder b(measure, in.palette);
    const double W = in.width;
    const double H = in.height;
    // The background must be the first operation, since everything later is painted over it.
    b.fill({0, 0, W, H}, 14, in.palette.background);
    b.border({0, 0, W, H}, 14, 1, in.palette.line);

    double Y = search_y_main;
    if (in.panel.settings_page()) {
        settings_page(b, in);
        Y = search_y_settings;
    } else if (const switcher::Entry* entry = in.panel.entry()) {
        // Without a current entry the header area stays blank, and the search field keeps its
        // usual place.
        main_header(b, in, *entry);
    }
    search_block(b, in, Y);
    app_list(b, in, Y);
    footer_bar(b, in);
    // Moved explicitly, because returning a member of a local object would otherwise copy both
    // lists.
    return std::move(b.out);
}

// Left and top edges belong to a region, right and bottom edges don't, so regions that touch never
// both match. Where regions overlap, the one added first wins. The result points into `hits`, or
// is null when the point is on none, such as the 2-point gap between application rows.
const panel::Hit* hit_at(const HitRegions& hits, double x, double y) {
    for (const auto& [r, hit] : hits)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return &hit;
    return nullptr;
}

} // namespace pallwick::mac::switcher_panel
