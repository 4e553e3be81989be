// Programs that tests run beside themselves: any program with pipes to its standard input and
// output, a GTK program in Python, the X test client (tests/support/bin/x_test_client) with its
// windows' XIDs, and an X server with several displays.
#pragma once

#include "core/geometry.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pallwick::testing {

// Killed and reaped when dropped.
class Spawned {
  public:
    static std::expected<Spawned, std::string> start(const std::vector<std::string>& argv);
    Spawned(Spawned&& other) noexcept;
    Spawned& operator=(Spawned&&) = delete;
    ~Spawned();

    pid_t pid() const { return pid_; }
    // One line of standard output without its newline; none at end of output or time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    void write_line(std::string_view line);
    // The exit code, or none when it did not end within `limit` or was killed by a signal.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Asks it to end (SIGTERM) and kills it when it has not ended within `limit`.
    void terminate(std::chrono::milliseconds limit);

  private:
    Spawned(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// Runs a program to its end and gives its exit code (-1 when it could not run or was killed).
int run_program(const std::vector<std::string>& argv,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// The path of a helper program built from tests/support/bin.
std::string test_program(std::string_view name);

// A GTK 3 program in Debian's Python, whose bindings the test machine installs: `body` after
// the imports of Gdk, GdkX11 (which gives a window its get_xid), GLib and Gtk. Run without an
// accessibility bus, for which GTK would otherwise wait.
std::expected<Spawned, std::string> start_gtk(std::string_view body);

struct XTestClient {
    Spawned process;
    std::vector<uint32_t> windows; // XIDs in the order the windows were given

    // Starts the client with `args` (see its usage) and waits until `count` windows are mapped.
    static std::expected<XTestClient, std::string> start(const std::vector<std::string>& args,
                                                         size_t count = 1);
    void send(std::string_view command) { process.write_line(command); }
    // Reads its reports (started with --report) until each of its windows has been moved;
    // false when they are not within `limit`.
    bool all_moved(std::chrono::milliseconds limit = std::chrono::seconds(10));
};

// An X server of its own on the dummy video driver: unlike Xvfb it has several RandR outputs
// and reports their changes. Two 1280x1080 outputs side by side, DUMMY0 at 0,0 (primary) and
// DUMMY1 at 1280,0; DUMMY2 shows nothing until given a mode. Stopped when dropped.
class DummyXServer {
  public:
    static std::expected<DummyXServer, std::string> start();
    DummyXServer(DummyXServer&& other) noexcept;
    DummyXServer& operator=(DummyXServer&&) = delete;
    ~DummyXServer();

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    DummyXServer(Spawned server, std::filesystem::path dir, std::string display)
        : server_(std::move(server)), dir_(std::move(dir)), display_(std::move(display)) {}
    Spawned server_;
    std::filesystem::path dir_;
    std::string display_;
};

// A window's frame in root coordinates, as another client sees it; none when it cannot be read.
std::optional<Rect> x_frame(uint32_t xid);

// Runs xrandr with `args` against DISPLAY; its exit code.
int xrandr(std::vector<std::string> args);

// Runs the main run loop, which reads the main X connection, until every event X sent that
// connection before the call has been handled: a mark set on a window of its own comes back
// after them. False when it does not within `limit`.
bool main_caught_up(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the main run loop until `notices` has grown past `before` or `limit` has passed, then
// until it has caught up, so that the rest of the same change is counted. Whether it grew.
bool notified_after(const int& notices, int before,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace pallwick::testing
