// The switcher's entries, their ranking against the query, the selection that survives a
// new ranking, and the window an activation or an application shortcut goes to.
#include "core/config.hpp"
#include "core/switcher.hpp"
#include "core/switcher_detail.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

namespace pallwick::switcher {

using detail::Known;
using detail::Owned;

namespace {

// Shell and desktop windows of the Windows edition, never listed.
constexpr std::array<std::string_view, 4> shell_classes{"Shell_SecondaryTrayWnd", "Shell_TrayWnd",
                                                        "Progman", "WorkerW"};

// Tool windows and owned windows are listed only if they also have `app_window` set. The other
// tests allow no exception: a blank title, or a class beginning with "pallwick-", drops the window
// whatever its styles. Class names are compared case-sensitively.
bool eligible_styled(const WindowFacts& facts) {
    return facts.top_level && !facts.child && !facts.no_activate &&
           (!facts.tool_window || facts.app_window) && (!facts.owned || facts.app_window) &&
           !detail::blank(facts.title) && !facts.window_class.starts_with("pallwick-") &&
           std::ranges::find(shell_classes, facts.window_class) == shell_classes.end();
}

// `match_score` lower-cases only the text, so a query that skipped this step could miss on case
// alone.
std::string normalised_query(std::string_view query) {
    return unicode::lower(unicode::trim(query));
}

// The first binding's key for each application id that an `app` command names.
std::map<std::string_view, Hotkey> shortcuts(std::span<const config::Binding> bindings) {
    // The keys are views of text held by the bindings, so the map must not outlive them.
    std::map<std::string_view, Hotkey> out;
    for (const auto& binding : bindings)
        if (const auto* app = binding.command.get_if<Command::App>())
            out.try_emplace(app->id, binding.hotkey);
    return out;
}

// Orders records field by field, so that repeated candidates are met once.
struct ByFields {
    bool operator()(const App& a, const App& b) const {
        // Every field of `App` has to appear here: a field left out would make two records that
        // differ only in it count as one, and the second would never be considered.
        const auto fields = [](const App& x) {
            return std::tie(x.name, x.launch, x.path, x.exe, x.aumid, x.arguments, x.bundle);
        };
        return fields(a) < fields(b);
    }
};

// A running application or a window joins the catalogue unless a record already names it.
void add_unknown(AppMap& merged, const App& candidate) {
    // Built outside the loop so that the candidate's launcher target is worked out at most once
    // for the whole scan.
    const Known known(candidate);
    for (const auto& [id, app] : merged)
        if (detail::same_identity(known, Known(app))) return;
    // Only the name, bundle and path are handed on; the candidate's other texts serve the identity
    // test alone.
    insert_bundle(merged, candidate.name, candidate.bundle, candidate.path);
}

using WindowRank = std::tuple<uint32_t, bool, bool, uint64_t>;

// A larger tuple is better and earlier parts outweigh later ones: a hung window scoring 800 beats
// a responding one scoring 600. With an empty query every score is 1, so responding windows win
// first.
WindowRank window_rank(std::string_view query, const Window& window) {
    return {match_score(query, window.title), !window.not_responding, window.on_workspace,
            window.focus_stamp};
}

// The pointer leads into the caller's span and is valid only as long as its storage; `find_window`
// works the same way.
const Entry* find_entry(std::span<const Entry> entries, std::string_view id) {
    const auto at = std::ranges::find(entries, id, &Entry::id);
    return at == entries.end() ? nullptr : &*at;
}

const Window* find_window(std::span<const Window> windows, int64_t id) {
    const auto at = std::ranges::find(windows, id, &Window::id);
    return at == windows.end() ? nullptr : &*at;
}

} // namespace

bool eligible(const WindowFacts& facts) {
    switch (facts.kind) {
    case WindowKind::standard:
        return true;
    case WindowKind::styled:
        return eligible_styled(facts);
    case WindowKind::dialog:
    case WindowKind::other:
        return false;
    }
    // The switch has no default, so a kind that no case names ends here and is not listed.
    return false;
}

// The record map must be complete before any entry is built: configured and catalogue records
// first, then running applications, then windows. Each later source is tested against what the
// earlier ones left, so it adds only programs still unnamed.
std::vector<Entry> mac_entries(const AppMap& catalog, const AppMap& configured,
                               std::span<const App> running, std::span<const Window> windows,
                               std::span<const config::Binding> bindings,
                               const UsageHistory& usage) {
    AppMap merged = merge_catalog(catalog, configured);
    // Many windows of one application make one candidate; adding it twice changes nothing.
    std::set<App, ByFields> seen;
    const auto consider = [&](App candidate) {
        if (seen.contains(candidate)) return;
        add_unknown(merged, candidate);
        seen.insert(std::move(candidate));
    };
    for (const auto& app : running)
        consider(app);
    // Named by exe rather than title, so windows of one program with different titles give equal
    // candidates, and `seen` spares all but the first the scan of the map.
    for (const auto& window : windows)
        consider(App{.name = window.exe,
                     .launch = window.path,
                     .path = window.path,
                     .bundle = window.bundle});

    // Filled in the order of `windows`, because the index reports positions that are used below as
    // `windows[i]`. The owners are views of the windows' texts, not copies.
    std::vector<Owned> window_owners;
    window_owners.reserve(windows.size());
    for (const auto& window : windows)
        window_owners.emplace_back(window.owner());
    const detail::OwnerIndex owned_windows(std::move(window_owners));
    std::vector<Owned> usage_owners;
    std::vector<uint64_t> counts;
    // Both vectors grow together, so position i names the same usage record in each.
    for (const auto& [key, record] : usage.apps) {
        usage_owners.emplace_back(record.owner());
        counts.push_back(record.count);
    }
    const detail::OwnerIndex owned_usage(std::move(usage_owners));
    const auto keys = shortcuts(bindings);

    std::vector<Entry> entries;
    entries.reserve(merged.size());
    for (auto& [id, app] : merged) {
        const Known known(app);
        // The record is copied, not moved: `known` points at it and is still asked about windows
        // and usage below.
        Entry entry{.id = id, .app = app};
        // Nothing marks a window as taken, so one that matches two records is listed under both.
        owned_windows.for_each_owned(known,
                                     [&](std::size_t i) { entry.windows.push_back(windows[i]); });
        order_windows(entry.windows);
        owned_usage.for_each_owned(known, [&](std::size_t i) {
            entry.usage = detail::saturating_add(entry.usage, counts[i]);
        });
        if (const auto key = keys.find(id); key != keys.end()) entry.shortcut = key->second;
        entries.push_back(std::move(entry));
    }
    return entries;
}

uint32_t match_score(std::string_view query, std::string_view text) {
    // Any text, even an empty one, scores 1 here. That keeps every entry in the list and leaves
    // the order to the later ranking facts.
    if (query.empty()) return 1;
    const auto lowered = unicode::lower(text);
    // The tests run from strongest to weakest and the first hit decides. For "code": "Code" gives
    // 1000, "Code Review" 800, "Visual Code" 700 and "decoder" 600.
    if (lowered == query) return 1000;
    if (lowered.starts_with(query)) return 800;
    if (unicode::find_word(lowered, [&](std::string_view word) { return word.starts_with(query); }))
        return 700;
    if (lowered.find(query) != std::string::npos) return 600;
    if (unicode::contains_in_order(lowered, query)) return 200;
    return 0;
}

std::optional<RankKey> entry_score(std::string_view query, int64_t current, const Entry& entry) {
    RankKey key{.entry = &entry, .score = match_score(query, entry.app.name)};
    for (const auto& window : entry.windows) {
        // A title counts as much as the name, so an application can be found by the document one
        // of its windows shows.
        key.score = std::max(key.score, match_score(query, window.title));
        key.latest_stamp = std::max(key.latest_stamp, window.focus_stamp);
        // Only an empty query sets this; once something is typed, the focused application is
        // ranked like the others.
        key.current = key.current || (query.empty() && window.id == current);
        key.on_workspace = key.on_workspace || window.on_workspace;
    }
    // Tested after the loop, since a window title may raise a score that the name left at 0.
    if (key.score == 0) return std::nullopt;
    return key;
}

std::vector<std::string> search(std::span<const Entry> entries, std::string_view query,
                                int64_t current) {
    const auto wanted = normalised_query(query);
    std::vector<RankKey> ranked;
    ranked.reserve(entries.size());
    for (const auto& entry : entries)
        if (auto key = entry_score(wanted, current, entry)) ranked.push_back(*key);
    // Each key is "less" when it ranks first.
    const auto order = [](const RankKey& k) {
        const Entry& e = *k.entry;
        // Smaller sorts first, so `~` turns "larger is better" round: ~800 is less than ~600.
        // `current` is not negated, which puts the application that had the focus behind its
        // equals, so an empty query offers another one first. The id comes last to settle entries
        // with equal names.
        return std::make_tuple(~k.score, k.current, ~e.usage, !k.on_workspace, e.windows.empty(),
                               ~k.latest_stamp, std::string_view(e.app.name),
                               std::string_view(e.id));
    };
    std::ranges::stable_sort(
        ranked, [&](const RankKey& a, const RankKey& b) { return order(a) < order(b); });
    std::vector<std::string> ids;
    ids.reserve(ranked.size());
    for (const auto& key : ranked)
        ids.push_back(key.entry->id);
    return ids;
}

void order_windows(std::vector<Window>& windows) {
    // A stamp of 0 becomes the largest value under `~`, so windows never seen focused come last
    // within their workspace group.
    std::ranges::stable_sort(windows, [](const Window& a, const Window& b) {
        return std::make_tuple(!a.on_workspace, ~a.focus_stamp, a.id) <
               std::make_tuple(!b.on_workspace, ~b.focus_stamp, b.id);
    });
}

void Selection::step_app(std::span<const std::string> ids, bool backwards) {
    window.reset();
    if (ids.empty()) {
        app.reset();
        return;
    }
    const auto n = ids.size();
    const auto at = app ? std::ranges::find(ids, *app) : ids.end();
    // A missing or no longer listed choice counts as position 0, so a forward step from it lands
    // on the second id, not the first.
    const std::size_t i = at == ids.end() ? 0 : static_cast<std::size_t>(at - ids.begin());
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with three
    // ids, stepping back from 0 gives (0 + 3 - 1) % 3 = 2.
    app = ids[backwards ? (i + n - 1) % n : (i + 1) % n];
}

void Selection::reconcile(std::span<const Entry> entries, std::span<const std::string> ids,
                          std::string_view query) {
    // The application is settled before the window, because a window is valid only among that
    // application's windows.
    if (!app || std::ranges::find(ids, *app) == ids.end()) {
        if (ids.empty()) {
            app.reset();
            window.reset();
            return;
        }
        app = ids.front();
    }
    const Entry* entry = find_entry(entries, *app);
    if (entry == nullptr || entry->windows.empty()) {
        window.reset();
        return;
    }
    // This also drops a window left from the previous application: it is not among the new entry's
    // windows, so a fresh one is picked.
    if (window && find_window(entry->windows, *window) != nullptr) return;
    const auto wanted = normalised_query(query);
    const Window* best = nullptr;
    WindowRank best_rank;
    for (const auto& candidate : entry->windows) {
        const auto rank = window_rank(wanted, candidate);
        // As `order_windows` puts equals in ascending id order, a tie goes to the higher id.
        if (best == nullptr || rank >= best_rank) { // ties go to the later window
            best = &candidate;
            best_rank = rank;
        }
    }
    window = best->id;
}

std::expected<Activation, std::string> activation(std::span<const Window> windows,
                                                  std::optional<int64_t> chosen) {
    const Window* found = nullptr;
    if (chosen) {
        found = find_window(windows, *chosen);
        if (found == nullptr) return std::unexpected(std::string(window_closed));
    } else {
        // Launching happens only when no window was chosen; a chosen window that has gone is an
        // error even if the list is empty.
        if (windows.empty()) return Activation{Activation::Launch{}};
        const auto responding = std::ranges::find(windows, false, &Window::not_responding);
        // If none responds, the first window is taken so that the check below reports it, instead
        // of a second copy being launched.
        found = responding != windows.end() ? &*responding : &windows.front();
    }
    if (found->not_responding) return std::unexpected(std::string(not_responding));
    return Activation{Activation::Focus{found->id}};
}

std::expected<Activation, std::string> shortcut_activation(std::span<const Window> windows,
                                                           int64_t current) {
    std::vector<int64_t> ids;
    for (const auto& window : windows)
        if (!window.not_responding) ids.push_back(window.id);
    // Cycling goes by id because switcher order changes with each focus, and repeated presses
    // could then bounce between two windows.
    std::ranges::sort(ids);
    if (ids.empty()) {
        if (windows.empty()) return Activation{Activation::Launch{}};
        return std::unexpected(std::string(not_responding));
    }
    // The first press goes where the switcher would: its first responding window.
    if (find_window(windows, current) == nullptr)
        return Activation{
            // The search cannot fail: `ids` is not empty, so some window responds.
            Activation::Focus{std::ranges::find(windows, false, &Window::not_responding)->id}};
    // `current` need not be in `ids`, as when it is hung. With ids 3, 7 and 9, 7 leads to 9, 9
    // wraps to 3, and a hung 5 leads to 7.
    const auto next = std::ranges::upper_bound(ids, current);
    return Activation{Activation::Focus{next != ids.end() ? *next : ids.front()}};
}

std::expected<Hotkey, std::string> recorded_key(uint32_t modifiers, uint32_t key) {
    // These codes are modifiers themselves, so they are refused as the main key whatever
    // `modifiers` holds.
    const bool is_modifier =
        (key >= 16 && key <= 18) || key == 91 || key == 92 || (key >= 160 && key <= 165);
    if (is_modifier) return std::unexpected(std::string("Press a key with the modifier"));
    // Going through text ensures that a recorded shortcut is one the grammar accepts; otherwise
    // the parser's error is returned.
    return Hotkey::parse_for(Hotkey{modifiers, key}.to_string(), true);
}

} // namespace pallwick::switcher
