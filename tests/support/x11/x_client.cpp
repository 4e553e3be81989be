/*
 * Runs child processes over pipes and builds the X test helpers on them: the test client, a dummy
 * Xorg with two monitors, GTK scripts and xrandr. Spawned owns the process and both pipe ends; it
 * can be moved but leaves nothing running when dropped, so the types that hold one clean up
 * through it. The last two functions work inside this process instead, turning its run loop until
 * the events of the main X connection have been handled.
 */
#include "tests/support/x11/x_client.hpp"

#include "generated/test_settings.hpp"
#include "platform/glib_runloop.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// Passed to each child, which thus sees the variables this process has set for the test.
extern char** environ;

namespace pallwick::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Setting -1 makes a second call harmless; without it, a number reused by another open file could
// be closed.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

// The child reads its stdin from in[0] and writes its stdout to out[1], while this side keeps
// in[1] and out[0]. Its stderr stays that of the test. `argv` must hold at least the program's
// name.
std::expected<Spawned, std::string> Spawned::start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other children, where a stray copy of a write end
    // would hold back the end of file. The copies that dup2 makes as stdin and stdout do not carry
    // the flag, so they survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return std::unexpected(std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH for the program, and returns the error number itself instead of setting errno.
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. If out[1] stayed open here, reading would never meet the end
    // of the output after the child exits.
    close(in[0]), close(out[1]);
    if (err != 0) {
        close(in[1]), close(out[0]);
        return std::unexpected("couldn't run " + argv[0] + ": " + std::strerror(err));
    }
    return Spawned(pid, in[1], out[0]);
}

// The source is left with -1 in place of its pid and descriptors, so its destructor closes and
// kills nothing.
Spawned::Spawned(Spawned&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)), buffered_(std::move(other.buffered_)) {}

Spawned::~Spawned() {
    close_fd(in_);
    close_fd(out_);
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the exit status, so that no zombie stays behind.
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> Spawned::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The buffer is looked at before the clock, so a line already read is returned even with
        // no time left. After reading "a\nb", this returns "a" and keeps "b" until its newline
        // comes.
        if (const size_t nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout and an interrupting signal both go round again, where the time left decides.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(out_, buf, sizeof buf);
        // At the end of the output, an unfinished last line is not returned.
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, size_t(n));
    }
}

void Spawned::write_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    // The negation is there for the compiler: GCC warns about write's unused result even behind a
    // plain cast to void.
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

// Gives the exit code only for a normal exit. None stands for a death by signal, a limit that ran
// out or a process already collected; pid_ tells these apart, as it stays positive only while the
// child is uncollected.
std::optional<int> Spawned::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once collected, the number may be given to another process, so it must not be
            // signalled or waited for again.
            pid_ = -1;
            return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

void Spawned::terminate(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait(limit)) return;
    // `wait` gives none for a child killed by SIGTERM too, but has then set pid_ to -1. Only a
    // child still uncollected after the limit gets SIGKILL.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(std::exchange(pid_, -1), nullptr, 0);
    }
}

int run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    auto child = Spawned::start(argv);
    if (!child) return -1;
    // -1 covers a program that did not start, died by a signal or overran the limit; in the last
    // case dropping `child` kills it.
    return child->wait(limit).value_or(-1);
}

std::string test_program(std::string_view name) {
    return std::string(PALLWICK_TEST_BIN_DIR) + "/" + std::string(name);
}

std::expected<XTestClient, std::string> XTestClient::start(const std::vector<std::string>& args,
                                                           size_t count) {
    std::vector<std::string> argv{test_program("x_test_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = Spawned::start(argv);
    if (!process) return std::unexpected(process.error());
    XTestClient client{std::move(*process), {}};
    // The client prints one window number per line. The 10 s apply to each line, not to all of
    // them together, and returning early with an error ends the process.
    while (client.windows.size() < count) {
        const auto line = client.process.read_line(std::chrono::seconds(10));
        if (!line) return std::unexpected(std::string("the X test client mapped no window"));
        client.windows.push_back(uint32_t(std::stoul(*line)));
    }
    return client;
}

bool XTestClient::all_moved(std::chrono::milliseconds limit) {
    // A set, so that a window that moves twice counts once.
    std::set<std::string> moved;
    return until([&] { return moved.size() >= windows.size(); },
                 [&](std::chrono::milliseconds left) {
                     const auto line = process.read_line(left);
                     if (line && line->starts_with("moved "))
                         moved.insert(line->substr(6, line->find(' ', 6) - 6));
                     return line.has_value();
                 },
                 limit);
}

namespace {

constexpr const char* xorg = "/usr/lib/xorg/Xorg";

// Two 1280x1080 monitors side by side, the second starting at x = 1280. The mode refreshes at
// 115,000,000 / (1712 * 1120), about 60 Hz, within the allowed 5-200. The virtual size leaves room
// for xrandr to arrange larger layouts, and with automatic devices off the server does not take
// the machine's own keyboard and mouse.
constexpr const char* dummy_config = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "AutoBindGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "mon0"
  Option "Monitor-DUMMY1" "mon1"
EndSection
Section "Monitor"
  Identifier "mon0"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "1280x1080" 115.00 1280 1368 1496 1712 1080 1083 1093 1120
  Option "PreferredMode" "1280x1080"
  Option "Position" "0 0"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "mon1"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "1280x1080" 115.00 1280 1368 1496 1712 1080 1083 1093 1120
  Option "PreferredMode" "1280x1080"
  Option "Position" "1280 0"
  Option "Enable" "true"
EndSection
Section "Monitor"
  Identifier "screen"
  HorizSync 5-1000
  VertRefresh 5-200
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "screen"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4800 2160
  EndSubSection
EndSection
)";

} // namespace

std::expected<DummyXServer, std::string> DummyXServer::start() {
    namespace fs = std::filesystem;
    if (!fs::exists(xorg))
        return std::unexpected(std::string(xorg) +
                               " is missing: scripts/setup installs "
                               "xserver-xorg-core and xserver-xorg-video-dummy");
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("pallwick-xorg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server reads it.
    std::ofstream(dir / "xorg.conf") << dummy_config;
    // Without a display number, -displayfd 1 makes the server take the first free one and
    // write it to our pipe once it is ready.
    auto started =
        Spawned::start({xorg, "-config", (dir / "xorg.conf").string(), "-noreset", "-nolisten",
                        "tcp", "-novtswitch", "-sharevts", "-logfile", (dir / "xorg.log").string(),
                        "+extension", "RANDR", "-quiet", "-displayfd", "1"});
    if (!started) return std::unexpected(started.error());
    const auto number = started->read_line(std::chrono::seconds(20));
    // The folder is left in place on this path, since the message points to the log in it.
    if (!number)
        return std::unexpected("the dummy X server did not start; see " +
                               (dir / "xorg.log").string());
    // The server writes the bare number: "5" becomes the display ":5".
    return DummyXServer(std::move(*started), dir, ":" + *number);
}

// Emptying the source's folder path stops its destructor from deleting the folder that the new
// object now owns.
DummyXServer::DummyXServer(DummyXServer&& other) noexcept
    : server_(std::move(other.server_)), dir_(std::exchange(other.dir_, {})),
      display_(std::move(other.display_)) {}

DummyXServer::~DummyXServer() {
    // The server goes first, as it keeps its log in the folder removed below.
    server_.terminate(std::chrono::seconds(5));
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// The script's body comes after the imports and can use Gdk, GdkX11, GLib and Gtk directly. Going
// through env sets the variable for the child alone; it keeps GTK's accessibility bridge from
// loading.
std::expected<Spawned, std::string> start_gtk(std::string_view body) {
    constexpr std::string_view imports = R"(import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk
)";
    return Spawned::start({"/usr/bin/env", "NO_AT_BRIDGE=1", "/usr/bin/python3", "-c",
                           std::string(imports).append(body)});
}

std::optional<Rect> x_frame(uint32_t xid) {
    auto conn = platform::x11::Connection::open();
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn->get();
    platform::x11::Reply<xcb_get_geometry_reply_t> geo(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xid), nullptr));
    if (!geo) return std::nullopt;
    // X gives the position relative to the window's parent, so x and y are root coordinates only
    // for a direct child of the root.
    return Rect{geo->x, geo->y, geo->width, geo->height};
}

int xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), "xrandr");
    return run_program(args);
}

// Sends a mark through the server and waits for it to return on the same connection. X delivers
// events to a client in order, so once the mark has been handled, so have the events the server
// sent before it.
bool main_caught_up(std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    auto main = platform::x11::main_connection();
    if (!main) return false;
    platform::x11::Connection& conn = (*main)->connection();
    xcb_connection_t* c = conn.get();
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Never mapped and input-only, so it shows nothing; it exists to carry the marked property.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, conn.root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t mark = conn.atom("_PALLWICK_TEST_MARK");
    bool back = false;
    // The handler refers to local variables, so it has to be removed before this function returns.
    const auto token = (*main)->add_handler([&](const xcb_generic_event_t& e) {
        // The top bit only marks an event sent by another client, so it is masked off before the
        // type is compared.
        if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        const auto& changed = reinterpret_cast<const xcb_property_notify_event_t&>(e);
        back = back || (changed.window == window && changed.atom == mark);
    });
    // Writing zero elements still raises a property event, which is all that is needed here.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, mark, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    conn.flush();
    const auto loop = platform::runloop::RunLoop::current();
    const auto deadline = Clock::now() + limit;
    // Turns of at most 50 ms let the deadline be checked even when nothing arrives.
    while (!back && Clock::now() < deadline)
        loop.run_once(50ms);
    (*main)->remove_handler(token);
    xcb_destroy_window(c, window);
    conn.flush();
    return back;
}

bool notified_after(const int& notices, int before, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto loop = platform::runloop::RunLoop::current();
    const auto deadline = Clock::now() + limit;
    // `notices` is the caller's own counter, changed by handlers that run inside run_once, and so
    // it is read again on every turn.
    while (notices == before && Clock::now() < deadline)
        loop.run_once(50ms);
    // Lets notices already on their way arrive too, so that the counter has settled when the
    // caller looks at it.
    main_caught_up();
    return notices > before;
}

} // namespace pallwick::testing
