// One request line as the command socket's server handles it, with a window manager that
// answers every command by naming it: every connection gets at most one line, and that line
// is a readable Response (never the "encoding" failure).
#include "app/client/ipc.hpp"
#include "fuzz/check.hpp"

#include <sys/socket.h>
#include <unistd.h>

using namespace pallwick;
using namespace pallwick::mac;

namespace {

std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    while (true) {
        const auto n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The reply must fit the socket's buffer, as nobody reads until the server is done.
    if (size > 16384) return 0;
    int ends[2];
    fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
    ipc::UniqueFd client(ends[0]);
    ipc::UniqueFd server(ends[1]);
    fuzz::check(::write(client.get(), data, size) == static_cast<ssize_t>(size), "request sent");
    ::shutdown(client.get(), SHUT_WR);

    auto [inbox, received] = make_channel<ipc::Inbound>();
    const ipc::Wake wake([&received] {
        auto message = received.try_recv();
        if (!message) return;
        if (auto* command = std::get_if<ipc::Inbound::Command>(&message->value)) {
            command->reply.send(reply_error(command->command.to_string()));
            return;
        }
        auto& subscribe = std::get<ipc::Inbound::Subscribe>(message->value);
        subscribe.slot->publish(std::make_shared<const std::string>("{}"));
        subscribe.slot->close();
    });
    ipc::serve_connection(std::move(server), std::move(inbox), wake);

    const auto reply = read_all(client.get());
    if (reply.empty() || reply == "{}\n") return 0;
    fuzz::check(reply.find('\n') == reply.size() - 1, "one reply line");
    const auto response = response_from_text(reply);
    fuzz::check(response.has_value(), "the reply is a Response");
    fuzz::check(response->error != "encoding", "the reply says what was wrong");
    return 0;
}
