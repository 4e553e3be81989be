// JSON for every record the programs exchange or keep: compact text written in field order,
// JSON values whose objects keep their keys sorted, and one set of reading rules (object by
// key or array by position) with the same messages whether read from text or from a value.
#pragma once

#include "core/geometry.hpp"
#include "core/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallwick::json {

// Objects of a value are std::map-backed: one entry per key, keys in ascending byte order.
using Value = nlohmann::json;

// ---- writing -------------------------------------------------------------------------

// Builds compact text: no whitespace, keys in the order given. Text that is not UTF-8 is
// written with U+FFFD in place of each bad sequence and marks the output as `lossy`.
class Writer {
  public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& null();
    Writer& boolean(bool value);
    Writer& integer(int64_t value);
    Writer& unsigned_integer(uint64_t value);
    Writer& string(std::string_view value);
    Writer& value(const Value& value);

    bool lossy() const { return lossy_; }
    std::string take() { return std::move(out_); }

  private:
    void separate();

    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
    bool lossy_ = false;
};

// Appends `text` as a JSON string; false when bad UTF-8 had to be replaced.
bool append_string(std::string& out, std::string_view text);
bool valid_utf8(std::string_view text);

// ---- reading -------------------------------------------------------------------------

// Where the reader stood: line and column counting from 1 (column 0 before a line's first
// character). Values that did not come from text have no position.
struct Pos {
    std::size_t line = 0;
    std::size_t column = 0;
};

// A parsed JSON document that keeps what a value loses: every object member in source
// order (repeated keys included) and the position after each value and key.
struct Node {
    enum class Kind : uint8_t {
        null,
        boolean,
        integer,
        unsigned_integer,
        real,
        string,
        array,
        object
    };
    struct Member;

    Kind kind = Kind::null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double real = 0;
    std::string text; // a string's content, or a real number's source text
    std::vector<Node> items;
    std::vector<Member> members;
    std::optional<Pos> end;
};

struct Node::Member {
    std::string key;
    std::optional<Pos> key_end;
    Node value;
};

// The message of a failed read and the place it was met (none for values).
struct Fault {
    std::string message;
    std::optional<Pos> pos;
};

template <class T> using Read = std::expected<T, Fault>;

// Whole-text parse: any whitespace around the value, nothing else after it.
std::expected<Node, std::string> parse(std::string_view text);
Node from_value(const Value& value);
// The later of repeated keys wins.
Value to_value(const Node& node);

// How the value is described in "invalid type: {}, expected {}".
std::string describe(const Node& node);
Fault invalid_type(const Node& node, std::string_view expected);
Fault invalid_value(const Node& node, std::string_view expected);

Read<bool> read_bool(const Node& node);
Read<std::string> read_string(const Node& node);
Read<int32_t> read_i32(const Node& node);
Read<uint32_t> read_u32(const Node& node);
Read<uint64_t> read_usize(const Node& node);
Read<int64_t> read_isize(const Node& node);
Read<Value> read_any(const Node& node);

// A JSON array read element by element; the first failure ends it.
template <class T, class F> Read<std::vector<T>> read_seq(const Node& node, F&& read_element) {
    if (node.kind != Node::Kind::array) return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const auto& item : node.items) {
        auto element = read_element(item);
        if (!element) return std::unexpected(std::move(element.error()));
        out.push_back(std::move(*element));
    }
    return out;
}

// null gives none.
template <class F>
auto read_optional(const Node& node, F&& read_inner)
    -> Read<std::optional<typename std::invoke_result_t<F, const Node&>::value_type>> {
    if (node.kind == Node::Kind::null) return std::nullopt;
    auto inner = read_inner(node);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional(std::move(*inner));
}

// required: must be present in both forms; defaulted: may be missing from an object only;
// optional: may be missing from an object, and from the end of an array.
enum class Presence : uint8_t { required, defaulted, optional };

struct Field {
    std::string_view name;
    Presence presence = Presence::required;
};

// Reads a record by the shared rules: an object by key (unknown keys skipped, a repeated
// known key refused, the first missing required field reported in field order) or an array
// by position. `read_field(i, node)` stores field i; fields never read keep their defaults.
Read<void> read_record(const Node& node, std::string_view record, std::span<const Field> fields,
                       const std::function<Read<void>(std::size_t, const Node&)>& read_field);

// read_record into a fresh T: `read_field(out, i, node)` stores field i in `out`.
template <class T, class F>
Read<T> read_struct(const Node& node, std::string_view record, std::span<const Field> fields,
                    F&& read_field) {
    T out;
    auto read = read_record(node, record, fields, [&](std::size_t i, const Node& value) {
        return read_field(out, i, value);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Stores a successful read in `target`; a fault is passed on.
template <class T> Read<void> assign(Read<T> read, T& target) {
    if (!read) return std::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
}

// Runs a reader over text (failures end with " at line L column C") or over a value.
template <class T>
std::expected<T, std::string> read_text(std::string_view text, Read<T> (*reader)(const Node&));
template <class T>
std::expected<T, std::string> read_value(const Value& value, Read<T> (*reader)(const Node&));

std::string with_position(const Fault& fault);

template <class T>
std::expected<T, std::string> read_text(std::string_view text, Read<T> (*reader)(const Node&)) {
    auto node = parse(text);
    if (!node) return std::unexpected(std::move(node.error()));
    auto out = reader(*node);
    if (!out) return std::unexpected(with_position(out.error()));
    return std::move(*out);
}

template <class T>
std::expected<T, std::string> read_value(const Value& value, Read<T> (*reader)(const Node&)) {
    auto out = reader(from_value(value));
    if (!out) return std::unexpected(std::move(out.error().message));
    return std::move(*out);
}

// ---- rectangles and layouts ----------------------------------------------------------

void write_rect(Writer& out, const Rect& rect);
Value rect_to_value(const Rect& rect);
Read<Rect> read_rect(const Node& node);
std::expected<Rect, std::string> rect_from_text(std::string_view text);
std::expected<Rect, std::string> rect_from_value(const Value& value);

void write_layout(Writer& out, Layout layout);
Value layout_to_value(Layout layout);
Read<Layout> read_layout(const Node& node);

} // namespace pallwick::json

namespace pallwick {
// "Rect { x: 10, y: -20, w: 300, h: 400 }", as log messages show a rectangle.
std::string debug_text(const Rect& rect);
} // namespace pallwick
