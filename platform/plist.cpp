/*
 * Collects the string entries of an XML property list with GLib's streaming markup parser. The
 * callbacks share one Reader through the user data pointer: opening tags push onto a stack, text
 * is gathered only at entry depth, and closing tags pair the remembered key with the value after
 * it. Reading from a file adds a size limit and puts the path in front of parse errors.
 */
#include "platform/plist.hpp"

#include "io/read.hpp"
#include "platform/glib_owned.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <memory>
#include <optional>
#include <vector>

namespace pallwick::platform::plist {
namespace {

// Element depths: 1 <plist>, 2 its <dict>, 3 that dictionary's keys and values.
constexpr std::size_t entry_depth = 3;

struct Reader {
    std::vector<std::string> open; // the elements from the root down
    // Set by a closing key element and dropped after the next value of whatever type, so the key
    // of an array never attaches to a later string.
    std::optional<std::string> key;
    std::string text;
    bool in_dict = false;
    Strings strings;
};

Reader& reader_of(gpointer data) {
    return *static_cast<Reader*>(data);
}

void start_element(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
                   gpointer data, GError**) {
    auto& r = reader_of(data);
    r.open.emplace_back(name);
    if (r.open.size() == 2) r.in_dict = r.open[0] == "plist" && r.open[1] == "dict";
    // Without this a value would be appended to the text of the key before it.
    r.text.clear();
}

void end_element(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    auto& r = reader_of(data);
    if (r.in_dict && r.open.size() == entry_depth) {
        const auto& name = r.open.back();
        if (name == "key") {
            r.key = r.text;
        } else {
            // A key that occurs twice keeps its last string.
            if (name == "string" && r.key) r.strings.insert_or_assign(*r.key, r.text);
            r.key.reset();
        }
    }
    r.open.pop_back();
}

void text(GMarkupParseContext*, const gchar* bytes, gsize length, gpointer data, GError**) {
    auto& r = reader_of(data);
    // Text may come in several calls, for example around a comment, hence the append. Strings
    // inside a nested array sit at depth 4 and are ignored.
    if (r.in_dict && r.open.size() == entry_depth) r.text.append(bytes, length);
}

struct ContextFree {
    void operator()(GMarkupParseContext* context) const { g_markup_parse_context_free(context); }
};

} // namespace

std::expected<Strings, std::string> read_strings(std::string_view bytes) {
    if (bytes.starts_with("bplist"))
        return std::unexpected(std::string("a binary property list; only XML ones are read"));
    static constexpr GMarkupParser parser{start_element, end_element, text, nullptr, nullptr};
    Reader reader;
    const std::unique_ptr<GMarkupParseContext, ContextFree> context(
        g_markup_parse_context_new(&parser, GMarkupParseFlags{}, &reader, nullptr));
    GError* raw = nullptr;
    // The second call reports a document that stops inside an element. It is skipped after a
    // failed parse, so the error is set at most once.
    const bool parsed = g_markup_parse_context_parse(context.get(), bytes.data(),
                                                     static_cast<gssize>(bytes.size()), &raw) &&
                        g_markup_parse_context_end_parse(context.get(), &raw);
    const glib::Error error(raw);
    if (!parsed)
        return std::unexpected(std::string(error ? error->message : "not a property list"));
    return std::move(reader.strings);
}

std::expected<Strings, std::string> read_file(const std::filesystem::path& path) {
    const auto bytes = io::read_file(path, io::limit::plist);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto strings = read_strings(*bytes);
    if (!strings) return std::unexpected(fmt::format("{}: {}", path.string(), strings.error()));
    return strings;
}

} // namespace pallwick::platform::plist
