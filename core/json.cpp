/*
 * Writes JSON text, and reads JSON into Node trees that typed readers turn into values or into a
 * Fault saying what did not fit. On the way in, parse runs the text through TrackingIterator into
 * the library's parser, whose events TreeBuilder assembles into a tree with positions; from_value
 * builds the same kind of tree from a ready Value. The read functions work on either tree, and
 * with_position renders their faults. On the way out, Writer places the commas itself, so begin
 * and end calls must pair up and each key needs one value after it.
 */
#include "core/json.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <utf8proc.h>

namespace pallwick::json {

// ---- writing -------------------------------------------------------------------------

namespace {

// U+FFFD in UTF-8, written in place of a byte that does not decode.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Bytes of 0x80 and above also come here when the whole text is valid; they reach the last line
// and are copied unchanged.
void append_escaped_ascii(std::string& out, char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        return;
    }
    out += c;
}

// The longest 64-bit values take 20 characters, sign included, so the buffer is large enough and
// ec needs no check.
template <class Int> void append_number(std::string& out, Int value) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value);
    out.append(buffer, end);
}

// Looks at keys as well as strings, at each depth, because dump replaces bad bytes without
// reporting it and Writer::value has to know.
bool value_is_utf8(const Value& value) {
    switch (value.type()) {
    case Value::value_t::string:
        return unicode::is_valid_utf8(value.get_ref<const std::string&>());
    case Value::value_t::array:
        return std::ranges::all_of(value, [](const Value& item) { return value_is_utf8(item); });
    case Value::value_t::object:
        for (const auto& [key, item] : value.items())
            if (!unicode::is_valid_utf8(key) || !value_is_utf8(item)) return false;
        return true;
    default:
        return true;
    }
}

} // namespace

// Appends text as a quoted string and returns false if bytes had to be replaced. The bytes a, FF,
// b come out as a, U+FFFD, b.
bool append_string(std::string& out, std::string_view text) {
    out += '"';
    const bool valid = unicode::is_valid_utf8(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Valid text needs no decoding, so its multi-byte characters are copied a byte at a time.
        // In invalid text only ASCII takes this path.
        if (byte < 0x80 || valid) {
            append_escaped_ascii(out, text[i]);
            ++i;
            continue;
        }
        utf8proc_int32_t code = 0;
        const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
        const auto length =
            utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - i), &code);
        // Moving on by a single byte lets decoding resume at the next good character. A cut-off E2
        // 82 at the end therefore gives two replacement characters.
        if (length <= 0) {
            out += replacement_character;
            ++i;
            continue;
        }
        out.append(text.substr(i, static_cast<std::size_t>(length)));
        i += static_cast<std::size_t>(length);
    }
    out += '"';
    return valid;
}

bool valid_utf8(std::string_view text) {
    return unicode::is_valid_utf8(text);
}

// Runs before each key and value. first_ holds one flag per open container, true until its first
// entry: in [1,2] the 1 clears the flag, and the 2 finds it clear and writes the comma. At the top
// level the stack is empty and nothing is written.
void Writer::separate() {
    // A value belongs to the same entry as its key, and the key has already dealt with the comma,
    // so here the flag is only used up.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
}

// separate must come before the push, so that the comma follows the enclosing container's flag and
// not the new one's.
Writer& Writer::begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

// Needs an open begin_object, since popping an empty vector is undefined. The parent's flag was
// cleared when this object began, so a following sibling gets its comma.
Writer& Writer::end_object() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

// Leaves after_key_ set for the value that must come next; a second key straight away would be
// written without a comma.
Writer& Writer::key(std::string_view name) {
    separate();
    // lossy_ stays set once a key or string has lost bytes; a later valid one does not reset it.
    if (!append_string(out_, name)) lossy_ = true;
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::integer(int64_t value) {
    separate();
    append_number(out_, value);
    return *this;
}

Writer& Writer::unsigned_integer(uint64_t value) {
    separate();
    append_number(out_, value);
    return *this;
}

Writer& Writer::string(std::string_view value) {
    separate();
    if (!append_string(out_, value)) lossy_ = true;
    return *this;
}

// Writes a whole Value compactly as one entry. The check has to be made separately because dump in
// replace mode hides the loss, while its strict mode would throw.
Writer& Writer::value(const Value& value) {
    separate();
    if (!value_is_utf8(value)) lossy_ = true;
    out_ += value.dump(-1, ' ', false, Value::error_handler_t::replace);
    return *this;
}

// ---- parsing -------------------------------------------------------------------------

namespace {

// Deep enough for every record; shallow enough that no reader recurses far on hostile input.
constexpr std::size_t max_depth = 128;

// Walks the text for the parser and keeps the line and column of the last byte handed out.
struct Tracker {
    // Lines count from 1. Column 0 means no byte of the line has been read yet, so the first byte
    // of a line is column 1.
    Pos pos{1, 0};
};

// Copies share one Tracker, so the text may be walked only once: advancing two copies would count
// the same bytes twice.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, Tracker* tracker) : at_(at), tracker_(tracker) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        if (*at_ == '\n') {
            ++tracker_->pos.line;
            tracker_->pos.column = 0;
        } else {
            ++tracker_->pos.column;
        }
        ++at_;
        return *this;
    }
    // Goes through the prefix form so that the byte is counted exactly once.
    TrackingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    // Only the place in the text counts; this is how the parser notices the end.
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
        return a.at_ == b.at_;
    }

  private:
    const char* at_ = nullptr;
    Tracker* tracker_ = nullptr;
};

// Builds a Node tree from the parser's events, keeping repeated keys and positions.
class TreeBuilder {
  public:
    // Keeps a reference, so the Tracker must outlive the builder. Reading it during an event gives
    // the position the parser has reached.
    explicit TreeBuilder(const Tracker& tracker) : tracker_(tracker) {}

    bool null() { return add(Node{}); }
    bool boolean(bool value) {
        Node node;
        node.kind = Node::Kind::boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    // The sign picks the kind, so numbers from zero up have one form whichever event brought them.
    // The text -0 arrives here as 0 and is stored as unsigned.
    bool number_integer(Value::number_integer_t value) {
        Node node;
        if (value >= 0) {
            node.kind = Node::Kind::unsigned_integer;
            node.unsigned_integer = static_cast<uint64_t>(value);
        } else {
            node.kind = Node::Kind::integer;
            node.integer = value;
        }
        return add(std::move(node));
    }
    bool number_unsigned(Value::number_unsigned_t value) {
        Node node;
        node.kind = Node::Kind::unsigned_integer;
        node.unsigned_integer = value;
        return add(std::move(node));
    }
    // Integers past 64 bits arrive here too. The source text is kept so that whole_number_text can
    // tell 18446744073709551616 from 1.5.
    bool number_float(Value::number_float_t value, const std::string& source) {
        Node node;
        node.kind = Node::Kind::real;
        node.real = value;
        node.text = source;
        return add(std::move(node));
    }
    bool string(std::string& value) {
        Node node;
        node.kind = Node::Kind::string;
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Node::Kind::object); }
    // The parser has just read the closing quote, so the position stored is the key's end. The
    // empty Node is filled by add once the value is complete.
    bool key(std::string& name) {
        keys_.back() = Node::Member{std::move(name), tracker_.pos, Node{}};
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string_view what = error.what();
        if (const auto colon = what.find(": "); colon != std::string_view::npos)
            what.remove_prefix(colon + 2);
        // The echoed input may be any bytes at all; the message names the fault without it.
        const auto echoed = what.find("; last read: ");
        if (echoed == std::string_view::npos) return fail(std::string(what));
        // Searched from the back because the echoed input may contain the same words. "X; last
        // read: 'Y'; expected Z" becomes "X; expected Z".
        const auto expected = what.rfind("; expected ");
        std::string message(what.substr(0, echoed));
        if (expected != std::string_view::npos && expected > echoed)
            message += what.substr(expected);
        return fail(std::move(message));
    }

    // The error goes first because a fault can follow a finished root_: in "1 2" the second number
    // is met after the first was stored. Both results are moved out, so call this once.
    std::expected<Node, std::string> result() {
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(root_);
    }

  private:
    // Only the first fault is kept, with the position at that moment. Returning false is what
    // makes the parser stop.
    bool fail(std::string message) {
        if (!error_)
            error_ = fmt::format("{} at line {} column {}", message, tracker_.pos.line,
                                 tracker_.pos.column);
        return false;
    }

    // The depth is tested before the push, so 128 containers may be open and the 129th fails.
    // Arrays get an unused key slot as well, which keeps keys_ and stack_ the same height.
    bool open(Node::Kind kind) {
        if (stack_.size() >= max_depth)
            return fail(fmt::format("nesting deeper than {} levels", max_depth));
        Node node;
        node.kind = kind;
        stack_.push_back(std::move(node));
        keys_.emplace_back();
        return true;
    }

    // The pop has to come before add, which takes the top of the stack for the parent, or an empty
    // stack for the root.
    bool close() {
        Node node = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return add(std::move(node));
    }

    // The end is the last byte read, for a container its closing bracket. A number is complete
    // only when the byte after it has been read, so in [12] the 12 ends at column 4; at the end of
    // the text there is no such byte.
    bool add(Node node) {
        node.end = tracker_.pos;
        if (stack_.empty()) {
            root_ = std::move(node);
            return true;
        }
        auto& parent = stack_.back();
        if (parent.kind == Node::Kind::array) {
            parent.items.push_back(std::move(node));
            return true;
        }
        // Members are appended without a lookup, so a repeated key stays in the tree and
        // read_fields can report it.
        auto member = std::move(keys_.back());
        member.value = std::move(node);
        parent.members.push_back(std::move(member));
        return true;
    }

    const Tracker& tracker_;
    std::vector<Node> stack_;
    std::vector<Node::Member> keys_; // the pending key of each open object
    Node root_;
    std::optional<std::string> error_;
};

} // namespace

std::expected<Node, std::string> parse(std::string_view text) {
    // The parser would skip a byte order mark; only white space may stand before a value.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string(
            "syntax error while parsing value - unexpected byte order mark at line 1 column 1"));
    // The parser would take a NUL byte for the end of the text and ignore what follows it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const auto before = text.substr(0, nul);
        const auto line_start = before.rfind('\n');
        return std::unexpected(fmt::format(
            "syntax error while parsing value - unexpected NUL byte at line {} column {}",
            std::count(before.begin(), before.end(), '\n') + 1,
            nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1));
    }
    // Declared ahead of the builder and the iterators because they all refer to it.
    Tracker tracker;
    TreeBuilder builder(tracker);
    const TrackingIterator first(text.data(), &tracker);
    const TrackingIterator last(text.data() + text.size(), &tracker);
    // The true makes anything after the first value an error, and the false refuses comments. The
    // returned flag is not needed, since the builder holds the fault.
    Value::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
    return builder.result();
}

namespace {

// The two tests differ because -2^63 still fits int64_t while 2^64 no longer fits uint64_t.
// Infinities, NaN and fractions are not whole numbers and give false.
bool past_64_bits(double value) {
    return std::isfinite(value) && std::trunc(value) == value &&
           (value >= 0x1p64 || value < -0x1p63);
}

} // namespace

// There is no text here, so no positions are set and key_end stays empty.
Node from_value(const Value& value) {
    Node node;
    switch (value.type()) {
    case Value::value_t::boolean:
        node.kind = Node::Kind::boolean;
        node.boolean = value.get<bool>();
        break;
    // Splits by sign as TreeBuilder::number_integer does, so that the readers see the same kind on
    // both routes.
    case Value::value_t::number_integer: {
        const auto number = value.get<int64_t>();
        if (number >= 0) {
            node.kind = Node::Kind::unsigned_integer;
            node.unsigned_integer = static_cast<uint64_t>(number);
        } else {
            node.kind = Node::Kind::integer;
            node.integer = number;
        }
        break;
    }
    case Value::value_t::number_unsigned:
        node.kind = Node::Kind::unsigned_integer;
        node.unsigned_integer = value.get<uint64_t>();
        break;
    case Value::value_t::number_float:
        node.kind = Node::Kind::real;
        node.real = value.get<double>();
        // The parser keeps an integer past 64 bits as a real: written out whole, it reads as
        // the out-of-range integer it was, as on the text path.
        if (past_64_bits(node.real)) node.text = fmt::format("{:.0f}", node.real);
        break;
    case Value::value_t::string:
        node.kind = Node::Kind::string;
        node.text = value.get<std::string>();
        break;
    case Value::value_t::array:
        node.kind = Node::Kind::array;
        for (const auto& item : value)
            node.items.push_back(from_value(item));
        break;
    case Value::value_t::object:
        node.kind = Node::Kind::object;
        for (const auto& [key, item] : value.items())
            node.members.push_back(Node::Member{key, std::nullopt, from_value(item)});
        break;
    // Null ends up here and keeps the default Node, the same one the builder adds for null.
    default:
        break;
    }
    return node;
}

// Drops positions and source text. Of repeated keys the last wins: {"a":1,"a":2} parses to two
// members but becomes an object with a = 2.
Value to_value(const Node& node) {
    switch (node.kind) {
    case Node::Kind::null:
        return nullptr;
    case Node::Kind::boolean:
        return node.boolean;
    case Node::Kind::integer:
        return node.integer;
    case Node::Kind::unsigned_integer:
        return node.unsigned_integer;
    case Node::Kind::real:
        return node.real;
    case Node::Kind::string:
        return node.text;
    case Node::Kind::array: {
        auto out = Value::array();
        for (const auto& item : node.items)
            out.push_back(to_value(item));
        return out;
    }
    case Node::Kind::object: {
        auto out = Value::object();
        for (const auto& member : node.members)
            out[member.key] = to_value(member.value);
        return out;
    }
    }
    return nullptr;
}

// ---- reading -------------------------------------------------------------------------

std::string describe(const Node& node) {
    switch (node.kind) {
    case Node::Kind::null:
        return "null";
    case Node::Kind::boolean:
        return fmt::format("boolean `{}`", node.boolean);
    case Node::Kind::integer:
        return fmt::format("number `{}`", node.integer);
    case Node::Kind::unsigned_integer:
        return fmt::format("number `{}`", node.unsigned_integer);
    case Node::Kind::real:
        // Prefers the spelling of the source, so 1.50 is quoted as 1.50 and a long integer keeps
        // all its digits.
        return fmt::format("number `{}`",
                           node.text.empty() ? fmt::format("{}", node.real) : node.text);
    case Node::Kind::string: {
        std::string quoted;
        // Going through append_string keeps quotes, control characters and bad bytes from the
        // input out of the message in raw form.
        append_string(quoted, node.text);
        return "string " + quoted;
    }
    case Node::Kind::array:
        return "sequence";
    case Node::Kind::object:
        return "map";
    }
    return "value";
}

// For a node of the wrong kind, such as a string where a number is expected.
Fault invalid_type(const Node& node, std::string_view expected) {
    return Fault{fmt::format("invalid type: {}, expected {}", describe(node), expected), node.end};
}

// For a node of an accepted kind whose content does not fit, such as a number out of range.
Fault invalid_value(const Node& node, std::string_view expected) {
    return Fault{fmt::format("invalid value: {}, expected {}", describe(node), expected), node.end};
}

namespace {

// A whole number past 64 bits comes from the parser as a real number with its source text;
// without a fraction or an exponent it is still an integer, only out of range.
bool whole_number_text(const Node& node) {
    return node.kind == Node::Kind::real && !node.text.empty() &&
           node.text.find_first_of(".eE") == std::string::npos;
}

// Integers of any range; fractions and exponents are a different type.
template <class Int> Read<Int> read_integer(const Node& node, std::string_view expected) {
    // Compared as uint64_t before narrowing, so nothing is cut off: 3000000000 read as i32 exceeds
    // 2147483647 and is an invalid value.
    if (node.kind == Node::Kind::unsigned_integer) {
        if (node.unsigned_integer > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            return std::unexpected(invalid_value(node, expected));
        return static_cast<Int>(node.unsigned_integer);
    }
    // The builder and from_value store only negative numbers under this kind, so an unsigned Int
    // refuses each of them: -1 as u32 is an invalid value, not 4294967295.
    if (node.kind == Node::Kind::integer) {
        if (!std::in_range<Int>(node.integer))
            return std::unexpected(invalid_value(node, expected));
        return static_cast<Int>(node.integer);
    }
    // 18446744073709551616 is reported as an invalid value, whereas 1.0 and 1e3 in a text are an
    // invalid type.
    if (whole_number_text(node)) return std::unexpected(invalid_value(node, expected));
    return std::unexpected(invalid_type(node, expected));
}

} // namespace

Read<bool> read_bool(const Node& node) {
    if (node.kind != Node::Kind::boolean) return std::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

Read<std::string> read_string(const Node& node) {
    if (node.kind != Node::Kind::string) return std::unexpected(invalid_type(node, "a string"));
    return node.text;
}

Read<int32_t> read_i32(const Node& node) {
    return read_integer<int32_t>(node, "i32");
}
Read<uint32_t> read_u32(const Node& node) {
    return read_integer<uint32_t>(node, "u32");
}
Read<uint64_t> read_usize(const Node& node) {
    return read_integer<uint64_t>(node, "usize");
}
Read<int64_t> read_isize(const Node& node) {
    return read_integer<int64_t>(node, "isize");
}
Read<Value> read_any(const Node& node) {
    return to_value(node);
}

Fault length_fault(const Node& node, std::size_t count, std::string_view expected) {
    return Fault{fmt::format("invalid length {}, expected {}", count, expected), node.end};
}

// Accepts a record as an object by name or as an array by position, passing each value to
// read_field with its index in fields. The first fault ends the reading, by which time earlier
// fields have already been passed on.
Read<void> read_fields(const Node& node, std::string_view record, std::span<const Field> fields,
                       const std::function<Read<void>(std::size_t, const Node&)>& read_field) {
    if (node.kind == Node::Kind::object) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& member : node.members) {
            const auto found =
                std::ranges::find(fields, std::string_view(member.key), &Field::name);
            // Unknown names are skipped, so additional keys do no harm, even when repeated.
            if (found == fields.end()) continue;
            const auto index = static_cast<std::size_t>(found - fields.begin());
            // Tested before the value is read, so a duplicate is reported at its key even if its
            // value is bad too.
            if (seen[index])
                return std::unexpected(
                    Fault{fmt::format("duplicate field `{}`", member.key), member.key_end});
            seen[index] = true;
            if (auto read = read_field(index, member.value); !read) return read;
        }
        // Runs after all members, since they may come in any order. With several missing, the
        // first one in the order of fields is named.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].presence == Presence::required)
                return std::unexpected(
                    Fault{fmt::format("missing field `{}`", fields[i].name), node.end});
        return {};
    }
    if (node.kind == Node::Kind::array) {
        const auto count = node.items.size();
        // Reads the elements that have a field before judging the length, so a bad element is
        // reported ahead of a wrong count.
        for (std::size_t i = 0; i < std::min(count, fields.size()); ++i)
            if (auto read = read_field(i, node.items[i]); !read) return read;
        if (count > fields.size())
            return std::unexpected(length_fault(node, count, "fewer elements in array"));
        // Stricter than the object form: here only optional fields may be left off the end, while
        // there only required ones are missed. Three elements for four non-optional fields give
        // "invalid length 3".
        for (std::size_t i = count; i < fields.size(); ++i)
            if (fields[i].presence != Presence::optional)
                return std::unexpected(length_fault(
                    node, count, fmt::format("struct {} with {} elements", record, fields.size())));
        return {};
    }
    return std::unexpected(invalid_type(node, fmt::format("struct {}", record)));
}

// Faults from a tree without positions come out as the bare message.
std::string with_position(const Fault& fault) {
    if (!fault.pos) return fault.message;
    return fmt::format("{} at line {} column {}", fault.message, fault.pos->line,
                       fault.pos->column);
}

// ---- rectangles and layouts ----------------------------------------------------------

void write_rect(Writer& out, const Rect& rect) {
    write_record(out, rect);
}

Value rect_to_value(const Rect& rect) {
    return record_to_value(rect);
}

Read<Rect> read_rect(const Node& node) {
    return read_record<Rect>(node);
}

std::expected<Rect, std::string> rect_from_text(std::string_view text) {
    return read_text(text, &read_rect);
}
std::expected<Rect, std::string> rect_from_value(const Value& value) {
    return read_value(value, &read_rect);
}

void write_layout(Writer& out, Layout layout) {
    out.string(to_str(layout));
}
Value layout_to_value(Layout layout) {
    return std::string(to_str(layout));
}

namespace {

// The node lends only its end position to the fault. The choices are listed from the same table
// that enum_from_name searches, in the form "one of `a`, `b`".
Read<Layout> layout_by_name(const std::string& name, const Node& at) {
    if (const auto layout = enum_from_name<Layout>(name)) return *layout;
    std::string expected;
    for (const auto option : EnumNames<Layout>::names)
        expected += fmt::format("{}`{}`", expected.empty() ? "one of " : ", ", option);
    return std::unexpected(
        Fault{fmt::format("unknown variant `{}`, expected {}", name, expected), at.end});
}

} // namespace

// Takes a layout either as its name or as a map from that name to null.
Read<Layout> read_layout(const Node& node) {
    if (node.kind == Node::Kind::string) return layout_by_name(node.text, node);
    if (node.kind != Node::Kind::object)
        return std::unexpected(invalid_type(node, "string or map"));
    // An empty map is refused here too, which makes front() below valid.
    if (node.members.size() != 1)
        return std::unexpected(invalid_value(node, "map with a single key"));
    const auto& member = node.members.front();
    // Given the map and not the key, so an unknown name is reported at the map's closing brace.
    auto layout = layout_by_name(member.key, node);
    if (!layout) return layout;
    // The name is checked first, so an unknown one is reported even when its value is wrong as
    // well.
    if (member.value.kind != Node::Kind::null)
        return std::unexpected(invalid_type(member.value, "unit"));
    return layout;
}

} // namespace pallwick::json

namespace pallwick {

// Doubled braces print as single ones, giving for example Rect { x: 1, y: 2, w: 3, h: 4 }.
std::string debug_text(const Rect& rect) {
    return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", rect.x, rect.y, rect.w, rect.h);
}

} // namespace pallwick
