// The quick switcher on screen: its overlay panel and canvas, the panel's input turned into
// `panel::Panel` operations, launches, the catalogue's results and the status line. Runs on
// the window manager's main thread; the canvas callbacks only queue a message for the batch.
#pragma once

#include "app/draw/draw.hpp"
#include "app/draw/icons.hpp"
#include "app/services/apps.hpp"
#include "app/switcher/app_catalog.hpp"
#include "app/switcher/switcher_layout.hpp"
#include "app/switcher/switcher_seam.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/panel.hpp"
#include "core/switcher.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::switcher_panel {

using LaunchClock = std::chrono::steady_clock;
// Application id -> when its launch was asked for.
using PendingLaunches = std::map<std::string, LaunchClock::time_point>;

// How long a launch stays pending: a second one within it is ignored.
inline constexpr auto launch_grace = std::chrono::seconds(5);

// Characters of code 32 and above, without DEL and the C1 controls (127 to 159) and without
// the platform's function-key characters U+F700 to U+F8FF.
std::string printable_text(std::string_view text);

// Forgets launches 5 s old or older, and those whose application now has a window.
void prune_pending_launches(PendingLaunches& pending, std::span<const switcher::Entry> entries,
                            LaunchClock::time_point now);

// A key as the panel takes it, with the key and held modifiers when `Hotkey` can name it.
struct MappedKey {
    panel::PanelKey key;
    std::optional<Hotkey> raw;
};
MappedKey map_key(const draw::KeyPress& press);

// The panel's frame from the work area (top-left origin): at most 640 x 600, 16 points clear
// of each edge, centred with halves rounded away from zero.
draw::R panel_frame(Rect work);

// What the switcher needs from around it; the defaults are the real ones.
struct Hooks {
    // Creates the key panel the first time the switcher opens.
    std::function<std::expected<std::unique_ptr<draw::Panel>, std::string>(draw::R)> new_panel =
        draw::new_key_panel;
    // Queues one input for the window manager's next batch; called on any thread (icons land
    // on their own).
    std::function<void(SwitcherInput)> post;
    // Asked at each opening.
    std::function<bool()> system_dark = draw::system_dark;
    std::function<LaunchClock::time_point()> now = LaunchClock::now;
    // Null: the drawing layer's own measurer.
    draw::Measure* measure = nullptr;
};

class SwitcherWindow {
  public:
    explicit SwitcherWindow(Hooks hooks);

    // The catalogue's worker; without one, launching fails, nothing is scanned and usage is
    // counted but never read or written.
    void set_worker(app_catalog::Worker worker) {
        worker_.reset();
        worker_.emplace(std::move(worker));
    }
    // Takes what the worker still has to say, then stops it once it wrote the last usage.
    void stop_worker();

    void open_switcher_panel(Rect work, int32_t main_height, bool settings,
                             std::optional<int64_t> current);
    void close();
    std::optional<panel::PanelAction> switcher_input(const SwitcherInput& input);
    void redraw_switcher();
    // Only the panel's side: the window manager logs the text and lists it as a problem.
    void show_switcher_status(std::string text);
    // What the catalogue reported since the panel last opened, for the problem list.
    const std::optional<std::string>& problem() const { return problem_; }
    std::expected<void, std::string> launch_app(const std::string& id, const switcher::App& app);
    bool drain_catalog_events();
    std::vector<switcher::Entry> refresh_switcher_entries(const config::Config& config,
                                                          std::span<const switcher::Window> windows,
                                                          std::span<const Hotkey> problem_keys);
    void set_running_apps(std::vector<apps::RunningApp> running);
    // Counts a use; once the saved history is merged in, each counted use is published.
    std::expected<void, std::string> record_use(const switcher::Window& window);
    void forward_hotkey_to_switcher(const Hotkey& hotkey);

    bool is_open() const { return open_; }
    bool recording() const { return panel_.is_recording(); }
    const panel::Panel& panel() const { return panel_; }
    const switcher::AppMap& catalog() const { return catalog_; }
    const std::vector<switcher::App>& running() const { return running_; }
    const switcher::UsageHistory& usage() const { return usage_; }
    const PendingLaunches& pending_launches() const { return pending_; }
    const HitRegions& hits() const { return hits_; }
    // The panel's size in points, and its window once made.
    draw::R frame() const { return frame_; }
    draw::Panel* window() { return window_.get(); }

  private:
    bool create_window();
    void report(std::string text);

    Hooks hooks_;
    panel::Panel panel_;
    // Made with the first panel and kept: what it found stays for the next opening.
    std::shared_ptr<draw::Icons> icons_;
    std::unique_ptr<draw::Panel> window_;
    draw::R frame_{0, 0, 640, 600};
    bool open_ = false;
    bool dark_ = false;
    config::Switcher settings_;
    std::vector<Hotkey> problem_keys_;
    std::string activation_label_ = "not assigned";
    HitRegions hits_;
    PendingLaunches pending_;
    std::vector<switcher::App> running_;
    switcher::AppMap catalog_;
    switcher::UsageHistory usage_;
    bool usage_loaded_ = false;
    std::optional<std::string> problem_;
    std::optional<app_catalog::Worker> worker_;
};

} // namespace pallwick::mac::switcher_panel
