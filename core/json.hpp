// JSON for every record the programs exchange or keep: compact text written in field order,
// JSON values whose objects keep their keys sorted, and one set of reading rules (object by
// key or array by position) with the same messages whether read from text or from a value.
#pragma once

#include "core/geometry.hpp"
#include "core/layout.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <fmt/format.h>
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
Read<void> read_fields(const Node& node, std::string_view record, std::span<const Field> fields,
                       const std::function<Read<void>(std::size_t, const Node&)>& read_field);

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

// ---- records -------------------------------------------------------------------------

// How a value of type T is written as text, turned into a value and read.
template <class T> struct Codec;

// A record's one list of fields: `Schema<R>` holds `name` (as messages show it) and
// `members`, made with member<&R::field>(...) in field order. The compact text, the value
// and the reader all go by this list, so a field cannot be added to one form and not another.
template <class R> struct Schema;

template <class R>
concept Record = requires {
    Schema<R>::name;
    Schema<R>::members;
};

// Whether an optional field that holds none is written as null or left out.
enum class Written : uint8_t { always, when_set };

template <class R> struct Member {
    Field field;
    bool (*left_out)(const R&); // none: always written
    void (*write)(Writer&, const R&);
    Value (*value)(const R&);
    Read<void> (*read)(R&, const Node&);
};

template <class M> struct MemberOf;
template <class R, class T> struct MemberOf<T R::*> {
    using record = R;
    using type = T;
};

template <class T> inline constexpr bool is_optional = false;
template <class T> inline constexpr bool is_optional<std::optional<T>> = true;

template <auto M>
constexpr Member<typename MemberOf<decltype(M)>::record>
member(std::string_view name, Presence presence = Presence::required,
       Written written = Written::always) {
    using R = typename MemberOf<decltype(M)>::record;
    using C = Codec<typename MemberOf<decltype(M)>::type>;
    bool (*left_out)(const R&) = nullptr;
    if constexpr (is_optional<typename MemberOf<decltype(M)>::type>)
        if (written == Written::when_set)
            left_out = [](const R& record) { return !(record.*M).has_value(); };
    return {Field{name, presence}, left_out,
            [](Writer& out, const R& record) { C::write(out, record.*M); },
            [](const R& record) { return C::value(record.*M); },
            [](R& record, const Node& node) { return assign(C::read(node), record.*M); }};
}

template <Record R> void write_record(Writer& out, const R& record) {
    out.begin_object();
    for (const auto& m : Schema<R>::members) {
        if (m.left_out && m.left_out(record)) continue;
        out.key(m.field.name);
        m.write(out, record);
    }
    out.end_object();
}

template <Record R> Value record_to_value(const R& record) {
    auto out = Value::object();
    for (const auto& m : Schema<R>::members)
        if (!m.left_out || !m.left_out(record)) out[std::string(m.field.name)] = m.value(record);
    return out;
}

template <Record R> Read<R> read_record(const Node& node) {
    static constexpr auto& members = Schema<R>::members;
    static constexpr auto fields = [] {
        std::array<Field, members.size()> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = members[i].field;
        return out;
    }();
    R out;
    auto read = read_fields(node, Schema<R>::name, fields, [&](std::size_t i, const Node& value) {
        return members[i].read(out, value);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

template <Record R> struct Codec<R> {
    static void write(Writer& out, const R& record) { write_record(out, record); }
    static Value value(const R& record) { return record_to_value(record); }
    static Read<R> read(const Node& node) { return read_record<R>(node); }
};

template <> struct Codec<bool> {
    static void write(Writer& out, bool value) { out.boolean(value); }
    static Value value(bool value) { return value; }
    static Read<bool> read(const Node& node) { return read_bool(node); }
};

template <> struct Codec<int32_t> {
    static void write(Writer& out, int32_t value) { out.integer(value); }
    static Value value(int32_t value) { return value; }
    static Read<int32_t> read(const Node& node) { return read_i32(node); }
};

template <> struct Codec<uint32_t> {
    static void write(Writer& out, uint32_t value) { out.unsigned_integer(value); }
    static Value value(uint32_t value) { return value; }
    static Read<uint32_t> read(const Node& node) { return read_u32(node); }
};

// Window ids.
template <> struct Codec<int64_t> {
    static void write(Writer& out, int64_t value) { out.integer(value); }
    static Value value(int64_t value) { return value; }
    static Read<int64_t> read(const Node& node) { return read_isize(node); }
};

// Counts and indexes.
template <> struct Codec<uint64_t> {
    static void write(Writer& out, uint64_t value) { out.unsigned_integer(value); }
    static Value value(uint64_t value) { return value; }
    static Read<uint64_t> read(const Node& node) { return read_usize(node); }
};

template <> struct Codec<std::string> {
    static void write(Writer& out, const std::string& value) { out.string(value); }
    static Value value(const std::string& value) { return value; }
    static Read<std::string> read(const Node& node) { return read_string(node); }
};

// Free-form data, such as a reply's.
template <> struct Codec<Value> {
    static void write(Writer& out, const Value& value) { out.value(value); }
    static Value value(const Value& value) { return value; }
    static Read<Value> read(const Node& node) { return read_any(node); }
};

template <> struct Codec<Layout> {
    static void write(Writer& out, Layout value) { write_layout(out, value); }
    static Value value(Layout value) { return layout_to_value(value); }
    static Read<Layout> read(const Node& node) { return read_layout(node); }
};

// null when none.
template <class T> struct Codec<std::optional<T>> {
    static void write(Writer& out, const std::optional<T>& value) {
        if (value)
            Codec<T>::write(out, *value);
        else
            out.null();
    }
    static Value value(const std::optional<T>& value) {
        return value ? Codec<T>::value(*value) : Value(nullptr);
    }
    static Read<std::optional<T>> read(const Node& node) {
        return read_optional(node, &Codec<T>::read);
    }
};

template <class T> struct Codec<std::vector<T>> {
    static void write(Writer& out, const std::vector<T>& items) {
        out.begin_array();
        for (const auto& item : items)
            Codec<T>::write(out, item);
        out.end_array();
    }
    static Value value(const std::vector<T>& items) {
        auto out = Value::array();
        for (const auto& item : items)
            out.push_back(Codec<T>::value(item));
        return out;
    }
    static Read<std::vector<T>> read(const Node& node) {
        return read_seq<T>(node, &Codec<T>::read);
    }
};

Fault length_fault(const Node& node, std::size_t count, std::string_view expected);

// Exactly N elements; the elements are read before the length is judged.
template <class T, std::size_t N> struct Codec<std::array<T, N>> {
    static void write(Writer& out, const std::array<T, N>& items) {
        out.begin_array();
        for (const auto& item : items)
            Codec<T>::write(out, item);
        out.end_array();
    }
    static Value value(const std::array<T, N>& items) {
        auto out = Value::array();
        for (const auto& item : items)
            out.push_back(Codec<T>::value(item));
        return out;
    }
    static Read<std::array<T, N>> read(const Node& node) {
        const auto expected = fmt::format("an array of length {}", N);
        if (node.kind != Node::Kind::array) return std::unexpected(invalid_type(node, expected));
        std::array<T, N> out{};
        for (std::size_t i = 0; i < std::min(node.items.size(), N); ++i)
            if (auto read = assign(Codec<T>::read(node.items[i]), out[i]); !read)
                return std::unexpected(std::move(read.error()));
        if (node.items.size() < N)
            return std::unexpected(length_fault(node, node.items.size(), expected));
        if (node.items.size() > N)
            return std::unexpected(
                length_fault(node, node.items.size(), "fewer elements in array"));
        return out;
    }
};

template <> struct Schema<Rect> {
    static constexpr std::string_view name = "Rect";
    static constexpr std::array members{member<&Rect::x>("x"), member<&Rect::y>("y"),
                                        member<&Rect::w>("w"), member<&Rect::h>("h")};
};

} // namespace pallwick::json

namespace pallwick {
// "Rect { x: 10, y: -20, w: 300, h: 400 }", as log messages show a rectangle.
std::string debug_text(const Rect& rect);
} // namespace pallwick
