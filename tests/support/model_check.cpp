/*
 * Checks a window model for broken rules and gives tests small helpers to build one and read it
 * back. The check collects every problem as a line of text instead of stopping at the first, so
 * one failed assertion shows the whole state. Connected monitors are checked for their indices,
 * their workspaces and where each window sits; saved monitors only have their workspaces checked.
 */
#include "tests/support/model_check.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::testing {

namespace {

// Adds to `problems` and never clears it, so one list serves all workspaces; `where` is the prefix
// that tells them apart.
void check_workspace(const Workspace& ws, const std::string& where,
                     std::vector<std::string>& problems) {
    for (std::size_t s = 0; s < ws.stacks.size(); ++s) {
        const auto& stack = ws.stacks[s];
        // An empty stack is reported once, as empty, since no active index could be valid in it.
        // Otherwise the index counts from 0: active 2 in a stack of 2 windows is out of range.
        if (stack.windows.empty())
            problems.push_back(fmt::format("{} stack {} is empty", where, s));
        else if (stack.active >= stack.windows.size())
            problems.push_back(fmt::format("{} stack {} active {} of {}", where, s, stack.active,
                                           stack.windows.size()));
    }
    if (ws.focused && !ws.contains(*ws.focused))
        problems.push_back(
            fmt::format("{} focuses {}, which it does not hold", where, *ws.focused));
}

// `member` selects which optional of the entry to copy, and T follows from it. Windows whose
// optional is empty are left out, so a test can compare the result with a plain map of the
// expected values.
template <class T>
std::map<WindowId, T> field(const Model& model, std::optional<T> WindowEntry::*member) {
    std::map<WindowId, T> out;
    for (const auto& [id, entry] : model.windows)
        if (const auto& value = entry.*member) out.emplace(id, *value);
    return out;
}

} // namespace

std::map<WindowId, Home> homes(const Model& model) {
    return field(model, &WindowEntry::home);
}

std::map<WindowId, TileInfo> tiles(const Model& model) {
    return field(model, &WindowEntry::tile);
}

std::map<WindowId, MinSize> min_sizes(const Model& model) {
    return field(model, &WindowEntry::min_size);
}

::testing::AssertionResult model_invariants(const Model& model,
                                            std::initializer_list<WindowId> windows) {
    // The list's array lives until this call returns, so the span over it stays valid throughout.
    return model_invariants(model, std::span<const WindowId>(windows.begin(), windows.size()));
}

::testing::AssertionResult model_invariants(const Model& model, std::span<const WindowId> windows) {
    std::vector<std::string> problems;
    // How often each window turns up on the connected monitors: more than 1 is a duplicate, and a
    // missing key is a window that sits nowhere.
    std::map<WindowId, int> seen;
    for (std::size_t m = 0; m < model.monitors.size(); ++m) {
        const auto& mon = model.monitors[m];
        const auto n = mon.workspaces.size();
        if (n == 0) problems.push_back(fmt::format("monitor {} has no workspace", m));
        if (mon.active >= n)
            problems.push_back(fmt::format("monitor {} active {} of {}", m, mon.active, n));
        if (mon.previous && *mon.previous >= n)
            problems.push_back(fmt::format("monitor {} previous {} of {}", m, *mon.previous, n));
        for (std::size_t w = 0; w < n; ++w) {
            check_workspace(mon.workspaces[w], fmt::format("monitor {} workspace {}", m, w),
                            problems);
            for (const auto id : mon.workspaces[w].ids())
                ++seen[id];
        }
    }
    // With no monitor connected there is nothing `focused` could point to, so its value is not
    // judged.
    if (!model.monitors.empty() && model.focused >= model.monitors.size())
        problems.push_back(
            fmt::format("focused monitor {} of {}", model.focused, model.monitors.size()));
    // Windows in saved monitors are not added to `seen`, so one that is both saved and on a
    // connected monitor is no duplicate.
    for (const auto& [key, entry] : model.saved)
        for (std::size_t w = 0; w < entry.monitor.workspaces.size(); ++w)
            check_workspace(entry.monitor.workspaces[w],
                            fmt::format("saved {} workspace {}", key, w), problems);
    for (const auto& [id, count] : seen)
        if (count > 1) problems.push_back(fmt::format("window {} sits in {} places", id, count));
    // An empty list means that no windows were named, so the comparison is skipped. Otherwise it
    // goes both ways: with 1 and 2 expected and 2 and 3 seen, 1 is lost and 3 should not be here.
    if (windows.size() > 0) {
        for (const auto id : windows)
            if (!seen.contains(id)) problems.push_back(fmt::format("window {} is lost", id));
        for (const auto& [id, count] : seen)
            if (std::find(windows.begin(), windows.end(), id) == windows.end())
                problems.push_back(fmt::format("window {} should not be here", id));
    }
    if (problems.empty()) return ::testing::AssertionSuccess();
    std::string text;
    for (const auto& p : problems)
        text += "\n  " + p;
    return ::testing::AssertionFailure() << "model invariants broken:" << text;
}

// `key` also serves as the base of the display's name and as the one entry of the braced list.
// With 0 `workspaces` the result is a monitor that model_invariants reports.
Monitor make_monitor(std::string key, Rect rect, Rect work, std::size_t workspaces) {
    Monitor mon;
    mon.spec = MonitorSpec{key, key + " display", {key}, rect, work, false};
    for (std::size_t i = 0; i < workspaces; ++i) {
        Workspace ws;
        ws.name = std::to_string(i + 1);
        mon.workspaces.push_back(ws);
    }
    return mon;
}

// Keeps the order of the stacks and of the windows in them, but not which is active, so tests
// compare the arrangement alone.
Stacks stack_windows(const Workspace& ws) {
    Stacks out;
    for (const auto& s : ws.stacks)
        out.push_back(s.windows);
    return out;
}

} // namespace pallwick::testing
