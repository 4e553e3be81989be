#include "app/bar/panels.hpp"

#include "app/client/logging.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pallwick::mac::bar::view {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::view");
    return logger;
}

void post_clock(std::uintptr_t) {
    post({BarMessage::Clock{}});
}

// The display's frame and work area as the window manager last told them, else as the bar
// enumerated them.
const MonitorView* told(const BarState& state, const Bar& bar) {
    if (!state.state) return nullptr;
    for (const auto& monitor : state.state->monitors)
        if (monitor.key == bar.monitor.key) return &monitor;
    return nullptr;
}
Rect frame_of(const BarState& state, const Bar& bar) {
    const auto* monitor = told(state, bar);
    return monitor ? monitor->rect : bar.monitor.rect;
}
Rect work_of(const BarState& state, const Bar& bar) {
    const auto* monitor = told(state, bar);
    return monitor ? monitor->work : bar.monitor.work;
}

platform::Box box_of(const Rect& r) {
    return {double(r.x), double(r.y), double(r.w), double(r.h)};
}

// The displays as the window manager lists them; the main one has the global origin at its
// top-left corner.
std::vector<MonitorSpec> displays_of(const StateView& state) {
    std::vector<MonitorSpec> out;
    for (const auto& m : state.monitors)
        out.push_back({m.key, m.name, {}, m.rect, m.work, m.rect.x == 0 && m.rect.y == 0});
    if (!out.empty() && std::ranges::none_of(out, &MonitorSpec::primary))
        out.front().primary = true;
    return out;
}

// Whether panels built for `a` stand for the displays of `b`: the same keys and frames.
bool same_displays(const std::vector<MonitorSpec>& a, const std::vector<MonitorSpec>& b) {
    return std::ranges::equal(a, b, [](const MonitorSpec& x, const MonitorSpec& y) {
        return x.key == y.key && x.rect == y.rect && x.primary == y.primary;
    });
}

// Whether the displays the state lists with X have the work areas X gives them, and there
// is one at least.
bool same_work(const std::vector<MonitorSpec>& seen, const StateView& state) {
    bool any = false;
    for (const auto& told : state.monitors) {
        const auto found = std::ranges::find(seen, told.key, &MonitorSpec::key);
        if (found == seen.end()) continue;
        if (found->work != told.work) return false;
        any = true;
    }
    return any;
}

class Panels final : public View {
  public:
    explicit Panels(std::unique_ptr<Screen> screen) : screen_(std::move(screen)) {}

    void make_theme(const config::Bar& settings) override {
        // One cache for the process: a new theme keeps the icons found so far.
        if (!icons_)
            icons_ = std::make_shared<draw::Icons>(draw::app_icon_loader(),
                                                   [] { post({BarMessage::IconsLanded{}}); });
        theme_ = new_theme(settings, icons_);
        if (status_ && status_->host) status_->host->set_bar(settings);
    }

    void create_status(BarState& state) override {
        status_ = status::create(screen_->status_host(
            [this](int64_t tag) {
                if (!status_) return;
                if (auto deed = status::choose(*status_, tag)) carry_out(std::move(*deed));
            },
            [this] { return status_band_; }, [] { post({BarMessage::StatusMoved{}}); }));
        if (status_->host) status_->host->set_bar(state.settings);
    }

    void rebuild_panels(BarState& state) override {
        close_panels();
        if (!theme_) make_theme(state.settings);
        // X's list, also when the window manager's state, read a moment before, still lists
        // a display X has turned off (or not yet one it added): that state follows soon.
        displays_ = screen_->displays(state.settings);
        edge_unsure_ = true;
        if (state.settings.enabled) {
            const double height = state.settings.height == 0 ? 1 : state.settings.height;
            const platform::Box content{0, 0, 100, height};
            const int64_t level = bar_level(std::getenv("PALLWICK_BAR_LEVEL"));
            const auto& c = state.settings.background;
            // Windows keep the address of their bar's view: no moves once they are made.
            bars_.reserve(displays_.size());
            for (const auto& display : displays_) {
                auto panel =
                    screen_->open_panel(content, level, {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1});
                if (!panel) continue;
                bars_.push_back(
                    Bar{display, std::move(panel), new_view(theme_, content, 1.0), false, {}});
            }
        }
        log()->info("bars on {} monitors", bars_.size());
        refresh(state);
    }

    void refresh(BarState& state) override {
        if (read_again(state)) return rebuild_panels(state);
        const auto& settings = state.settings;
        const int32_t band = band_height(settings.height);
        const auto readouts = readout_texts(settings, state.sample);
        const double main_height = screen_->main_height();
        const auto update = state.state ? state.state->update : std::nullopt;
        const bool bottom = at_bottom(state);
        std::vector<Rect> rects;
        const auto band_before = std::exchange(status_band_, std::nullopt);
        for (const auto& bar : bars_) {
            rects.push_back(
                pallwick::bar::strip(frame_of(state, bar), work_of(state, bar), band, bottom));
            if (bar.monitor.primary && !bottom) status_band_ = box_of(rects.back());
        }
        // The item first: a panel leaves the end of its band to it.
        const auto* host = status_ ? status_->host.get() : nullptr;
        if (status_) status::apply(*status_, status::look(state.state, version, state.notice));
        bool moved = status_band_ != band_before;
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            Bar& bar = bars_[i];
            const Rect rect = rects[i];
            bool redraw = false;
            if (!bar.placed || rect != bar.frame) {
                bar.panel->set_frame({double(rect.x), main_height - (double(rect.y) + rect.h),
                                      double(rect.w), double(rect.h)});
                bar.panel->order_front();
                bar.view.set_frame({0, 0, double(rect.w), double(rect.h)});
                bar.frame = rect;
                bar.placed = true;
                redraw = moved = true;
            }
            const bool holds_item = host && bar.monitor.primary && !bottom;
            redraw |= bar.view.set_reserved(holds_item ? host->width() : 0);
            auto content =
                state.state ? pallwick::bar::content(*state.state, bar.monitor.key) : std::nullopt;
            redraw |= bar.view.set_content(readouts, std::move(content), update);
            if (redraw) bar.panel->display(bar.view);
        }
        if (host && moved) status_->host->replace();
        // A window's icon or an application's file may have changed since.
        if (icons_) icons_->recheck();
    }

    void repaint() override {
        for (auto& bar : bars_)
            bar.panel->display(bar.view);
    }

    void arm_clock(BarState& state) override {
        const auto wait = until_next_tick(std::chrono::system_clock::now());
        state.clock_timer.reset();
        state.clock_timer =
            runloop::Timer::start(static_cast<uint32_t>(wait.count()), false, 0, post_clock);
        if (!state.clock_timer)
            log()->error("couldn't set the bar's clock timer; the time shown will go stale");
    }

    bool icon_shown(const BarState&) override { return status_ && status::icon_shown(*status_); }

    void stop(BarState& state) override {
        close_panels();
        status_.reset();
        if (icons_) icons_->stop();
        log()->info("bar stopped");
        state.log_guard.reset();
    }

  private:
    void close_panels() { bars_.clear(); }

    // A state whose displays or work areas changed comes from the window manager's reading
    // of X: X is read again too, for displays it set up without a notice. Whether the panels
    // must be built afresh.
    bool read_again(const BarState& state) {
        if (!state.state) {
            told_.reset();
            return false;
        }
        auto listed = displays_of(*state.state);
        if (listed == told_) return false;
        told_ = std::move(listed);
        edge_unsure_ = true;
        return !same_displays(screen_->displays(state.settings), displays_);
    }

    // Whether the band runs along the displays' bottoms. With "auto", connected, it is where the
    // window manager keeps it: at the edge whose cut of X's work areas gives the ones its state
    // lists. X changes first and the window manager reads it a moment later; while the two
    // disagree, the band stays where it was.
    bool at_bottom(const BarState& state) {
        using config::BarPosition;
        const auto& settings = state.settings;
        if (settings.position != BarPosition::auto_)
            return settings.position == BarPosition::bottom;
        if (!state.state) return bottom_ = screen_->menu_bar_showing();
        if (std::exchange(edge_unsure_, false)) {
            config::Bar cut = settings;
            for (const bool bottom : {false, true}) {
                cut.position = bottom ? BarPosition::bottom : BarPosition::top;
                if (same_work(screen_->displays(cut), *state.state)) bottom_ = bottom;
            }
        }
        return bottom_;
    }

    std::unique_ptr<Screen> screen_;
    std::shared_ptr<draw::Icons> icons_;
    ThemeRef theme_;
    // What the panels were last built for, a panel or none each.
    std::vector<MonitorSpec> displays_;
    // The displays of the last state.
    std::optional<std::vector<MonitorSpec>> told_;
    // Where the band runs with "auto", and whether X or the state changed since that was
    // decided.
    bool bottom_ = false;
    bool edge_unsure_ = true;
    std::vector<Bar> bars_;
    std::optional<status::StatusItem> status_;
    // The band while the bar runs along the main display's top, in global points.
    std::optional<platform::Box> status_band_;
};

} // namespace

std::unique_ptr<View> panels(std::unique_ptr<Screen> screen) {
    return std::make_unique<Panels>(std::move(screen));
}

int32_t band_height(uint32_t height) {
    if (height > uint32_t{INT32_MAX}) return 30;
    return height == 0 ? 1 : static_cast<int32_t>(height);
}

} // namespace pallwick::mac::bar::view
