#include "app/client/ipc.hpp"

#include "app/client/logging.hpp"
#include "app/client/threads.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace pallwick::mac::ipc {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::ipc");
    return logger;
}

// Every byte, or false; a peer that has gone gives an error, never a signal.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void subscription(int fd, Sender<Inbound>& inbox, const Wake& wake) {
    auto slot = std::make_shared<slot::Slot>();
    if (!inbox.send(Inbound{Inbound::Subscribe{slot}})) return;
    wake();
    while (const auto text = slot->next())
        if (!write_all(fd, *text) || !write_all(fd, "\n")) break;
    slot->close();
}

void command_exchange(int fd, Command command, Sender<Inbound>& inbox, const Wake& wake) {
    auto [reply, answers] = make_channel<Response>();
    if (!inbox.send(Inbound{Inbound::Command{std::move(command), std::move(reply)}})) {
        write_response(fd, reply_error("the daemon is shutting down"));
        return;
    }
    wake();
    auto answer = answers.recv_timeout(answer_wait);
    if (!answer) {
        write_response(fd, reply_error("the daemon didn't answer within 10 s"));
        return;
    }
    write_response(fd, *answer);
}

void listen_loop(UniqueFd listener, Sender<Inbound> inbox, std::shared_ptr<const Wake> wake) {
    while (true) {
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            log()->error("the command socket failed: {}", paths::system_error_text(error));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        auto started = threads::spawn(
            "ipc-client", [connection = std::move(connection), inbox, wake]() mutable {
                handle_client(std::move(connection), std::move(inbox), wake);
            });
        if (!started) {
            log()->error("couldn't start a thread for a client: {}", started.error());
            continue;
        }
        started->detach();
    }
}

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

std::expected<void, std::string> serve(Sender<Inbound> inbox, Wake wake) {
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
    if (::listen(listener.get(), SOMAXCONN) != 0) return fail(errno);
    if (::chmod(path.c_str(), 0600) != 0) return fail(errno);

    auto shared_wake = std::make_shared<const Wake>(std::move(wake));
    auto listening =
        threads::spawn("ipc-listen", [listener = std::move(listener), inbox = std::move(inbox),
                                      wake = std::move(shared_wake)]() mutable {
            listen_loop(std::move(listener), std::move(inbox), std::move(wake));
        });
    if (!listening) return std::unexpected(std::move(listening.error()));
    listening->detach();
    return {};
}

void handle_client(UniqueFd connection, Sender<Inbound> inbox,
                   const std::shared_ptr<const Wake>& wake) {
    std::string line;
    {
        const UniqueFd reading(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
        if (!reading) return;
        auto read = LineReader(reading.get()).read_line(max_request_line);
        if (!read) return;
        line = std::move(*read);
    }
    if (!unicode::is_valid_utf8(line) || unicode::trim(line).empty()) return;

    const int fd = connection.get();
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
        subscription(fd, inbox, *wake);
        return;
    }
    command_exchange(fd, std::move(*command), inbox, *wake);
}

void cleanup() {
    ::unlink(socket_path().c_str());
}

void write_response(int fd, const Response& response) {
    auto text = pallwick::write_response(response);
    if (!text) text = pallwick::write_response(reply_error("encoding"));
    if (!text) return;
    *text += '\n';
    write_all(fd, *text);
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
    while (::connect(stream.get(), reinterpret_cast<const sockaddr*>(&*address),
                     sizeof(*address)) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error == ENOENT || error == ECONNREFUSED)
            return std::unexpected(ClientError{ClientError::NotRunning{}});
        return std::unexpected(ClientError{ClientError::Io{paths::system_error_text(error)}});
    }
    return stream;
}

std::expected<void, ClientError> send_request(int fd, std::string_view command) {
    const auto text = write_request(Request{protocol_version, std::string(command)});
    if (!write_all(fd, text) || !write_all(fd, "\n"))
        return std::unexpected(ClientError{ClientError::Io{paths::system_error_text(errno)}});
    return {};
}

std::expected<Response, ClientError> request(std::string_view command) {
    auto stream = connect();
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (auto sent = send_request(stream->get(), command); !sent)
        return std::unexpected(std::move(sent.error()));
    auto line = LineReader(stream->get()).read_line();
    stream->reset();
    if (!line) return std::unexpected(ClientError{ClientError::Io{std::move(line.error())}});
    if (!unicode::is_valid_utf8(*line))
        return std::unexpected(ClientError{ClientError::Io{"the reply is not UTF-8"}});
    auto response = response_from_text(*line);
    if (!response)
        return std::unexpected(
            ClientError{ClientError::Unexpected{std::string(unicode::trim(*line))}});
    return std::move(*response);
}

std::expected<std::string, std::string> LineReader::read_line(std::size_t limit) {
    std::string line;
    while (true) {
        const auto newline = buffer_.find('\n');
        const auto wanted = newline == std::string::npos ? buffer_.size() : newline + 1;
        const auto take = std::min(wanted, limit - line.size());
        line.append(buffer_, 0, take);
        buffer_.erase(0, take);
        if (line.size() >= limit || (!line.empty() && line.back() == '\n') || ended_) return line;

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
