// Printing for the command line: whole lines to standard output or error, text made safe for
// a terminal, and padding counted in characters.
#pragma once

#include <cstddef>
#include <exception>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace pallwick::cli {

// On a terminal, out, write_out and err turn control characters other than line ends, and
// bytes that are not UTF-8, into U+FFFD, as for_terminal does.

// Writes `text` and "\n" to standard output and flushes.
void out(std::string_view text);
// Writes `text` as it stands to standard output and flushes; false when that failed.
bool write_out(std::string_view text);
// Writes `text` and "\n" to standard error.
void err(std::string_view text);

// A subcommand's exit code once its output is out: 1, after "couldn't write the output: {}",
// when any write to standard output or error failed (a full disk, a closed pipe), else `code`.
int finish(int code);

// Whether standard output is a terminal: texts from other programs (window titles) printed
// there go through for_terminal, so they cannot drive the terminal; pipes get them exact.
bool output_is_terminal();

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 become U+FFFD.
std::string for_terminal(std::string_view text);
// for_terminal(text) when `terminal`, else the text as it stands.
std::string shown(std::string_view text, bool terminal);

// `text` padded with spaces to at least `width` characters (code points), left or right.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// Runs a subcommand in a program `pallwick` starts for it: an exception that escapes it is
// reported as "pallwick: …" and exit 1; its output is checked.
template <class F> int guarded(F&& body) {
    try {
        return finish(body());
    } catch (const std::exception& error) {
        err(fmt::format("pallwick: {}", error.what()));
        return 1;
    }
}

} // namespace pallwick::cli
