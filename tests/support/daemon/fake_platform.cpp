/*
 * Turns what a Daemon asks of its platform into plain records a test can read, and answers it from
 * values the test sets. The border and panel fakes keep references into the platform fake and
 * write to its public fields, so they must not outlive it. The rig joins that platform, a request
 * recorder and two channels to a real Daemon, and can install it with steps that prefer the test's
 * script. Displays are to be set before windows are managed, since setting them rebuilds the
 * model's monitors.
 */
#include "tests/support/daemon/fake_platform.hpp"

#include "core/overloaded.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>
#include <variant>

namespace pallwick::testing {

namespace {

class FakeBorder final : public mac::daemon::BorderWindow {
  public:
    explicit FakeBorder(std::vector<std::string>& calls) : calls_(calls) {}
    void show(const mac::daemon::BorderLook& l) override {
        calls_.push_back(
            fmt::format("show {},{} {}x{} width {} radius {} colour {:02x}{:02x}{:02x} above {}",
                        l.frame.x, l.frame.y, l.frame.w, l.frame.h, l.width, l.radius, l.colour.r,
                        l.colour.g, l.colour.b, l.above));
    }
    void order_out() override { calls_.push_back("order out"); }

  private:
    // Refers to the platform's list, so the calls can still be read after the Daemon drops its
    // border window.
    std::vector<std::string>& calls_;
};

class FakePanels final : public mac::daemon::Panels {
  public:
    explicit FakePanels(FakePlatform& platform) : p_(platform) {}
    std::expected<std::size_t, std::string>
    open_shortcut_panel(Rect work, int32_t main_height, const mac::daemon::ShortcutAsk&,
                        const config::Config&, const std::vector<Hotkey>&) override {
        // Recorded before the refusal is looked at, so a refused opening counts as well.
        p_.panel_opens.emplace_back(work, main_height);
        if (p_.panel_refusal) return std::unexpected(*p_.panel_refusal);
        return p_.panel_pages;
    }
    void close_shortcut_panel() override {
        ++p_.panel_closes;
        p_.panel_calls.emplace_back("close shortcuts");
    }

    std::expected<void, std::string> start_catalog() override {
        p_.panel_calls.emplace_back("start catalog");
        if (p_.catalog_refusal) return std::unexpected(*p_.catalog_refusal);
        return {};
    }
    void stop_catalog() override { p_.panel_calls.emplace_back("stop catalog"); }
    std::expected<void, std::string> record_use(const switcher::Window& window) override {
        p_.uses.push_back(window);
        // The window is kept in the list of uses either way, but the scripted refusal applies only
        // when the usage history reports that it recorded the use; otherwise the call succeeds.
        if (!p_.usage.record(window)) return {};
        if (p_.usage_refusal) return std::unexpected(*p_.usage_refusal);
        return {};
    }
    switcher::UsageHistory app_usage() override { return p_.usage; }
    switcher::AppMap app_catalog() override { return p_.catalog; }
    void open_switcher_panel(Rect work, int32_t main_height, bool settings,
                             std::optional<WindowId> current) override {
        // With no current window the line ends in "current 0".
        p_.switcher_calls.push_back(
            fmt::format("open {},{} {}x{} main {} {} current {}", work.x, work.y, work.w, work.h,
                        main_height, settings ? "settings" : "normal", current.value_or(0)));
    }
    void close_switcher() override {
        // Closing also ends a recording, so the Daemon sees none under way afterwards.
        p_.recording = false;
        p_.switcher_calls.emplace_back("close");
        p_.panel_calls.emplace_back("close switcher");
    }
    std::vector<switcher::Entry> refresh_switcher_entries(const config::Config&,
                                                          std::span<const switcher::Window> windows,
                                                          std::span<const Hotkey>) override {
        p_.switcher_calls.push_back(fmt::format("refresh {}", windows.size()));
        return p_.switcher_entries;
    }
    std::expected<void, std::string> launch_app(const std::string& id,
                                                const switcher::App&) override {
        p_.switcher_calls.push_back("launch " + id);
        if (p_.launch_refusal) return std::unexpected(*p_.launch_refusal);
        return {};
    }
    void render_shortcut_panel(std::size_t page, const std::vector<Hotkey>&,
                               const config::Config&) override {
        p_.panel_calls.push_back(fmt::format("render page {}", page));
    }
    std::optional<panel::PanelAction> switcher_input(const mac::daemon::SwitcherInput&) override {
        p_.panel_calls.emplace_back("switcher input");
        // A used-up script and a queued empty action both give nullopt; only the queued one takes
        // an entry from the front.
        if (p_.switcher_actions.empty()) return std::nullopt;
        auto action = std::move(p_.switcher_actions.front());
        p_.switcher_actions.pop_front();
        return action;
    }
    bool switcher_recording() override { return p_.recording; }
    void forward_hotkey_to_switcher(const Hotkey& hotkey) override {
        p_.panel_calls.push_back("forward " + hotkey.to_string());
    }
    // Takes all waiting results at once: with 3 waiting, the first call returns true and leaves 0,
    // and the next returns false.
    bool drain_catalog_events() override { return std::exchange(p_.catalog_results, 0) > 0; }

  private:
    FakePlatform& p_;
};

// The main loop's steps, each the script's when it has one.
class ScriptedSteps final : public mac::daemon::Steps {
  public:
    // Shares the script object with the rig instead of copying it. Each step looks at its function
    // when it runs, so a test can set or clear one after installing.
    explicit ScriptedSteps(std::shared_ptr<const Scripted> script) : script_(std::move(script)) {}
    void batch(mac::daemon::Daemon& d, std::vector<mac::daemon::Event>& events,
               std::vector<mac::daemon::Reply>& replies) override {
        if (script_->handle_batch)
            script_->handle_batch(d, events, replies);
        else
            Steps::batch(d, events, replies);
    }
    void repair(mac::daemon::Daemon& d) override {
        if (script_->repair)
            script_->repair(d);
        else
            Steps::repair(d);
    }
    void shutdown(mac::daemon::Daemon& d) override {
        if (script_->shutdown)
            script_->shutdown(d);
        else
            Steps::shutdown(d);
    }

  private:
    std::shared_ptr<const Scripted> script_;
};

std::string rect_text(Rect r) {
    return fmt::format("{},{} {}x{}", r.x, r.y, r.w, r.h);
}

} // namespace

std::expected<void, std::string>
FakePlatform::register_hotkey(std::vector<mac::hotkeys::HotkeyRef>& refs, uint64_t id,
                              const Hotkey& hotkey) {
    // A refused hotkey returns before anything changes: no serial is used, and neither the
    // references nor the registered map gains an entry.
    if (const auto refusal = refused.find(hotkey); refusal != refused.end())
        return std::unexpected(refusal->second);
    // Serials start at 1 and are not reused, so unregistering an old reference can't remove a
    // later registration of the same key.
    const uint64_t serial = ++next_serial_;
    registered.insert_or_assign(serial, std::pair{id, hotkey});
    refs.push_back(mac::hotkeys::HotkeyRef{serial});
    return {};
}

std::unique_ptr<mac::daemon::BorderWindow> FakePlatform::create_border() {
    border_calls.push_back("create");
    return std::make_unique<FakeBorder>(border_calls);
}

mac::daemon::Panels& FakePlatform::panels() {
    // Made on first use and then kept, so every call returns the same object; its state lives in
    // the platform's fields.
    if (!panels_) panels_ = std::make_unique<FakePanels>(*this);
    return *panels_;
}

std::string request_text(const mac::ax::Request& request) {
    using R = mac::ax::Request;
    // The visit compiles only if every kind of request is handled, so a new kind needs its own
    // line of text here.
    return std::visit(
        Overloaded{
            [](const R::SetFrame& r) {
                return fmt::format("SetFrame {} {}", r.id, rect_text(r.frame));
            },
            [](const R::Move& r) { return fmt::format("Move {} {},{}", r.id, r.x, r.y); },
            [](const R::Focus& r) { return fmt::format("Focus {}", r.id); },
            [](const R::Show& r) { return fmt::format("Show {}", r.id); },
            [](const R::Close& r) { return fmt::format("Close {}", r.id); },
            [](const R::Minimize& r) { return fmt::format("Minimize {}", r.id); },
            [](const R::Describe& r) { return fmt::format("Describe {}", r.id); },
            [](const R::Verify& r) {
                return fmt::format("Verify {} {}", r.id, rect_text(r.expected));
            },
            [](const R::Refresh& r) { return fmt::format("Refresh{}", r.rescan ? " rescan" : ""); },
            [](const R::Sync& r) { return fmt::format("Sync {}", r.token); },
            [](const R::Stop&) { return std::string("Stop"); },
        },
        request.value);
}

std::vector<std::string> AxRecorder::lines() const {
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(request_text(r));
    return out;
}

std::vector<std::string> AxRecorder::take() {
    // The text is made before the requests are cleared, so a second take with nothing sent in
    // between is empty.
    auto out = lines();
    requests.clear();
    return out;
}

// The senders made in the initialiser list are placeholders whose receivers are dropped at once.
// The body replaces them with senders whose receivers go to the Daemon, so what a test sends
// through the rig reaches it.
DaemonRig::DaemonRig(config::Config config)
    : ax_events(make_channel<mac::ax::Event>().first),
      inbox(make_channel<mac::ipc::Inbound>().first) {
    auto [events_tx, events_rx] = make_channel<mac::ax::Event>();
    auto [inbox_tx, inbox_rx] = make_channel<mac::ipc::Inbound>();
    ax_events = std::move(events_tx);
    inbox = std::move(inbox_tx);
    auto recorder = std::make_unique<AxRecorder>();
    // The plain pointer is taken before the recorder is moved into the Daemon; moving the
    // unique_ptr leaves the object where it is, so the pointer holds as long as the Daemon keeps
    // it.
    ax = recorder.get();
    owned = std::make_unique<mac::daemon::Daemon>(mac::daemon::Setup{
        std::move(config), &platform, std::move(recorder), std::move(events_rx),
        std::move(inbox_rx), dir.path(), std::make_shared<mac::updater::AvailableUpdate>()});
    daemon = owned.get();
}

void DaemonRig::install() {
    // Gives the Daemon away, so this is for one call per rig; the plain pointer still reaches the
    // Daemon afterwards.
    mac::daemon::install(std::move(owned), std::make_shared<ScriptedSteps>(scripted));
}

void DaemonRig::set_displays(std::vector<MonitorSpec> specs, std::size_t workspaces) {
    // The same displays go to the platform, the placer and the model, so a later enumeration
    // agrees with what the Daemon already holds. With 2 displays and 3 workspaces, each monitor
    // gets its own "1", "2" and "3".
    platform.displays = specs;
    daemon->placer.monitors = specs;
    daemon->model.monitors.clear();
    for (const MonitorSpec& spec : specs) {
        Monitor m;
        m.spec = spec;
        for (std::size_t i = 0; i < workspaces; ++i) {
            Workspace ws;
            ws.name = std::to_string(i + 1);
            m.workspaces.push_back(ws);
        }
        daemon->model.monitors.push_back(std::move(m));
    }
}

void DaemonRig::describe(WindowId id, Rect frame) {
    mac::daemon::Known known;
    known.frame = frame;
    known.pid = 100;
    // Replaces all the known facts, so describing a window again also drops any the test had
    // changed.
    daemon->windows.record(id).known = known;
}

void DaemonRig::manage(WindowId id, std::size_t monitor, bool floating, Rect frame) {
    describe(id, frame);
    daemon->model.put_back(id, monitor, std::nullopt, floating, {});
}

const mac::daemon::WindowRecord& DaemonRig::record(WindowId id) const {
    // Static, so the reference returned for an absent window stays valid after the call; all such
    // calls share this one record.
    static const mac::daemon::WindowRecord none;
    const mac::daemon::WindowRecord* found = daemon->windows.find(id);
    return found ? *found : none;
}

std::vector<WindowId>
DaemonRig::with(const std::function<bool(const mac::daemon::WindowRecord&)>& has) const {
    std::vector<WindowId> ids;
    for (const auto& [id, record] : daemon->windows)
        if (has(record)) ids.push_back(id);
    // Sorted by id, so a test can compare with a fixed list whatever order the records are walked
    // in.
    std::ranges::sort(ids);
    return ids;
}

} // namespace pallwick::testing
