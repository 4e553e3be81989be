// The usage history: counting uses, adding up an application's records, and the JSON form
// of "app-usage.json".
#include "core/json.hpp"
#include "core/switcher.hpp"
#include "core/switcher_detail.hpp"

#include <fmt/format.h>

namespace pallwick::json {

// Read by these fields; written by encode_usage, which leaves out an empty "bundle".
template <> struct Schema<switcher::Usage> {
    static constexpr std::string_view name = "Usage";
    // `encode_usage` spells these keys out by hand, so a key renamed in only one of the two places
    // makes saved files unreadable.
    static constexpr std::array members{
        member<&switcher::Usage::path>("path"),
        member<&switcher::Usage::exe>("exe"),
        member<&switcher::Usage::aumid>("aumid"),
        member<&switcher::Usage::bundle>("bundle", Presence::defaulted),
        member<&switcher::Usage::count>("count"),
    };
};

} // namespace pallwick::json

namespace pallwick::switcher {

using detail::saturating_add;

namespace {

using json::assign;
using json::Field;
using json::Node;
using json::Read;

Read<Usage> read_usage(const Node& node) {
    return json::read_record<Usage>(node);
}

// An object of usage records by key; a key given twice is refused.
Read<std::map<std::string, Usage>> read_usage_map(const Node& node) {
    if (node.kind != Node::Kind::object) return std::unexpected(json::invalid_type(node, "a map"));
    std::map<std::string, Usage> out;
    for (const auto& member : node.members) {
        auto usage = read_usage(member.value);
        if (!usage) return std::unexpected(std::move(usage.error()));
        if (!out.try_emplace(member.key, std::move(*usage)).second)
            return std::unexpected(
                json::Fault{fmt::format("duplicate key `{}`", member.key), member.key_end});
    }
    return out;
}

Read<UsageHistory> read_history(const Node& node) {
    // With a single field the callback can ignore the index it is given; a second field would have
    // to be told apart by it.
    static constexpr std::array<Field, 1> fields{{{"apps"}}};
    UsageHistory out;
    auto read =
        json::read_fields(node, "UsageHistory", fields, [&](std::size_t, const Node& value) {
            return assign(read_usage_map(value), out.apps);
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

} // namespace

std::string usage_key(const Owner& window) {
    // The zero byte keeps the parts distinct: path "ab" with aumid "c" must not give the same text
    // as "a" with "bc". It is appended as a character because a literal would end there. Saved
    // files carry the resulting keys, so changing this text would start new records beside the old
    // ones.
    std::string text;
    if (!window.bundle.empty()) {
        text = "bundle";
        text += '\0';
        text += window.bundle;
    } else {
        text = window.path;
        text += '\0';
        text += window.aumid;
    }
    return hashed_id(text);
}

bool UsageHistory::record(const Window& window) {
    // The exe text alone is not an identity, so such a window is not counted.
    if (window.path.empty() && window.aumid.empty() && window.bundle.empty()) return false;
    auto key = usage_key(window.owner());
    // Moving between windows that share a key is one use: the keys A, A, B, A count A twice and B
    // once.
    if (key == last_key) return false;
    // Copied before the key is moved into the map below.
    last_key = key;
    const auto [at, added] = apps.try_emplace(std::move(key), Usage{.path = window.path,
                                                                    .exe = window.exe,
                                                                    .aumid = window.aumid,
                                                                    .bundle = window.bundle,
                                                                    .count = 1});
    if (!added) at->second.count = saturating_add(at->second.count, 1);
    return true;
}

uint64_t UsageHistory::count(const App& app) const {
    // The owner list is built anew on each call; a loop over many applications should build it
    // once and call `detail::count`.
    return detail::count(detail::Known(app), detail::counted_owners(*this));
}

void UsageHistory::merge_saved(UsageHistory saved) {
    for (auto& [key, usage] : saved.apps) {
        // For a key already present only the count is taken over, and the texts in memory stay: 3
        // counted here and 40 saved make 43. Merging the same file twice would add its counts
        // twice. `last_key` is left as it was.
        const auto [at, added] = apps.try_emplace(key, std::move(usage));
        if (!added) at->second.count = saturating_add(at->second.count, usage.count);
    }
}

std::string encode_usage(const UsageHistory& history) {
    json::Writer out;
    out.begin_object().key("apps").begin_object();
    // Map order makes equal histories give equal text; `last_key` is not written.
    for (const auto& [key, usage] : history.apps) {
        out.key(key).begin_object();
        out.key("path").string(usage.path);
        out.key("exe").string(usage.exe);
        out.key("aumid").string(usage.aumid);
        if (!usage.bundle.empty()) out.key("bundle").string(usage.bundle);
        out.key("count").unsigned_integer(usage.count);
        out.end_object();
    }
    out.end_object().end_object();
    return out.take();
}

std::expected<UsageHistory, std::string> parse_usage(std::string_view text) {
    return json::read_text(text, &read_history);
}

namespace detail {

// The owners are views into `history`, which must outlive the result and stay unchanged meanwhile.
std::vector<CountedOwner> counted_owners(const UsageHistory& history) {
    std::vector<CountedOwner> out;
    out.reserve(history.apps.size());
    for (const auto& [key, usage] : history.apps)
        out.push_back({Owned(usage.owner()), usage.count});
    return out;
}

// Records are chosen by `matches`, not by key, so several saved under different keys can add to
// one application. `mac_entries` sums through `OwnerIndex` instead, and the two must keep agreeing
// on who owns what.
uint64_t count(const Known& app, std::span<const CountedOwner> records) {
    uint64_t total = 0;
    for (const auto& record : records)
        if (matches(app, record.owner)) total = saturating_add(total, record.count);
    return total;
}

} // namespace detail

} // namespace pallwick::switcher
