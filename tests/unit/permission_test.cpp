// The permission check on X: the calling thread's connection answers, so the window manager,
// which asks for every state it builds, opens no connection to ask; an unreachable display is
// named in the answer. Against a stand-in X server on a loopback port, which counts the
// connections and answers each with the smallest setup a client accepts.
#include "platform/x11_ax.hpp"
#include "tests/support/temp_files.hpp"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pallwick {
namespace {

// A successful connection setup: protocol 11.0, no vendor, no pixmap formats, one screen of
// 1x1 without depths.
std::vector<uint8_t> setup_reply() {
    std::vector<uint8_t> reply(8 + 32 + 40, 0);
    const auto put16 = [&](std::size_t at, uint16_t v) { std::memcpy(&reply[at], &v, 2); };
    const auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(&reply[at], &v, 4); };
    reply[0] = 1; // success
    put16(2, 11);
    put16(6, static_cast<uint16_t>((reply.size() - 8) / 4));
    put32(16, 0x1fffff); // resource id mask
    put16(26, 0xffff);   // maximum request length
    reply[28] = 1;       // screens
    reply[34] = 8;       // minimum keycode
    reply[35] = 255;     // maximum keycode
    put32(40, 0x100);    // the screen's root
    put16(60, 1);        // width
    put16(62, 1);        // height
    reply[78] = 24;      // root depth
    return reply;
}

class StandInServer {
  public:
    // On a port the system picks: X display N listens on 6000 + N.
    StandInServer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ntohs(address.sin_port) <= 6000)
            throw std::runtime_error("couldn't listen on a loopback port above 6000");
        display_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInServer() {
        stop_ = true;
        thread_.join();
        for (const int fd : clients_)
            ::close(fd);
        ::close(listener_);
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    const std::string& display() const { return display_; }
    int connections() const { return connections_.load(); }

  private:
    void serve() {
        const std::vector<uint8_t> reply = setup_reply();
        while (!stop_) {
            pollfd fd{listener_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            ++connections_;
            clients_.push_back(client);
            // As a server does, the answer waits for the client's setup: one read takes it,
            // since with no authority file it carries no names.
            std::array<uint8_t, 512> request{};
            if (::read(client, request.data(), request.size()) < 12 ||
                ::write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                ADD_FAILURE() << "the setup went wrong";
        }
    }

    int listener_;
    std::string display_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> clients_; // the serving thread's until it ends
    std::thread thread_;
};

TEST(Permission, AskingAgainOpensNoConnectionAndAFailureNamesTheDisplay) {
    const testing::TempDir dir("pallwick-permission");
    testing::EnvGuard env;
    env.set("XAUTHORITY", (dir.path() / "no-authority").string());

    const std::string nowhere = (dir.path() / "no-server").string() + ":0";
    env.set("DISPLAY", nowhere);
    const auto reason = platform::ax::untrusted_reason();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "couldn't open the X display " + nowhere +
                           " (no X server there accepted the connection); DISPLAY must name a "
                           "reachable X server");

    const StandInServer server;
    env.set("DISPLAY", server.display());
    for (int state = 0; state < 20; ++state)
        EXPECT_EQ(platform::ax::untrusted_reason(), std::nullopt) << state;
    EXPECT_EQ(server.connections(), 1);
}

} // namespace
} // namespace pallwick
