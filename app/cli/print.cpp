#include "app/cli/print.hpp"

#include "core/unicode.hpp"

#include <cstdio>
#include <unistd.h>

namespace pallwick::cli {
namespace {

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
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
    std::fflush(stdout);
}

void err(std::string_view text) {
    write(stderr, text);
    write(stderr, "\n");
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
