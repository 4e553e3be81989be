#include "app/cli/print.hpp"

#include "core/unicode.hpp"
#include "io/read.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace pallwick::cli {
namespace {

// The error number of the first write that failed, 0 while none has.
int first_failure = 0;

void failed(int code) {
    if (first_failure == 0) first_failure = code != 0 ? code : EIO;
}

// Whatever a message or a listing holds from outside (a name a file or an X client chose),
// nothing written to a terminal can drive it.
void write(std::FILE* stream, std::string_view text) {
    const std::string safe =
        ::isatty(::fileno(stream)) == 1 ? unicode::terminal_lines(text) : std::string(text);
    if (std::fwrite(safe.data(), 1, safe.size(), stream) != safe.size()) failed(errno);
}

bool flush_out() {
    if (std::fflush(stdout) == 0) return true;
    failed(errno);
    return false;
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

} // namespace

void out(std::string_view text) {
    write(stdout, text);
    write(stdout, "\n");
    flush_out();
}

bool write_out(std::string_view text) {
    write(stdout, text);
    return flush_out() && !std::ferror(stdout);
}

void err(std::string_view text) {
    write(stderr, text);
    write(stderr, "\n");
}

int finish(int code) {
    flush_out();
    // The streams' own marks also catch writes made past `out` and `err` (a module's).
    if (first_failure == 0 && !std::ferror(stdout) && !std::ferror(stderr)) return code;
    const int failure = std::exchange(first_failure, 0);
    std::clearerr(stdout);
    std::clearerr(stderr);
    err(fmt::format("couldn't write the output: {}",
                    io::system_error_text(failure != 0 ? failure : EIO)));
    first_failure = 0;
    std::clearerr(stderr);
    return 1;
}

bool output_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::string for_terminal(std::string_view text) {
    return unicode::replace_invalid(text, true);
}

std::string shown(std::string_view text, bool terminal) {
    return terminal ? for_terminal(text) : std::string(text);
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string padded(text);
    const auto count = characters(text);
    if (count < width) padded.append(width - count, ' ');
    return padded;
}

std::string pad_left(std::string_view text, std::size_t width) {
    const auto count = characters(text);
    std::string padded(count < width ? width - count : 0, ' ');
    padded += text;
    return padded;
}

} // namespace pallwick::cli
