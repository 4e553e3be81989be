// The accessibility thread's backend on the X11 stand-in.
#include "app/ax/ax.hpp"

namespace pallwick::mac::ax {

namespace {

// Passes calls straight on to `ax_` with their results and errors unchanged, except for `running`,
// `now` and `application`, which are answered without it.
class X11Backend final : public Backend {
  public:
    explicit X11Backend(std::unique_ptr<platform::ax::Accessibility> ax) : ax_(std::move(ax)) {}

    void set_messaging_timeout(std::chrono::milliseconds timeout) override {
        ax_->set_messaging_timeout(timeout);
    }
    apps::Running running() override { return apps::running(); }
    Clock::time_point now() override { return Clock::now(); }

    std::optional<Element> application(Pid pid) override {
        // Ids of single processes start at 1, so 0 or -1 gives no element here instead of one that
        // names no process.
        if (pid <= 0) return std::nullopt;
        return Element::application(pid);
    }
    std::expected<Value, Error> copy_attribute(const Element& element,
                                               std::string_view name) override {
        return ax_->copy_attribute(element, name);
    }
    Error set_attribute(const Element& element, std::string_view name,
                        const Value& value) override {
        return ax_->set_attribute(element, name, value);
    }
    std::expected<bool, Error> is_attribute_settable(const Element& element,
                                                     std::string_view name) override {
        return ax_->is_attribute_settable(element, name);
    }
    Error perform_action(const Element& element, std::string_view name) override {
        return ax_->perform_action(element, name);
    }
    std::expected<uint32_t, Error> window_number(const Element& element) override {
        return ax_->window_number(element);
    }
    // No batch state is kept in this class: opening a batch, asking for frames and closing it in
    // that order is up to the caller.
    void begin_batch() override { ax_->begin_batch(); }
    void ask_frame(const Element& element) override { ax_->ask_frame(element); }
    void end_batch() override { ax_->end_batch(); }
    std::vector<uint32_t> window_order() override { return ax_->window_order(); }
    std::expected<ObserverId, Error> create_observer(Pid pid, NoteCallback callback) override {
        // The id that comes back is the platform object's own, so `add_notification`,
        // `add_observer_source` and `remove_observer` can hand it back untranslated.
        return ax_->create_observer(pid, std::move(callback));
    }
    Error add_notification(ObserverId observer, const Element& element, std::string_view name,
                           intptr_t refcon) override {
        return ax_->add_notification(observer, element, name, refcon);
    }
    void add_observer_source(ObserverId observer, const RunLoop& loop) override {
        ax_->add_observer_source(observer, loop);
    }
    void remove_observer(ObserverId observer) override { ax_->remove_observer(observer); }

  private:
    // Owned by this backend alone and used without a null check, so the constructor must be given
    // a real object.
    std::unique_ptr<platform::ax::Accessibility> ax_;
};

} // namespace

// Opens the platform object and wraps it. When opening fails, its error text is returned and no
// backend is built.
std::expected<std::unique_ptr<Backend>, std::string> x11_backend() {
    auto ax = platform::ax::Accessibility::open();
    if (!ax) return std::unexpected(ax.error());
    return x11_backend_on(std::move(*ax));
}

// Wraps an object that is already open, which skips the one step that can fail with an error;
// ownership moves to the backend.
std::unique_ptr<Backend> x11_backend_on(std::unique_ptr<platform::ax::Accessibility> ax) {
    return std::make_unique<X11Backend>(std::move(ax));
}

} // namespace pallwick::mac::ax
