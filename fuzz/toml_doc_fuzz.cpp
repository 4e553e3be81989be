// The byte-keeping TOML document: accepted text prints back byte for byte, and every edit of
// an accepted document prints text that reads again with the value it wrote.
#include "core/toml_doc.hpp"
#include "fuzz/check.hpp"

#include <functional>
#include <string>
#include <vector>

using namespace pallwick;
using toml_doc::Document;
using toml_doc::Table;

namespace {

// Prints the edited document and checks that it reads again, as the same text.
std::expected<Document, std::string> reread(const Document& doc) {
    const auto text = doc.print();
    auto again = Document::parse(text);
    fuzz::check(again.has_value(), "an edited document reads again");
    fuzz::check(again->print() == text, "an edited document prints back byte for byte");
    return again;
}

bool holds_table(const Table& table, std::string_view key) {
    const auto kind = table.kind(key);
    return kind == toml_doc::Kind::table || kind == toml_doc::Kind::array_of_tables;
}

// One edit of `key` in the table at `address` of a copy of `doc`, chosen by `which`.
void edit(const Document& doc, const toml_doc::Address& address, const std::string& key,
          std::size_t which) {
    Document copy = doc;
    Table table(copy, address);
    switch (which % 5) {
    case 0: {
        if (holds_table(table, key)) return;
        table.set(key, std::string("x"));
        auto again = reread(copy);
        fuzz::check(Table(*again, address).get_string(key) == "x", "a set value reads back");
        return;
    }
    case 1: {
        if (holds_table(table, key)) return;
        table.replace(key, int64_t{7});
        auto again = reread(copy);
        fuzz::check(Table(*again, address).get_integer(key) == 7, "a replaced value reads back");
        return;
    }
    case 2: {
        table.remove(key);
        auto again = reread(copy);
        fuzz::check(Table(*again, address).kind(key) == toml_doc::Kind::none,
                    "a removed key is gone");
        return;
    }
    case 3: {
        auto sub = table.table(key);
        if (!sub) return;
        sub->set("added", true);
        auto again = reread(copy);
        auto inner = address;
        inner.push_back({key, std::nullopt});
        fuzz::check(Table(*again, inner).get_bool("added") == true,
                    "a value set in a table reads back");
        return;
    }
    default: {
        auto array = table.array_of_tables(key);
        if (!array) return;
        const auto before = array->size();
        array->append().set("added", int64_t{1});
        if (before > 0) array->remove_at(0);
        array->prepend().set("first", true);
        reread(copy);
        return;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    const auto doc = Document::parse(text);
    if (!doc) return 0;
    fuzz::check(doc->print() == text, "an accepted text prints back byte for byte");
    fuzz::check(!toml_doc::validate(text), "an accepted text is valid TOML");
    // A few edits per input, chosen by the text, so that every kind meets every key over a run.
    auto pick = std::hash<std::string_view>{}(text);
    Document probe = *doc;
    toml_doc::Address address;
    auto keys = probe.root().keys();
    if (!keys.empty() && pick % 2 == 1) {
        // One level down, into a table the text holds.
        const auto key = keys[(pick >> 1) % keys.size()];
        if (auto sub = probe.root().table(key); sub && !sub->is_inline()) {
            address = sub->address();
            keys = sub->keys();
        }
    }
    keys.push_back("fuzz");
    for (int i = 0; i < 3; ++i, pick /= 7)
        edit(*doc, address, keys[(pick >> 4) % keys.size()], pick);
    return 0;
}
