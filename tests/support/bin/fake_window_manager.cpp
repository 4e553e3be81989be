// A stand-in for a running window manager, for the updater's restart tests: it holds
// pallwick.lock in $PALLWICK_DATA, answers every request on pallwick.sock with success, and
// ends after answering "quit" (with --stubborn it answers and stays).
#include "core/protocol.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Serves one connection at a time, one request line each. Exits with 1 when the environment or
// socket setup fails, and 2 when another process holds the lock.
int main(int argc, char** argv) {
    const bool stubborn = argc > 1 && std::string_view(argv[1]) == "--stubborn";
    const char* data = std::getenv("PALLWICK_DATA");
    if (!data) return 1;
    const std::string lock = std::string(data) + "/pallwick.lock";
    const std::string socket = std::string(data) + "/pallwick.sock";

    // The descriptor stays open for the whole run, since the lock lasts only as long as it does.
    // Locking comes before the unlink, so a second instance leaves the first one's socket alone.
    const int lock_fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "pallwick is already running\n");
        return 2;
    }
    ::unlink(socket.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0)
        return 1;

    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string line;
        char c = 0;
        // Also stops at end of input, so a final line without a newline still gets an answer.
        while (::read(connection, &c, 1) == 1 && c != '\n')
            line += c;
        const auto request = pallwick::request_from_text(line);
        const bool quit = request && request->command == "quit";
        constexpr std::string_view ok = "{\"v\":1,\"ok\":true}\n";
        // MSG_NOSIGNAL keeps a client that has already hung up from killing this process with
        // SIGPIPE.
        static_cast<void>(::send(connection, ok.data(), ok.size(), MSG_NOSIGNAL));
        ::close(connection);
        if (quit && !stubborn) {
            ::unlink(socket.c_str());
            // The socket file is gone before the exit releases the lock.
            return 0;
        }
    }
}
