/*
 * Serves scripted replies on a Unix socket from one background thread, one connection at a time.
 * Each connection gives one line, whose command text is recorded, passed to the script and
 * answered; the connection then closes unless its command is the held one. The mutex guards the
 * command list and the held command, which the test's thread shares with the serving thread.
 */
#include "tests/support/client/fake_daemon.hpp"

#include "app/client/ipc.hpp"
#include "core/protocol.hpp"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pallwick::testing {

FakeDaemon::FakeDaemon(const std::filesystem::path& socket, Answer answer)
    : socket_(socket), answer_(std::move(answer)) {
    if (socket.has_parent_path()) std::filesystem::create_directories(socket.parent_path());
    ::unlink(socket.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("the fake daemon couldn't listen on " + socket.string());
    // Started last, so the thread finds the listener already bound and listening.
    thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
    stop_ = true;
    // The join comes before the close, so the thread never polls a closed listener; its 20 ms poll
    // timeout lets it notice the stop flag without a client.
    thread_.join();
    ::close(listener_);
    ::unlink(socket_.c_str());
}

void FakeDaemon::hold(std::string command) {
    const std::lock_guard lock(mutex_);
    held_command_ = std::move(command);
}

std::vector<std::string> FakeDaemon::commands() const {
    const std::lock_guard lock(mutex_);
    return commands_;
}

void FakeDaemon::serve() {
    while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        mac::paths::UniqueFd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        const auto line = mac::ipc::LineReader(connection.get()).read_line();
        if (!line) continue;
        const auto request = request_from_text(*line);
        // A line that doesn't parse as a request is recorded and answered as raw text.
        const std::string command = request ? request->command : *line;
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // command in the list. The lock ends before the script runs, so the script may itself
            // read the list.
            const std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        const auto reply = answer_(command);
        ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        const std::lock_guard lock(mutex_);
        if (!held_command_.empty() && command == held_command_)
            held_.push_back(std::move(connection));
    }
}

std::string ok_reply(const std::string& data) {
    return data.empty() ? "{\"v\":1,\"ok\":true}\n"
                        : "{\"v\":1,\"ok\":true,\"data\":" + data + "}\n";
}

} // namespace pallwick::testing
