// Panels as the platform's panel windows, each holding one canvas: frames arrive in the
// bottom-left form and go back to top-left through the main display's height.
#include "app/draw/draw.hpp"
#include "platform/x11_canvas.hpp"
#include "platform/x11_xsettings.hpp"

#include <cmath>

namespace pallwick::mac::draw {

namespace {

class XPanel final : public Panel {
  public:
    XPanel(std::unique_ptr<platform::canvas::Window> window, bool takes_keys)
        : window_(std::move(window)), takes_keys_(takes_keys) {
        platform::canvas::Handlers h;
        h.draw = [this](platform::Painter& painter) {
            // Rounded corners only where what lies beneath shows through them.
            if (canvas_) canvas_->draw(painter, !window_->see_through());
        };
        h.click = [this](double x, double y) {
            if (canvas_) canvas_->mouse_up(x, y);
        };
        h.wheel = [this](double dy, double dx) {
            if (canvas_) canvas_->scroll_wheel(dy, dx, false);
        };
        h.key = [this](const platform::canvas::Key& k) { key(k); };
        h.focus_out = [this] {
            if (resigned_) resigned_();
        };
        // Above the windows mapped or raised while it shows, as a panel of its level is.
        h.restacked = [this] { window_->keep_above_windows(); };
        window_->set_handlers(std::move(h));
    }

    void set_frame(R frame, double main_height) override {
        frame_ = frame;
        window_->move_resize(frame.x, main_height - frame.y - frame.h, frame.w, frame.h);
        if (canvas_) canvas_->set_bounds({0, 0, frame.w, frame.h});
        window_->invalidate();
    }
    void set_level(int level) override { level_ = level; }
    void set_content(std::unique_ptr<Canvas> canvas) override {
        canvas_ = std::move(canvas);
        if (!canvas_) return;
        canvas_->set_bounds({0, 0, frame_.w, frame_.h});
        canvas_->set_needs_display([w = window_.get()] { w->invalidate(); });
        window_->invalidate();
    }
    Canvas* content() override { return canvas_.get(); }
    void order_front_regardless() override {
        window_->show();
        window_->invalidate();
    }
    void make_key_and_order_front() override {
        order_front_regardless();
        if (takes_keys_) window_->focus();
    }
    void order_out() override { window_->hide(); }
    bool visible() const override { return window_->mapped(); }
    bool is_key() const override { return window_->focused(); }
    void on_resign_key(std::function<void()> resigned) override { resigned_ = std::move(resigned); }

  private:
    void key(const platform::canvas::Key& k) {
        if (!canvas_) return;
        const KeyPress press{k.text, key_mods(k.flags), static_cast<uint16_t>(k.mac_code)};
        // A Command key goes to the key-equivalent path first, and only there when taken.
        if (press.mods & mod_command && canvas_->perform_key_equivalent(press, is_key())) return;
        canvas_->key_down(press);
    }

    std::unique_ptr<platform::canvas::Window> window_;
    std::unique_ptr<Canvas> canvas_;
    std::function<void()> resigned_;
    R frame_{0, 0, 1, 1};
    int level_ = 0;
    bool takes_keys_ = false;
};

std::expected<std::unique_ptr<Panel>, std::string> make(R content, bool takes_keys) {
    auto window = platform::canvas::Window::create(takes_keys);
    if (!window) return std::unexpected(window.error());
    auto panel = std::make_unique<XPanel>(std::move(*window), takes_keys);
    panel->set_frame(content, content.y + content.h);
    return panel;
}

} // namespace

std::expected<std::unique_ptr<Panel>, std::string> new_key_panel(R content) {
    return make(content, true);
}

std::expected<std::unique_ptr<Panel>, std::string> new_panel(R content) {
    return make(content, false);
}

bool system_dark() {
    return platform::xsettings::system_dark();
}

} // namespace pallwick::mac::draw
