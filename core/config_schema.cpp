// Stage one of reading a configuration: toml++ parses the text, and the readers below map the
// document onto Raw key by key, stopping at the first problem with its position.

#include "core/config.hpp"
#include "core/config_read.hpp"
#include "core/toml_read.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <sstream>
#include <toml++/toml.h>
#include <type_traits>
#include <utf8proc.h>
#include <utility>

namespace pallwick::config {

// Two names are joined by " or " with no lead-in; three or more get "one of " and commas. An empty
// span gives an empty string, so a caller should have at least one name to offer.
std::string expected_names(std::span<const std::string_view> names) {
    std::string out = names.size() > 2 ? "one of " : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " or " : ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// The names appear in the order given. read_record passes them in schema order, so the order of a
// schema's fields is what the user reads here.
std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
    return fmt::format("unknown field `{}`, expected {}", key, expected_names(names));
}

namespace {

// Larger texts are refused before parsing; the built-in default is about 5 KB.
constexpr std::size_t max_text_bytes = 4 * 1024 * 1024;
// Characters of an offending line shown around the column.
constexpr std::size_t shown_width = 100;

struct Fault {
    std::string message;
    toml::source_position where{};
};
using Status = std::expected<void, Fault>;

// Keeps just the start of the region, since a message points at one column. The result converts to
// any Status, so a reader can return it directly.
std::unexpected<Fault> fault_at(const toml::source_region& region, std::string message) {
    return std::unexpected(Fault{std::move(message), region.begin});
}

// fmt prints 3.0 as "3", which would look like an integer in a message that is about types, so
// ".0" is added. Text with a point or an exponent, such as "1e+20", is left as it is, and the `n`
// in the set does the same for "nan" and "inf".
std::string with_decimal_point(double value) {
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// The offending value as the invalid-type and invalid-value messages show it.
std::string describe(const toml::node& node) {
    // Each as_...() call below is dereferenced without a test because the case has already fixed
    // the node's type.
    switch (node.type()) {
    case toml::node_type::string:
        return "string " + unicode::quoted(node.as_string()->get());
    case toml::node_type::integer:
        return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`",
                           with_decimal_point(node.as_floating_point()->get()));
    case toml::node_type::boolean:
        return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::table:
        return "map";
    case toml::node_type::array:
        return "sequence";
    // Dates, times and date-times share one wording. A node has one type, so at most one of the
    // three pointers is set and one value is written to the stream.
    default: {
        std::ostringstream out;
        if (const auto* date = node.as_date()) out << date->get();
        if (const auto* time = node.as_time()) out << time->get();
        if (const auto* date_time = node.as_date_time()) out << date_time->get();
        return fmt::format("datetime `{}`", out.str());
    }
    }
}

// The position is that of the value, not of its key; unknown keys are reported at the key instead,
// in read_record and read_app.
std::unexpected<Fault> invalid_type(const toml::node& node, std::string_view expected) {
    return fault_at(node.source(),
                    fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

// Names of the enumerations in messages.
template <class E> constexpr std::string_view enum_label = "enum";
// Each enumeration that is read needs its own line here, or its message falls back to the plain
// "enum". The label is used when a table stands where a name was wanted.
template <> constexpr std::string_view enum_label<HideMethod> = "enum HideMethod";
template <> constexpr std::string_view enum_label<SwitcherTheme> = "enum SwitcherTheme";
template <> constexpr std::string_view enum_label<SwitcherMonitor> = "enum SwitcherMonitor";
template <> constexpr std::string_view enum_label<WinTap> = "enum WinTap";
template <> constexpr std::string_view enum_label<BarPosition> = "enum BarPosition";
template <> constexpr std::string_view enum_label<Layout> = "enum Layout";
template <> constexpr std::string_view enum_label<Align> = "enum Align";
template <> constexpr std::string_view enum_label<RowsFrom> = "enum RowsFrom";
template <> constexpr std::string_view enum_label<rules::RuleAction> = "enum RuleAction";

// Every reader is declared before the templates that call them.
Status read_value(const toml::node& node, bool& out);
// The output is a non-const reference, so overloads are chosen by the exact type of the member,
// with no conversion between integer widths. A member of a type not listed here does not compile
// until it gets a reader.
Status read_value(const toml::node& node, uint32_t& out);
Status read_value(const toml::node& node, int32_t& out);
Status read_value(const toml::node& node, std::size_t& out);
Status read_value(const toml::node& node, float& out);
Status read_value(const toml::node& node, std::string& out);
Status read_value(const toml::node& node, Colour& out);
Status read_value(const toml::node& node, WorkspaceRef& out);
Status read_value(const toml::node& node, General& out);
Status read_value(const toml::node& node, LayoutDefaults& out);
Status read_value(const toml::node& node, Border& out);
Status read_value(const toml::node& node, Bar& out);
Status read_value(const toml::node& node, Updates& out);
Status read_value(const toml::node& node, Switcher& out);
Status read_value(const toml::node& node, WorkspaceSpec& out);
Status read_value(const toml::node& node, Padding& out);
Status read_value(const toml::node& node, MonitorEntry& out);
Status read_value(const toml::node& node, RawRule& out);
Status read_value(const toml::node& node, std::map<std::string, switcher::App>& out);
Status read_value(const toml::node& node, std::map<std::string, std::string>& out);
// The constraint keeps this template to enumerations, so a record without a reader of its own is a
// compile error at the call and does not end up here.
template <class E>
requires std::is_enum_v<E> Status read_value(const toml::node& node, E& out);
// This and the vector reader are declared ahead of their bodies so that they can call each other
// and the record readers. Argument-dependent lookup does not look inside an unnamed namespace, so
// a reader declared after a template would not be found by it.
template <class T> Status read_value(const toml::node& node, std::optional<T>& out);
template <class T> Status read_value(const toml::node& node, std::vector<T>& out);

// Shared body of the integer readers. `type` is the name shown in both messages: for a node that
// is no integer, and for an integer that does not fit. `out` is written after both tests pass.
template <class I> Status read_integer(const toml::node& node, I& out, std::string_view type) {
    const auto* value = node.as_integer();
    if (!value) return invalid_type(node, type);
    // TOML integers are signed 64-bit, so the range is tested before the cast, which would
    // otherwise wrap. For u32, 4294967295 passes, while -1 gives "invalid value: integer `-1`,
    // expected u32".
    if (!std::in_range<I>(value->get()))
        return fault_at(node.source(),
                        fmt::format("invalid value: {}, expected {}", describe(node), type));
    out = static_cast<I>(value->get());
    return {};
}

// No other type is converted: 0, 1 and the string "true" are all invalid types here.
Status read_value(const toml::node& node, bool& out) {
    const auto* value = node.as_boolean();
    if (!value) return invalid_type(node, "a boolean");
    out = value->get();
    return {};
}

Status read_value(const toml::node& node, uint32_t& out) {
    return read_integer(node, out, "u32");
}
Status read_value(const toml::node& node, int32_t& out) {
    return read_integer(node, out, "i32");
}
Status read_value(const toml::node& node, std::size_t& out) {
    return read_integer(node, out, "usize");
}

// Integers are accepted as well, so a user may write 1 for 1.0. The value is narrowed from double
// or 64-bit integer to float, so it may be rounded.
Status read_value(const toml::node& node, float& out) {
    if (const auto* value = node.as_floating_point()) {
        out = static_cast<float>(value->get());
        return {};
    }
    if (const auto* value = node.as_integer()) {
        out = static_cast<float>(value->get());
        return {};
    }
    return invalid_type(node, "f32");
}

Status read_value(const toml::node& node, std::string& out) {
    const auto* value = node.as_string();
    if (!value) return invalid_type(node, "a string");
    out = value->get();
    return {};
}

// There are two ways to fail: a node that is no string is an invalid type, and a string of the
// wrong form carries parse_colour's own message. Both point at the value.
Status read_value(const toml::node& node, Colour& out) {
    const auto* value = node.as_string();
    if (!value) return invalid_type(node, "a string");
    auto colour = parse_colour(value->get());
    if (!colour) return fault_at(node.source(), std::move(colour.error()));
    out = *colour;
    return {};
}

// A number when it is a whole number of 0 or more, else a name when it is a string.
Status read_value(const toml::node& node, WorkspaceRef& out) {
    // A negative integer fails this test, is no string either, and so ends at the general message
    // below. The type of the node decides, not its text: 3 is a number, while "3" in quotes is a
    // name.
    if (const auto* value = node.as_integer(); value && value->get() >= 0) {
        out = static_cast<std::size_t>(value->get());
        return {};
    }
    if (const auto* value = node.as_string()) {
        out = value->get();
        return {};
    }
    return fault_at(node.source(), "data did not match any variant of untagged enum WorkspaceRef");
}

template <class E>
requires std::is_enum_v<E> Status read_value(const toml::node& node, E& out) {
    // A string must match one of the enumeration's names, and a failure lists them all. The other
    // types part below: a table is described as an invalid type with the enumeration's label,
    // while a number or boolean gets the short message.
    if (const auto* value = node.as_string()) {
        const auto found = enum_from_name<E>(value->get());
        if (!found)
            return fault_at(node.source(),
                            fmt::format("unknown variant `{}`, expected {}", value->get(),
                                        expected_names(EnumNames<E>::names)));
        out = *found;
        return {};
    }
    if (node.is_table()) return invalid_type(node, enum_label<E>);
    return fault_at(node.source(), "wanted string or table");
}

// Runs when the key is present, so an optional that starts empty stays empty for a key the user
// left out, and later code can tell the two apart. The value is read into a local first, so a
// failure leaves `out` as it was.
template <class T> Status read_value(const toml::node& node, std::optional<T>& out) {
    T value{};
    if (auto status = read_value(node, value); !status) return status;
    out = std::move(value);
    return {};
}

// The list in the file replaces whatever `out` held and is not appended to it. An array of tables
// is also a toml::array, so repeated [[...]] entries are read here in file order.
template <class T> Status read_value(const toml::node& node, std::vector<T>& out) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    out.clear();
    out.reserve(array->size());
    for (const auto& element : *array) {
        // A fresh value for each element, so a key missing from one entry takes the type's default
        // and not the previous entry's setting.
        T value{};
        if (auto status = read_value(element, value); !status) return status;
        out.push_back(std::move(value));
    }
    return {};
}

// ---- records ----

template <class R> struct Field {
    // Ties a TOML key to the function that reads its value into one member of R. The plain
    // function pointer hides the member's type, which lets members of different types share one
    // array. The key is a view, so it must refer to text that outlives the schema, such as a
    // literal.
    std::string_view key;
    Status (*read)(const toml::node&, R&);
};

// Takes the record type out of a member pointer's type. For an inherited member that type is the
// base, so its Field would not fit a schema of the derived record; such fields name the record as
// a second argument.
template <class M> struct MemberOf;
template <class R, class T> struct MemberOf<T R::*> { using record = R; };

// `R` is named where the member is a base's (a record that extends the layout settings).
template <auto M, class R = typename MemberOf<decltype(M)>::record>
Status read_member(const toml::node& node, R& record) {
    // The type of the member selects the read_value overload at compile time.
    return read_value(node, record.*M);
}

// For example, field<&Bar::height>("height") pairs that key with read_member<&Bar::height, Bar>.
// The key is given separately because it may differ from the member's name, as "default" does for
// `layout`.
template <auto M, class R = typename MemberOf<decltype(M)>::record>
constexpr Field<R> field(std::string_view key) {
    return {key, &read_member<M, R>};
}

// The settings sections and the file itself take their keys in byte order (the problem of
// the smallest key is the one reported); list entries take them as written.
enum class KeyOrder : uint8_t { sorted, written };

// Describes one record. `name` is what an invalid-type message expects when the node is no table.
// N must equal the number of fields listed: too small does not compile, but too large would leave
// trailing entries with an empty key and a null reader.
template <class R, std::size_t N> struct Schema {
    std::string_view name;
    KeyOrder order;
    std::array<Field<R>, N> fields;
    std::string_view required{}; // a key that must be present, if any
};

using Entry = std::pair<const toml::key*, const toml::node*>;

// The entries point into `table`, so they are valid as long as it lives. toml++ keeps a table's
// keys ordered, so plain iteration already gives the sorted order and no sort is needed for it.
std::vector<Entry> entries_of(const toml::table& table, KeyOrder order) {
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (const auto& [key, node] : table)
        entries.emplace_back(&key, &node);
    if (order == KeyOrder::written)
        std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
            // Compares the line first and then the column, so keys of an inline table on one line
            // also come in the order they were written.
            const auto pa = a.first->source().begin;
            const auto pb = b.first->source().begin;
            return std::pair{pa.line, pa.column} < std::pair{pb.line, pb.column};
        });
    return entries;
}

// Looks up each key of the table in the schema and lets the field's reader fill the member. Keys
// that are absent leave their members untouched, so the defaults `out` came with remain. The first
// fault ends the loop and may leave `out` partly filled; callers must then discard it.
template <class R, std::size_t N>
Status read_record(const toml::node& node, const Schema<R, N>& schema, R& out) {
    const auto* table = node.as_table();
    if (!table) return invalid_type(node, schema.name);
    // Without a required key the condition counts as met from the start.
    bool required_seen = schema.required.empty();
    for (const auto& [key, value] : entries_of(*table, schema.order)) {
        const auto* field = std::ranges::find(schema.fields, key->str(), &Field<R>::key);
        if (field == schema.fields.end()) {
            // The list of names is built just for the message, so a file that reads well does not
            // pay for it.
            std::array<std::string_view, N> names;
            std::ranges::transform(schema.fields, names.begin(), &Field<R>::key);
            return fault_at(key->source(), unknown_field(key->str(), names));
        }
        if (auto status = field->read(*value, out); !status) return status;
        // Checked after the value has been read, so a required key with a bad value is reported
        // for its value and not as missing.
        required_seen = required_seen || key->str() == schema.required;
    }
    // Tested after the loop, so an unknown key or a bad value in the same entry is reported first.
    // There is no key to point at, so the position is that of the whole entry.
    if (!required_seen)
        return fault_at(node.source(), fmt::format("missing field `{}`", schema.required));
    return {};
}

constexpr Schema<General, 3> general_schema{
    "struct General",
    KeyOrder::sorted,
    {{
        field<&General::hide_method>("hide_method"),
        field<&General::mouse_follows_focus>("mouse_follows_focus"),
        field<&General::avoid_taskbar>("avoid_taskbar"),
    }}};

// The "default" key fills the member `layout`. Fields that name LayoutDefaults a second time
// belong to a base of it; the ratio and the two gaps are its own.
constexpr Schema<LayoutDefaults, 8> layout_schema{
    "struct LayoutDefaults",
    KeyOrder::sorted,
    {{
        field<&LayoutDefaults::layout, LayoutDefaults>("default"),
        field<&LayoutDefaults::main_ratio>("main_ratio"),
        field<&LayoutDefaults::columns, LayoutDefaults>("columns"),
        field<&LayoutDefaults::min_columns, LayoutDefaults>("min_columns"),
        field<&LayoutDefaults::align, LayoutDefaults>("align"),
        field<&LayoutDefaults::rows_from, LayoutDefaults>("rows_from"),
        field<&LayoutDefaults::outer_gap>("outer_gap"),
        field<&LayoutDefaults::inner_gap>("inner_gap"),
    }}};

// With sorted keys, a file whose `width` and `enabled` are both wrong is told about `enabled`,
// even when `width` stands above it.
constexpr Schema<Border, 4> border_schema{"struct Border",
                                          KeyOrder::sorted,
                                          {{
                                              field<&Border::enabled>("enabled"),
                                              field<&Border::width>("width"),
                                              field<&Border::focused>("focused"),
                                              field<&Border::unfocused>("unfocused"),
                                          }}};

constexpr Schema<Bar, 19> bar_schema{"struct Bar",
                                     KeyOrder::sorted,
                                     {{
                                         field<&Bar::enabled>("enabled"),
                                         field<&Bar::position>("position"),
                                         field<&Bar::height>("height"),
                                         field<&Bar::font>("font"),
                                         field<&Bar::font_size>("font_size"),
                                         field<&Bar::background>("background"),
                                         field<&Bar::foreground>("foreground"),
                                         field<&Bar::accent>("accent"),
                                         field<&Bar::dim>("dim"),
                                         field<&Bar::show_title>("show_title"),
                                         field<&Bar::show_icons>("show_icons"),
                                         field<&Bar::show_layout>("show_layout"),
                                         field<&Bar::show_date>("show_date"),
                                         field<&Bar::show_battery>("show_battery"),
                                         field<&Bar::clock_24h>("clock_24h"),
                                         field<&Bar::show_cpu>("show_cpu"),
                                         field<&Bar::show_memory>("show_memory"),
                                         field<&Bar::show_temperature>("show_temperature"),
                                         field<&Bar::show_uptime>("show_uptime"),
                                     }}};

constexpr Schema<Updates, 2> updates_schema{"struct Updates",
                                            KeyOrder::sorted,
                                            {{
                                                field<&Updates::check>("check"),
                                                field<&Updates::install>("install"),
                                            }}};

constexpr Schema<Switcher, 4> switcher_schema{"struct Switcher",
                                              KeyOrder::sorted,
                                              {{
                                                  field<&Switcher::enabled>("enabled"),
                                                  field<&Switcher::theme>("theme"),
                                                  field<&Switcher::monitor>("monitor"),
                                                  field<&Switcher::win_tap>("win_tap"),
                                              }}};

// The one schema here with a required key: an entry without `name` fails with "missing field
// `name`". The remaining keys are members of a base, hence the second argument.
constexpr Schema<WorkspaceSpec, 6> workspace_schema{
    "struct WorkspaceSpec",
    KeyOrder::written,
    {{
        field<&WorkspaceSpec::name>("name"),
        field<&WorkspaceSpec::layout, WorkspaceSpec>("layout"),
        field<&WorkspaceSpec::columns, WorkspaceSpec>("columns"),
        field<&WorkspaceSpec::min_columns, WorkspaceSpec>("min_columns"),
        field<&WorkspaceSpec::align, WorkspaceSpec>("align"),
        field<&WorkspaceSpec::rows_from, WorkspaceSpec>("rows_from"),
    }},
    "name"};

// No side is required; one left out keeps the default that Padding gives it.
constexpr Schema<Padding, 4> padding_schema{"struct Padding",
                                            KeyOrder::written,
                                            {{
                                                field<&Padding::left>("left"),
                                                field<&Padding::top>("top"),
                                                field<&Padding::right>("right"),
                                                field<&Padding::bottom>("bottom"),
                                            }}};

// No key is required, so an entry without `match` passes this stage and keeps the default of that
// member.
constexpr Schema<MonitorEntry, 5> monitor_schema{
    "struct MonitorEntry",
    KeyOrder::written,
    {{
        field<&MonitorEntry::match>("match"),
        field<&MonitorEntry::workspace>("workspace"),
        field<&MonitorEntry::single_window_padding>("single_window_padding"),
        field<&MonitorEntry::outer_gap>("outer_gap"),
        field<&MonitorEntry::inner_gap>("inner_gap"),
    }}};

// The key "class" cannot be a member name in C++, so it maps to `window_class`. Keys are read one
// by one, and nothing here tests whether they go together.
constexpr Schema<RawRule, 8> rule_schema{"struct RawRule",
                                         KeyOrder::written,
                                         {{
                                             field<&RawRule::exe>("exe"),
                                             field<&RawRule::window_class>("class"),
                                             field<&RawRule::title>("title"),
                                             field<&RawRule::bundle>("bundle"),
                                             field<&RawRule::action>("action"),
                                             field<&RawRule::maximize>("maximize"),
                                             field<&RawRule::workspace>("workspace"),
                                             field<&RawRule::monitor>("monitor"),
                                         }}};

// The top level of the file. Being sorted, a fault in `bar` is reported before one in `workspace`,
// wherever they stand. A new section needs a line here, a larger count, and a read_value overload
// declared above for its type.
constexpr Schema<Raw, 11> raw_schema{"struct Raw",
                                     KeyOrder::sorted,
                                     {{
                                         field<&Raw::general>("general"),
                                         field<&Raw::layout>("layout"),
                                         field<&Raw::border>("border"),
                                         field<&Raw::bar>("bar"),
                                         field<&Raw::updates>("updates"),
                                         field<&Raw::switcher>("switcher"),
                                         field<&Raw::apps>("apps"),
                                         field<&Raw::workspace>("workspace"),
                                         field<&Raw::monitor>("monitor"),
                                         field<&Raw::rule>("rule"),
                                         field<&Raw::bindings>("bindings"),
                                     }}};

// The overloads from here on tie each record type to its schema. Through them a record nested in
// another, in an optional or in a list reaches read_record by overload alone.
Status read_value(const toml::node& node, General& out) {
    return read_record(node, general_schema, out);
}
Status read_value(const toml::node& node, LayoutDefaults& out) {
    return read_record(node, layout_schema, out);
}
Status read_value(const toml::node& node, Border& out) {
    return read_record(node, border_schema, out);
}
Status read_value(const toml::node& node, Bar& out) {
    return read_record(node, bar_schema, out);
}
Status read_value(const toml::node& node, Updates& out) {
    return read_record(node, updates_schema, out);
}
Status read_value(const toml::node& node, Switcher& out) {
    return read_record(node, switcher_schema, out);
}
Status read_value(const toml::node& node, WorkspaceSpec& out) {
    return read_record(node, workspace_schema, out);
}
Status read_value(const toml::node& node, Padding& out) {
    return read_record(node, padding_schema, out);
}
Status read_value(const toml::node& node, MonitorEntry& out) {
    return read_record(node, monitor_schema, out);
}
Status read_value(const toml::node& node, RawRule& out) {
    return read_record(node, rule_schema, out);
}

// An [apps.<id>] entry: its keys as written, each naming a field of the application record.
Status read_app(const toml::node& node, switcher::App& out) {
    const auto* table = node.as_table();
    if (!table) return invalid_type(node, "struct App");
    for (const auto& [key, value] : entries_of(*table, KeyOrder::written)) {
        // The lookup yields a pointer to a member of App, or a finished message for an unknown
        // key. This is why applications need no Schema: the known keys are kept with the record.
        const auto field = switcher::visit_app_field(key->str());
        if (!field) return fault_at(key->source(), field.error());
        if (auto status = read_value(*value, out.*(*field)); !status) return status;
    }
    return {};
}

// Applications are visited in the table's key order, while the keys within each are read as
// written. A TOML table has no duplicate keys; emplace would keep an id already in `out`, so the
// map should come in empty.
Status read_value(const toml::node& node, std::map<std::string, switcher::App>& out) {
    const auto* table = node.as_table();
    if (!table) return invalid_type(node, "a map");
    for (const auto& [key, value] : *table) {
        switcher::App app;
        if (auto status = read_app(value, app); !status) return status;
        out.emplace(std::string(key.str()), std::move(app));
    }
    return {};
}

// The value must be a string, but the key is taken over unchecked; its meaning is not looked at in
// this stage.
Status read_value(const toml::node& node, std::map<std::string, std::string>& out) {
    const auto* table = node.as_table();
    if (!table) return invalid_type(node, "a map");
    for (const auto& [key, value] : *table) {
        std::string command;
        if (auto status = read_value(value, command); !status) return status;
        out.emplace(std::string(key.str()), std::move(command));
    }
    return {};
}

// ---- the frame around a message ----

std::string_view line_of(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
    auto rest = text.substr(std::min(start, text.size()));
    rest = rest.substr(0, rest.find('\n'));
    // In a file with CRLF endings the carriage return would otherwise be printed as a replacement
    // character at the end of the line.
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    return rest;
}

// The line as code points, each made safe to print: control characters and invalid bytes
// become U+FFFD, a tab a blank, so the caret still lines up with the column.
std::vector<std::string> printable_chars(std::string_view line) {
    std::vector<std::string> chars;
    std::size_t pos = 0;
    while (pos < line.size()) {
        utf8proc_int32_t cp = 0;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(line.data() + pos);
        // Returns the number of bytes the code point takes, or a negative value when the bytes are
        // not valid UTF-8.
        const auto n =
            utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(line.size() - pos), &cp);
        // An invalid byte is replaced alone and skipped alone, so the loop moves on and decoding
        // can resume at the very next byte.
        if (n <= 0) {
            chars.emplace_back("\xEF\xBF\xBD");
            ++pos;
            continue;
        }
        // A tab is itself in the control category, so it has to be tested before the category is.
        const auto category = utf8proc_category(cp);
        if (cp == '\t')
            chars.emplace_back(" ");
        else if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CS)
            chars.emplace_back("\xEF\xBF\xBD");
        else
            chars.emplace_back(line.substr(pos, static_cast<std::size_t>(n)));
        pos += static_cast<std::size_t>(n);
    }
    return chars;
}

// Copies the offending line out of `text`, so the error can outlive the configuration it was read
// from. Without a position the line stays empty.
ReadError read_error(std::string_view text, std::string message, toml::source_position where) {
    ReadError error{std::move(message), where.line, where.column, {}};
    if (where.line > 0) error.line_text = std::string(line_of(text, where.line));
    return error;
}

} // namespace

// Builds the message, the offending line and a caret below it. Long lines are cut to a window
// around the caret. All positions count entries of `chars`, one for each code point or invalid
// byte, and not bytes of the line.
std::string ReadError::to_string() const {
    if (line == 0) return message;
    auto chars = printable_chars(line_text);
    // Columns count from 1 and the caret's offset from 0; a column of 0 is kept from wrapping
    // around.
    std::size_t caret = column > 0 ? column - 1 : 0;
    std::string shown;
    std::size_t first = 0;
    // The window is centred on the caret but stops at the end of the line. With 300 characters and
    // column 201 the caret is 200 and `first` is min(150, 200) = 150; with column 290 it is
    // min(239, 200) = 200, so the last 100 characters are shown.
    if (chars.size() > shown_width) {
        first = caret > shown_width / 2
                    ? std::min(caret - shown_width / 2, chars.size() - shown_width)
                    : 0;
        if (first > 0) shown = "...";
    }
    const std::size_t last = std::min(chars.size(), first + shown_width);
    for (std::size_t i = first; i < last; ++i)
        shown += chars[i];
    if (last < chars.size()) shown += "...";
    // Moves the caret into the window and past the leading dots. In the example with column 201
    // this is 200 - 150 + 3 = 53. The inner min keeps the unsigned subtraction from going below
    // zero.
    caret = caret - std::min(caret, first) + (first > 0 ? 3 : 0);
    const auto number = fmt::format("{}", line);
    const std::string gutter(number.size(), ' ');
    return fmt::format("line {}, column {}: {}\n{} |\n{} | {}\n{} | {}^", line, column, message,
                       gutter, number, shown, gutter, std::string(caret, ' '));
}

// Accepts exactly one form, `#` and six hex digits in either case. Short forms such as "#abc" and
// colour names are refused.
std::expected<Colour, std::string> parse_colour(std::string_view text) {
    // Gives -1 for anything that is no hex digit, so the same function serves the check and the
    // conversion.
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The length is tested first, which makes the index and the range after it valid even for an
    // empty text.
    const bool ok = text.size() == 7 && text[0] == '#' &&
                    std::all_of(text.begin() + 1, text.end(), [&](char c) { return hex(c) >= 0; });
    if (!ok) return std::unexpected(fmt::format("`{}` is not a colour like \"#ae95c7\"", text));
    // Relies on the check above, since a -1 from `hex` would give a wrong number. For "#ae95c7",
    // channel(1) is 10 * 16 + 14 = 174, and the other two are 149 and 199.
    const auto channel = [&](std::size_t i) {
        return static_cast<uint8_t>(hex(text[i]) * 16 + hex(text[i + 1]));
    };
    return Colour{channel(1), channel(3), channel(5)};
}

// Runs the steps in order: size, TOML syntax, then the mapping onto Raw. A failure in any of them
// becomes a ReadError, and the partly filled record is dropped, so a caller gets a complete Raw or
// none.
std::expected<Raw, ReadError> parse_raw(std::string_view text) {
    // The limit itself is still allowed: 4194304 bytes are read, 4194305 are refused. The empty
    // position makes the error print as its message alone, with no line shown.
    if (text.size() > max_text_bytes)
        return std::unexpected(
            read_error(text,
                       fmt::format("the configuration is {} bytes long; at most {} bytes are read",
                                   text.size(), max_text_bytes),
                       {}));
    const auto document = toml_read::parse(text);
    if (!document)
        return std::unexpected(read_error(text, document.error().message, document.error().where));
    // Starts from the defaults of Raw, and no top-level key is required, so a document without
    // keys yields exactly those defaults.
    Raw raw;
    if (auto status = read_record(*document, raw_schema, raw); !status)
        return std::unexpected(
            read_error(text, std::move(status.error().message), status.error().where));
    return raw;
}

} // namespace pallwick::config
