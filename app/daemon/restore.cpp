// Putting back what the last run left: parked frames and layout homes.
#include "app/daemon/restore.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/timers.hpp"
#include "io/read.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

constexpr uint32_t restore_homes_ms = 5000;

// A store file that is missing or damaged reads as empty: the start goes on without it.
template <class T, class Read>
std::vector<T> read_store(const std::filesystem::path& path, Read read) {
    const auto text = io::read_text(path, io::limit::store);
    if (!text) return {};
    auto list = read(*text);
    return list ? std::move(*list) : std::vector<T>{};
}

// A negative pid becomes 0, so that pids can be kept and compared unsigned.
uint32_t pid_of(ax::Pid pid) {
    return pid < 0 ? 0 : static_cast<uint32_t>(pid);
}

// A saved id counts only when the window now described under it belongs to the same process. An id
// that another process has taken since, or one without a description, does not match.
bool same_window(const Windows& windows, int64_t id, uint32_t pid) {
    const Known* known = windows.known(id);
    return known && known->pid == pid;
}

} // namespace

// Gives each window a sortable key of group, two coordinates and id. Listed windows form group 0,
// the rest the group of their display. The id comes last, so no two keys are equal and the result
// doesn't depend on the order in which the map is walked.
std::vector<WindowId> manage_order(const std::unordered_map<WindowId, Known>& known,
                                   const std::unordered_map<WindowId, uint32_t>& listed,
                                   const Model& model, std::span<const rules::Rule> rules) {
    using Key = std::tuple<uint64_t, int32_t, int32_t, WindowId>;
    std::vector<Key> keys;
    keys.reserve(known.size());
    for (const auto& [id, window] : known) {
        if (full_screen_aside(window.facts, rules).kind == Verdict::Kind::ignore) continue;
        if (const auto number = listed.find(id); number != listed.end()) {
            // The place in the layout takes the slot of x: the window listed as number 3 gets (0,
            // 3, lowest, id), wherever it is on the screen.
            keys.emplace_back(0, saturate(int64_t{number->second}),
                              std::numeric_limits<int32_t>::min(), id);
            continue;
        }
        const uint64_t monitor = model.monitor_for_rect(window.frame);
        // Adding 1 keeps group 0 for the listed windows. A window at x 100, y 40 on display 0 gets
        // (1, 100, 40, id) and so follows all of them.
        keys.emplace_back(monitor + 1, window.frame.x, window.frame.y, id);
    }
    std::ranges::sort(keys);
    std::vector<WindowId> order;
    order.reserve(keys.size());
    for (const Key& key : keys)
        order.push_back(std::get<3>(key));
    return order;
}

// The order of steps matters: descriptions go in first because saved entries are checked against
// them, then homes, then parked frames, then managing, which uses all three. Other events are
// replayed last, when the windows they may concern are managed.
void Daemon::restore(std::vector<ax::Event> listed) {
    std::vector<ax::Event> aside;
    for (ax::Event& event : listed) {
        if (auto* described = std::get_if<ax::Event::Described>(&event.value)) {
            // A window described twice keeps the later description.
            windows.record(described->id).known =
                Known{std::move(described->facts), described->frame, pid_of(described->pid)};
            continue;
        }
        aside.push_back(std::move(event));
    }

    // The homes first: a saved frame that no display shows comes back on its window's home
    // display instead.
    std::unordered_map<WindowId, uint32_t> numbers;
    // `homes_left` counts every record that holds a home, so one from before must not mix with
    // those read here.
    windows.edit_all([](WindowId, WindowRecord& r) { r.layout_home.reset(); });
    uint32_t number = 0;
    for (Assignment& a :
         read_store<Assignment>(placer.data_dir / "layout.json", &store::read_assignments)) {
        if (!same_window(windows, a.id, a.pid)) continue;
        // Only entries that match a window use up a number: of three entries whose second window
        // is gone, the others get 0 and 1. A repeated id keeps its later number and home.
        numbers.insert_or_assign(a.id, number++);
        windows.record(a.id).layout_home =
            LayoutHome{std::move(a.monitor), static_cast<std::size_t>(a.workspace), a.floating};
    }
    const auto homes_left = [&] {
        return std::ranges::count_if(
            windows, [](const auto& entry) { return entry.second.layout_home.has_value(); });
    };
    const auto homes = homes_left();

    // Each window keeps its record in parked.json until it reports back (or closes): a busy
    // application or a crash before then must not strand it.
    std::vector<Parked> sent_back;
    for (const Parked& entry :
         read_store<Parked>(placer.data_dir / "parked.json", &store::read_parked)) {
        // The first test guards the second, which dereferences the record. A window already on its
        // way back is skipped, so a repeated entry sends no second request.
        if (!same_window(windows, entry.id, entry.pid) || windows.find(entry.id)->unparking)
            continue;
        const Rect frame = placer.restore_frame(entry.restore, entry.id);
        WindowRecord& record = windows.record(entry.id);
        // Written without waiting for the window to report, since `manage_order` below takes the
        // display and position from this frame.
        record.known->frame = frame;
        record.unparking = frame;
        ax->send(ax::Request{ax::Request::SetFrame{entry.id, frame}});
        sent_back.push_back(Parked{entry.id, entry.pid, frame, false});
    }
    if (!sent_back.empty())
        log()->warn("put back {} windows the last run left parked", sent_back.size());
    std::ranges::sort(sent_back, {}, &Parked::id);
    placer.parked.save(std::move(sent_back));

    std::unordered_map<WindowId, Known> described;
    for (const auto& [id, window] : windows)
        if (window.known) described.emplace(id, *window.known);
    for (const WindowId id : manage_order(described, numbers, model, config.rules))
        windows.manage(id);

    // Windows found at the start are not new windows.
    windows.edit_all([](WindowId, WindowRecord& r) {
        r.placement.settling = false;
        r.placement.open_centred = false;
    });
    platform.cancel_timer(timer_id::new_windows);
    // With 5 homes before managing and 2 left after it, 3 windows claimed theirs.
    if (const auto claimed = homes - homes_left(); claimed > 0)
        log()->info("put {} windows back where the last run had them", claimed);
    platform.start_timer(timer_id::restore, restore_homes_ms, false);

    // Run on both sides of the replay: first for the windows managed above, then for those the
    // replayed events may have added. None found at the start is then kept out of sight as new.
    const auto clear_hidden_new = [&] {
        windows.edit_all([](WindowId, WindowRecord& r) { r.placement.hidden_new = false; });
    };
    clear_hidden_new();
    for (ax::Event& event : aside)
        windows.on_event(std::move(event));
    clear_hidden_new();
}

} // namespace pallwick::mac::daemon
