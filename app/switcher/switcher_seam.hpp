// The quick switcher's half of the window manager's panel seam: the input its panel queues
// for a batch and the calls the router and activation make. The daemon's `Panels` extends it;
// the defaults list nothing, show nothing and launch nothing, as tests without a switcher need.
#pragma once

#include "app/draw/draw.hpp"
#include "app/services/apps.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/keys.hpp"
#include "core/model.hpp"
#include "core/panel.hpp"
#include "core/switcher.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::mac::switcher_panel {

// The panel's input: a key, a pointer input, the panel losing key status, or an icon landing.
struct SwitcherInput {
    struct Resigned {
        friend bool operator==(const Resigned&, const Resigned&) = default;
    };
    // An icon found off the main thread has landed.
    struct IconsLanded {
        friend bool operator==(const IconsLanded&, const IconsLanded&) = default;
    };
    std::variant<draw::KeyPress, draw::MouseInput, Resigned, IconsLanded> value;

    friend bool operator==(const SwitcherInput&, const SwitcherInput&) = default;
};

class Seam {
  public:
    virtual ~Seam() = default;

    // The catalogue's worker, started once by start-up: why it could not start, if it could
    // not. Stopping writes the last usage handed to it and waits for that.
    virtual std::expected<void, std::string> start_catalog() { return {}; }
    virtual void stop_catalog() {}
    // Counts a use of the window's application; once the saved counts are in, every counted
    // use goes to the usage file. The text says why it could not be handed over.
    virtual std::expected<void, std::string> record_use(const switcher::Window& /*window*/) {
        return {};
    }
    // The catalogue learns which applications run.
    virtual void set_running_apps(std::vector<apps::RunningApp> /*running*/) {}
    // The discovered applications, those running now, and how often each was used.
    virtual switcher::AppMap app_catalog() { return {}; }
    virtual std::vector<switcher::App> running_apps() { return {}; }
    virtual switcher::UsageHistory app_usage() { return {}; }
    // Opens the panel centred in `work` and makes it the key window.
    virtual void open_switcher_panel(Rect /*work*/, int32_t /*main_height*/, bool /*settings*/,
                                     std::optional<WindowId> /*current*/) {}
    // Orders the panel out and ends a shortcut being recorded.
    virtual void close_switcher() {}
    // Rebuilds the panel's entries from these windows and hands them back.
    virtual std::vector<switcher::Entry>
    refresh_switcher_entries(const config::Config& /*config*/,
                             std::span<const switcher::Window> /*windows*/,
                             std::span<const Hotkey> /*problem_keys*/) {
        return {};
    }
    // A second launch of one id within 5 s is ignored and succeeds.
    virtual std::expected<void, std::string> launch_app(const std::string& /*id*/,
                                                        const switcher::App& /*app*/) {
        return std::unexpected(std::string(launcher_unavailable));
    }
    static constexpr std::string_view launcher_unavailable =
        "The application launcher is unavailable; restart pallwick";

    // One input of the panel; what the panel asks of the window manager, if any.
    virtual std::optional<panel::PanelAction> switcher_input(const SwitcherInput& /*input*/) {
        return std::nullopt;
    }
    virtual bool switcher_recording() { return false; }
    // The pressed hotkey becomes the shortcut being recorded.
    virtual void forward_hotkey_to_switcher(const Hotkey& /*hotkey*/) {}
    // Takes the catalogue's results; true when there was at least one.
    virtual bool drain_catalog_events() { return false; }
    // The panel's status line shows the text from now on.
    virtual void show_switcher_status(const std::string& /*text*/) {}
    // What the catalogue reported since the switcher last opened, listed among the problems.
    virtual std::optional<std::string> switcher_problem() { return std::nullopt; }
};

} // namespace pallwick::mac::switcher_panel
