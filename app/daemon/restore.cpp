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

uint32_t pid_of(ax::Pid pid) {
    return pid < 0 ? 0 : static_cast<uint32_t>(pid);
}

bool same_window(const KnownMap& known, int64_t id, uint32_t pid) {
    const auto found = known.find(id);
    return found != known.end() && found->second.pid == pid;
}

} // namespace

std::vector<WindowId> manage_order(const std::unordered_map<WindowId, Known>& known,
                                   const std::unordered_map<WindowId, uint32_t>& listed,
                                   const Model& model, std::span<const rules::Rule> rules) {
    using Key = std::tuple<uint64_t, int32_t, int32_t, WindowId>;
    std::vector<Key> keys;
    keys.reserve(known.size());
    for (const auto& [id, window] : known) {
        if (rules::classify(window.facts, rules).kind == Verdict::Kind::ignore) continue;
        if (const auto number = listed.find(id); number != listed.end()) {
            keys.emplace_back(0, saturate(int64_t{number->second}),
                              std::numeric_limits<int32_t>::min(), id);
            continue;
        }
        const uint64_t monitor = model.monitor_for_rect(window.frame);
        keys.emplace_back(monitor + 1, window.frame.x, window.frame.y, id);
    }
    std::ranges::sort(keys);
    std::vector<WindowId> order;
    order.reserve(keys.size());
    for (const Key& key : keys)
        order.push_back(std::get<3>(key));
    return order;
}

void Daemon::restore(std::vector<ax::Event> listed) {
    std::vector<ax::Event> aside;
    for (ax::Event& event : listed) {
        if (auto* described = std::get_if<ax::Event::Described>(&event.value)) {
            known.insert_or_assign(described->id, Known{std::move(described->facts),
                                                        described->frame, pid_of(described->pid)});
            continue;
        }
        aside.push_back(std::move(event));
    }

    // The homes first: a saved frame that no display shows comes back on its window's home
    // display instead.
    std::unordered_map<WindowId, uint32_t> numbers;
    layout_homes.clear();
    uint32_t number = 0;
    for (Assignment& a :
         read_store<Assignment>(data_dir / "layout.json", &store::read_assignments)) {
        if (!same_window(known, a.id, a.pid)) continue;
        numbers.insert_or_assign(a.id, number++);
        layout_homes.insert_or_assign(
            a.id,
            LayoutHome{std::move(a.monitor), static_cast<std::size_t>(a.workspace), a.floating});
    }
    const std::size_t homes = layout_homes.size();

    // Each window keeps its record in parked.json until it reports back (or closes): a busy
    // application or a crash before then must not strand it.
    std::vector<Parked> sent_back;
    for (const Parked& entry : read_store<Parked>(data_dir / "parked.json", &store::read_parked)) {
        if (!same_window(known, entry.id, entry.pid) || unparking.contains(entry.id)) continue;
        const Rect frame = restore_frame(entry.restore, entry.id);
        known.at(entry.id).frame = frame;
        unparking.insert_or_assign(entry.id, frame);
        send(ax::Request{ax::Request::SetFrame{entry.id, frame}});
        sent_back.push_back(Parked{entry.id, entry.pid, frame, false});
    }
    if (!sent_back.empty())
        log()->warn("put back {} windows the last run left parked", sent_back.size());
    std::ranges::sort(sent_back, {}, &Parked::id);
    parked.save(std::move(sent_back));

    for (const WindowId id : manage_order(known.copy(), numbers, model, config.rules))
        manage(id);

    // Windows found at the start are not new windows.
    new_windows.clear();
    platform.cancel_timer(timer_id::new_windows);
    if (homes > layout_homes.size())
        log()->info("put {} windows back where the last run had them", homes - layout_homes.size());
    platform.start_timer(timer_id::restore, restore_homes_ms, false);

    hidden_new.clear();
    for (ax::Event& event : aside)
        on_ax_event(std::move(event));
    hidden_new.clear();
}

} // namespace pallwick::mac::daemon
