/*
 * Edits TOML text in place, so that lines no edit touches print back exactly as they were read.
 * Document::parse checks the text with toml_read, then Parser cuts it into lines that keep their
 * own spelling and spacing, and print joins them again. Table and ArrayOfTables hold no content,
 * just an address and a reference to the document, so they must not outlive it. Lookups and edits
 * call scan to work out afresh which lines an address means, and edits then change the shared line
 * list. An address inside an inline table value goes down a separate path, which edits that
 * value's entries instead of lines. Line numbers, scans and pointers into the list go stale once
 * lines are inserted or dropped.
 */
#include "core/toml_doc.hpp"

#include "core/toml_read.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace pallwick::toml_doc {

namespace {

// The "not found" result of the index lookups below; as the largest size_t it can never be a real
// index.
constexpr std::size_t npos = static_cast<std::size_t>(-1);
// U+FEFF in UTF-8, three bytes long.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The characters TOML allows in an unquoted key. Both the parser and format_key rely on this set,
// so a key printed bare is read back as the same key.
bool is_bare_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Wraps finished TOML text: the caller must have quoted and escaped it, because print_value writes
// raw out as it stands.
Value scalar(std::string raw) {
    Value v;
    v.raw = std::move(raw);
    return v;
}

// The text must carry its own line break, since a header prints from `text` alone; `path` and
// `array` serve the lookups and must say the same as the text.
Line header_line(std::string text, std::vector<std::string> path, bool array) {
    Line line;
    line.type = Line::Type::header;
    line.text = std::move(text);
    line.path = std::move(path);
    line.array = array;
    return line;
}

// Encodes one code point in one to four bytes. For 0xE9 the second branch gives 0xC0 | 3 = 0xC3
// and 0x80 | 0x29 = 0xA9. The range of the code point is not checked here.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The body of a basic string (single or multi-line) with its escapes resolved.
std::string unescape(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // A backslash that is the last character has nothing to escape and is kept, which also
        // keeps the read of the next character in range.
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const char e = body[++i];
        switch (e) {
        case 'b':
            out += '\b';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'f':
            out += '\f';
            break;
        case 'r':
            out += '\r';
            break;
        case 'e':
            out += '\x1b';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'u':
        case 'U': {
            const std::size_t len = e == 'u' ? 4 : 8;
            uint32_t cp = 0;
            // substr shortens the span when fewer than `len` characters remain, so neither the
            // conversion nor the skip after it can run past the body.
            const auto hex = body.substr(i + 1, len);
            std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
            append_utf8(out, cp);
            i += hex.size();
            break;
        }
        default: // a line-ending backslash: drop all white space up to the next text
            while (i < body.size() &&
                   (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r'))
                ++i;
            // The loop's own ++i would otherwise skip the first character after the white space.
            --i;
        }
    }
    return out;
}

// TOML drops a line break that directly follows the opening delimiter of a multi-line string; just
// the first one goes, a second is content.
std::string_view strip_first_newline(std::string_view body) {
    if (body.starts_with("\r\n")) return body.substr(2);
    if (body.starts_with("\n")) return body.substr(1);
    return body;
}

// The reader gives every line break of a multi-line string as LF.
std::string lf_line_breaks(std::string_view body) {
    // A CR is dropped just when an LF follows it, so a CR standing alone stays in the text.
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] != '\r' || i + 1 >= body.size() || body[i + 1] != '\n') out += body[i];
    return out;
}

// Turns the raw text of a string, quotes included, into its content, or gives nothing when the
// text does not open with a quote. Literal strings in single quotes keep their backslashes.
std::optional<std::string> decode_string(std::string_view raw) {
    // The triple quotes must be tested first, as they also begin with a single one. Line breaks
    // are made LF before the escapes are resolved, so a CR LF pair written as \r\n escapes
    // survives.
    if (raw.size() >= 6 && raw.starts_with("\"\"\""))
        return unescape(lf_line_breaks(strip_first_newline(raw.substr(3, raw.size() - 6))));
    if (raw.size() >= 6 && raw.starts_with("'''"))
        return lf_line_breaks(strip_first_newline(raw.substr(3, raw.size() - 6)));
    if (raw.size() >= 2 && raw.front() == '"') return unescape(raw.substr(1, raw.size() - 2));
    if (raw.size() >= 2 && raw.front() == '\'') return std::string(raw.substr(1, raw.size() - 2));
    return std::nullopt;
}

// A time begins with two digits and a colon, a date with four digits and a hyphen; a float
// such as 626e-3 has its hyphen in the same place but no digit before it.
bool is_time_or_date(std::string_view raw) {
    // Asking for more than n characters makes the caller's read of raw[n] safe from running off
    // the end.
    const auto digits = [&](std::size_t n) {
        return raw.size() > n && std::all_of(raw.begin(), raw.begin() + n, is_digit);
    };
    return (digits(2) && raw[2] == ':') || (digits(4) && raw[4] == '-');
}

// Tells the kind from the first characters of the raw text, without decoding it. The order of the
// tests matters, and whatever matches none of them counts as an integer, so this relies on the
// text being valid TOML.
Kind value_kind(const Value& v) {
    if (v.is_inline) return Kind::inline_table;
    const std::string_view raw = v.raw;
    if (raw.empty()) return Kind::none;
    if (raw.front() == '"' || raw.front() == '\'') return Kind::string;
    if (raw.front() == '[') return Kind::array;
    if (raw == "true" || raw == "false") return Kind::boolean;
    // Must come before the float test, because fractional seconds, as in 07:32:00.5, contain a
    // dot.
    if (is_time_or_date(raw)) return Kind::datetime;
    // Must come before the float test too: the hexadecimal digits of 0xE2 contain an E that would
    // pass for an exponent.
    if (raw.starts_with("0x") || raw.starts_with("0o") || raw.starts_with("0b"))
        return Kind::integer;
    // inf and nan are searched for anywhere in the text because a sign may stand before them.
    if (raw.find_first_of(".eE") != std::string_view::npos || raw.find("inf") != raw.npos ||
        raw.find("nan") != raw.npos)
        return Kind::floating;
    return Kind::integer;
}

// Gives nothing when the number does not fit in int64_t or when characters are left over. 0xFF
// becomes base 16 with two characters skipped, giving 255; 1_000 becomes 1000.
std::optional<int64_t> decode_integer(std::string_view raw) {
    std::string digits;
    // std::from_chars accepts neither underscores nor a plus sign; a minus sign stays, as it does
    // understand that.
    for (const char c : raw)
        if (c != '_' && c != '+') digits += c;
    int base = 10;
    std::size_t skip = 0;
    // The base prefix has to be cut off by hand, since std::from_chars does not take one.
    if (digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
        base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
        skip = 2;
    }
    int64_t out = 0;
    const auto* first = digits.data() + skip;
    const auto* last = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(first, last, out, base);
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return out;
}

// An inline table is rebuilt from its entries, so edits to them show; its own `raw` is not read
// here and may be out of date after an edit. The commas are not stored but written between
// entries.
std::string print_value(const Value& v) {
    if (!v.is_inline) return v.raw;
    std::string out = "{";
    for (std::size_t i = 0; i < v.entries.size(); ++i) {
        const auto& e = v.entries[i];
        if (i > 0) out += ',';
        out += e.lead + e.head + print_value(e.value) + e.tail;
    }
    // Keeps the spacing of `{ }`, which has no entry to hold it.
    if (v.entries.empty()) out += v.empty_inside;
    return out + "}";
}

// Joins the keys with dots, quoting those that need it: the keys a and b.c give a."b.c". An empty
// key prints as a pair of quotes, so the emptiness test still tells the first key from the rest.
std::string format_path(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty()) out += '.';
        out += format_key(key);
    }
    return out;
}

// ---- parsing ----

class Parser {
  public:
    // Keeps just a view, so the text must stay alive while the parser runs; the lines it returns
    // own copies.
    explicit Parser(std::string_view text) : s_(text) {}

    // Cuts the whole text into lines that lose no byte: joined in order, they give the text again.
    // Stops at the first error. Each successful next_line moves p_ forward, so the loop ends.
    std::expected<std::vector<Line>, std::string> lines() {
        std::vector<Line> out;
        // One more than the number of line breaks is an upper bound, because a multi-line string
        // or array lies within a single Line.
        out.reserve(static_cast<std::size_t>(std::count(s_.begin(), s_.end(), '\n')) + 1);
        while (p_ < s_.size()) {
            auto line = next_line();
            if (!line) return std::unexpected(line.error());
            out.push_back(std::move(*line));
        }
        return out;
    }

  private:
    std::string_view s_;
    std::size_t p_ = 0;

    // Gives NUL past the end, so callers can look ahead freely; loops that must tell the end from
    // a NUL in the text compare p_ with the size as well.
    char peek(std::size_t off = 0) const { return p_ + off < s_.size() ? s_[p_ + off] : '\0'; }
    void skip_ws() {
        while (peek() == ' ' || peek() == '\t')
            ++p_;
    }
    std::string span(std::size_t from) const { return std::string(s_.substr(from, p_ - from)); }
    // The offset counts from the start of the text given to the parser, which is after any byte
    // order mark.
    std::unexpected<std::string> fail(std::string_view what) const {
        return std::unexpected(fmt::format("cannot follow the TOML text at byte {}: {}", p_, what));
    }
    // Moves past the line break too, so the break becomes part of the line it ends.
    void to_line_end() {
        while (p_ < s_.size() && s_[p_] != '\n')
            ++p_;
        if (p_ < s_.size()) ++p_;
    }

    // Reads one logical line, from its indentation to its line break. Blank and comment lines stay
    // trivia with just their text; a header keeps its text and path; an entry is split into lead,
    // value and trail, so that its value can change alone.
    std::expected<Line, std::string> next_line() {
        const std::size_t start = p_;
        skip_ws();
        const char c = peek();
        Line line;
        // A CR here is the start of a CR LF break, so such a line is blank. The size test catches
        // a last line made of spaces without a break.
        if (p_ >= s_.size() || c == '\n' || c == '\r' || c == '#') {
            to_line_end();
            line.text = span(start);
            return line;
        }
        if (c == '[') {
            line.type = Line::Type::header;
            line.array = peek(1) == '[';
            p_ += line.array ? 2 : 1;
            skip_ws();
            auto path = key();
            if (!path) return std::unexpected(path.error());
            skip_ws();
            if (peek() != ']' || (line.array && peek(1) != ']')) return fail("expected ']'");
            p_ += line.array ? 2 : 1;
            // Takes in whatever follows the bracket, such as a comment, so it prints back with the
            // header.
            to_line_end();
            line.path = std::move(*path);
            line.text = span(start);
            return line;
        }
        line.type = Line::Type::entry;
        auto path = key();
        if (!path) return std::unexpected(path.error());
        skip_ws();
        if (peek() != '=') return fail("expected '='");
        ++p_;
        skip_ws();
        // Holds everything before the value: in `  a . b = 1` it is `  a . b = `, with the odd
        // spacing kept.
        line.lead = span(start);
        line.path = std::move(*path);
        auto v = value();
        if (!v) return std::unexpected(v.error());
        line.value = std::move(*v);
        // The trail starts right behind the value and holds the spaces, any comment and the line
        // break.
        const std::size_t trail = p_;
        to_line_end();
        line.trail = span(trail);
        return line;
    }

    // Reads a dotted key into its parts: a."b.c".d gives three parts, a, b.c and d.
    std::expected<std::vector<std::string>, std::string> key() {
        std::vector<std::string> parts;
        for (;;) {
            skip_ws();
            auto part = simple_key();
            if (!part) return std::unexpected(part.error());
            parts.push_back(std::move(*part));
            // White space after a part belongs to the key just when a dot follows; otherwise the
            // position goes back to the end of the part.
            const std::size_t save = p_;
            skip_ws();
            if (peek() != '.') {
                p_ = save;
                return parts;
            }
            ++p_;
        }
    }

    std::expected<std::string, std::string> simple_key() {
        const std::size_t start = p_;
        if (peek() == '"' || peek() == '\'') {
            if (!skip_string()) return fail("unterminated key");
            // Quoted keys are stored decoded, so "a" and a compare equal in every later lookup;
            // the lead keeps how the key was written.
            return decode_string(s_.substr(start, p_ - start)).value_or("");
        }
        while (is_bare_char(peek()))
            ++p_;
        if (p_ == start) return fail("expected a key");
        return span(start);
    }

    // Moves past the string that starts here; false when it never ends.
    bool skip_string() {
        const char q = peek();
        const bool basic = q == '"';
        if (peek(1) == q && peek(2) == q) {
            p_ += 3;
            while (p_ < s_.size()) {
                // Skips the escaped character with its backslash, so an escaped quote does not
                // close the string. Literal strings have no escapes. This may step past the end,
                // in which case the loop stops and the string counts as unterminated.
                if (basic && peek() == '\\') {
                    p_ += 2;
                } else if (peek() == q && peek(1) == q && peek(2) == q) {
                    p_ += 3;
                    // A multi-line string may end with one or two quotes of its own content: of
                    // five closing quotes, the first two are text. Without this they would be left
                    // behind as stray characters.
                    for (int extra = 0; extra < 2 && peek() == q; ++extra)
                        ++p_;
                    return true;
                } else {
                    ++p_;
                }
            }
            return false;
        }
        ++p_;
        // A single-line string may not contain a line break, so reaching one means it was never
        // closed.
        while (p_ < s_.size() && peek() != '\n') {
            if (basic && peek() == '\\') {
                p_ += 2;
                continue;
            }
            if (peek() == q) {
                ++p_;
                return true;
            }
            ++p_;
        }
        return false;
    }

    // `depth` counts the inline tables around the value; toml_read bounds it for valid text,
    // and this parser stays bounded whatever it is given.
    std::expected<Value, std::string> value(std::size_t depth = 0) {
        const std::size_t start = p_;
        const char c = peek();
        if (c == '{') {
            // The depth starts at 0 for a value on a line, so max_depth nested tables pass and the
            // next one fails. Just inline tables recurse; arrays are walked in a loop.
            if (depth >= toml_read::max_depth) return fail("inline tables nested too deep");
            return inline_table(depth + 1);
        }
        // An array is kept whole as raw text, with its comments, line breaks and the tables inside
        // it, so no address reaches into one.
        if (c == '[') {
            if (!skip_array()) return fail("unterminated array");
        } else if (c == '"' || c == '\'') {
            if (!skip_string()) return fail("unterminated string");
        } else {
            skip_scalar();
        }
        // skip_scalar may stop without moving, for instance when a comma or a line break follows
        // the equals sign.
        if (p_ == start) return fail("expected a value");
        return scalar(span(start));
    }

    // Finds the matching bracket by counting. In `[[1], "]"]` the depth goes 1, 2, 1, the string
    // is stepped over, and the last bracket brings it to 0.
    bool skip_array() {
        int depth = 0;
        while (p_ < s_.size()) {
            const char c = peek();
            if (c == '"' || c == '\'') {
                if (!skip_string()) return false;
                continue;
            }
            // Brackets and quotes in a comment must not be counted, so the rest of that line is
            // passed over.
            if (c == '#') {
                while (p_ < s_.size() && peek() != '\n')
                    ++p_;
                continue;
            }
            ++p_;
            if (c == '[') ++depth;
            if (c == ']' && --depth == 0) return true;
        }
        return false;
    }

    void skip_scalar() {
        const auto stop = [&] {
            const char c = peek();
            return p_ >= s_.size() || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' ||
                   c == ',' || c == ']' || c == '}';
        };
        const std::size_t start = p_;
        while (!stop())
            ++p_;
        // A date and a time may be separated by one space.
        const auto token = s_.substr(start, p_ - start);
        // `1979-05-27 07:32:00` stops at the space after ten characters and goes on because a
        // digit follows; `1979-05-27 # note` stops for good.
        if (token.size() == 10 && token[4] == '-' && token[7] == '-' && peek() == ' ' &&
            is_digit(peek(1))) {
            ++p_;
            while (!stop())
                ++p_;
        }
    }

    // Reads from the opening to the closing brace. Each entry holds the spacing before its key,
    // the key with its equals sign, the value and the spacing after it; print_value can thus
    // restore the text exactly.
    std::expected<Value, std::string> inline_table(std::size_t depth) {
        const std::size_t start = p_;
        ++p_;
        Value v;
        v.is_inline = true;
        for (;;) {
            const std::size_t ws = p_;
            skip_ws();
            if (peek() == '}') {
                // Entries exist and the brace comes where a key should be, so the table ended in a
                // comma, which this parser refuses.
                if (!v.entries.empty()) return fail("unexpected '}'");
                v.empty_inside = span(ws);
                ++p_;
                break;
            }
            InlineEntry e;
            e.lead = span(ws);
            const std::size_t head = p_;
            auto k = key();
            if (!k) return std::unexpected(k.error());
            skip_ws();
            if (peek() != '=') return fail("expected '='");
            ++p_;
            skip_ws();
            e.key = std::move(*k);
            e.head = span(head);
            // `depth` already includes this table, so it is passed on unchanged and value() adds
            // one for the next level.
            auto inner = value(depth);
            if (!inner) return std::unexpected(inner.error());
            e.value = std::move(*inner);
            const std::size_t tail = p_;
            skip_ws();
            e.tail = span(tail);
            v.entries.push_back(std::move(e));
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() == '}') {
                ++p_;
                break;
            }
            return fail("expected ',' or '}'");
        }
        v.raw = span(start);
        return v;
    }
};

// ---- where each line sits in the tree ----

bool is_comment(const Line& line) {
    // Just whole-line comments count; one behind a value or a header is part of that line's trail
    // or text.
    if (line.type != Line::Type::trivia) return false;
    const auto at = line.text.find_first_not_of(" \t");
    return at != std::string::npos && line.text[at] == '#';
}

// Covers lines of white space as well as empty ones, including the lone CR LF.
bool is_blank(const Line& line) {
    return line.type == Line::Type::trivia && !is_comment(line);
}

// `prefix` leads to `address`; an element-less step of `prefix` stands for every element.
bool has_prefix(const Address& prefix, const Address& address) {
    if (prefix.size() > address.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i].key != address[i].key) return false;
        // A prefix step with an index needs the same index in the address, so a[1] leads to a[1].b
        // but not to a[0].b, nor to an `a` without an index. An empty prefix leads everywhere.
        if (prefix[i].index && prefix[i].index != address[i].index) return false;
    }
    return true;
}

// A map key for an address. The separators keep the keys and the index apart, so that a step `a`
// of element 1 differs from a plain key a1.
std::string address_key(const Address& a) {
    std::string out;
    for (const auto& step : a) {
        out += step.key;
        out += step.index ? fmt::format("\x1f{}\x1e", *step.index) : "\x1e";
    }
    return out;
}

// The new step has no index, so for an array of tables the result stands for all of its elements.
Address child_of(const Address& a, std::string_view key) {
    Address out = a;
    out.push_back(Step{std::string(key), std::nullopt});
    return out;
}

// Drops the indexes, which headers cannot spell: a[1].b is written a.b. `from` leaves out the
// leading steps that a section header already gives.
std::vector<std::string> keys_of(const Address& a, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < a.size(); ++i)
        out.push_back(a[i].key);
    return out;
}

struct Scan {
    std::vector<Address> section; // the table each header or entry belongs to (a header: its own)
    std::vector<Address> full;    // an entry: the address of its value
};

// Walks the lines from the top and gives each header and entry its address. Both vectors run
// parallel to `lines`, and any insertion or removal there makes the result stale.
Scan scan(const std::vector<Line>& lines) {
    Scan out;
    out.section.reserve(lines.size());
    out.full.reserve(lines.size());
    std::unordered_map<std::string, std::size_t> arrays; // elements so far per array
    // Stays empty until the first header, which makes the entries above it members of the root
    // table.
    Address current;
    for (const auto& line : lines) {
        if (line.type == Line::Type::header) {
            Address a;
            for (std::size_t i = 0; i < line.path.size(); ++i) {
                a.push_back(Step{line.path[i], std::nullopt});
                // Taken before this step gets its index, while the steps before it already have
                // theirs. So the count of [[a.b]] starts at 0 again under each new [[a]].
                const auto key = address_key(a);
                if (line.array && i + 1 == line.path.size()) {
                    // The first [[a]] gets index 0, the second index 1.
                    a.back().index = arrays[key]++;
                } else if (const auto it = arrays.find(key); it != arrays.end() && it->second) {
                    // A path through an array means its latest element: after two [[a]] headers,
                    // [a.b] is a[1].b.
                    a.back().index = it->second - 1;
                }
            }
            current = a;
        }
        // Only headers and entries are ever looked up by address; blank and comment lines get
        // none, which keeps a scan of a long, well-commented file cheap.
        if (line.type == Line::Type::trivia) {
            // The empty address is also that of the root table, so readers of a Scan must test the
            // type of a line before they use its address.
            out.section.emplace_back();
            out.full.emplace_back();
            continue;
        }
        out.section.push_back(current);
        Address full;
        if (line.type == Line::Type::entry) {
            full.reserve(current.size() + line.path.size());
            full = current;
            for (const auto& part : line.path)
                full.push_back(Step{part, std::nullopt});
        }
        out.full.push_back(std::move(full));
    }
    return out;
}

bool is_entry(const Line& l) {
    return l.type == Line::Type::entry;
}
bool is_header(const Line& l) {
    return l.type == Line::Type::header;
}

// The first of the comment lines directly above line `i`.
std::size_t block_start(const std::vector<Line>& lines, std::size_t i) {
    // Stops at a blank line, so a comment set apart by one is not taken as belonging to line `i`.
    while (i > 0 && is_comment(lines[i - 1]))
        --i;
    return i;
}

// Gives the break as written, or nothing for a last line without one; edits use it to cut a trail
// down to its line break.
std::string line_break(std::string_view text) {
    if (text.ends_with("\r\n")) return "\r\n";
    if (text.ends_with("\n")) return "\n";
    return "";
}

std::string indent_of(const Line& line) {
    const std::string& s = is_entry(line) ? line.lead : line.text;
    return s.substr(0, s.find_first_not_of(" \t"));
}

// Gives the first entry at exactly this address. The sizes must match, as has_prefix alone would
// also take a longer key such as a.b.c for a.b.
std::size_t find_entry(const std::vector<Line>& lines, const Scan& sc, const Address& a) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_entry(lines[i]) && sc.full[i].size() == a.size() && has_prefix(a, sc.full[i]))
            return i;
    return npos;
}

// A table inside an inline table value: that value, and the key parts that lead from it to
// the table, as in `s = { t.k = 1 }` for the table s.t (none for the inline table itself).
struct InlineSpot {
    // Points into the document's line list, so it is valid just until lines are added, moved or
    // dropped.
    Value* value;
    std::vector<std::string> prefix;

    std::vector<std::string> path_to(std::string_view key) const {
        auto path = prefix;
        path.emplace_back(key);
        return path;
    }
};

// The size test comes first because std::equal reads as many parts of `key` as `path` has. An
// empty path begins every key.
bool begins_with(const std::vector<std::string>& key, const std::vector<std::string>& path) {
    return key.size() >= path.size() && std::equal(path.begin(), path.end(), key.begin());
}

// Compares whole dotted keys: the path t does not find the entry t.k.
std::size_t find_inline_entry(const Value& table, const std::vector<std::string>& path) {
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        if (table.entries[i].key == path) return i;
    return npos;
}

std::size_t find_inline_entry(const InlineSpot& spot, std::string_view key) {
    return find_inline_entry(*spot.value, spot.path_to(key));
}

// Where `a` lies, when it lies inside an inline table value. A table there that no entry
// names yet lies there too: keys written into it become dotted keys of the inline table.
std::optional<InlineSpot> find_inline(std::vector<Line>& lines, const Scan& sc, const Address& a) {
    // Finds the inline value whose address leads to `a`, then follows the remaining steps into it.
    // Gives nothing for a table that is made of lines or does not exist.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_entry(lines[i]) || !lines[i].value.is_inline) continue;
        const auto& full = sc.full[i];
        if (!has_prefix(full, a)) continue;
        InlineSpot spot{&lines[i].value, {}};
        // Keys gather in the prefix until an entry matches. For s.t, `s = { t = { k = 1 } }` moves
        // into the inner table and clears the prefix, while `s = { t.k = 1 }` stays at s with the
        // prefix t.
        for (std::size_t s = full.size(); s < a.size(); ++s) {
            spot.prefix.push_back(a[s].key);
            const auto e = find_inline_entry(*spot.value, spot.prefix);
            if (e == npos) continue;
            Value& inner = spot.value->entries[e].value;
            if (!inner.is_inline) return std::nullopt; // a plain value holds no table
            spot = InlineSpot{&inner, {}};
        }
        return spot;
    }
    return std::nullopt;
}

// Adds the key without looking for an existing one, so callers must have searched first or they
// create a duplicate.
void inline_append(const InlineSpot& spot, std::string_view key, Value value) {
    auto& entries = spot.value->entries;
    InlineEntry e;
    e.lead = " ";
    e.key = spot.path_to(key);
    e.head = format_path(e.key) + " = ";
    e.value = std::move(value);
    e.tail = " ";
    if (!entries.empty()) {
        // The spacing before the closing brace moves to the new last entry: `{ a = 1 }` becomes `{
        // a = 1, b = 2 }`, without a space before the comma.
        e.tail = entries.back().tail;
        entries.back().tail.clear();
    }
    entries.push_back(std::move(e));
}

// Removes the entries under the spot whose first key part below it `drop` names; the first
// and last entries left take the spacing of those removed at the ends.
std::size_t inline_remove_if(const InlineSpot& spot,
                             const std::function<bool(std::string_view)>& drop) {
    auto& entries = spot.value->entries;
    const auto depth = spot.prefix.size();
    // A dotted entry goes as a whole when its first part below the spot is named. `drop` is asked
    // about the end entries more than once, so it must give the same answer each time.
    const auto gone = [&](const InlineEntry& e) {
        return e.key.size() > depth && begins_with(e.key, spot.prefix) && drop(e.key[depth]);
    };
    if (entries.empty()) return 0;
    // Settled before the loop below, which moves the kept entries out and leaves nothing to test.
    const bool first_gone = gone(entries.front());
    const bool last_gone = gone(entries.back());
    std::vector<InlineEntry> kept;
    for (auto& e : entries)
        if (!gone(e)) kept.push_back(std::move(e));
    const std::size_t removed = entries.size() - kept.size();
    if (!kept.empty()) {
        // Removing a from `{a = 1, b = 2}` gives b the empty lead of a, so the result is `{b =
        // 2}`. The removed entries were not moved from, so their spacing is still there to take.
        if (first_gone) kept.front().lead = std::move(entries.front().lead);
        if (last_gone) kept.back().tail = std::move(entries.back().tail);
    }
    entries = std::move(kept);
    return removed;
}

// Past the last line of the text that belongs to `a` or its sub-tables.
std::optional<std::size_t> subtree_end(const std::vector<Line>& lines, const Scan& sc,
                                       const Address& a) {
    std::optional<std::size_t> end;
    // Comment and blank lines do not extend the end, so those after the last entry stay outside;
    // they often belong to the next header.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].type != Line::Type::trivia && has_prefix(a, sc.section[i])) end = i + 1;
    return end;
}

// Where a new section under `parent` goes: after the existing content, unless the parent
// is (inside) an element of an array of tables, whose text it must stay within.
std::size_t new_section_position(const std::vector<Line>& lines, const Scan& sc,
                                 const Address& parent) {
    const bool in_array =
        std::any_of(parent.begin(), parent.end(), [](const Step& s) { return s.index; });
    if (!in_array) return lines.size();
    // With two [[a]] elements, a section for a[0] placed at the end of the document would belong
    // to a[1]. The loop therefore looks for the end of the parent's text, then of the nearest
    // ancestor that has any.
    for (Address up = parent; !up.empty(); up.pop_back())
        if (const auto end = subtree_end(lines, sc, up)) return *end;
    return lines.size();
}

} // namespace

// ---- formatting ----

std::string quote(std::string_view text) {
    // Always writes a single-line basic string; line breaks become escapes, so the result fits on
    // an entry's line and in an inline table.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

// Quotes a key just when it must be; the empty key has no bare form, hence the first test.
std::string format_key(std::string_view key) {
    if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_char)) return std::string(key);
    return quote(key);
}

std::string format_scalar(const Scalar& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return quote(*s);
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    // The integer is the last alternative; std::get would throw for any other type, so a new type
    // in Scalar needs its own branch above.
    return fmt::format("{}", std::get<int64_t>(value));
}

// The result is the problem found: an empty optional means that the text is good.
std::optional<std::string> validate(std::string_view text) {
    const auto read = toml_read::parse(text);
    if (read) return std::nullopt;
    const auto& fault = read.error();
    return fmt::format("line {}, column {}: {}", fault.where.line, fault.where.column,
                       fault.message);
}

// ---- document ----

std::expected<Document, std::string> Document::parse(std::string_view text) {
    // The strict check comes first because Parser follows just enough of the syntax to find where
    // each piece ends, and does not notice such things as misspelled values.
    if (auto problem = validate(text)) return std::unexpected(std::move(*problem));
    // The reader accepts a byte order mark; it stays off the lines so no edit can move it.
    const bool bom = text.starts_with(byte_order_mark);
    if (bom) text.remove_prefix(byte_order_mark.size());
    auto lines = Parser(text).lines();
    if (!lines) return std::unexpected(lines.error());
    Document doc;
    doc.lines_ = std::move(*lines);
    doc.bom_ = bom;
    // The first line break decides which kind inserted lines get; existing lines keep theirs, even
    // in a text that mixes both.
    const auto nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') doc.newline_ = "\r\n";
    return doc;
}

// An entry prints from its three pieces and any other line from its text, so an edit must change
// the fields that are printed for that type.
std::string Document::print() const {
    std::string out(bom_ ? byte_order_mark : "");
    for (const auto& line : lines_) {
        if (is_entry(line))
            out += line.lead + print_value(line.value) + line.trail;
        else
            out += line.text;
    }
    return out;
}

namespace {

// Inserts lines at `pos`, first giving the line before a line break it may lack.
void insert_lines(std::vector<Line>& lines, std::size_t pos, std::vector<Line> add,
                  const std::string& nl) {
    // Without this, text added after a last line that lacks a break would run on from that line.
    if (pos > 0) {
        auto& prev = lines[pos - 1];
        std::string& end = is_entry(prev) ? prev.trail : prev.text;
        if (line_break(end).empty()) end += nl;
    }
    // Shifts all later lines and may reallocate the list, which ends the use of any pointer, index
    // or scan taken before.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos),
                 std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
}

Line blank_line(const std::string& nl) {
    Line line;
    line.text = nl;
    return line;
}

// Writes a `[a.b]` or `[[a.b]]` header at `pos`; gives the header's line index.
std::size_t add_section(std::vector<Line>& lines, std::size_t pos, const Address& a, bool array,
                        const std::string& nl) {
    // Adds a blank line on either side just where there is neither one already nor the edge of the
    // document.
    const auto path = keys_of(a);
    const auto text = array ? "[[" + format_path(path) + "]]" : "[" + format_path(path) + "]";
    std::vector<Line> add;
    if (pos > 0 && !is_blank(lines[pos - 1])) add.push_back(blank_line(nl));
    // One further than `pos` when a blank line goes in first; insert_entries uses this to place
    // keys directly under the header.
    const std::size_t header = pos + add.size();
    add.push_back(header_line(text + nl, path, array));
    if (pos < lines.size() && !is_blank(lines[pos])) add.push_back(blank_line(nl));
    insert_lines(lines, pos, std::move(add), nl);
    return header;
}

// Drops the marked lines in place: no second vector, since allocating one for a long
// document costs more than the edit.
void drop_lines(std::vector<Line>& lines, const std::vector<bool>& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (drop[i]) continue;
        // The test avoids moving a line onto itself, which could empty its strings.
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(kept), lines.end());
}

// Removes every section and entry whose address `inside` takes, with the comment lines
// directly above each; tidies the blank lines the removal leaves behind. One pass.
bool remove_lines(std::vector<Line>& lines, const std::function<bool(const Address&)>& inside) {
    const auto sc = scan(lines);
    std::vector<bool> gone(lines.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool entry = is_entry(lines[i]) && inside(sc.full[i]);
        const bool header = is_header(lines[i]) && inside(sc.section[i]);
        if (!entry && !header) continue;
        any = true;
        std::size_t last = i;
        // A header takes its section along, up to the last entry. Comments after that entry stay,
        // since they may describe the next header. Sub-tables have headers of their own, which
        // `inside` must take separately.
        if (header)
            for (std::size_t j = i + 1; j < lines.size() && !is_header(lines[j]); ++j)
                if (!is_blank(lines[j]) && !is_comment(lines[j])) last = j;
        for (std::size_t j = block_start(lines, i); j <= last; ++j)
            gone[j] = true;
    }
    if (!any) return false;
    const std::size_t n = lines.size();
    for (std::size_t a0 = 0; a0 < n;) {
        if (!gone[a0]) {
            ++a0;
            continue;
        }
        std::size_t b = a0;
        while (b < n && gone[b])
            ++b;
        std::optional<std::size_t> prev;
        for (std::size_t j = a0; j > 0 && !prev; --j)
            if (!gone[j - 1]) prev = j - 1;
        // With a blank line already above the gap, or nothing at all, the blank lines below it
        // would double up. Removing b from a, blank, b, blank, c leaves a, blank, c.
        if (!prev || is_blank(lines[*prev]))
            while (b < n && (gone[b] || is_blank(lines[b])))
                gone[b++] = true;
        // The removal reached the end of the document, so the blank lines that used to separate it
        // go too.
        if (b == n)
            for (std::size_t j = a0; j > 0 && (gone[j - 1] || is_blank(lines[j - 1])); --j)
                gone[j - 1] = true;
        a0 = b;
    }
    drop_lines(lines, gone);
    return true;
}

// Removes `a` and everything below it.
bool remove_subtree(std::vector<Line>& lines, const Address& a) {
    // Because an address step without an index matches every element, this can clear a whole array
    // of tables.
    return remove_lines(lines, [&](const Address& at) { return has_prefix(a, at); });
}

} // namespace

// ---- tables ----

bool Table::is_inline() const {
    auto& lines = doc_->lines_;
    return find_inline(lines, scan(lines), address_).has_value();
}

// The first line or entry that touches the key decides. An exact match gives the kind of its
// value; a longer key shows that the name is a table made by dotted keys or by a sub-table's
// header.
Kind Table::kind(std::string_view key) const {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    if (const auto spot = find_inline(lines, sc, address_)) {
        const auto path = spot->path_to(key);
        for (const auto& e : spot->value->entries)
            if (begins_with(e.key, path))
                return e.key.size() == path.size() ? value_kind(e.value) : Kind::table;
        return Kind::none;
    }
    const Address c = child_of(address_, key);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_entry(lines[i]) && has_prefix(c, sc.full[i]))
            return sc.full[i].size() == c.size() ? value_kind(lines[i].value) : Kind::table;
        // scan sets an index on a step just when it is an array of tables, so that step tells
        // [[a]] from [a]. The header comes before the element's own entries, so it is reached
        // first.
        if (is_header(lines[i]) && has_prefix(c, sc.section[i]))
            return sc.section[i][c.size() - 1].index ? Kind::array_of_tables : Kind::table;
    }
    return Kind::none;
}

// Lists direct child names once each, in order of first appearance; a.b and a.c both show up as a.
std::vector<std::string> Table::keys() const {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& key) {
        if (seen.insert(key).second) out.push_back(key);
    };
    if (const auto spot = find_inline(lines, sc, address_)) {
        const auto depth = spot->prefix.size();
        for (const auto& e : spot->value->entries)
            if (e.key.size() > depth && begins_with(e.key, spot->prefix)) add(e.key[depth]);
        return out;
    }
    const std::size_t depth = address_.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].type == Line::Type::trivia) continue;
        // Headers count as well, so a sub-table with no entries is still listed.
        const auto& a = is_entry(lines[i]) ? sc.full[i] : sc.section[i];
        if (a.size() > depth && has_prefix(address_, a)) add(a[depth].key);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Table::strings() const {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    std::vector<std::pair<std::string, std::string>> out;
    const auto add = [&](const std::string& key, const Value& v) {
        // Just strings reach decode_string, and their raw text has both quotes, so the optional is
        // filled.
        if (value_kind(v) == Kind::string) out.emplace_back(key, *decode_string(v.raw));
    };
    if (const auto spot = find_inline(lines, sc, address_)) {
        const auto depth = spot->prefix.size();
        for (const auto& e : spot->value->entries)
            if (e.key.size() == depth + 1 && begins_with(e.key, spot->prefix))
                add(e.key[depth], e.value);
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_entry(lines[i]) && sc.full[i].size() == address_.size() + 1 &&
            has_prefix(address_, sc.full[i]))
            add(sc.full[i].back().key, lines[i].value);
    return out;
}

namespace {

// Gives a pointer into the line list, or null when no value sits at exactly that key; a key that
// is just a table made of lines gives null. Use it before the next edit.
const Value* find_value(std::vector<Line>& lines, const Address& table, std::string_view key) {
    const auto sc = scan(lines);
    if (const auto spot = find_inline(lines, sc, table)) {
        const auto i = find_inline_entry(*spot, key);
        return i == npos ? nullptr : &spot->value->entries[i].value;
    }
    const auto i = find_entry(lines, sc, child_of(table, key));
    return i == npos ? nullptr : &lines[i].value;
}

} // namespace

std::optional<std::string> Table::get_string(std::string_view key) const {
    const Value* v = find_value(doc_->lines_, address_, key);
    if (!v || value_kind(*v) != Kind::string) return std::nullopt;
    return decode_string(v->raw);
}

std::optional<bool> Table::get_bool(std::string_view key) const {
    const Value* v = find_value(doc_->lines_, address_, key);
    if (!v || value_kind(*v) != Kind::boolean) return std::nullopt;
    return v->raw == "true";
}

// Gives nothing for a missing key, for a value of another kind, and for an integer that int64_t
// cannot hold.
std::optional<int64_t> Table::get_integer(std::string_view key) const {
    const Value* v = find_value(doc_->lines_, address_, key);
    if (!v || value_kind(*v) != Kind::integer) return std::nullopt;
    return decode_integer(v->raw);
}

namespace {

// Appends `key = value` lines in order after the existing keys of the (non-inline) table
// at `table`.
void insert_entries(std::vector<Line>& lines, const Address& table,
                    std::vector<std::pair<std::string, Value>> added, const std::string& nl) {
    if (added.empty()) return;
    auto sc = scan(lines);
    std::vector<std::string> rel; // the key parts from the line's section to the table
    std::size_t pos = npos;
    std::size_t header = npos;
    std::size_t last_entry = npos;
    bool trailing_blank = false;
    // A table that exists just through dotted keys or sub-table headers has no header of its own,
    // so `header` stays npos for it.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_header(lines[i]) && sc.section[i] == table && header == npos) header = i;
    if (table.empty()) {
        // Root keys must come before the first header, as any key below it belongs to that
        // section.
        for (std::size_t i = 0; i < lines.size() && !is_header(lines[i]); ++i)
            if (is_entry(lines[i])) last_entry = i;
        if (last_entry == npos) {
            pos = lines.size();
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (is_header(lines[i])) {
                    // Goes above the comments of the first header, so they stay attached to it;
                    // the blank line added later keeps the new keys apart from them.
                    pos = block_start(lines, i);
                    trailing_blank = true;
                    break;
                }
        }
    } else if (header != npos) {
        for (std::size_t i = header + 1; i < lines.size() && !is_header(lines[i]); ++i)
            if (is_entry(lines[i])) last_entry = i;
        if (last_entry == npos) pos = header + 1;
    } else {
        // A table made by dotted keys: the new key repeats their prefix.
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (is_entry(lines[i]) && sc.section[i].size() < table.size() &&
                has_prefix(sc.section[i], table) && has_prefix(table, sc.full[i]))
                last_entry = i;
        if (last_entry != npos) {
            // Under [a] with `b.c = 1`, adding d to the table a.b gives the prefix b, and the new
            // line reads `b.d = ...`.
            rel = keys_of(table, sc.section[last_entry].size());
        } else {
            // The table has no place to take keys yet, so it gets a header. This shifts the lines
            // and makes `sc` stale; it is not read after this point.
            pos = add_section(lines, new_section_position(lines, sc, table), table, false, nl) + 1;
        }
    }
    std::string indent;
    if (last_entry != npos) {
        pos = last_entry + 1;
        // New keys line up with the entry they follow; with no entry to follow they start at the
        // left edge.
        indent = indent_of(lines[last_entry]);
    }
    std::vector<Line> add;
    for (auto& [key, value] : added) {
        Line line;
        line.type = Line::Type::entry;
        line.path = rel;
        line.path.push_back(std::move(key));
        line.lead = indent + format_path(line.path) + " = ";
        line.value = std::move(value);
        line.trail = nl;
        add.push_back(std::move(line));
    }
    if (trailing_blank) add.push_back(blank_line(nl));
    insert_lines(lines, pos, std::move(add), nl);
}

} // namespace

// Changes the value and keeps the key's spelling, its spacing and the comments above it. A missing
// key is added, together with its section when that does not exist.
void Table::set(std::string_view key, const Scalar& value) {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    Value fresh = scalar(format_scalar(value));
    if (const auto spot = find_inline(lines, sc, address_)) {
        if (const auto i = find_inline_entry(*spot, key); i != npos)
            spot->value->entries[i].value = std::move(fresh);
        else
            inline_append(*spot, key, std::move(fresh));
        return;
    }
    if (const auto i = find_entry(lines, sc, child_of(address_, key)); i != npos) {
        lines[i].value = std::move(fresh);
        // Drops a comment behind the old value, which may no longer fit the new one, but keeps the
        // line break.
        lines[i].trail = line_break(lines[i].trail);
        return;
    }
    std::vector<std::pair<std::string, Value>> added;
    added.emplace_back(key, std::move(fresh));
    insert_entries(lines, address_, std::move(added), doc_->newline_);
}

// Unlike set, this also rewrites the key in its standard form and drops the comment lines directly
// above it.
void Table::replace(std::string_view key, const Scalar& value) {
    const std::pair<std::string, Scalar> entry{std::string(key), value};
    replace_all({&entry, 1});
}

// Writes many keys with one scan and a map from key to place, rather than a search for each key.
// When a key is given twice, the last value wins and the place of the first is kept.
void Table::replace_all(std::span<const std::pair<std::string, Scalar>> entries) {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    if (const auto spot = find_inline(lines, sc, address_)) {
        const auto depth = spot->prefix.size();
        auto& inline_entries = spot->value->entries;
        std::unordered_map<std::string, std::size_t> at;
        for (std::size_t i = 0; i < inline_entries.size(); ++i) {
            const auto& k = inline_entries[i].key;
            if (k.size() == depth + 1 && begins_with(k, spot->prefix)) at.emplace(k.back(), i);
        }
        for (const auto& [key, value] : entries) {
            Value fresh = scalar(format_scalar(value));
            if (const auto it = at.find(key); it != at.end()) {
                auto& e = inline_entries[it->second];
                e.head = format_path(e.key) + " = ";
                e.value = std::move(fresh);
            } else {
                inline_append(*spot, key, std::move(fresh));
                // Records the new entry, so a repeat of the key later in the list overwrites it
                // instead of adding a duplicate.
                at.emplace(key, inline_entries.size() - 1);
            }
        }
        return;
    }

    std::unordered_map<std::string, std::size_t> at; // each direct key's line
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_entry(lines[i]) && sc.full[i].size() == address_.size() + 1 &&
            has_prefix(address_, sc.full[i]))
            at.emplace(sc.full[i].back().key, i);
    std::vector<bool> dropped(lines.size(), false); // comment lines above rewritten keys
    std::vector<std::pair<std::string, Value>> added;
    std::unordered_map<std::string, std::size_t> added_at;
    for (const auto& [key, value] : entries) {
        Value fresh = scalar(format_scalar(value));
        if (const auto it = at.find(key); it != at.end()) {
            const auto i = it->second;
            auto& line = lines[i];
            // Under [a], a line written `b . c=1` becomes `b.c = ...`: the section's own keys are
            // left out and the indentation stays.
            line.lead =
                indent_of(line) + format_path(keys_of(sc.full[i], sc.section[i].size())) + " = ";
            line.value = std::move(fresh);
            line.trail = line_break(line.trail);
            for (auto j = block_start(lines, i); j < i; ++j)
                dropped[j] = true;
        } else if (const auto a = added_at.find(key); a != added_at.end()) {
            // The key is not in the document yet, but came up earlier in this call; overwriting it
            // here prevents a duplicate line.
            added[a->second].second = std::move(fresh);
        } else {
            added_at.emplace(key, added.size());
            added.emplace_back(key, std::move(fresh));
        }
    }
    // Waits until the loop is done, because `at` and `sc` hold the original line numbers.
    // insert_entries then scans the shortened list for itself.
    drop_lines(lines, dropped);
    insert_entries(lines, address_, std::move(added), doc_->newline_);
}

bool Table::remove(std::string_view key) {
    return remove_if([&](std::string_view k) { return k == key; });
}

// Asks `drop` about direct child names, and takes all that lies below a dropped name: entries,
// dotted keys and sub-table sections. Gives true when something was removed.
bool Table::remove_if(const std::function<bool(std::string_view)>& drop) {
    auto& lines = doc_->lines_;
    if (const auto spot = find_inline(lines, scan(lines), address_))
        return inline_remove_if(*spot, drop) > 0;
    const std::size_t depth = address_.size();
    // The size test leaves out the table's own header and keeps at[depth] in range.
    return remove_lines(lines, [&](const Address& at) {
        return at.size() > depth && has_prefix(address_, at) && drop(at[depth].key);
    });
}

// Finds the table or creates an empty one. If the key holds something else, nothing changes and
// the error is the kind that is in the way.
std::expected<Table, Kind> Table::table(std::string_view key) {
    const Kind k = kind(key);
    if (k == Kind::table || k == Kind::inline_table) return Table(*doc_, child_of(address_, key));
    if (k != Kind::none) return std::unexpected(k);
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    if (const auto spot = find_inline(lines, sc, address_)) {
        // A header cannot reach into an inline table, so the new table must be inline as well. The
        // flag makes it print from its entries, which keys added later will fill.
        Value empty = scalar("{}");
        empty.is_inline = true;
        inline_append(*spot, key, std::move(empty));
    } else {
        const auto c = child_of(address_, key);
        add_section(lines, new_section_position(lines, sc, address_), c, false, doc_->newline_);
    }
    return Table(*doc_, child_of(address_, key));
}

// Neither looks the key up nor creates it. Reads of a table that is not there find nothing, and
// the first set on it writes what is needed.
Table Table::child(std::string_view key) const {
    return Table(*doc_, child_of(address_, key));
}

std::expected<ArrayOfTables, Kind> Table::array_of_tables(std::string_view key) {
    const Kind k = kind(key);
    if (k != Kind::array_of_tables && k != Kind::none) return std::unexpected(k);
    // [[...]] headers cannot add to an inline table, so an array of tables has no place there. A
    // free key elsewhere is accepted, but nothing is written until append or prepend.
    if (k == Kind::none && is_inline()) return std::unexpected(Kind::inline_table);
    return ArrayOfTables(*doc_, child_of(address_, key));
}

// ---- arrays of tables ----

std::size_t ArrayOfTables::size() const {
    const auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    std::size_t n = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_header(lines[i]) && lines[i].array && sc.section[i].size() == address_.size() &&
            has_prefix(address_, sc.section[i]))
            ++n;
    return n;
}

// Does not check the index; an element that does not exist gives a table in which nothing is
// found.
Table ArrayOfTables::at(std::size_t index) const {
    Address a = address_;
    a.back().index = index;
    return Table(*doc_, a);
}

Table ArrayOfTables::append() {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    const std::size_t n = size();
    std::optional<std::size_t> pos;
    // After the whole last element, its sub-tables included; anywhere earlier, the new header
    // would cut off the rest of that element.
    if (n > 0) pos = subtree_end(lines, sc, at(n - 1).address());
    if (!pos) {
        const Address parent(address_.begin(), address_.end() - 1);
        pos = new_section_position(lines, sc, parent);
    }
    add_section(lines, *pos, address_, true, doc_->newline_);
    // scan numbers elements in the order of their headers, so the one added last has the old count
    // as its index.
    return at(n);
}

// Raises the index of every existing element by one, so a Table taken from at(0) before the call
// now means the new element.
Table ArrayOfTables::prepend() {
    auto& lines = doc_->lines_;
    const auto sc = scan(lines);
    const Address first = at(0).address();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_header(lines[i]) && sc.section[i] == first) {
            // Goes above the comments of the old first element, so they stay with it rather than
            // with the new one.
            add_section(lines, block_start(lines, i), address_, true, doc_->newline_);
            return at(0);
        }
    }
    return append();
}

// Later elements move down by one index, so remove several from the highest index down. An index
// with no element changes nothing.
void ArrayOfTables::remove_at(std::size_t index) {
    remove_subtree(doc_->lines_, at(index).address());
}

// The last step of the address has no index, so this matches every element along with its
// sub-tables.
void ArrayOfTables::clear() {
    remove_subtree(doc_->lines_, address_);
}

} // namespace pallwick::toml_doc
