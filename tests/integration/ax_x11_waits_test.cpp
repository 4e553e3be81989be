// The accessibility thread places a window over X in one wait for the server: its writes go
// out unanswered and the frame comes back from requests sent together.
#include "app/mac/ax.hpp"
#include "platform/x11_ax.hpp"
#include "support/x_client.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pallwick;
using namespace pallwick::mac::ax;
namespace pax = pallwick::platform::ax;
using pallwick::testing::x_frame;
using pallwick::testing::XTestClient;

namespace {

// The thread's X11 backend, with the stand-in in reach so that its waits can be counted.
class CountingBackend final : public Backend {
  public:
    explicit CountingBackend(pax::Accessibility& ax) : ax_(ax) {}

    void set_messaging_timeout(std::chrono::milliseconds timeout) override {
        ax_.set_messaging_timeout(timeout);
    }
    mac::apps::Running running() override { return mac::apps::running(); }
    Clock::time_point now() override { return Clock::now(); }
    std::optional<Element> application(Pid pid) override {
        if (pid <= 0) return std::nullopt;
        return Element::application(pid);
    }
    std::expected<Value, Error> copy_attribute(const Element& element,
                                               std::string_view name) override {
        return ax_.copy_attribute(element, name);
    }
    Error set_attribute(const Element& element, std::string_view name,
                        const Value& value) override {
        return ax_.set_attribute(element, name, value);
    }
    std::expected<bool, Error> is_attribute_settable(const Element& element,
                                                     std::string_view name) override {
        return ax_.is_attribute_settable(element, name);
    }
    Error perform_action(const Element& element, std::string_view name) override {
        return ax_.perform_action(element, name);
    }
    std::expected<uint32_t, Error> window_number(const Element& element) override {
        return ax_.window_number(element);
    }
    std::expected<ObserverId, Error> create_observer(Pid pid, NoteCallback callback) override {
        return ax_.create_observer(pid, std::move(callback));
    }
    Error add_notification(ObserverId observer, const Element& element, std::string_view name,
                           intptr_t refcon) override {
        return ax_.add_notification(observer, element, name, refcon);
    }
    void add_observer_source(ObserverId observer, const RunLoop& loop) override {
        ax_.add_observer_source(observer, loop);
    }
    void remove_observer(ObserverId observer) override { ax_.remove_observer(observer); }

  private:
    pax::Accessibility& ax_;
};

TEST(AxX11Waits, OneSetFrameOrMoveWaitsOnceAndPlacesTheRealFrame) {
    auto client = XTestClient::start({"--title", "alpha", "--geometry", "300x200+10+20"}, 1);
    ASSERT_TRUE(client.has_value()) << client.error();
    const WindowId id = client->windows.at(0);
    auto opened = pax::Accessibility::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    pax::Accessibility& ax = **opened;
    CountingBackend backend(ax);
    auto [events, taken] = make_channel<Event>();
    auto [requests, queue] = make_channel<Request>();
    Thread thread(backend, events, [] {});
    requests.send(Request{Request::Refresh{true}});
    thread.pass(queue);
    while (taken.try_recv()) {
    }

    struct Case {
        std::string name;
        Request request;
        Rect frame;
    };
    const std::vector<Case> cases{
        {"SetFrame", Request{Request::SetFrame{id, {100, 150, 500, 400}}}, {100, 150, 500, 400}},
        {"Move", Request{Request::Move{id, 30, 40}}, {30, 40, 500, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = ax.reply_waits();
        requests.send(c.request);
        thread.pass(queue);
        EXPECT_LE(ax.reply_waits() - before, 1u);
        std::optional<Event::Placed> placed;
        while (auto e = taken.try_recv())
            if (const auto* p = std::get_if<Event::Placed>(&e->value)) placed = *p;
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(placed->actual, c.frame);
        EXPECT_EQ(x_frame(uint32_t(id)), c.frame);
    }
}

} // namespace
