// A TOML document that keeps every byte of its text: comments, blank lines, spacing,
// quoting and order survive, and only what an edit names is rewritten. Validation uses
// toml++; this module only tracks where each key, table and array of tables sits in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pallwick::toml_doc {

// What a key holds. `table` covers header, dotted-key and implied tables.
enum class Kind : uint8_t {
    none,
    string,
    integer,
    floating,
    boolean,
    datetime,
    array,
    inline_table,
    table,
    array_of_tables,
};

// A value that an edit writes: always freshly formatted.
using Scalar = std::variant<std::string, int64_t, bool>;

// `text` as a TOML basic string, every quote, backslash and control character escaped.
std::string quote(std::string_view text);
// A key as TOML needs it: bare when it may be, else a basic string.
std::string format_key(std::string_view key);
std::string format_scalar(const Scalar& value);

// One step of a path from the root: a key, and for an array of tables the element.
struct Step {
    std::string key;
    std::optional<std::size_t> index;
    friend bool operator==(const Step&, const Step&) = default;
};
using Address = std::vector<Step>;

struct InlineEntry;

struct Value {
    std::string raw; // the written text, unless this is an inline table
    bool is_inline = false;
    std::vector<InlineEntry> entries; // inline table entries in written order
    std::string empty_inside;         // spacing between the braces of an empty inline table
};

struct InlineEntry {
    std::string lead;             // spacing before the key
    std::vector<std::string> key; // decoded key parts
    std::string head;             // the key as written, through '=' and the spacing after it
    Value value;
    std::string tail; // spacing after the value
};

struct Line {
    enum class Type : uint8_t { trivia, header, entry };
    Type type = Type::trivia;
    std::string text;              // trivia and headers: the whole line with its line break
    std::vector<std::string> path; // header path, or the entry's decoded key parts
    bool array = false;            // [[header]]
    std::string lead;              // entry: indent, key as written, '=' and spacing
    Value value;                   // entry
    std::string trail;             // entry: spacing, comment and line break after the value
};

class Document;
class ArrayOfTables;

// A handle on one table (or inline table) of a document. Handles name tables by path, so
// they stay valid across edits elsewhere; the document must outlive them.
class Table {
  public:
    Table(Document& doc, Address address) : doc_(&doc), address_(std::move(address)) {}

    const Address& address() const { return address_; }
    bool is_inline() const;
    Kind kind(std::string_view key) const;
    // Direct keys in document order.
    std::vector<std::string> keys() const;
    // The direct keys that hold strings, with their values, in document order.
    std::vector<std::pair<std::string, std::string>> strings() const;
    std::optional<std::string> get_string(std::string_view key) const;
    std::optional<bool> get_bool(std::string_view key) const;
    std::optional<int64_t> get_integer(std::string_view key) const;

    // Sets the value; the key keeps its place, its written form and the comments above it,
    // a comment after the old value goes with it. A new key goes after the table's keys.
    void set(std::string_view key, const Scalar& value);
    // Writes key and value afresh in the key's place, dropping its comments.
    void replace(std::string_view key, const Scalar& value);
    // `replace` for each pair in turn, in one pass over the document: a whole table rewritten
    // this way costs time in proportion to the text, not to its square.
    void replace_all(std::span<const std::pair<std::string, Scalar>> entries);
    // Removes the key (a value, table or array of tables) with the comment lines directly
    // above each removed line. False when the key is absent.
    bool remove(std::string_view key);
    // `remove` for every direct key that `drop` names, in one pass. False when none was.
    bool remove_if(const std::function<bool(std::string_view)>& drop);
    // Looks up or creates a table (a header table, dotted or implied table, or an inline
    // table). Fails with the kind found when the key holds something else.
    std::expected<Table, Kind> table(std::string_view key);
    // A handle on the table under `key` that creates nothing: it comes into being (as a
    // header, or implied by a sub-table's header) when something is written into it.
    Table child(std::string_view key) const;
    // Looks up (or prepares) an array of tables; fails with the kind found otherwise.
    std::expected<ArrayOfTables, Kind> array_of_tables(std::string_view key);

  private:
    Document* doc_;
    Address address_;
};

class ArrayOfTables {
  public:
    ArrayOfTables(Document& doc, Address address) : doc_(&doc), address_(std::move(address)) {}

    std::size_t size() const;
    Table at(std::size_t index) const;
    // A new empty table after the last table of the array and all of its sub-tables.
    Table append();
    // A new empty table that becomes the first: its text goes where the first one stood.
    Table prepend();
    void remove_at(std::size_t index);
    void clear();

  private:
    Document* doc_;
    Address address_;
};

class Document {
  public:
    // Fails with the parser's message (with line and column) when `text` is not valid TOML.
    static std::expected<Document, std::string> parse(std::string_view text);

    std::string print() const;
    Table root() { return Table(*this, {}); }

  private:
    friend class Table;
    friend class ArrayOfTables;
    Document() = default;

    std::vector<Line> lines_;
    std::string newline_ = "\n";
    bool bom_ = false; // the text began with a UTF-8 byte order mark, kept in front
};

// Checks a text with toml++: nothing, or the parser's message.
std::optional<std::string> validate(std::string_view text);

} // namespace pallwick::toml_doc
