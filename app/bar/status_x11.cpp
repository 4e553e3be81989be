#include "app/bar/status_x11.hpp"

#include "app/bar/status_host.hpp"
#include "app/client/logging.hpp"
#include "app/services/monitors.hpp"
#include "app/services/runloop.hpp"
#include "core/keys.hpp"
#include "platform/cairo_painter.hpp"
#include "platform/x11_canvas.hpp"
#include "platform/x11_tray.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace pallwick::mac::bar::status {
namespace {

using platform::Box;
using platform::canvas::Window;

constexpr uint32_t tip_delay_ms = 500;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::status");
    return logger;
}

Box box_of(const Rect& r) {
    return {double(r.x), double(r.y), double(r.w), double(r.h)};
}

// The main display in global points, its frame and its work area before any bar; empty
// boxes without displays.
struct MainDisplay {
    Box frame, work;
};

MainDisplay main_display() {
    const auto monitors = mac::monitors::enumerate();
    const auto found = std::ranges::find_if(monitors, &MonitorSpec::primary);
    if (found == monitors.end()) return {};
    return {box_of(found->rect), box_of(found->work)};
}

// The display holding the middle of `box`, else the main one.
Box display_of(const Box& box) {
    const auto monitors = mac::monitors::enumerate();
    const auto x = static_cast<int64_t>(std::floor(box.x + box.w / 2));
    const auto y = static_cast<int64_t>(std::floor(box.y + box.h / 2));
    const auto holding =
        std::ranges::find_if(monitors, [&](const MonitorSpec& m) { return m.rect.contains(x, y); });
    if (holding != monitors.end()) return box_of(holding->rect);
    const auto main = std::ranges::find_if(monitors, &MonitorSpec::primary);
    return main == monitors.end() ? Box{} : box_of(main->rect);
}

void paint(platform::Painter& painter, const std::vector<draw::Op>& list) {
    draw::paint(painter, list, std::nullopt);
}

bool inside(const Box& box, const Box& area) {
    return box.w > 0 && box.h > 0 && box.x >= area.x && box.y >= area.y &&
           box.x + box.w <= area.x + area.w && box.y + box.h <= area.y + area.h;
}

class XHost final : public Host {
  public:
    struct Windows {
        std::unique_ptr<Window> button, menu, tip;
    };

    XHost(HostHooks hooks, Windows windows, platform::Bitmap measuring)
        : hooks_(std::move(hooks)), button_(std::move(windows.button)),
          menu_(std::move(windows.menu)), tip_(std::move(windows.tip)),
          measuring_(std::move(measuring)), measure_(measuring_.context.get()) {
        // Named apart from the panels, which tests and tools look for by name.
        button_->set_name("pallwick status item");
        menu_->set_name("pallwick status menu");
        tip_->set_name("pallwick status tooltip");
        button_->set_handlers(button_handlers());
        menu_->set_handlers(menu_handlers());
        platform::canvas::Handlers tip;
        tip.draw = [this](platform::Painter& p) { paint(p, host::tip_ops(tip_look_, colours_)); };
        tip_->set_handlers(std::move(tip));
        place();
        // Shown by the first look, which comes once the bar knows where its band is.
        screens_ = mac::monitors::ScreenObserver::start([this] { place(); });
        tray_ = platform::tray::Watch::start([this] { follow_tray(); });
        follow_tray();
    }

    ~XHost() override { close_menu(); }

    void set_glyph(bool filled) override {
        if (look_.filled == filled) return;
        look_.filled = filled;
        button_->invalidate();
    }

    void set_button(std::string_view title, bool image_only, std::string_view tooltip) override {
        host::Button next{look_.filled, std::string(title), image_only};
        if (next != look_ || !button_->mapped()) {
            look_ = std::move(next);
            lay_out(layout_.height);
            place();
            if (!button_->mapped()) stand();
            button_->invalidate();
        }
        if (tooltip != tooltip_) {
            tooltip_ = tooltip;
            button_tip_ = host::layout_tip(measure_, tooltip_);
            if (tip_->mapped() && !menu_->mapped()) show_tip();
        }
    }

    void set_menu(const std::vector<pallwick::bar::MenuEntry>& entries) override {
        menu_look_ = host::layout_menu(measure_, entries);
        hover_.reset();
        rest_on(std::nullopt);
        if (menu_->mapped()) show_menu();
    }

    bool shown() const override {
        if (docked_) return button_->mapped();
        if (!button_->mapped() || !inside(frame_, main_display().frame)) return false;
        const auto cover = button_->cover();
        return !cover.managed && !cover.overlay;
    }
    void replace() override {
        if (docked_) return;
        place();
        // A panel put in front may cover the item's end of its band.
        stand();
    }
    // In a tray it leaves the band whole.
    double width() const override { return docked_ ? 0 : layout_.width; }
    void set_bar(const config::Bar& bar) override {
        colours_ = host::palette_of(bar);
        for (auto* window : {button_.get(), menu_.get(), tip_.get()})
            window->invalidate();
    }

  private:
    platform::canvas::Handlers button_handlers() {
        platform::canvas::Handlers h;
        h.draw = [this](platform::Painter& p) {
            paint(p, host::button_ops(look_, layout_, colours_));
        };
        // A tray that holds the item gives it its size.
        h.resized = [this](double w, double h) {
            if (!docked_) return;
            given_ = Size{w, h};
            lay_out(h);
            button_->invalidate();
        };
        h.click = [this](double, double) {
            resting_.reset();
            tip_->hide();
            if (menu_->mapped())
                close_menu();
            else
                show_menu();
        };
        h.motion = [this](double, double) {
            if (menu_->mapped() || tip_->mapped()) return;
            // Each move starts the wait afresh: the tip shows once the pointer rests.
            resting_ = runloop::Timer::start(tip_delay_ms, false,
                                             reinterpret_cast<std::uintptr_t>(this), rested);
        };
        h.leave = [this] {
            resting_.reset();
            tip_->hide();
        };
        h.restacked = [this] { keep_above(); };
        return h;
    }

    // Where a menu bar stands; a popup or another overlay that covers the item keeps its place.
    void keep_above() {
        if (!docked_) button_->keep_as_bar();
    }

    // Mapped in front of everything, then back beneath a window in full screen.
    void stand() {
        button_->show();
        keep_above();
    }

    platform::canvas::Handlers menu_handlers() {
        platform::canvas::Handlers h;
        h.draw = [this](platform::Painter& p) {
            paint(p, host::menu_ops(menu_look_, hover_, colours_));
        };
        h.motion = [this](double x, double y) {
            hover(host::row_at(menu_look_, x, y));
            rest_on(host::tip_row_at(menu_look_, x, y));
        };
        h.leave = [this] {
            hover(std::nullopt);
            rest_on(std::nullopt);
        };
        // While the menu is open it holds the pointer, so clicks anywhere come here; one on
        // the item closes the menu, as it opened it.
        h.click = [this](double x, double y) {
            if (!inside_menu(x, y) || on_item(x, y)) return close_menu();
            const auto tag = host::tag_at(menu_look_, x, y);
            if (!tag) return;
            close_menu();
            if (const auto chosen = hooks_.chosen) chosen(*tag);
        };
        h.right_click = [this](double x, double y) {
            if (!inside_menu(x, y)) close_menu();
        };
        h.key = [this](const platform::canvas::Key& key) {
            if (key.mac_code == keys::key_escape) close_menu();
        };
        return h;
    }

    static void rested(std::uintptr_t info) { reinterpret_cast<XHost*>(info)->show_tip(); }
    static void rested_on_row(std::uintptr_t info) {
        reinterpret_cast<XHost*>(info)->show_row_tip();
    }

    // The pointer over a menu row with a tooltip (or none): the tip shows once it rests there.
    void rest_on(std::optional<std::size_t> row) {
        if (row == tip_row_) return;
        tip_row_ = row;
        resting_.reset();
        tip_->hide();
        if (row)
            resting_ = runloop::Timer::start(tip_delay_ms, false,
                                             reinterpret_cast<std::uintptr_t>(this), rested_on_row);
    }

    void show_row_tip() {
        resting_.reset();
        if (!tip_row_ || !menu_->mapped() || *tip_row_ >= menu_look_.rows.size()) return;
        const host::Row& row = menu_look_.rows[*tip_row_];
        tip_look_ = host::layout_tip(measure_, row.tooltip);
        const Box anchor{menu_frame_.x, menu_frame_.y + row.box.y, menu_frame_.w, row.box.h};
        show_over(*tip_, popup(anchor, tip_look_.width, tip_look_.height));
    }

    // The layout at `height`; in a tray, within the size it gave.
    void lay_out(double height) {
        layout_ = docked_ && given_ ? host::fit_button(measure_, look_, given_->w, given_->h)
                                    : host::layout_button(measure_, look_, height);
    }

    // Into the tray when one runs, back to the band or strip when it goes.
    void follow_tray() {
        const bool tray = tray_ && tray_->manager().has_value();
        if (tray == docked_) return;
        if (tray) {
            // Asked at the size it would take on its own; the tray may give another.
            docked_ = tray_->dock(button_->id());
            if (!docked_) return;
            log()->info("the status item docks in the system tray");
        } else {
            // The server has put it back on the root where the tray left it.
            docked_ = false;
            given_.reset();
            frame_ = {};
            lay_out(layout_.height);
            place();
            stand();
            log()->info("the system tray is gone; the status item stands on its own");
        }
        if (hooks_.moved) hooks_.moved();
    }

    // Where the menu and tooltips hang from.
    Box anchor() const { return docked_ ? button_->placed().value_or(frame_) : frame_; }

    // A window of that size beside `anchor`, away from the edge of its display it is near.
    static Box popup(const Box& anchor, double width, double height) {
        return host::popup_frame(anchor, width, height, display_of(anchor));
    }

    void place() {
        if (docked_) return;
        const auto band = hooks_.band ? hooks_.band() : std::nullopt;
        if (const double height = host::button_height(band); height != layout_.height)
            lay_out(height);
        const Box frame = host::button_frame(main_display().work, band, layout_.width);
        if (frame == frame_) return;
        frame_ = frame;
        button_->move_resize(frame.x, frame.y, frame.w, frame.h);
        button_->invalidate();
    }

    void show_tip() {
        resting_.reset();
        tip_look_ = button_tip_;
        if (tip_look_.lines.empty() || menu_->mapped()) return tip_->hide();
        show_over(*tip_, popup(anchor(), tip_look_.width, tip_look_.height));
    }

    void show_menu() {
        if (menu_look_.rows.empty()) return close_menu();
        const bool opening = !menu_->mapped();
        menu_frame_ = popup(anchor(), menu_look_.width, menu_look_.height);
        show_over(*menu_, menu_frame_);
        if (!opening) return;
        grabbed_ = menu_->grab();
        if (!grabbed_)
            log()->warn(
                "couldn't take the pointer for the status menu; click the item to close it");
    }

    // Placed, mapped and painted; a window already shown is repainted.
    static void show_over(Window& window, const Box& frame) {
        window.move_resize(frame.x, frame.y, frame.w, frame.h);
        if (window.mapped()) window.invalidate();
        window.show();
    }

    void close_menu() {
        if (grabbed_) menu_->ungrab();
        grabbed_ = false;
        hover_.reset();
        rest_on(std::nullopt);
        menu_->hide();
    }

    void hover(std::optional<std::size_t> row) {
        if (row == hover_) return;
        hover_ = row;
        menu_->invalidate();
    }

    bool inside_menu(double x, double y) const {
        return x >= 0 && y >= 0 && x < menu_look_.width && y < menu_look_.height;
    }
    // A point of the menu's, which may lie outside it, over the item.
    bool on_item(double x, double y) const {
        const Box item = anchor();
        const double at_x = menu_frame_.x + x;
        const double at_y = menu_frame_.y + y;
        return at_x >= item.x && at_y >= item.y && at_x < item.x + item.w && at_y < item.y + item.h;
    }

    HostHooks hooks_;
    std::unique_ptr<Window> button_, menu_, tip_;
    // Measures texts between paints.
    platform::Bitmap measuring_;
    platform::CairoPainter measure_;

    host::Button look_;
    host::ButtonLayout layout_;
    host::Palette colours_ = host::palette_of(config::Bar{});
    Box frame_;
    std::string tooltip_;
    host::Tip button_tip_;
    // What the tip window shows: the button's tooltip or a menu row's.
    host::Tip tip_look_;
    host::Menu menu_look_;
    Box menu_frame_;
    std::optional<std::size_t> hover_;
    std::optional<std::size_t> tip_row_;
    bool grabbed_ = false;

    std::optional<runloop::Timer> resting_;
    std::optional<mac::monitors::ScreenObserver> screens_;
    std::optional<platform::tray::Watch> tray_;
    bool docked_ = false;
    // The size the tray gave.
    struct Size {
        double w, h;
    };
    std::optional<Size> given_;
};

} // namespace

std::unique_ptr<Host> x11_host(HostHooks hooks) {
    XHost::Windows windows;
    for (auto* slot : {&windows.button, &windows.menu, &windows.tip}) {
        auto made = Window::create(false, true);
        if (!made) {
            log()->warn("couldn't show the status item: {}", made.error());
            return nullptr;
        }
        *slot = std::move(*made);
    }
    auto measuring = platform::make_bitmap(1, 1, 1);
    if (!measuring) {
        log()->warn("couldn't show the status item: {}", measuring.error());
        return nullptr;
    }
    return std::make_unique<XHost>(std::move(hooks), std::move(windows), std::move(*measuring));
}

} // namespace pallwick::mac::bar::status
