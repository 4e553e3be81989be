// The command socket: the window manager's server (threads that each take a connection and
// hand its command or subscription to the main thread) and the client calls the other
// programs use for one exchange or to open a subscription stream.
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

class Exchange;

// Where a command's one answer goes. A connection's answer is written to its client by the
// thread that gives it, without waiting on the client; dropping an answer unsent tells the
// waiting side that none will come.
class Answer {
  public:
    // An answer sent into a channel, for a caller in this process.
    Answer(Sender<Response> channel);
    explicit Answer(std::shared_ptr<Exchange> exchange);
    Answer(Answer&&) noexcept;
    Answer& operator=(Answer&&) noexcept;
    ~Answer();

    // False when nobody waits for it any more, or it was given before.
    bool send(Response response) const;

  private:
    void abandon() noexcept;

    std::variant<Sender<Response>, std::shared_ptr<Exchange>> to_;
};

// What a connection's thread hands to the window manager.
struct Inbound {
    // A command and where its one answer goes.
    struct Command {
        pallwick::Command command;
        Answer reply;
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

// What one client may take of the server, so that no client can starve the others.
struct Limits {
    // Connections served at once; each holds a thread and two descriptors.
    std::size_t connections = 256;
    // From the connection to its whole request line; a subscription has none once subscribed.
    std::chrono::milliseconds request_wait = std::chrono::seconds(5);
    // Past the limit, a connection gives way to a new one only when nothing has come on it
    // for this long; one whose request is on its way is served.
    std::chrono::milliseconds grace = std::chrono::milliseconds(200);
};

// The reply to a connection past the limit when none of the others can give way.
inline constexpr std::string_view busy_error = "the daemon is serving too many connections";

std::filesystem::path socket_path();

// Creates the socket (folder 0700, a stale file removed, socket 0600) and starts the "ipc"
// threads that serve it for as long as the process lives: at most one a connection served and
// a few more. The error of the step that failed; a socket that failed to start is removed.
std::expected<void, std::string> serve(Sender<Inbound> inbox, Wake wake, Limits limits = {});

// Serves one connection to its end, as the server does each (the fuzz target's way in).
void serve_connection(UniqueFd fd, Sender<Inbound> inbox, const Wake& wake, Limits limits = {});

// Removes the socket file; errors are ignored.
void cleanup();

// Writes the response and a line feed; a response that cannot be encoded is replaced by the
// failure "encoding". Write errors are dropped. `flags` go to every send (MSG_DONTWAIT).
void write_response(int fd, const Response& response, int flags = 0);

// How long a client waits for the reply to anything but `subscribe`: longer than the
// server's own wait, whose failure reply then still arrives.
inline constexpr auto reply_wait = std::chrono::seconds(15);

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
    // No reply within the wait.
    struct TimedOut {
        std::chrono::milliseconds wait = reply_wait;
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    std::variant<NotRunning, Io, Unexpected, TimedOut> value;

    // The display form callers show.
    std::string to_string() const;
    friend bool operator==(const ClientError&, const ClientError&) = default;
};

// Connecting waits at most `reply_wait` for a server whose queue is full.
std::expected<UniqueFd, ClientError> connect();
// Writes the request (protocol version 1, the text unchanged) and a line feed.
std::expected<void, ClientError> send_request(int fd, std::string_view command);
// One whole exchange: the window manager's response, whatever its `ok`; `TimedOut` when it
// has not come within `wait`.
std::expected<Response, ClientError> request(std::string_view command,
                                             std::chrono::milliseconds wait = reply_wait);

using Deadline = std::chrono::steady_clock::time_point;

// The system's text for a read that ran past its deadline.
inline constexpr std::string_view timed_out = "no line within the time allowed";

// Told by a reader with a deadline when it starts waiting for bytes (true) and when the wait
// ends (false); false from the second ends the read, with `given_way`.
using WaitWatch = std::function<bool(bool waiting)>;
inline constexpr std::string_view given_way = "the connection gave way to another";

// Reads a stream line by line through an 8 KiB buffer.
class LineReader {
  public:
    explicit LineReader(int fd, WaitWatch watch = {}) : fd_(fd), watch_(std::move(watch)) {}

    // The bytes up to and including the next line feed, or up to the end of the input, or
    // until `limit` bytes were taken; empty at the end of the input. The system's error text,
    // or `timed_out` when the deadline passed first.
    std::expected<std::string, std::string>
    read_line(std::size_t limit = std::numeric_limits<std::size_t>::max(),
              std::optional<Deadline> deadline = std::nullopt);

  private:
    int fd_;
    WaitWatch watch_;
    std::string buffer_;
    bool ended_ = false;
};

} // namespace pallwick::mac::ipc
