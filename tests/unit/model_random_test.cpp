// Seeded random runs over the window model: windows opening, closing and being dragged, every
// command kind, reloads, and displays plugged, unplugged and reordered. After every step the
// invariants hold, no window is lost or duplicated, each open window and no other has its entry,
// the plan places each window once, and a refused command has left the model as it was. A failure
// names its seed and the last steps.
#include "core/model.hpp"
#include "tests/support/model_check.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace pallwick {
namespace {

// About 45 steps in 100 run a command, some 270 in all, and the last check in run() needs every
// command kind to have come up. Fewer steps could leave a kind out.
constexpr std::size_t steps_per_run = 600;
// Kept small so that ids collide: opening often hits a window already open and closing one that is
// not, which exercises the refusals too.
constexpr WindowId window_pool = 30; // ids 1 to 30; some open, some not
// Five usual displays and 21 seen now and then.
const std::vector<std::string> display_keys = [] {
    // Filled in a lambda so that the vector itself can be const. Indexes 0 to 4 are the usual
    // displays, 5 to 25 the others.
    std::vector<std::string> keys;
    for (char c = 'A'; c <= 'Z'; ++c)
        keys.emplace_back(1, c);
    return keys;
}();

// Argument words for commands: valid ones of every grammar and some that are out of range.
const std::array<std::string, 24> argument_words{
    "left", "right", "up",  "down",       "next",     "prev", "back", "1",
    "2",    "3",     "4",   "7",          "follow",   "bsp",  "tall", "grid",
    "rows", "+5",    "-15", "horizontal", "vertical", "+50",  "app",  "scrolling"};

config::WorkspaceSpec workspace_spec(std::string name, std::optional<Layout> layout = {}) {
    config::WorkspaceSpec ws;
    ws.name = std::move(name);
    ws.layout = layout;
    return ws;
}

// Three configurations a reload switches between: the defaults, two workspaces with display C
// given seven of its own, and nine workspaces of mixed layouts.
std::vector<config::Config> configurations() {
    std::vector<config::Config> out(3);
    out[1].workspaces = {workspace_spec("web"), workspace_spec("code", Layout::columns)};
    config::MonitorEntry entry;
    // The same text random_displays() builds for display C, its key plus "-serial". Change one and
    // the other must follow.
    entry.match = "C-serial";
    for (int i = 1; i <= 7; ++i)
        entry.workspace.push_back(workspace_spec(fmt::format("c{}", i), Layout::scrolling));
    entry.inner_gap = 20;
    out[1].monitors.push_back(entry);
    out[1].layout.main_ratio = 0.3f;
    // For i from 1 to 9, i % 6 gives 1, 2, 3, 4, 5, 0, 1, 2, 3, so the layouts with values 0 to 5
    // each appear. One numbered 6 or more would not.
    for (int i = 1; i <= 9; ++i)
        out[2].workspaces.push_back(workspace_spec(std::to_string(i), static_cast<Layout>(i % 6)));
    out[2].layout.columns = 4;
    return out;
}

// What a refused command must leave untouched.
struct Snapshot {
    // Held as copies, not references, so that execute() cannot change them behind the comparison.
    std::vector<Monitor> monitors;
    std::size_t focused;
    std::map<WindowId, Home> homes;
    bool paused;

    explicit Snapshot(const Model& m)
        : monitors(m.monitors), focused(m.focused), homes(testing::homes(m)), paused(m.paused) {}
    // Covers just the four copied parts. Further state that a refusal must not touch has to be
    // added both here and to the constructor.
    bool same_as(const Model& m) const {
        return monitors == m.monitors && focused == m.focused && homes == testing::homes(m) &&
               paused == m.paused;
    }
};

// Keeps its own record of the open windows beside the model. Each step changes both, then check()
// compares them. All random choices draw on the one seeded generator, so the same build replays a
// seed step for step.
class RandomRun {
  public:
    explicit RandomRun(uint64_t seed) : rng_(seed) {}

    void run() {
        // Starts with at least one display, as a model without monitors refuses to add windows.
        plug(random_displays(false));
        for (std::size_t step = 0; step < steps_per_run; ++step) {
            one_step();
            // Stops at the first failure: later steps would only report consequences of a broken
            // state. The count of kinds below is then skipped as well.
            if (!check(step)) return;
        }
        for (std::size_t k = 0; k < command::kind_count; ++k)
            EXPECT_GT(executed_[k], 0u) << to_str(static_cast<CommandKind>(k));
    }

  private:
    std::mt19937_64 rng_;
    std::vector<config::Config> configs_ = configurations();
    std::size_t config_ = 0;
    // Has to be declared after configs_, since members are initialised in the order of declaration
    // and this one reads configs_[0].
    Model model_{configs_[0]};
    // The expected set of windows. Only open_window() and close_window() alter it, so no other
    // step may make a window appear or vanish.
    std::set<WindowId> open_;
    std::vector<std::string> log_;
    std::vector<CommandKind> deck_; // every kind once per round, in random order
    // Commands run per kind, counting refused ones too.
    std::array<std::size_t, command::kind_count> executed_{};

    // Uniform over 0 to n - 1. n must not be 0, because n - 1 would then wrap to the largest
    // value.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    // The + 1 makes the range 1 to 30, so id 0 is never used.
    WindowId any_window() { return static_cast<WindowId>(pick(window_pool)) + 1; }
    // From -1000 to 5999. Displays begin at x 0 and are 1000 high, so many points fall outside all
    // of them.
    int32_t coordinate() { return static_cast<int32_t>(pick(7000)) - 1000; }

    void note(std::string what) { log_.push_back(std::move(what)); }

    // The bounds are cumulative: 45 in 100 steps run a command, 56 - 45 = 11 open a window, 63 -
    // 56 = 7 close one, and the last 9 make a small change. Opening outweighs closing, which keeps
    // windows around to work on.
    void one_step() {
        const auto roll = pick(100);
        if (roll < 45) return run_command();
        if (roll < 56) return open_window();
        if (roll < 63) return close_window();
        if (roll < 68) return focus_window();
        if (roll < 77) return plug(random_displays(true));
        if (roll < 80) return reload();
        if (roll < 84) return drag();
        if (roll < 87) return switch_under_pointer();
        if (roll < 91) return remember_home();
        return small_change();
    }

    // Deals from a shuffled deck instead of drawing freely, so no kind can stay away for long:
    // each comes up once before any returns.
    CommandKind next_kind() {
        if (deck_.empty()) {
            for (std::size_t k = 0; k < command::kind_count; ++k)
                deck_.push_back(static_cast<CommandKind>(k));
            std::shuffle(deck_.begin(), deck_.end(), rng_);
        }
        const auto kind = deck_.back();
        deck_.pop_back();
        return kind;
    }

    // The kind's words and up to two random argument words, until they parse.
    Command random_command(CommandKind kind) {
        // The loop has no limit. It ends only if each kind parses with at most two of the argument
        // words, so a new kind may need a word added to that list.
        for (;;) {
            std::string text(command::row(kind).text);
            for (std::size_t n = pick(3); n > 0; --n)
                text += " " + argument_words[pick(argument_words.size())];
            // The kind is compared as well, since added words might turn the text into a different
            // command.
            if (auto command = Command::from_str(text); command && command->kind() == kind)
                return *command;
        }
    }

    void run_command() {
        const auto kind = next_kind();
        const auto command = random_command(kind);
        // Must be taken before execute(), or there would be nothing to compare a refusal with.
        const Snapshot before(model_);
        const auto result = model_.execute(command);
        ++executed_[static_cast<std::size_t>(kind)];
        note(fmt::format("execute `{}`: {}", command, result ? "done" : result.error()));
        if (!result) {
            EXPECT_TRUE(before.same_as(model_)) << "refused but changed: " << command.to_string();
        }
    }

    void open_window() {
        const auto id = any_window();
        // Often past the end of the monitor list, which has the model fall back to the focused
        // one. Workspace numbers up to 9 test the like fallback to the active workspace.
        const auto monitor = pick(5);
        std::optional<config::WorkspaceRef> ws;
        if (chance(0.3))
            ws = config::WorkspaceRef{pick(10)};
        else if (chance(0.2))
            ws = config::WorkspaceRef{std::string(chance(0.5) ? "web" : "3")};
        const bool floating = chance(0.2);
        const bool stored = chance(0.3);
        const bool added = stored ? model_.put_back(id, monitor, ws, floating, {})
                                  : model_.add_at(id, monitor, ws, floating, {"t", "app", "/a"});
        note(fmt::format("{} {} on monitor {}{}: {}", stored ? "put back" : "add", id, monitor,
                         floating ? " floating" : "", added));
        // Adding must succeed exactly when the id was not open, whatever the monitor or workspace
        // asked for and even after a display list that was empty.
        EXPECT_EQ(added, !open_.contains(id)) << "window " << id;
        if (added) open_.insert(id);
    }

    void close_window() {
        const auto id = any_window();
        const bool found = model_.remove(id);
        note(fmt::format("remove {}: {}", id, found));
        EXPECT_EQ(found, open_.contains(id)) << "window " << id;
        open_.erase(id);
    }

    void focus_window() {
        const auto id = any_window();
        // The result is only logged, because false covers both an unknown window and one already
        // focused.
        note(fmt::format("focus window {}: {}", id, model_.focus_window(id)));
    }

    // A few of the five usual displays in a random order, at times one of the others (so the
    // snapshots pass their cap), now and then none, or one key twice.
    std::vector<MonitorSpec> random_displays(bool allow_empty) {
        std::vector<std::string> keys(display_keys.begin(), display_keys.begin() + 5);
        std::shuffle(keys.begin(), keys.end(), rng_);
        // One to four of the five keys remain, so at least one usual display is missing each time.
        keys.resize(allow_empty && chance(0.1) ? 0 : 1 + pick(4));
        // 26 - 5 = 21 keys to choose from, F to Z. If a single key was left, no usual display
        // remains.
        if (!keys.empty() && chance(0.5))
            keys.back() = display_keys[5 + pick(display_keys.size() - 5)];
        if (!keys.empty() && chance(0.05)) keys.push_back(keys.front());
        const auto primary = pick(keys.size() + 1); // past the end: none is primary
        std::vector<MonitorSpec> specs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Side by side without gaps, at x 0, 1600, 3200 and so on. The work area leaves out
            // the top 25, hence its height of 975.
            const auto x = static_cast<int32_t>(i) * 1600;
            const Rect rect{x, 0, 1600, 1000};
            const Rect work{x, 25, 1600, 975};
            specs.push_back(
                {keys[i], keys[i] + " display", {keys[i] + "-serial"}, rect, work, i == primary});
        }
        return specs;
    }

    void plug(std::vector<MonitorSpec> specs) {
        std::string keys;
        // The text is built before the specs are moved into the model; afterwards they could not
        // be read.
        for (const auto& s : specs)
            keys += s.key + (s.primary ? "* " : " ");
        note(fmt::format("displays [ {}]", keys));
        model_.set_monitors(std::move(specs), configs_[config_]);
        // With 26 possible keys a run can meet more displays than the 16 that may be saved.
        EXPECT_LE(model_.saved.size(), 16u);
    }

    void reload() {
        // Remembered so that later display changes use the same configuration. The draw may repeat
        // the current one, a reload without a difference.
        config_ = pick(configs_.size());
        note(fmt::format("reload configuration {}", config_));
        model_.apply_config(configs_[config_]);
    }

    void drag() {
        const auto id = any_window();
        if (chance(0.5)) {
            // Drawn in two declarators, which fixes the order as x, then y. As call arguments
            // their order would be unspecified.
            const auto x = coordinate(), y = coordinate();
            note(fmt::format("drop {} at {},{}: {}", id, x, y, model_.drop_window(id, x, y)));
        } else {
            const Rect frame{coordinate(), coordinate(), static_cast<int32_t>(pick(2000)),
                             static_cast<int32_t>(pick(1200))};
            note(fmt::format("resize {} by drag: {}", id, model_.resize_from_drag(id, frame)));
        }
    }

    void switch_under_pointer() {
        // Numbers run from 0 to 9 and often pass the end of the list, so an error here is an
        // ordinary outcome and is just logged.
        WorkspaceTarget choice = command::Number{pick(10)};
        if (chance(0.3))
            choice = chance(0.5) ? Cycle::next : Cycle::prev;
        else if (chance(0.2))
            choice = command::Back{};
        const auto x = coordinate(), y = coordinate();
        const auto result = model_.switch_workspace_at(choice, x, y);
        note(fmt::format("switch workspace at {},{}: {}", x, y, result ? "done" : result.error()));
    }

    void remember_home() {
        // May be a closed window, for which no entry may appear; entries_match_open_windows()
        // would find it.
        const auto id = any_window();
        const auto& key = display_keys[pick(7)]; // mostly the usual displays
        const auto ws = pick(10);
        note(fmt::format("remember home of {}: {} workspace {}", id, key, ws));
        model_.remember_home(id, key, ws);
    }

    void small_change() {
        const auto id = any_window();
        switch (pick(4)) {
        case 0:
            note(fmt::format("min size of {}", id));
            // Up to 2999 each way, more than a whole 1600 by 1000 display, so layouts also meet
            // minimums that cannot fit.
            model_.note_min_size(id, static_cast<int32_t>(pick(3000)),
                                 static_cast<int32_t>(pick(3000)));
            return;
        case 1:
            note("forget min sizes");
            model_.forget_min_sizes();
            return;
        case 2:
            note(fmt::format("title of {}", id));
            model_.set_title(id, "renamed");
            return;
        default:
            note(fmt::format("assignments and view"));
            const auto assignments = model_.assignments();
            EXPECT_EQ(assignments.size(), open_.size());
            // The result is dropped; the call only has to cope with whatever state the run has
            // reached.
            model_.view({});
            return;
        }
    }

    // Every open window has its entry and no closed one keeps one.
    ::testing::AssertionResult entries_match_open_windows() const {
        for (const auto id : open_)
            if (!model_.windows.contains(id))
                return ::testing::AssertionFailure() << "window " << id << " has no entry";
        for (const auto& [id, entry] : model_.windows)
            if (!open_.contains(id))
                return ::testing::AssertionFailure() << "closed window " << id << " keeps an entry";
        return ::testing::AssertionSuccess();
    }

    // The invariants, the open windows each in one place, and a plan that places each once.
    bool check(std::size_t step) {
        const std::vector<WindowId> open(open_.begin(), open_.end());
        // Each later test runs only while ok still holds, so the message reported is that of the
        // first failure.
        auto ok = testing::model_invariants(model_, open);
        if (ok && open.empty() && !model_.window_ids().empty())
            ok = ::testing::AssertionFailure() << "windows left after all were closed";
        if (ok) ok = entries_match_open_windows();
        if (ok) {
            const auto plan = model_.plan();
            // Counted by id, as the plan is a list in which a window could occur twice.
            std::map<WindowId, int> placed;
            for (const auto& [id, target] : plan.placements)
                ++placed[id];
            const bool once = std::all_of(placed.begin(), placed.end(),
                                          [](const auto& p) { return p.second == 1; });
            // An inactive plan, as when paused or without displays, has no placements to count.
            if (plan.active && (placed.size() != open_.size() || !once))
                ok = ::testing::AssertionFailure() << "the plan does not place each window once";
            if (plan.focused && !open_.contains(*plan.focused))
                ok = ::testing::AssertionFailure() << "the plan focuses a closed window";
        }
        // HasFailure() also catches the EXPECT checks made inside the step, so those end the run
        // with the log too.
        if (ok && !::testing::Test::HasFailure()) return true;
        std::string recent;
        // Compared first because the sizes are unsigned: with 30 entries it starts at 5, with 10
        // at 0 and not at a wrapped number.
        for (std::size_t i = log_.size() > 25 ? log_.size() - 25 : 0; i < log_.size(); ++i)
            recent += fmt::format("\n  {}", log_[i]);
        ADD_FAILURE() << "after step " << step << ": " << ok.message() << "\nlast steps:" << recent;
        return false;
    }
};

class ModelRandom : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ModelRandom, InvariantsHoldThroughARandomRun) {
    RandomRun(GetParam()).run();
}

// The end of the range is exclusive: seeds 1 to 24.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelRandom, ::testing::Range<uint64_t>(1, 25));

} // namespace
} // namespace pallwick
