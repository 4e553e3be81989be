// The accessibility thread places a window over X in one wait for the server: its writes go
// out unanswered and the frame comes back from requests sent together. A pass placing many
// windows still waits once, besides one read of the stacking when it has none kept.
#include "app/ax/ax.hpp"
#include "platform/x11.hpp"
#include "platform/x11_ax.hpp"
#include "tests/support/x11/x_client.hpp"

#include <fmt/format.h>
#include <functional>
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

// `count` windows titled w0, w1, ... one on top of the other at the origin.
auto stacked_windows(int count) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        // The flag stands between windows, not before the first. For a count of 2 the arguments
        // are --title w0 --geometry 200x100+0+0 --window --title w1 --geometry 200x100+0+0.
        if (i > 0) args.push_back("--window");
        args.insert(args.end(), {"--title", fmt::format("w{}", i), "--geometry", "200x100+0+0"});
    }
    return XTestClient::start(args, count);
}

TEST(AxX11Waits, OneSetFrameOrMoveWaitsOnceAndPlacesTheRealFrame) {
    auto client = XTestClient::start({"--title", "alpha", "--geometry", "300x200+10+20"}, 1);
    ASSERT_TRUE(client.has_value()) << client.error();
    const WindowId id = client->windows.at(0);
    auto opened = pax::Accessibility::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The reference has to be taken here, because the next line moves the pointer out of `opened`.
    // The object itself stays where it is, so `ax` can still be asked for its count of waits.
    pax::Accessibility& ax = **opened; // owned by the backend, which outlives the thread
    const auto backend = x11_backend_on(std::move(*opened));
    auto [events, taken] = make_channel<Event>();
    auto [requests, queue] = make_channel<Request>();
    Thread thread(*backend, events, [] {});
    requests.send(Request{Request::Refresh{true}});
    // The test calls the pass itself, so the pass has ended when the call returns, and the counter
    // and the events can be read straight after it.
    thread.pass(queue);
    // The refresh's own events are thrown away, so that the loop below meets only what each case's
    // request caused.
    while (taken.try_recv()) {
    }

    struct Case {
        std::string name;
        Request request;
        Rect frame;
    };
    // The cases run in this order on the same window. Move carries only a position, so the 500x400
    // it expects is the size SetFrame left behind.
    const std::vector<Case> cases{
        {"SetFrame", Request{Request::SetFrame{id, {100, 150, 500, 400}}}, {100, 150, 500, 400}},
        {"Move", Request{Request::Move{id, 30, 40}}, {30, 40, 500, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on over the whole test, so each case measures the difference across its
        // own pass.
        const uint64_t before = ax.reply_waits();
        requests.send(c.request);
        thread.pass(queue);
        EXPECT_LE(ax.reply_waits() - before, 1u);
        // The loop empties the channel and keeps the last Placed. Nothing is left over for the
        // next case, and a pass that reported no placement leaves this unset and fails the
        // assertion.
        std::optional<Event::Placed> placed;
        while (auto e = taken.try_recv())
            if (const auto* p = std::get_if<Event::Placed>(&e->value)) placed = *p;
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(placed->actual, c.frame);
        // The event is checked against the expected frame and so is the window itself, so a report
        // that merely repeated the request without the window having moved would not pass.
        EXPECT_EQ(x_frame(uint32_t(id)), c.frame);
    }
}

// The X11 backend, with a hook that runs after every attribute write.
class HookedBackend final : public Backend {
  public:
    using Hook = std::function<void(const Element&)>;
    HookedBackend(std::unique_ptr<Backend> inner, Hook after_write)
        : inner_(std::move(inner)), after_write_(std::move(after_write)) {}

    void set_messaging_timeout(std::chrono::milliseconds t) override {
        inner_->set_messaging_timeout(t);
    }
    mac::apps::Running running() override { return inner_->running(); }
    Clock::time_point now() override { return inner_->now(); }
    std::optional<Element> application(Pid pid) override { return inner_->application(pid); }
    std::expected<Value, Error> copy_attribute(const Element& e, std::string_view name) override {
        return inner_->copy_attribute(e, name);
    }
    Error set_attribute(const Element& e, std::string_view name, const Value& value) override {
        // The result is kept until the hook has run, so the caller sees the inner backend's answer
        // to the write even when the hook has since changed the window. The hook runs after a
        // failed write too.
        const Error result = inner_->set_attribute(e, name, value);
        after_write_(e);
        return result;
    }
    std::expected<bool, Error> is_attribute_settable(const Element& e,
                                                     std::string_view name) override {
        return inner_->is_attribute_settable(e, name);
    }
    Error perform_action(const Element& e, std::string_view name) override {
        return inner_->perform_action(e, name);
    }
    std::expected<uint32_t, Error> window_number(const Element& e) override {
        return inner_->window_number(e);
    }
    // The batch calls have to reach the inner backend like the rest, since it is there that the
    // frames are asked for together and the waits are counted.
    void begin_batch() override { inner_->begin_batch(); }
    void ask_frame(const Element& e) override { inner_->ask_frame(e); }
    void end_batch() override { inner_->end_batch(); }
    std::expected<ObserverId, Error> create_observer(Pid pid, NoteCallback callback) override {
        return inner_->create_observer(pid, std::move(callback));
    }
    Error add_notification(ObserverId o, const Element& e, std::string_view name,
                           intptr_t refcon) override {
        return inner_->add_notification(o, e, name, refcon);
    }
    void add_observer_source(ObserverId o, const RunLoop& loop) override {
        inner_->add_observer_source(o, loop);
    }
    void remove_observer(ObserverId o) override { inner_->remove_observer(o); }

  private:
    std::unique_ptr<Backend> inner_;
    Hook after_write_;
};

TEST(AxX11Waits, APassOfManyWindowsWaitsOnceAndAWindowDestroyedMidPassIsGone) {
    constexpr int count = 8;
    auto client = stacked_windows(count);
    ASSERT_TRUE(client.has_value()) << client.error();
    auto other = platform::x11::Connection::open();
    ASSERT_TRUE(other.has_value()) << other.error();
    auto opened = pax::Accessibility::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    pax::Accessibility& ax = **opened;

    // Another client destroys the victim right after the thread's first write to it, before
    // its frame is read back.
    std::optional<uint32_t> victim;
    // The hook holds `other` and `victim` by reference. Both are declared before the backend, so
    // they outlive it.
    HookedBackend backend(x11_backend_on(std::move(*opened)), [&](const Element& e) {
        // With no victim set, as during the refresh and the Move case, the hook does nothing.
        if (!victim || e.window != *victim) return;
        xcb_connection_t* c = other->get();
        xcb_destroy_window(c, *victim);
        // The server carries out one connection's requests in order, so once this reply is in, the
        // window is destroyed. The round trip is made on the other connection and so adds nothing
        // to the count kept by `ax`.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // One destruction is enough: further writes to the same window in this pass find no victim
        // and pass straight through.
        victim.reset();
    });
    auto [events, taken] = make_channel<Event>();
    auto [requests, queue] = make_channel<Request>();
    Thread thread(backend, events, [] {});
    requests.send(Request{Request::Refresh{true}});
    thread.pass(queue);
    while (taken.try_recv()) {
    }

    const auto& ids = client->windows;
    struct Case {
        std::string name;
        std::function<Request(int)> request;
        std::function<Rect(int)> frame; // as X places it
        std::optional<int> destroyed;
    };
    // Move comes first because it expects the 200x100 the windows were created with and needs all
    // eight alive. The second case resizes them and destroys one.
    const std::vector<Case> cases{
        {"Move",
         [&](int i) {
             return Request{Request::Move{ids[i], 10 * i, 20}};
         },
         [](int i) {
             return Rect{10 * i, 20, 200, 100};
         },
         std::nullopt},
        {"SetFrame, one window past X's range and one destroyed",
         [&](int i) {
             // Window positions are signed 16-bit in X, so 40000 does not fit and window 0 is
             // expected at the limit, 32767. The others stay in range: window 2 goes to x 60 with
             // a size of 102x50.
             const int32_t x = i == 0 ? 40000 : 30 * i;
             return Request{Request::SetFrame{ids[i], {x, 40, 100 + i, 50}}};
         },
         [](int i) {
             return Rect{i == 0 ? 32767 : 30 * i, 40, 100 + i, 50};
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This is set before the pass, whose first write to that window sets off the hook.
        if (c.destroyed) victim = ids[*c.destroyed];
        for (int i = 0; i < count; ++i)
            requests.send(c.request(i));
        const uint64_t before = ax.reply_waits();
        thread.pass(queue);
        EXPECT_EQ(ax.reply_waits() - before, 1u) << "one wait for the whole pass";

        // Both lists keep their order, so a missing, repeated or misplaced event fails the
        // comparison. In the second case the fourth entry must be Gone and the other seven Placed.
        std::vector<std::string> seen;
        std::vector<std::string> expected;
        while (auto e = taken.try_recv()) {
            if (const auto* p = std::get_if<Event::Placed>(&e->value)) {
                seen.push_back(fmt::format("Placed {}", p->id));
                EXPECT_EQ(p->actual, x_frame(uint32_t(p->id))) << "the frame X reports";
            } else if (const auto* g = std::get_if<Event::Gone>(&e->value)) {
                seen.push_back(fmt::format("Gone {}", g->id));
            }
        }
        for (int i = 0; i < count; ++i) {
            // An empty optional equals no number, so in a case that destroys nothing every window
            // is expected to be placed.
            if (i == c.destroyed) {
                expected.push_back(fmt::format("Gone {}", ids[i]));
                continue;
            }
            expected.push_back(fmt::format("Placed {}", ids[i]));
            EXPECT_EQ(x_frame(ids[i]), c.frame(i)) << "window " << i;
        }
        EXPECT_EQ(seen, expected);
    }
}

// Parked windows overlap in their corner: the moves there reach the server frontmost first,
// and frames backmost first, whatever order they were asked in.
TEST(AxX11Waits, PlacementsReachTheServerInTheOrderThatSparesItsClipping) {
    constexpr int count = 4;
    auto client = stacked_windows(count);
    ASSERT_TRUE(client.has_value()) << client.error();
    auto watcher = platform::x11::Connection::open();
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    xcb_connection_t* conn = watcher->get();
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (const uint32_t id : client->windows)
        xcb_change_window_attributes(conn, id, XCB_CW_EVENT_MASK, &mask);
    std::vector<uint32_t> backmost_first; // as the server stacks the client's windows
    {
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(conn, xcb_query_tree(conn, watcher->root()), nullptr), &std::free);
        ASSERT_TRUE(tree);
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        // The server lists children from the bottom of the stack up, and picking out the client's
        // windows keeps that order.
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (std::ranges::find(client->windows, children[i]) != client->windows.end())
                backmost_first.push_back(children[i]);
    }
    std::vector<uint32_t> frontmost_first(backmost_first.rbegin(), backmost_first.rend());
    // Configured in the order the server carried the requests out.
    const auto configured = [&] {
        // Events the server sent ahead of this reply are already queued when it arrives, so the
        // loop below can take them without reading from the connection again.
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        std::vector<uint32_t> order;
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn)) {
            const auto& n = *reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            // The mask drops the bit that marks an event sent by a client. The notice is read as a
            // configure event only once the type has matched.
            if ((e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY && n.event == n.window)
                order.push_back(n.window);
            std::free(e);
        }
        return order;
    };

    auto opened = pax::Accessibility::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    pax::Accessibility& ax = **opened;
    const auto backend = x11_backend_on(std::move(*opened));
    auto [events, taken] = make_channel<Event>();
    auto [requests, queue] = make_channel<Request>();
    Thread thread(*backend, events, [] {});
    requests.send(Request{Request::Refresh{true}});
    thread.pass(queue);
    // Whatever the windows reported up to now is dropped, so the first case starts with an empty
    // queue.
    configured();

    // Another client raises the backmost window; a round trip of the stand-in's own
    // connection then has the event that tells of it on hand.
    const auto raise_backmost = [&] {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(conn, backmost_first.front(), XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // This waits until the raise is carried out and discards the notice it caused, which would
        // otherwise head the order the case checks.
        configured();
        (void)ax.copy_attribute(pax::Element::of_window(backmost_first.front()), "AXTitle");
    };
    // The raised window goes from the back to the front. If the stack was a, b, c, d from the
    // back, it is now b, c, d, a, and frontmost first that reads a, d, c, b.
    std::vector<uint32_t> raised(backmost_first.begin() + 1, backmost_first.end());
    raised.push_back(backmost_first.front());
    const std::vector<uint32_t> raised_frontmost_first(raised.rbegin(), raised.rend());

    const auto move = [](uint32_t id) { return Request{Request::Move{id, 1900, 1000}}; };
    const auto frame = [](uint32_t id) {
        // The remainder keeps x between 0 and 96, so these frames, 300 wide and at the same
        // height, all overlap.
        return Request{Request::SetFrame{id, {int32_t(id % 97), 40, 300, 150}}};
    };
    // `order` is a reference, so the vectors it names must outlive the cases and stay unchanged.
    struct Case {
        std::string name;
        std::function<void()> before;
        std::function<Request(uint32_t)> request;
        const std::vector<uint32_t>& order;
        uint64_t waits;
    };
    // The stacking is read once and kept while nothing restacks the windows.
    const std::vector<Case> cases{
        {"moves to the corner", [] {}, move, frontmost_first, 2},
        {"frames back on screen", [] {}, frame, backmost_first, 1},
        {"moves after another client raised one", raise_backmost, move, raised_frontmost_first, 2},
    };
    const std::vector<uint32_t>& ids = client->windows;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This runs before the counter is read, so the round trip that raising makes through `ax`
        // is not charged to the pass.
        c.before();
        // The requests are sent in mixed order, so with windows stacked by index, either way up,
        // handing them on as they came would not give the expected order.
        for (const int i : {1, 3, 0, 2})
            requests.send(c.request(ids[i]));
        const uint64_t before = ax.reply_waits();
        thread.pass(queue);
        EXPECT_EQ(ax.reply_waits() - before, c.waits) << "the stacking when not kept, the frames";
        // The whole list is compared, so each window must be configured exactly once. Reading it
        // also empties the queue for the next case.
        EXPECT_EQ(configured(), c.order);
    }
}

} // namespace
