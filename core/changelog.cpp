/*
 * Holds the release notes as one Markdown literal and offers them as heading and body pairs or as
 * plain text built line by line. Sections are views, so those of the built-in notes point into
 * static storage, while a caller passing other text must keep it alive as long as the entries.
 * Only bullets, bold markers and backticks are converted; other Markdown passes through as
 * written.
 */
#include "core/changelog.hpp"

#include "core/unicode.hpp"

namespace pallwick::changelog {
namespace {

// A section must begin with "## " at the start of a line, since entries() cuts there, and sections
// come back in the order written here.
constexpr std::string_view notes = R"(# Changelog

Older entries are dated by the day the change was made rather than by a release.
New notes gather under Unreleased until the next release carries them.

## Unreleased

- The settings window previews every layout with one to six windows before you save it.
- Saving settings waits for any other save of the configuration file and never mixes two.
- A configuration that would not load is no longer written; the settings window names what is wrong instead.
- Bar readouts, switcher options and update options are saved the moment you change them.
- The Release Notes tab shows these notes without going online.

## 0.3.0 · 2026-11-15

- Updates are installed only when their digest, signature and notarisation all check out.
- A failed install puts the previous version back and starts it again.
- The status bar says when an update is waiting and installs it from its menu.
- `pallwick update` checks for and installs a newer release from the terminal.

## 0.2.13 · 2026-11-05

- Windows that a display change left stranded come back with `pallwick rescue`.

## 2026-11-04 · No more empty layout columns

- The columns layout never leaves a column empty when there are fewer windows than `columns`.

## 2026-10-27 · More reliable application launching

- Launching an application from the switcher waits for it to open a window before focusing it.

## 2026-10-18 · Open applications maximized

- A `maximize` rule opens an application's windows filling their display.

## 2026-10-09 · Discover more applications

- The switcher also finds applications installed in your own Applications folder.

## 2026-10-08 · Clearer application shortcuts

- Application shortcuts show their keys with the same symbols as the menus.

## 2026-10-08 · Predictable shortcut cycling

- Pressing an application's shortcut again cycles through its windows in a fixed order.

## 2026-10-07 · Better application search

- Searching the switcher matches the start of any word of an application's name.

## 2026-10-07 · Update from Settings

- The settings window checks for updates and installs them with one button.

## 2026-10-07 · More temperature readings

- The bar can show a temperature readout next to the processor and memory readouts.

## 2026-10-07 · Keep switcher destinations

- The switcher remembers which display it opened on between uses.
)";

// The text without its trailing white space.
std::string_view trim_end(std::string_view text) {
    // Scans forwards because a white space character may take several bytes; end moves only past
    // other characters. "a b  " gives end 3, keeping the inner space.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const auto n = unicode::white_space_at(text, pos)) {
            pos += n;
            continue;
        }
        pos += unicode::char_at(text, pos).size;
        end = pos;
    }
    return text.substr(0, end);
}

std::size_t leading_white_space(std::string_view text) {
    std::size_t pos = 0;
    // The loop has no bound of its own: it relies on white_space_at giving 0 at the end of the
    // text too.
    while (const auto n = unicode::white_space_at(text, pos))
        pos += n;
    return pos;
}

void remove_all(std::string& text, std::string_view marker) {
    // Searching again from the cut itself catches adjacent markers: "****" vanishes, "***" leaves
    // one star. An empty marker would loop for ever.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
}

std::string plain_line(std::string_view line) {
    line = trim_end(line);
    // Counted in bytes and rebuilt as that many spaces, so a tab before a bullet becomes one
    // space.
    const std::size_t indent = leading_white_space(line);
    const std::string_view rest = line.substr(indent);
    std::string out;
    // The space is required, so a line starting with "**bold**" is not taken for a bullet.
    if (rest.starts_with("- ") || rest.starts_with("* "))
        out = std::string(indent, ' ') + "\u2022 " + std::string(rest.substr(2));
    else
        out = std::string(line);
    remove_all(out, "**");
    remove_all(out, "`");
    return out;
}

} // namespace

std::string_view text() {
    return notes;
}

std::vector<Entry> entries() {
    return entries(text());
}

std::vector<Entry> entries(std::string_view text) {
    constexpr std::string_view separator = "\n## ";
    std::vector<Entry> out;
    auto at = text.find(separator);
    while (at != std::string_view::npos) {
        const std::size_t start = at + separator.size();
        // Advances before the piece is examined, so the continue below cannot meet the same
        // section again.
        at = text.find(separator, start);
        const std::string_view piece = text.substr(start, at == text.npos ? text.npos : at - start);
        const auto newline = piece.find('\n');
        // A heading with nothing below it yields no entry: in "\n## A\n## B\ntext" the piece for A
        // is just "A".
        if (newline == std::string_view::npos) continue;
        out.emplace_back(unicode::trim(piece.substr(0, newline)),
                         unicode::trim(piece.substr(newline + 1)));
    }
    return out;
}

std::string plain(std::string_view markdown) {
    // Drops one final line break only: "a\n" gives "a", and "a\n\n" gives "a\n".
    if (markdown.ends_with('\n')) markdown.remove_suffix(1);
    std::string out;
    if (markdown.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const auto end = markdown.find('\n', start);
        std::string_view line =
            markdown.substr(start, end == markdown.npos ? markdown.npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += plain_line(line);
        if (end == markdown.npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace pallwick::changelog
