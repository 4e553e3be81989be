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

TEST(AxX11Waits, OneSetFrameOrMoveWaitsOnceAndPlacesTheRealFrame) {
    auto client = XTestClient::start({"--title", "alpha", "--geometry", "300x200+10+20"}, 1);
    ASSERT_TRUE(client.has_value()) << client.error();
    const WindowId id = client->windows.at(0);
    auto opened = pax::Accessibility::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    pax::Accessibility& ax = **opened; // owned by the backend, which outlives the thread
    const auto backend = x11_backend_on(std::move(*opened));
    auto [events, taken] = make_channel<Event>();
    auto [requests, queue] = make_channel<Request>();
    Thread thread(*backend, events, [] {});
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
