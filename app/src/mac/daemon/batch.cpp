// The Daemon's construction and the batch handler: the events in order, then the end of the
// batch. Tests may script the handler, repair and shutdown.
#include "app/mac/daemon/daemon.hpp"
#include "app/mac/daemon/timers.hpp"

namespace pallwick::mac::daemon {

namespace {

// Adapts a concrete ax::Ax to the AxLink interface by forwarding both calls, so the daemon can
// hold it through a pointer to that interface. It owns the handle.
class AxHandle final : public AxLink {
  public:
    explicit AxHandle(ax::Ax handle) : handle_(std::move(handle)) {}
    void send(ax::Request request) override { handle_.send(std::move(request)); }
    void stop(std::chrono::milliseconds timeout) override { handle_.stop(timeout); }

  private:
    ax::Ax handle_;
};

} // namespace

std::unique_ptr<AxLink> link(ax::Ax handle) {
    return std::make_unique<AxHandle>(std::move(handle));
}

// Makes the result channel first and delegates, because both ends come from one pair and have to
// be moved into separate members.
Daemon::Daemon(Setup setup) : Daemon(std::move(setup), make_channel<WriteResult>()) {}

// The model is built from the config member, since setup.config has already been moved from;
// config must therefore be declared before model in the class.
Daemon::Daemon(Setup setup, std::pair<Sender<WriteResult>, Receiver<WriteResult>> results)
    : config(std::move(setup.config)), model(config), platform(*setup.platform),
      ax(std::move(setup.ax)), ax_events(std::move(setup.ax_events)), inbox(std::move(setup.inbox)),
      config_sender(std::move(results.first)), config_results(std::move(results.second)),
      parked(setup.data_dir / "parked.json"), layout(setup.data_dir / "layout.json"),
      update(std::move(setup.update)), data_dir(setup.data_dir) {}

// A quit event only sets a flag, so the events after it in the batch are still gone through.
void Daemon::handle_batch(std::vector<Event>& events, std::vector<Reply>& replies) {
    if (scripted.handle_batch) {
        scripted.handle_batch(*this, events, replies);
        return;
    }
    bool place = false;
    for (const Event& event : events) {
        if (std::holds_alternative<Event::Quit>(event.value)) quit = true;
        // drag_poll() stands on the left of the || so that it runs for each drag timer, even when
        // an earlier one has already asked for placing.
        if (const auto* timer = std::get_if<Event::Timer>(&event.value);
            timer && timer->id == timer_id::drag)
            place = drag_poll() || place;
    }
    // Placing waits until the events are done, so several drag timers in one batch lead to a
    // single apply().
    if (place) apply();
}

} // namespace pallwick::mac::daemon
