#include "core/toml_read.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace pallwick::toml_read {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// Characters that end a bare key, a number or a date.
constexpr std::string_view word_ends = " \t\r\n[]{}=,.#\"'";

bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool is_word_char(char c) {
    return is_ascii(c) && word_ends.find(c) == std::string_view::npos;
}

class Cursor {
  public:
    explicit Cursor(std::string_view text) : s_(text) {}

    bool done() const { return p_ >= s_.size(); }
    char peek(std::size_t off = 0) const { return p_ + off < s_.size() ? s_[p_ + off] : '\0'; }
    toml::source_position where() const { return {line_, column_}; }
    std::size_t offset() const { return p_; }
    std::string_view slice(std::size_t from, std::size_t to) const {
        return s_.substr(from, to - from);
    }

    void next() {
        const char c = s_[p_++];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column_; // columns count characters, not the bytes after a lead byte
        }
    }
    void skip_bom() {
        if (s_.starts_with(byte_order_mark)) p_ = byte_order_mark.size();
    }
    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t')
            next();
    }
    void skip_word() {
        while (!done() && is_word_char(peek()))
            next();
    }
    void skip_comment() {
        while (!done() && peek() != '\n')
            next();
    }
    // Moves past the string that starts here, or to the end of its line when it never ends.
    void skip_string() {
        const char q = peek();
        const bool basic = q == '"';
        if (peek(1) == q && peek(2) == q) {
            for (int i = 0; i < 3; ++i)
                next();
            while (!done()) {
                if (basic && peek() == '\\' && peek(1) != '\0') {
                    next();
                    next();
                } else if (peek() == q && peek(1) == q && peek(2) == q) {
                    for (int i = 0; i < 3; ++i)
                        next();
                    for (int extra = 0; extra < 2 && peek() == q; ++extra)
                        next();
                    return;
                } else {
                    next();
                }
            }
            return;
        }
        next();
        while (!done() && peek() != '\n') {
            const char c = peek();
            next();
            if (c == q) return;
            if (basic && c == '\\' && !done() && peek() != '\n') next();
        }
    }

  private:
    std::string_view s_;
    std::size_t p_ = 0;
    toml::source_index line_ = 1;
    toml::source_index column_ = 1;
};

Fault too_deep(toml::source_position where) {
    return {fmt::format("keys or values nested more than {} levels deep", max_depth), where};
}

Fault not_ascii(toml::source_position where) {
    return {"a character outside ASCII stands outside a string or comment", where};
}

// A key of a key-value pair as the text has it.
struct Key {
    std::string_view text{};        // as written, from its first part to its last
    std::size_t parts = 0;          // dotted parts
    toml::source_position where{};  // its first character
    toml::source_position equals{}; // its "="
};

// A [table] or [[array]] header's key as the text has it.
struct Header {
    std::string_view text{};
    toml::source_position where{}; // its opening bracket
};

bool before(toml::source_position a, toml::source_position b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// Follows the text as toml++ will, far enough to know the depth of every key and value and
// where strings, comments and table headers stand. On text that is not TOML it goes on as
// best it can: toml++ stops at the first error anyway, and nothing after it reaches the tree.
class Screen {
  public:
    explicit Screen(std::string_view text) : c_(text) {}

    // Every key of a key-value pair read, in the text's order.
    const std::vector<Key>& keys() const { return keys_; }
    // Every table header read, in the text's order.
    const std::vector<Header>& headers() const { return headers_; }

    std::optional<Fault> run() {
        c_.skip_bom();
        start_statement();
        while (!c_.done()) {
            const char ch = c_.peek();
            const auto at = c_.where();
            if (ch == ' ' || ch == '\t' || ch == '\r') {
                c_.next();
            } else if (ch == '\n') {
                c_.next();
                if (open_.empty()) start_statement();
            } else if (ch == '#') {
                c_.skip_comment();
            } else if (ch == '"' || ch == '\'') {
                const auto from = c_.offset();
                c_.skip_string();
                if (!part(at, from)) return too_deep(at);
            } else if (ch == '[' && open_.empty() && statement_start_) {
                if (auto fault = header()) return fault;
            } else if (is_word_char(ch)) {
                const auto from = c_.offset();
                c_.skip_word();
                if (!part(at, from)) return too_deep(at);
            } else if (!is_ascii(ch)) {
                return not_ascii(at);
            } else {
                c_.next();
                if (!punctuation(ch, at)) return too_deep(at);
            }
        }
        return std::nullopt;
    }

  private:
    struct Open {
        char bracket;     // '[' or '{'
        std::size_t base; // an array: its elements' depth; an inline table: its own
    };

    Cursor c_;
    std::vector<Open> open_;
    std::size_t table_depth_ = 0; // the table the last header opened
    std::size_t depth_ = 0;       // the key part last read, or the value being read
    bool in_key_ = true;
    bool statement_start_ = true;
    std::vector<Key> keys_;
    std::vector<Header> headers_;
    std::optional<Key> key_;     // the key being read
    std::size_t key_offset_ = 0; // where it starts
    std::size_t key_end_ = 0;    // where its last part ends

    void start_key() {
        in_key_ = true;
        key_.reset();
    }

    void start_statement() {
        depth_ = table_depth_;
        start_key();
        statement_start_ = true;
    }

    // A word or string from `from`: one level deeper when it is a part of a key. False when
    // too deep.
    bool part(toml::source_position at, std::size_t from) {
        statement_start_ = false;
        if (!in_key_) return true;
        if (!key_) {
            key_ = Key{.where = at};
            key_offset_ = from;
        }
        ++key_->parts;
        key_end_ = c_.offset();
        return ++depth_ <= max_depth;
    }

    bool punctuation(char ch, toml::source_position at) {
        statement_start_ = false;
        switch (ch) {
        case '=':
            if (in_key_ && key_) {
                key_->text = c_.slice(key_offset_, key_end_);
                key_->equals = at;
                keys_.push_back(*key_);
            }
            in_key_ = false;
            return true;
        case '[':
            open_.push_back({'[', ++depth_});
            in_key_ = false;
            return depth_ <= max_depth;
        case '{':
            open_.push_back({'{', depth_});
            start_key();
            return true;
        case ',':
            if (!open_.empty()) {
                depth_ = open_.back().base;
                if (open_.back().bracket == '{')
                    start_key();
                else
                    in_key_ = false;
            }
            return true;
        case ']':
        case '}':
            if (!open_.empty()) open_.pop_back();
            if (!open_.empty()) depth_ = open_.back().base;
            in_key_ = false;
            return true;
        default: // '.' between key parts or inside a number
            return true;
        }
    }

    // A [table] or [[array]] header. toml++ assumes a key right after the brackets and
    // asserts when a line break interrupts one.
    std::optional<Fault> header() {
        Header read{.where = c_.where()};
        c_.next();
        const bool array = c_.peek() == '[';
        if (array) c_.next();
        std::size_t depth = array ? 1 : 0;
        bool want_part = true;
        c_.skip_blanks();
        const std::size_t from = c_.offset();
        std::size_t to = from; // where the key's last part ends
        for (;;) {
            c_.skip_blanks();
            if (c_.done()) break;
            const char ch = c_.peek();
            const auto at = c_.where();
            if (ch == '\n' || ch == '\r') return Fault{"line break inside a table header", at};
            if (!is_ascii(ch)) return not_ascii(at);
            if (want_part) {
                if (ch == '"' || ch == '\'')
                    c_.skip_string();
                else if (is_word_char(ch))
                    c_.skip_word();
                else
                    return Fault{"expected a key in the table header", at};
                to = c_.offset();
                if (++depth > max_depth) return too_deep(at);
                want_part = false;
            } else if (ch == '.') {
                c_.next();
                want_part = true;
            } else {
                if (ch == ']') {
                    c_.next();
                    if (array && c_.peek() == ']') c_.next();
                }
                break; // anything else toml++ refuses as it stands
            }
        }
        read.text = c_.slice(from, to);
        headers_.push_back(read);
        table_depth_ = depth;
        depth_ = depth;
        in_key_ = false;
        statement_start_ = false;
        return std::nullopt;
    }
};

// toml++ names a key given twice with bytes of its own buffer, garbled, and stands at the
// second one's value: the key of that pair, as written, and where it starts.
std::optional<Fault> given_twice(const std::vector<Key>& keys, const toml::parse_error& e) {
    if (e.description().find("cannot redefine existing ") == std::string_view::npos)
        return std::nullopt;
    const auto at = e.source().begin;
    const auto key = std::find_if(keys.rbegin(), keys.rend(), [&](const Key& k) {
        return k.equals.line == at.line && before(k.equals, at);
    });
    if (key == keys.rend()) return std::nullopt;
    auto text = key->text;
    // One quoted part is the key inside its quotes.
    if (key->parts == 1 && text.size() >= 2 && (text[0] == '"' || text[0] == '\''))
        text = text.substr(1, text.size() - 2);
    return Fault{fmt::format("`{}` is given twice", text), key->where};
}

// toml++ names a table it refuses with bytes of its own buffer, garbled where a part is quoted,
// and stands on the header's line, at times past its end: the name between its quotes becomes
// the header's key as written, at the header.
std::optional<Fault> table_named(const std::vector<Header>& headers, const toml::parse_error& e) {
    const std::string_view said = e.description();
    if (said.find("cannot redefine existing ") == std::string_view::npos &&
        said.find("cannot insert '") == std::string_view::npos)
        return std::nullopt;
    const auto at = e.source().begin;
    const auto header =
        std::ranges::find(headers, at.line, [](const Header& h) { return h.where.line; });
    const auto open = said.find('\'');
    const auto close = said.rfind('\'');
    if (header == headers.end() || open == close) return std::nullopt;
    return Fault{fmt::format("{}{}{}", said.substr(0, open + 1), header->text, said.substr(close)),
                 header->where};
}

} // namespace

std::optional<Fault> screen(std::string_view text) {
    return Screen(text).run();
}

std::expected<toml::table, Fault> parse(std::string_view text) {
    Screen screened(text);
    if (auto fault = screened.run()) return std::unexpected(std::move(*fault));
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (auto twice = given_twice(screened.keys(), e)) return std::unexpected(std::move(*twice));
        if (auto table = table_named(screened.headers(), e))
            return std::unexpected(std::move(*table));
        return std::unexpected(Fault{std::string(e.description()), e.source().begin});
    }
}

} // namespace pallwick::toml_read
