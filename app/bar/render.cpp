/*
 * Paints one still picture without opening a bar window or needing a running window manager's
 * state. `run` checks the arguments and the thread, then hands over to one of two painters; both
 * make a bitmap, draw on it and pass it to `written`. The panel takes its settings from the user's
 * configuration but its windows and readings from fixed samples, which go through the same theme,
 * view and content calls as a live panel's. The first failure ends the run as an `Outcome` with
 * code 1 and a message.
 */
#include "app/bar/render.hpp"

#include "app/bar/status.hpp"
#include "app/bar/view.hpp"
#include "app/client/paths.hpp"
#include "app/services/runloop.hpp"
#include "core/config.hpp"
#include "platform/cairo_painter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/core.h>

namespace pallwick::mac::bar::render {
namespace {

constexpr std::string_view usage = "usage: pallwick-bar --render <png> [width] [scale] "
                                   "[waiting|plain|paused] | --render-status <png>";

// A decimal number within [low, high], else the fallback when it isn't one.
double number_or(const std::vector<std::string>& args, std::size_t at, double fallback, double low,
                 double high) {
    // An argument left out gives the fallback, so a caller may ask for a position past the end.
    if (at >= args.size()) return fallback;
    const auto& text = args[at];
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12px" stops early and gives the fallback. NaN is tested
    // for by itself, because it parses without an error and `clamp` would hand it on.
    if (error != std::errc{} || end != text.data() + text.size() || std::isnan(value))
        return fallback;
    // A number out of range is pulled in, not refused: a width of 9000 becomes 8000.
    return std::clamp(value, low, high);
}

WindowView sample_window(int64_t id, std::string title, std::string exe) {
    WindowView window;
    window.id = id;
    window.title = std::move(title);
    // Built before `exe` is moved away below. The name may carry a folder: "Utilities/Terminal"
    // gives "/System/Applications/Utilities/Terminal.app".
    window.path = fmt::format("/System/Applications/{}.app", exe);
    window.exe = std::move(exe);
    return window;
}

WorkspaceView sample_workspace(std::string name, std::vector<WindowView> windows,
                               std::optional<int64_t> focused) {
    WorkspaceView workspace;
    workspace.name = std::move(name);
    workspace.layout = Layout::columns;
    workspace.columns = 2;
    workspace.windows = std::move(windows);
    workspace.focused = focused;
    return workspace;
}

Outcome written(platform::Bitmap& bitmap, const std::string& path) {
    if (auto done = platform::write_png(bitmap, path); !done) return {1, done.error()};
    return {};
}

Outcome render_panel(const std::vector<std::string>& args) {
    // Positions count the mode as 0 and the path as 1, so the word for the look is read only after
    // both a width and a scale.
    const double width = number_or(args, 2, 1280, 100, 8000);
    const double scale = number_or(args, 3, 2, 1, 4);
    const std::string mode = args.size() > 4 ? args[4] : "";

    const auto config = paths::load_config();
    if (!config) return {1, config.error()};
    const config::Bar settings = config->bar;
    // The sample's windows are not on any display: only their applications' icons count.
    const auto theme =
        view::new_theme(settings, std::make_shared<draw::Icons>(
                                      [load = draw::app_icon_loader()](draw::IconKey key) {
                                          key.window = 0;
                                          return load(key);
                                      },
                                      nullptr));

    auto state = sample_state();
    // Any word other than these three leaves the sample as it is: not paused, with an update on
    // offer.
    if (mode == "paused") state.paused = true;
    if (mode == "plain" || mode == "waiting") state.update.reset();
    std::optional<pallwick::bar::Content> content;
    // Left empty, the content is what a live panel gets while there is no state. The key must
    // equal the one `sample_state` gives its monitor.
    if (mode != "waiting") content = pallwick::bar::content(state, "sample");
    auto readouts = view::readout_texts(settings, sample_readings());
    const double height = settings.height == 0 ? 1 : static_cast<double>(settings.height);

    auto bar_view = view::new_view(theme, {0, 0, width, height}, scale);
    bar_view.set_content(std::move(readouts), std::move(content), state.update);

    auto bitmap = platform::make_bitmap(width, height, scale);
    if (!bitmap) return {1, bitmap.error()};
    {
        // The inner block ends the painter's life before the bitmap is written out.
        platform::CairoPainter painter(bitmap->context.get());
        bar_view.draw(painter);
    }
    return written(*bitmap, args[1]);
}

Outcome render_status(const std::vector<std::string>& args) {
    constexpr double width = 60;
    constexpr double height = 26;
    auto bitmap = platform::make_bitmap(width, height, 8);
    if (!bitmap) return {1, bitmap.error()};
    {
        // Both glyphs stand 4 points above the bottom edge.
        const double top = height - 4 - status::glyph_side;
        const platform::Rgba black{0, 0, 0, 1};
        std::vector<draw::Op> list{{draw::Op::Fill{0, 0, width, height, 0, {0.85, 0.85, 0.87, 1}}}};
        // The filled glyph, for tiling that runs, stands on the left; the outline for a pause
        // starts 30 points further right.
        status::glyph_ops(list, status::icon_image(true),
                          {6, top, status::glyph_side, status::glyph_side}, black);
        status::glyph_ops(list, status::icon_image(false),
                          {36, top, status::glyph_side, status::glyph_side}, black);
        platform::CairoPainter painter(bitmap->context.get());
        draw::paint(painter, list, std::nullopt);
    }
    return written(*bitmap, args[1]);
}

} // namespace

bool is_preview(std::string_view first) {
    return first == "--render" || first == "--render-status";
}

Outcome run(const std::vector<std::string>& args) {
    // Both painters rely on this check when they read the path from `args[1]`.
    if (args.size() < 2) return {1, std::string(usage)};
    if (!runloop::is_main_thread()) return {1, "not on the main thread"};
    // Anything but "--render" goes to the status glyphs, so the first argument should be one that
    // `is_preview` accepts.
    return args[0] == "--render" ? render_panel(args) : render_status(args);
}

// Fixed values keep the picture independent of the machine's own readings. The temperature shows
// the case without a reading, and 4321 minutes are 3 days and 1 minute.
pallwick::bar::Sample sample_readings() {
    pallwick::bar::Sample sample;
    sample.cpu = 7;
    sample.memory = 61;
    sample.temperature = {pallwick::bar::TemperatureKind::NoReading, 0};
    sample.uptime_minutes = 4321;
    sample.battery = pallwick::bar::battery_text(true, 87, true);
    return sample;
}

// The workspaces cover different cases: several windows with one focused, a title long enough to
// be cut, no windows and no focus, and a single window.
StateView sample_state() {
    StateView state;
    state.update = "0.3.0";
    MonitorView monitor;
    monitor.key = "sample";
    monitor.name = "Sample";
    monitor.active_workspace = 1;
    auto long_one = sample_window(4, "Typography gjpqy — a long window title that may need cutting",
                                  "TextEdit");
    // Set before the window is moved into workspace II below, whose focus, 4, is this window's id.
    long_one.stack = std::array<uint64_t, 2>{2, 3};
    monitor.workspaces = {
        sample_workspace(
            "I", {sample_window(1, "Notes", "Notes"), sample_window(2, "Calendar", "Calendar")}, 1),
        sample_workspace("II",
                         {sample_window(3, "Terminal", "Utilities/Terminal"), std::move(long_one),
                          sample_window(5, "Maps", "Maps")},
                         4),
        sample_workspace("III", {}, std::nullopt),
        sample_workspace("IV", {sample_window(6, "Music", "Music")}, 6),
    };
    state.monitors.push_back(std::move(monitor));
    return state;
}

} // namespace pallwick::mac::bar::render
