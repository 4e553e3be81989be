// The byte-keeping TOML document: accepted text prints back byte for byte, and every edit of
// an accepted document prints text that reads again with the value it wrote.
#include "check.hpp"
#include "core/toml_doc.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace pallwick;
using toml_doc::Document;
using toml_doc::Table;

namespace {

constexpr std::size_t max_keys = 6;

// Prints the edited document and checks that it reads again; the handle to look in after.
std::expected<Document, std::string> reread(const Document& doc) {
    const auto text = doc.print();
    auto again = Document::parse(text);
    fuzz::check(again.has_value(), "an edited document reads again");
    fuzz::check(!toml_doc::validate(text), "an edited document is valid TOML");
    fuzz::check(again->print() == text, "an edited document prints back byte for byte");
    return again;
}

// Copies the document, applies `edit` to the table at `address`, and checks the result.
void edit_copy(const Document& doc, const toml_doc::Address& address,
               const std::function<void(Table, Document&)>& edit) {
    Document copy = doc;
    edit(Table(copy, address), copy);
}

void edits_of(const Document& doc, const toml_doc::Address& address, int depth) {
    Document probe = doc;
    auto keys = Table(probe, address).keys();
    if (keys.size() > max_keys) keys.resize(max_keys);
    keys.push_back("fuzz");
    for (const auto& key : keys) {
        edit_copy(doc, address, [&](Table table, Document& copy) {
            if (table.kind(key) == toml_doc::Kind::table ||
                table.kind(key) == toml_doc::Kind::array_of_tables)
                return;
            table.set(key, std::string("x"));
            auto again = reread(copy);
            fuzz::check(Table(*again, address).get_string(key) == "x", "a set value reads back");
        });
        edit_copy(doc, address, [&](Table table, Document& copy) {
            if (table.kind(key) == toml_doc::Kind::table ||
                table.kind(key) == toml_doc::Kind::array_of_tables)
                return;
            table.replace(key, int64_t{7});
            auto again = reread(copy);
            fuzz::check(Table(*again, address).get_integer(key) == 7,
                        "a replaced value reads back");
        });
        edit_copy(doc, address, [&](Table table, Document& copy) {
            table.remove(key);
            auto again = reread(copy);
            fuzz::check(Table(*again, address).kind(key) == toml_doc::Kind::none,
                        "a removed key is gone");
        });
        edit_copy(doc, address, [&](Table table, Document& copy) {
            auto sub = table.table(key);
            if (!sub) return;
            sub->set("added", true);
            auto again = reread(copy);
            auto inner = address;
            inner.push_back({key, std::nullopt});
            fuzz::check(Table(*again, inner).get_bool("added") == true,
                        "a value set in a table reads back");
        });
        edit_copy(doc, address, [&](Table table, Document& copy) {
            auto array = table.array_of_tables(key);
            if (!array) return;
            const auto before = array->size();
            array->append().set("added", int64_t{1});
            if (before > 0) array->remove_at(0);
            array->prepend().set("first", true);
            reread(copy);
        });
        if (depth == 0) continue;
        Document copy = doc;
        if (auto sub = Table(copy, address).table(key); sub && !sub->is_inline())
            edits_of(doc, sub->address(), depth - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    const auto doc = Document::parse(text);
    if (!doc) return 0;
    fuzz::check(doc->print() == text, "an accepted text prints back byte for byte");
    fuzz::check(!toml_doc::validate(text), "an accepted text is valid TOML");
    edits_of(*doc, {}, 1);
    return 0;
}
