// The bar's screen on X: displays from RandR as the window manager reads them, panels as
// opaque canvas windows that paint their bar view and hand it the pointer, and the status
// item as the X host.
#include "app/bar/panels.hpp"
#include "app/bar/status_x11.hpp"
#include "app/client/logging.hpp"
#include "app/services/monitors.hpp"
#include "platform/x11_canvas.hpp"

namespace pallwick::mac::bar::view {
namespace {

namespace canvas = platform::canvas;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::view");
    return logger;
}

class XPanel final : public PanelWindow {
  public:
    XPanel(std::unique_ptr<canvas::Window> window, int64_t level,
           std::function<double()> main_height)
        : window_(std::move(window)), level_(level), main_height_(std::move(main_height)) {
        canvas::Handlers h;
        h.draw = [this](platform::Painter& painter) {
            if (view_) view_->draw(painter, 1);
        };
        h.click = [this](double x, double) {
            if (!view_) return;
            if (auto deed = view_->mouse_up(x)) carry_out(std::move(*deed));
        };
        h.right_click = [](double, double) { carry_out(BarView::right_mouse_up()); };
        h.motion = [this](double x, double) {
            if (view_ && view_->mouse_moved(x)) window_->repaint();
        };
        h.leave = [this] {
            if (view_ && view_->mouse_exited()) window_->repaint();
        };
        // At or above the level of ordinary windows it stays above those mapped or raised later,
        // as the status item does, and beneath a window in full screen.
        if (level_ >= 0) h.restacked = [this] { window_->keep_as_bar(); };
        window_->set_handlers(std::move(h));
        window_->set_name("pallwick bar");
    }

    void set_frame(platform::Box frame) override {
        window_->move_resize(frame.x, main_height_() - (frame.y + frame.h), frame.w, frame.h);
    }

    void order_front() override {
        window_->show();
        // Below zero the bar lies beneath every window; otherwise it is raised above them.
        if (level_ < 0)
            window_->lower();
        else
            window_->keep_as_bar();
    }

    void display(BarView& view) override {
        view_ = &view;
        window_->repaint();
    }

  private:
    std::unique_ptr<canvas::Window> window_;
    int64_t level_ = 0;
    std::function<double()> main_height_;
    BarView* view_ = nullptr;
};

class XScreen final : public Screen {
  public:
    std::vector<MonitorSpec> displays(const config::Bar& settings) override {
        reading_ = platform::displays::read();
        return monitors::enumerate_from(*reading_, &settings);
    }

    // As the window manager decides where it cuts the band, so the two agree.
    bool menu_bar_showing() override { return monitors::menu_bar_showing_in(reading()); }

    // Read with the displays, so that a frame goes out and comes back through one height.
    double main_height() override {
        const auto& screens = reading().screens;
        return screens.empty() ? 0 : screens.front().frame.h;
    }

    std::unique_ptr<PanelWindow> open_panel(platform::Box content, int64_t level,
                                            platform::Rgba) override {
        auto window = canvas::Window::create(false, true);
        if (!window) {
            log()->warn("couldn't open a bar panel: {}", window.error());
            return nullptr;
        }
        auto panel =
            std::make_unique<XPanel>(std::move(*window), level, [this] { return main_height(); });
        panel->set_frame(content);
        return panel;
    }

    std::unique_ptr<status::Host> status_host(std::function<void(int64_t)> chosen,
                                              std::function<std::optional<platform::Box>()> band,
                                              std::function<void()> moved) override {
        return status::x11_host({std::move(chosen), std::move(band), std::move(moved)});
    }

  private:
    const platform::displays::Reading& reading() {
        if (!reading_) reading_ = platform::displays::read();
        return *reading_;
    }

    std::optional<platform::displays::Reading> reading_;
};

} // namespace

std::unique_ptr<Screen> x11_screen() {
    return std::make_unique<XScreen>();
}

} // namespace pallwick::mac::bar::view
