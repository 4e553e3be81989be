// The command socket: the window manager's server (a listening thread and one thread per
// connection handing commands and subscriptions to the main thread) and the client calls
// the other programs use for one exchange or to open a subscription stream.
#pragma once

#include "app/client/channel.hpp"
#include "app/client/paths.hpp"
#include "app/client/slot.hpp"
#include "core/command.hpp"
#include "core/protocol.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/un.h>
#include <variant>

namespace pallwick::mac::ipc {

// The Unix socket address for `path`; none when the path does not fit.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path);

using paths::UniqueFd;

// What a connection's thread hands to the window manager.
struct Inbound {
    // A command and where its one answer goes.
    struct Command {
        pallwick::Command command;
        Sender<Response> reply;
    };
    // A stream of state texts for one connection; the connection closes the slot when it ends.
    struct Subscribe {
        std::shared_ptr<slot::Slot> slot;
    };
    std::variant<Command, Subscribe> value;
};

// Called after every hand-over; safe from any thread.
using Wake = std::function<void()>;

// How long a connection waits for the window manager's answer.
inline constexpr auto answer_wait = std::chrono::seconds(10);

std::filesystem::path socket_path();

// Creates the socket (folder 0700, a stale file removed, socket 0600) and starts the
// "ipc-listen" thread, which lives as long as the process. The error of the step that failed.
std::expected<void, std::string> serve(Sender<Inbound> inbox, Wake wake);

// Serves one connection to its end: one request and one reply, or a subscription stream.
void handle_client(UniqueFd connection, Sender<Inbound> inbox,
                   const std::shared_ptr<const Wake>& wake);

// Removes the socket file; errors are ignored.
void cleanup();

// Writes the response and a line feed; a response that cannot be encoded is replaced by the
// failure "encoding". Write errors are dropped.
void write_response(int fd, const Response& response);

// ---- client --------------------------------------------------------------------------

struct ClientError {
    struct NotRunning {
        friend bool operator==(const NotRunning&, const NotRunning&) = default;
    };
    struct Io {
        std::string error;
        friend bool operator==(const Io&, const Io&) = default;
    };
    struct Unexpected {
        std::string text;
        friend bool operator==(const Unexpected&, const Unexpected&) = default;
    };
    std::variant<NotRunning, Io, Unexpected> value;

    // The display form callers show.
    std::string to_string() const;
    friend bool operator==(const ClientError&, const ClientError&) = default;
};

std::expected<UniqueFd, ClientError> connect();
// Writes the request (protocol version 1, the text unchanged) and a line feed.
std::expected<void, ClientError> send_request(int fd, std::string_view command);
// One whole exchange: the window manager's response, whatever its `ok`.
std::expected<Response, ClientError> request(std::string_view command);

// Reads a stream line by line through an 8 KiB buffer.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The bytes up to and including the next line feed, or up to the end of the input, or
    // until `limit` bytes were taken; empty at the end of the input. The system's error text.
    std::expected<std::string, std::string>
    read_line(std::size_t limit = std::numeric_limits<std::size_t>::max());

  private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

} // namespace pallwick::mac::ipc
