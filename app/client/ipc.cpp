#include "app/client/ipc.hpp"

#include "app/client/logging.hpp"
#include "app/client/threads.hpp"
#include "core/overloaded.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace pallwick::mac::ipc {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::ipc");
    return logger;
}

// Whether `fd` has something to read (or has ended) before the deadline.
bool readable_before(int fd, Deadline deadline) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watch{fd, POLLIN, 0};
        const int ready =
            ::poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true; // the read reports it
    }
}

// Every byte, or false; a peer that has gone gives an error, never a signal.
bool write_all(int fd, std::string_view bytes, int flags = 0) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The text and its newline in one send, so the peer wakes once for the line.
bool write_line(int fd, std::string text) {
    text += '\n';
    return write_all(fd, text);
}

// The text of a response and its line feed; a response that cannot be encoded is replaced by
// the failure "encoding".
std::string response_line(const Response& response) {
    auto text = pallwick::write_response(response);
    if (!text) text = pallwick::write_response(reply_error("encoding"));
    if (!text) return {};
    *text += '\n';
    return std::move(*text);
}

} // namespace

// One command's answer between the thread that gives it and the connection's thread, which
// waits for it and owns the descriptor. The answer goes out from the giving thread as far as
// the socket takes it at once; the connection's thread writes what is left.
class Exchange {
  public:
    explicit Exchange(int fd) : fd_(fd) {}

    bool give(const Response& response) {
        const std::lock_guard lock(mutex_);
        if (state_ != State::waiting) return false;
        state_ = State::given;
        rest_ = response_line(response);
        const auto sent = ::send(fd_, rest_.data(), rest_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            rest_.erase(0, static_cast<std::size_t>(sent));
        else if (errno != EAGAIN && errno != EINTR)
            rest_.clear(); // the client has gone
        ready_.notify_one();
        return true;
    }

    void abandon() {
        const std::lock_guard lock(mutex_);
        if (state_ != State::waiting) return;
        state_ = State::abandoned;
        ready_.notify_one();
    }

    // What the connection's thread still has to write once the answer is given, or the
    // failure when none is given within `wait`; a late answer is then refused.
    std::string rest(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return state_ != State::waiting; });
        if (state_ == State::given) return std::move(rest_);
        state_ = State::abandoned;
        return response_line(reply_error("the daemon didn't answer within 10 s"));
    }

  private:
    enum class State { waiting, given, abandoned };

    const int fd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    State state_ = State::waiting;
    std::string rest_;
};

Answer::Answer(Sender<Response> channel) : to_(std::move(channel)) {}
Answer::Answer(std::shared_ptr<Exchange> exchange) : to_(std::move(exchange)) {}
Answer::Answer(Answer&&) noexcept = default;

// An answer replaced unsent is dropped, as one destroyed is.
Answer& Answer::operator=(Answer&& other) noexcept {
    if (this == &other) return *this;
    abandon();
    to_ = std::move(other.to_);
    return *this;
}

Answer::~Answer() {
    abandon();
}

void Answer::abandon() noexcept {
    if (const auto* exchange = std::get_if<std::shared_ptr<Exchange>>(&to_); exchange && *exchange)
        (*exchange)->abandon();
}

bool Answer::send(Response response) const {
    return std::visit(Overloaded{[&](const Sender<Response>& channel) {
                                     return channel.send(std::move(response));
                                 },
                                 [&](const std::shared_ptr<Exchange>& exchange) {
                                     return exchange && exchange->give(response);
                                 }},
                      to_);
}

namespace {

using Clock = std::chrono::steady_clock;

// Whether anything (bytes, or the end) waits to be read on `fd`.
bool has_input(int fd) {
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, 0) != 0;
}

// The connections being served. Past the limit, a connection still waiting for its request
// gives way to the new one once nothing has come on it for the grace time, oldest first, so
// idle connections never shut out a real client while a request already sent is always read.
// A new connection waits for that while some are still waiting for their requests; when
// every connection has sent its request, it is refused.
class Connections {
  public:
    Connections(std::size_t limit, std::chrono::milliseconds grace)
        : limit_(limit), grace_(grace) {}

    // A place for the connection, else none.
    std::optional<uint64_t> admit(int fd) {
        std::unique_lock lock(mutex_);
        while (live_.size() >= limit_ && !give_way()) {
            if (!any_waiting()) {
                if (!told_full_)
                    log()->warn("the command socket serves {} connections, its most; newer "
                                "ones are refused until some end",
                                live_.size());
                told_full_ = true;
                return std::nullopt;
            }
            changed_.wait_for(lock, grace_ / 2 + std::chrono::milliseconds(1));
        }
        const auto id = next_id_++;
        live_.emplace(id, Live{fd, false, std::nullopt});
        return id;
    }
    // Whether the connection's thread waits for bytes (from now on it may give way) or has
    // stopped waiting; false when it gave way meanwhile.
    bool waiting_for_bytes(uint64_t id, bool waiting) {
        const std::lock_guard lock(mutex_);
        const auto found = live_.find(id);
        if (found == live_.end()) return false;
        found->second.idle_since = waiting ? std::optional(Clock::now()) : std::nullopt;
        return true;
    }
    // The connection has sent its request: it no longer gives way.
    void served(uint64_t id) {
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = live_.find(id); found != live_.end())
                found->second.requested = true;
        }
        changed_.notify_all();
    }
    // Before the connection's descriptor closes.
    void leave(uint64_t id) {
        {
            const std::lock_guard lock(mutex_);
            live_.erase(id);
            if (live_.size() < limit_) told_full_ = false;
        }
        changed_.notify_all();
    }

  private:
    struct Live {
        int fd;
        bool requested = false;
        std::optional<Clock::time_point> idle_since; // while its thread waits for bytes
    };

    // Ends the wait of the oldest idle connection, whose thread then closes it. Its thread
    // marks each wait under the same lock, so bytes it has taken but not yet used keep it.
    bool give_way() {
        const auto now = Clock::now();
        const auto idle = std::find_if(live_.begin(), live_.end(), [&](const auto& entry) {
            const Live& live = entry.second;
            return !live.requested && live.idle_since && now - *live.idle_since >= grace_ &&
                   !has_input(live.fd);
        });
        if (idle == live_.end()) return false;
        // Still open: its thread leaves this list before it closes the descriptor.
        ::shutdown(idle->second.fd, SHUT_RDWR);
        live_.erase(idle);
        return true;
    }
    bool any_waiting() const {
        return std::any_of(live_.begin(), live_.end(),
                           [](const auto& entry) { return !entry.second.requested; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::size_t limit_;
    const std::chrono::milliseconds grace_;
    std::map<uint64_t, Live> live_; // by age
    uint64_t next_id_ = 0;
    bool told_full_ = false;
};

// An admitted connection: its place is given back before its descriptor closes, so a place
// never names a descriptor that was closed and reused.
class Connection {
  public:
    Connection(std::shared_ptr<Connections> connections, uint64_t id, UniqueFd fd)
        : connections_(std::move(connections)), id_(id), fd_(std::move(fd)) {}
    Connection(Connection&& other) noexcept
        : connections_(std::move(other.connections_)), id_(other.id_), fd_(std::move(other.fd_)) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (connections_) connections_->leave(id_);
    }

    int fd() const { return fd_.get(); }
    WaitWatch watch() const {
        return [connections = connections_, id = id_](bool waiting) {
            return connections->waiting_for_bytes(id, waiting);
        };
    }
    void served() const { connections_->served(id_); }

  private:
    std::shared_ptr<Connections> connections_;
    uint64_t id_;
    UniqueFd fd_;
};

// Ends the subscriptions whose clients have gone. A subscription's thread waits for the next
// state, which on an idle desktop may not come for hours, and would only then find its client
// gone: so one thread watches every subscribed connection for hang-up and closes its slot at
// once, which ends the subscription and frees its place.
class HangUps {
  public:
    // The process's one watcher, started with the first subscription; none when it can't be.
    static HangUps* get() {
        static const std::shared_ptr<HangUps> watcher = start();
        return watcher.get();
    }

    // From now on `slot` is closed when the client on `fd` hangs up; none when `fd` can't be
    // watched.
    std::optional<uint64_t> watch(int fd, std::weak_ptr<slot::Slot> slot) {
        const std::lock_guard lock(mutex_);
        const uint64_t key = next_key_++;
        // Hang-up and errors are always reported: nothing else is asked for, so bytes a client
        // sends after subscribing wake nobody.
        epoll_event event{};
        event.events = EPOLLONESHOT;
        event.data.u64 = key;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return std::nullopt;
        slots_.emplace(key, std::move(slot));
        return key;
    }
    // Before `fd` closes.
    void forget(uint64_t key, int fd) {
        const std::lock_guard lock(mutex_);
        slots_.erase(key);
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    }

    explicit HangUps(UniqueFd epoll) : epoll_(std::move(epoll)) {}

  private:
    static std::shared_ptr<HangUps> start() {
        UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
        if (!epoll) {
            log()->error("subscribers that leave keep their place until the next state: {}",
                         paths::system_error_text(errno));
            return nullptr;
        }
        auto watcher = std::make_shared<HangUps>(std::move(epoll));
        auto started = threads::spawn("ipc-hangups", [watcher] { watcher->run(); });
        if (!started) {
            log()->error("subscribers that leave keep their place until the next state: {}",
                         started.error());
            return nullptr;
        }
        started->detach();
        return watcher;
    }

    void run() {
        std::array<epoll_event, 64> events{};
        while (true) {
            const int n = ::epoll_wait(epoll_.get(), events.data(), int(events.size()), -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                log()->error("subscribers that leave keep their place until the next state: {}",
                             paths::system_error_text(errno));
                return;
            }
            for (int i = 0; i < n; ++i)
                hung_up(events[size_t(i)].data.u64);
        }
    }

    void hung_up(uint64_t key) {
        std::shared_ptr<slot::Slot> slot;
        {
            const std::lock_guard lock(mutex_);
            const auto found = slots_.find(key);
            if (found == slots_.end()) return; // ended meanwhile
            slot = found->second.lock();
            slots_.erase(found);
        }
        if (slot) slot->close();
    }

    const UniqueFd epoll_;
    std::mutex mutex_;
    std::map<uint64_t, std::weak_ptr<slot::Slot>> slots_;
    uint64_t next_key_ = 0;
};

// A subscribed connection watched for hang-up while it lives.
class HangUpWatch {
  public:
    HangUpWatch(int fd, const std::shared_ptr<slot::Slot>& slot)
        : watcher_(HangUps::get()), fd_(fd),
          key_(watcher_ ? watcher_->watch(fd, slot) : std::nullopt) {}
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;
    ~HangUpWatch() {
        if (key_) watcher_->forget(*key_, fd_);
    }

  private:
    HangUps* const watcher_;
    const int fd_;
    const std::optional<uint64_t> key_;
};

void subscription(int fd, const Sender<Inbound>& inbox, const Wake& wake) {
    auto slot = std::make_shared<slot::Slot>();
    const HangUpWatch watch(fd, slot);
    if (!inbox.send(Inbound{Inbound::Subscribe{slot}})) return;
    wake();
    while (const auto text = slot->next())
        if (!write_line(fd, *text)) break;
    slot->close();
}

void command_exchange(int fd, Command command, const Sender<Inbound>& inbox, const Wake& wake) {
    const auto exchange = std::make_shared<Exchange>(fd);
    if (!inbox.send(Inbound{Inbound::Command{std::move(command), Answer(exchange)}})) {
        write_response(fd, reply_error("the daemon is shutting down"));
        return;
    }
    wake();
    write_all(fd, exchange->rest(answer_wait));
}

// Serves one connection to its end: one request and one reply, or a subscription stream.
void handle_client(const Connection& connection, const Sender<Inbound>& inbox, const Wake& wake,
                   Deadline request_by) {
    std::string line;
    {
        const UniqueFd reading(::fcntl(connection.fd(), F_DUPFD_CLOEXEC, 0));
        if (!reading) return;
        auto read =
            LineReader(reading.get(), connection.watch()).read_line(max_request_line, request_by);
        if (!read) return;
        line = std::move(*read);
    }
    // A connection that ended without a request still counts as waiting until it is gone, so
    // a newcomer waits for its place instead of being told the server is busy.
    if (!unicode::is_valid_utf8(line) || unicode::trim(line).empty()) return;
    connection.served();

    const int fd = connection.fd();
    const auto request = request_from_text(line);
    if (!request) {
        write_response(fd, reply_error(unicode::replace_invalid(
                               fmt::format("bad request: {}", request.error()))));
        return;
    }
    if (request->v != protocol_version) {
        write_response(fd, reply_error(fmt::format("the daemon speaks protocol v{} but this "
                                                   "client sent v{}; use the matching pallwick",
                                                   protocol_version, request->v)));
        return;
    }
    auto command = Command::from_str(request->command);
    if (!command) {
        write_response(fd, reply_error(unicode::replace_invalid(command.error())));
        return;
    }
    if (*command == Command(Command::Subscribe{})) {
        subscription(fd, inbox, wake);
        return;
    }
    command_exchange(fd, std::move(*command), inbox, wake);
}

// The threads that serve the socket. Each waits in accept and serves the connection it takes
// to its end, so an exchange wakes one thread and starts none. When the last waiting thread
// takes a connection it starts another first, unless every connection place has its thread
// and `spare` more run: then the connections wait in the socket's queue for a thread to come
// back. A thread that waits `idle_limit` in vain ends unless it is one of the `spare` last
// ones waiting.
class Server : public std::enable_shared_from_this<Server> {
  public:
    Server(UniqueFd listener, Sender<Inbound> inbox, Wake wake, Limits limits)
        : listener_(std::move(listener)), inbox_(std::move(inbox)), wake_(std::move(wake)),
          limits_(limits),
          connections_(std::make_shared<Connections>(limits.connections, limits.grace)) {}

    static constexpr std::size_t spare = 2;
    static constexpr auto idle_limit = std::chrono::seconds(30);

    // Starts a waiting thread unless the most run; the system's error when none could start.
    std::expected<void, std::string> add_thread() {
        {
            const std::lock_guard lock(mutex_);
            if (threads_ >= limits_.connections + spare) return {};
            ++threads_;
            ++waiting_;
        }
        auto started = threads::spawn("ipc", [self = shared_from_this()] { self->run(); });
        if (!started) {
            const std::lock_guard lock(mutex_);
            --threads_;
            --waiting_;
            return std::unexpected(std::move(started.error()));
        }
        started->detach();
        return {};
    }

    // Ends the threads that wait in accept, for a server that failed to start.
    void stop() {
        stopped_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
    }

  private:
    // Gives the thread's count back however its work ends.
    struct Counted {
        Server& server;
        ~Counted() {
            const std::lock_guard lock(server.mutex_);
            --server.threads_;
        }
    };

    void run() {
        const Counted counted{*this};
        while (true) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    if (retire()) return;
                    continue;
                }
                if (stopped_) return;
                if (error == EINTR || error == ECONNABORTED) continue;
                log()->error("the command socket failed: {}", paths::system_error_text(error));
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
            taken();
            serve(std::move(connection));
            const std::lock_guard lock(mutex_);
            ++waiting_;
        }
    }

    void serve(UniqueFd connection) {
        const auto request_by = Clock::now() + limits_.request_wait;
        const auto id = connections_->admit(connection.get());
        if (!id) {
            // A fresh connection takes a short reply without waiting on its client.
            write_response(connection.get(), reply_error(std::string(busy_error)), MSG_DONTWAIT);
            return;
        }
        handle_client(Connection(connections_, *id, std::move(connection)), inbox_, wake_,
                      request_by);
    }

    // This thread no longer waits: another takes its place if none is left waiting.
    void taken() {
        {
            const std::lock_guard lock(mutex_);
            if (--waiting_ > 0) return;
        }
        if (auto added = add_thread(); !added)
            log()->error("couldn't start a thread for the command socket: {}", added.error());
    }

    // Whether this thread, idle for a while, ends.
    bool retire() {
        const std::lock_guard lock(mutex_);
        if (waiting_ <= spare) return false;
        --waiting_;
        return true;
    }

    const UniqueFd listener_;
    const Sender<Inbound> inbox_;
    const Wake wake_;
    const Limits limits_;
    const std::shared_ptr<Connections> connections_;
    std::atomic<bool> stopped_ = false;
    std::mutex mutex_;
    std::size_t threads_ = 0; // started and not yet ended
    std::size_t waiting_ = 0; // in accept, or about to be
};

} // namespace

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::filesystem::path socket_path() {
    return paths::data_dir() / "pallwick.sock";
}

namespace {

// The steps after the bind: listening, the socket's mode and its threads.
std::expected<void, std::string> listen_on(UniqueFd listener, const std::filesystem::path& path,
                                           Sender<Inbound> inbox, Wake wake, Limits limits) {
    const auto fail = [](int code) { return std::unexpected(paths::system_error_text(code)); };
    if (::listen(listener.get(), SOMAXCONN) != 0) return fail(errno);
    if (::chmod(path.c_str(), 0600) != 0) return fail(errno);
    // An idle thread's accept ends after this long, so that it can retire.
    const timeval idle{Server::idle_limit.count(), 0};
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) != 0)
        return fail(errno);
    const auto server =
        std::make_shared<Server>(std::move(listener), std::move(inbox), std::move(wake), limits);
    for (std::size_t i = 0; i < Server::spare; ++i) {
        if (auto added = server->add_thread(); !added) {
            server->stop();
            return added;
        }
    }
    return {};
}

} // namespace

std::expected<void, std::string> serve(Sender<Inbound> inbox, Wake wake, Limits limits) {
    const auto path = socket_path();
    const auto folder = path.parent_path();
    const auto fail = [](int code) { return std::unexpected(paths::system_error_text(code)); };

    // An empty data folder is the working folder: it exists, and its mode is not ours to set.
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return fail(error.value());
        if (::chmod(folder.c_str(), 0700) != 0) return fail(errno);
    }
    ::unlink(path.c_str());

    const auto address = address_of(path);
    if (!address) return fail(ENAMETOOLONG);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return fail(errno);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return fail(errno);
    auto started = listen_on(std::move(listener), path, std::move(inbox), std::move(wake), limits);
    // A socket nobody serves would only make clients wait.
    if (!started) ::unlink(path.c_str());
    return started;
}

void serve_connection(UniqueFd fd, Sender<Inbound> inbox, const Wake& wake, Limits limits) {
    const auto request_by = std::chrono::steady_clock::now() + limits.request_wait;
    const auto connections = std::make_shared<Connections>(limits.connections, limits.grace);
    const auto id = connections->admit(fd.get());
    if (!id) return;
    handle_client(Connection(connections, *id, std::move(fd)), inbox, wake, request_by);
}

void cleanup() {
    ::unlink(socket_path().c_str());
}

void write_response(int fd, const Response& response, int flags) {
    write_all(fd, response_line(response), flags);
}

// ---- client --------------------------------------------------------------------------

std::string ClientError::to_string() const {
    struct Text {
        std::string operator()(const NotRunning&) const {
            return "pallwick isn't running (start it with `pallwick start`)";
        }
        std::string operator()(const Io& io) const {
            return fmt::format("talking to pallwick failed: {}", io.error);
        }
        std::string operator()(const Unexpected& unexpected) const {
            return fmt::format("pallwick sent something unexpected: {}", unexpected.text);
        }
        std::string operator()(const TimedOut& timed_out) const {
            return fmt::format("pallwick didn't answer within {:g} s",
                               std::chrono::duration<double>(timed_out.wait).count());
        }
    };
    return std::visit(Text{}, value);
}

std::expected<UniqueFd, ClientError> connect() {
    const auto path = socket_path();
    const auto address = address_of(path);
    if (!address)
        return std::unexpected(
            ClientError{ClientError::Io{paths::system_error_text(ENAMETOOLONG)}});
    UniqueFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!stream)
        return std::unexpected(ClientError{ClientError::Io{paths::system_error_text(errno)}});
    // A server whose queue is full keeps a connecting client waiting this long at most; so
    // does a server that stops reading the request.
    const timeval wait{reply_wait.count(), 0};
    ::setsockopt(stream.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    while (::connect(stream.get(), reinterpret_cast<const sockaddr*>(&*address),
                     sizeof(*address)) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error == ENOENT || error == ECONNREFUSED)
            return std::unexpected(ClientError{ClientError::NotRunning{}});
        if (error == EAGAIN) return std::unexpected(ClientError{ClientError::TimedOut{}});
        return std::unexpected(ClientError{ClientError::Io{paths::system_error_text(error)}});
    }
    return stream;
}

namespace {

std::string request_line(std::string_view command) {
    return write_request(Request{protocol_version, std::string(command)}) + '\n';
}

std::expected<void, ClientError> send_line(int fd, std::string_view line) {
    if (!write_all(fd, line))
        return std::unexpected(ClientError{ClientError::Io{paths::system_error_text(errno)}});
    return {};
}

} // namespace

std::expected<void, ClientError> send_request(int fd, std::string_view command) {
    return send_line(fd, request_line(command));
}

std::expected<Response, ClientError> request(std::string_view command,
                                             std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Ready before connecting: the server wakes for the connection, and should find the
    // request there rather than wait for it.
    const auto line = request_line(command);
    auto stream = connect();
    if (!stream) return std::unexpected(std::move(stream.error()));
    // A server that answers before reading (one too busy to serve) may have closed its side
    // already: its reply is still there to read.
    auto sent = send_line(stream->get(), line);
    auto reply =
        LineReader(stream->get()).read_line(std::numeric_limits<std::size_t>::max(), deadline);
    stream->reset();
    if (!sent && (!reply || reply->empty())) return std::unexpected(std::move(sent.error()));
    if (!reply && reply.error() == timed_out)
        return std::unexpected(ClientError{ClientError::TimedOut{wait}});
    if (!reply) return std::unexpected(ClientError{ClientError::Io{std::move(reply.error())}});
    if (!unicode::is_valid_utf8(*reply))
        return std::unexpected(ClientError{ClientError::Io{"the reply is not UTF-8"}});
    auto response = response_from_text(*reply);
    if (!response)
        return std::unexpected(
            ClientError{ClientError::Unexpected{std::string(unicode::trim(*reply))}});
    return std::move(*response);
}

std::expected<std::string, std::string> LineReader::read_line(std::size_t limit,
                                                              std::optional<Deadline> deadline) {
    std::string line;
    while (true) {
        const auto newline = buffer_.find('\n');
        const auto wanted = newline == std::string::npos ? buffer_.size() : newline + 1;
        const auto take = std::min(wanted, limit - line.size());
        line.append(buffer_, 0, take);
        buffer_.erase(0, take);
        if (line.size() >= limit || (!line.empty() && line.back() == '\n') || ended_) return line;
        if (deadline) {
            if (watch_) watch_(true);
            const bool ready = readable_before(fd_, *deadline);
            if (watch_ && !watch_(false)) return std::unexpected(std::string(given_way));
            if (!ready) return std::unexpected(std::string(timed_out));
        }

        char chunk[8192];
        const auto n = ::read(fd_, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(paths::system_error_text(errno));
        }
        if (n == 0) ended_ = true;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace pallwick::mac::ipc
