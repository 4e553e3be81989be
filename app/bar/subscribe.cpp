/*
 * Each pass of the loop makes one blocking subscribe call, which ends when the stream closes or
 * fails, then posts an empty state, looks at the parent and sleeps. The `connected` flag belongs
 * to the loop and is lent to each call: the call sets it on the first readable state, the loop
 * clears it once the loss is logged. That way an outage of many retries gives one line in the log.
 */
#include "app/bar/subscribe.hpp"

#include "app/bar/bar.hpp"
#include "app/client/logging.hpp"
#include "core/unicode.hpp"

#include <thread>
#include <unistd.h>

namespace pallwick::mac::bar {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::subscribe");
    return logger;
}

// The line without its line feed and one carriage return before it.
std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    // After the line feed, so that "x\r\n" loses both; in the other order the carriage return
    // would stay.
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

} // namespace

std::expected<void, ipc::ClientError> subscribe(bool& connected) {
    auto socket = ipc::connect();
    if (!socket) return std::unexpected(std::move(socket.error()));
    if (auto sent = ipc::send_request(socket->get(), "subscribe"); !sent)
        return std::unexpected(std::move(sent.error()));

    ipc::LineReader reader(socket->get());
    for (;;) {
        auto read = reader.read_line();
        if (!read) return std::unexpected(ipc::ClientError{ipc::ClientError::Io{read.error()}});
        // Tested before the line end is stripped, so a read of just "\n" is not taken for the end
        // of the stream.
        if (read->empty()) return {};
        const auto line = strip_line_end(*read);
        if (!unicode::is_valid_utf8(line))
            return std::unexpected(
                ipc::ClientError{ipc::ClientError::Io{"a state line is not UTF-8"}});
        auto state = state_view_from_text(line);
        if (!state) {
            // A state that can't be parsed costs only itself and the stream goes on, whereas bytes
            // that are not UTF-8 end the connection above.
            log()->warn("pallwick sent a state this bar can't read: {}", state.error());
            continue;
        }
        // Set by a parsed state, not by the connect, so a connection that yields nothing readable
        // still counts as lost.
        if (!connected) {
            log()->info("connected to pallwick");
            connected = true;
        }
        post({BarMessage::State{std::make_unique<StateView>(std::move(*state))}});
    }
}

void subscribe_forever(pid_t parent) {
    subscribe_forever(Retrying{.parent_id = ::getppid}, parent);
}

void subscribe_forever(const Retrying& retrying, std::optional<pid_t> started_under) {
    const pid_t parent = started_under ? *started_under : retrying.parent_id();
    // Starts true so that a failure of the very first attempt is logged; a first attempt that
    // works logs no "connected" line.
    bool connected = true;
    for (;;) {
        const auto outcome = subscribe(connected);
        if (connected) {
            if (log()->should_log(spdlog::level::info))
                log()->info("lost pallwick ({}); retrying every second",
                            outcome ? "it closed the connection" : outcome.error().to_string());
            connected = false;
        }
        // Carries no view, and is posted after every ended attempt, before the parent check, even
        // while the outage lasts.
        post({BarMessage::State{}});
        // An orphan gets a new parent, so a changed id means the starter has gone. With 1 at the
        // start there is no such change to wait for and the retries go on. The test runs only
        // between connections.
        if (parent > 1 && retrying.parent_id() != parent) {
            log()->info("the pallwick that started this bar is gone; stopping");
            post({BarMessage::Stop{}});
            return;
        }
        std::this_thread::sleep_for(retrying.pause);
    }
}

} // namespace pallwick::mac::bar
