// The platform seam over X11: pointer and keys from the main connection, displays, hotkeys,
// the numbered timers, the trust check, the border window, the quick switcher and the
// key-binding reference panel. It also starts the window server's stand-in.
#include "app/client/logging.hpp"
#include "app/daemon/platform.hpp"
#include "app/daemon/queue.hpp"
#include "app/daemon/timers.hpp"
#include "app/services/ffi.hpp"
#include "app/services/monitors.hpp"
#include "app/switcher/shortcuts.hpp"
#include "app/switcher/switcher_panel.hpp"
#include "platform/x11_ax.hpp"
#include "platform/x11_border.hpp"
#include "platform/x11_input.hpp"
#include "platform/x11_wm.hpp"

#include <algorithm>
#include <cstdint>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// Owns its X window by move. order_out only hides it, so a later show can bring the same window
// back.
class X11Border final : public BorderWindow {
  public:
    explicit X11Border(platform::border::Window window) : window_(std::move(window)) {}

    void show(const BorderLook& look) override {
        // Back from the bottom-left frame to the top-left coordinates X uses.
        const int64_t top = int64_t{look.main_height} - look.frame.y - look.frame.h;
        // The sum is done in 64 bits and held to the int32_t range, so an extreme frame pins to
        // the limit instead of wrapping. With a main height of 1080, y 100 and h 300, the top is
        // 680.
        const Rect frame{look.frame.x,
                         static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)),
                         look.frame.w, look.frame.h};
        // Red lands in the high byte: r 0x12, g 0x34, b 0x56 give 0x123456.
        const uint32_t rgb =
            uint32_t{look.colour.r} << 16 | uint32_t{look.colour.g} << 8 | uint32_t{look.colour.b};
        window_.show(frame, rgb, look.width, look.radius, static_cast<uint32_t>(look.above));
    }
    void order_out() override { window_.hide(); }

  private:
    platform::border::Window window_;
};

// A page turn of the reference panel waits for the next batch.
void post_page_turn(const MouseInput& input) {
    post(Event{Event::ShortcutsPage{input}});
}

// The reference panel is a plain member, while the quick switcher is reached through switcher(),
// which makes it on demand. Any forwarded call can be the one that makes it, even close_switcher
// or stop_catalog.
class X11Panels final : public Panels {
  public:
    std::expected<std::size_t, std::string>
    open_shortcut_panel(Rect work, int32_t main_height, const ShortcutAsk& how,
                        const config::Config& config,
                        const std::vector<Hotkey>& problem_keys) override {
        // Hotkey ids count from 1, so id 1 is bindings[0]. With five bindings, id 0 or 6 leaves
        // `held` empty and the panel opens without a held key.
        std::optional<Hotkey> held;
        if (const auto* h = std::get_if<ShortcutAsk::Held>(&how.value);
            h && h->hotkey >= 1 && h->hotkey <= config.bindings.size())
            held = config.bindings.at(h->hotkey - 1).hotkey;
        // An error is logged here and still returned, so the caller must not take the panel as
        // open without looking at the result.
        auto pages = shortcuts_.open(work, main_height, held, {config, problem_keys});
        if (!pages) log()->warn("couldn't show the key-binding reference: {}", pages.error());
        return pages;
    }
    void render_shortcut_panel(std::size_t page, const std::vector<Hotkey>& problem_keys,
                               const config::Config& config) override {
        shortcuts_.render(page, {config, problem_keys});
    }
    void close_shortcut_panel() override { shortcuts_.close(); }

    // --- the quick switcher ---
    std::expected<void, std::string> start_catalog() override {
        // The worker is started before the switcher is touched: on failure the error goes back and
        // the switcher keeps whatever it had.
        auto worker = app_catalog::Worker::start(wake);
        if (!worker) return std::unexpected(std::move(worker.error()));
        switcher().set_worker(std::move(*worker));
        return {};
    }
    void stop_catalog() override { switcher().stop_worker(); }
    std::expected<void, std::string> record_use(const switcher::Window& window) override {
        return switcher().record_use(window);
    }
    void set_running_apps(std::vector<apps::RunningApp> running) override {
        switcher().set_running_apps(std::move(running));
    }
    switcher::AppMap app_catalog() override { return switcher().catalog(); }
    std::vector<switcher::App> running_apps() override { return switcher().running(); }
    switcher::UsageHistory app_usage() override { return switcher().usage(); }
    void open_switcher_panel(Rect work, int32_t main_height, bool settings,
                             std::optional<WindowId> current) override {
        switcher().open_switcher_panel(work, main_height, settings, current);
    }
    void close_switcher() override { switcher().close(); }
    std::vector<switcher::Entry>
    refresh_switcher_entries(const config::Config& config,
                             std::span<const switcher::Window> windows,
                             std::span<const Hotkey> problem_keys) override {
        return switcher().refresh_switcher_entries(config, windows, problem_keys);
    }
    std::expected<void, std::string> launch_app(const std::string& id,
                                                const switcher::App& app) override {
        return switcher().launch_app(id, app);
    }
    std::optional<panel::PanelAction> switcher_input(const SwitcherInput& input) override {
        return switcher().switcher_input(input);
    }
    bool switcher_recording() override { return switcher().recording(); }
    void forward_hotkey_to_switcher(const Hotkey& hotkey) override {
        switcher().forward_hotkey_to_switcher(hotkey);
    }
    bool drain_catalog_events() override { return switcher().drain_catalog_events(); }
    void show_switcher_status(const std::string& text) override {
        switcher().show_switcher_status(text);
    }
    std::optional<std::string> switcher_problem() override { return switcher().problem(); }

  private:
    // Clicks and scrolls in the panel go through post_page_turn to the event queue; the answer
    // comes back later as a render_shortcut_panel call with the page to show.
    shortcuts::ShortcutPanel shortcuts_{post_page_turn};

    // Made on first use; its panel window waits for the first opening.
    switcher_panel::SwitcherWindow& switcher() {
        // The test and the emplace take no lock, so the methods of this class belong on one
        // thread; the hook below is the part that other threads may run.
        if (switcher_) return *switcher_;
        // Any thread may post: icons land on a thread of their own.
        switcher_.emplace(switcher_panel::Hooks{
            .post = [](SwitcherInput input) { post(Event{Event::Switcher{std::move(input)}}); }});
        return *switcher_;
    }

    // Filled once by switcher() and not reset afterwards, so the reference it returns holds as
    // long as this object.
    std::optional<switcher_panel::SwitcherWindow> switcher_;
};

// Kept to the end of the process, whose exit takes back what it published.
const std::unique_ptr<platform::wm::Server>& window_server() {
    // Started by the first call and shared by later ones. A null result is kept too, so a failed
    // start is not tried again in this process, and users must test the pointer.
    static const auto server = platform::wm::Server::start();
    return server;
}

// Passes each request on to the X11 helpers, the hotkey and timer modules or the window server.
// The server may be null: methods that need it then answer false or do nothing, while pointer,
// keys, timers and panels work without it.
class X11Platform final : public Platform {
  public:
    Instant now() override { return Clock::now(); }
    std::optional<Point> pointer() override { return ffi::cursor(); }
    bool left_button_down() override { return platform::input::left_button_down(); }
    bool key_down(uint32_t mac_code) override { return platform::input::key_down(mac_code); }
    uint64_t modifier_flags() override { return platform::input::modifier_flags(); }
    void warp(Point to) override { platform::input::warp_pointer(to); }
    void activate_self() override {
        // The server is asked for the keyboard first; when there is none, or it declines, focus
        // goes directly to one of our own windows.
        if (!server_ || !server_->take_keyboard()) platform::border::focus_own_window();
    }
    bool focus_chosen(std::optional<WindowId> window) override {
        // No window is sent as 0, an id X gives to no window. False also covers having no server,
        // so the caller can't tell that from a refusal.
        return server_ && server_->focus_chosen(window ? static_cast<uint32_t>(*window) : 0);
    }
    bool give_keyboard(WindowId window) override {
        return server_ && server_->give_keyboard(static_cast<uint32_t>(window));
    }
    // Having a server is not enough: it must also report that it is serving.
    bool serves_windows() override { return server_ && server_->serving(); }
    std::optional<std::string> untrusted() override { return platform::ax::untrusted_reason(); }
    std::vector<MonitorSpec> enumerate(const config::Bar* bar) override {
        return monitors::enumerate(bar);
    }
    std::expected<void, std::string> register_hotkey(std::vector<hotkeys::HotkeyRef>& refs,
                                                     uint64_t id, const Hotkey& hotkey) override {
        return hotkeys::register_hotkey(refs, id, hotkey);
    }
    void unregister_hotkey(hotkeys::HotkeyRef ref) override { hotkeys::unregister_hotkey(ref); }
    void set_drag_modifier(uint32_t modifiers) override {
        // The server gets the modifiers as keys::carbon_modifiers returns them, not as the caller
        // passed them. Without a server the setting is dropped, not stored for later.
        if (server_) server_->set_drag_modifier(keys::carbon_modifiers(modifiers));
    }
    std::vector<MacKey> system_shortcuts() override { return ffi::system_shortcuts(); }
    void start_timer(std::uintptr_t id, uint32_t milliseconds, bool repeat) override {
        // The namespace is needed: a plain start_timer would find this method first and call
        // itself without end. The same holds for cancel_timer below.
        daemon::start_timer(id, milliseconds, repeat);
    }
    void cancel_timer(std::uintptr_t id) override { daemon::cancel_timer(id); }
    // Null when the window can't be made; the reason goes to the log and not to the caller, who
    // must be ready to run without a border.
    std::unique_ptr<BorderWindow> create_border() override {
        auto window = platform::border::Window::create();
        if (!window) {
            log()->warn("{}", window.error());
            return nullptr;
        }
        return std::make_unique<X11Border>(std::move(*window));
    }
    Panels& panels() override { return panels_; }

  private:
    // Binding this reference is what starts the server, so it happens when the platform is
    // constructed, before panels_ below it. The object belongs to window_server(), so destroying
    // the platform doesn't stop it.
    const std::unique_ptr<platform::wm::Server>& server_ = window_server();
    X11Panels panels_;
};

} // namespace

// The one way in from outside, as the class sits in the unnamed namespace. A second platform would
// have its own panels but share the same server.
std::unique_ptr<Platform> x11_platform() {
    return std::make_unique<X11Platform>();
}

} // namespace pallwick::mac::daemon
