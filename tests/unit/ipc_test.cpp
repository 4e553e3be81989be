/*
 * Runs the socket server and its client in one process and checks what both ends say. A request
 * goes from the socket through serve into a channel, the Owner takes it from there on its own
 * thread, and the reply travels back through the command's answer or a subscriber's slot. Raw
 * connections, a scripted server and child processes cover what the normal client wouldn't send.
 * The fixture must set PALLWICK_DATA before anything starts or connects, because the socket's path
 * comes from it. Some tests wait out real time limits.
 */
#include "app/client/ipc.hpp"
#include "tests/support/child_process.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pallwick::mac::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the window manager's main thread: answers ping and state at once, answers
// "retile" late, keeps the reply of "minimize" without answering, keeps only the latest reply
// of "promote" (as a configuration writer does), drops that of "quit", and feeds every
// subscriber the texts given to publish().
class Owner {
  public:
    Owner(Receiver<Inbound> inbox, std::string tag)
        : inbox_(std::move(inbox)), tag_(std::move(tag)), thread_([this] { run(); }) {}
    // The thread has to be joined before the members it uses go away. It looks at stop_ between
    // messages, so with no message in hand it ends within about 5 ms.
    ~Owner() {
        stop_ = true;
        thread_.join();
    }

    // All slots share one string, and it is kept so that someone who subscribes later gets the
    // current state at once.
    void publish(std::string text) {
        const std::lock_guard lock(mutex_);
        latest_ = std::make_shared<const std::string>(std::move(text));
        for (const auto& slot : subscribers_)
            slot->publish(latest_);
    }
    // Subscribers that have gone are removed first, so the size of the result tells how many are
    // left.
    std::vector<std::shared_ptr<slot::Slot>> subscribers() {
        const std::lock_guard lock(mutex_);
        slot::prune_subscribers(subscribers_);
        return subscribers_;
    }
    int promotes() const { return promotes_; }
    // Lets go of the inbox as a window manager that shuts down does.
    void shut() {
        // The inbox is closed only after the thread has stopped reading from it. The empty thread
        // put in its place gives the destructor something to join, as joining the same thread
        // twice throws.
        stop_ = true;
        thread_.join();
        inbox_.close();
        thread_ = std::thread([] {});
    }

  private:
    void run() {
        while (!stop_) {
            // The time limit lets the loop notice stop_ even when no message ever comes.
            auto message = inbox_.recv_timeout(5ms);
            if (message) handle(std::move(*message));
        }
    }
    void handle(Inbound message) {
        if (auto* subscribe = std::get_if<Inbound::Subscribe>(&message.value)) {
            // Handing over the current state and joining the list happen under one lock. Otherwise
            // a publish in between would be missed by the new subscriber.
            const std::lock_guard lock(mutex_);
            if (latest_) subscribe->slot->publish(latest_);
            subscribers_.push_back(subscribe->slot);
            return;
        }
        auto& command = std::get<Inbound::Command>(message.value);
        switch (command.command.kind()) {
        case CommandKind::ping:
            command.reply.send(reply_ok());
            break;
        case CommandKind::state:
            command.reply.send(reply_ok(json::Value{{"tag", tag_}}));
            break;
        case CommandKind::retile:
            // The reply moves into a thread of its own, so the owner goes on answering others
            // during the 300 ms.
            std::thread([reply = std::move(command.reply)] {
                std::this_thread::sleep_for(300ms);
                reply.send(reply_ok());
            }).detach();
            break;
        case CommandKind::minimize:
            // Keeping the reply alive matters: dropping it would tell the client at once, while a
            // held one leaves the server's time limit to end the wait.
            held_.push_back(std::move(command.reply));
            break;
        case CommandKind::promote:
            // Replacing the stored reply destroys the earlier one, and that is what its client
            // hears about. The count goes up afterwards, so a test that sees it knows the reply is
            // in place.
            latest_reply_ = std::move(command.reply);
            ++promotes_;
            break;
        default:
            break; // dropped unanswered
        }
    }

    Receiver<Inbound> inbox_;
    std::string tag_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> promotes_ = 0;
    std::mutex mutex_;
    std::shared_ptr<const std::string> latest_;
    std::vector<std::shared_ptr<slot::Slot>> subscribers_;
    std::vector<Answer> held_;
    std::optional<Answer> latest_reply_;
    // Must stay the last member: members are built in the order declared, and run() uses the
    // others as soon as the thread starts.
    std::thread thread_;
};

class Socket : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a buffer it can change. The
        // folder "d" below isn't created here, which leaves that to the server.
        std::string pattern = "/tmp/pw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("PALLWICK_DATA", (root_ / "d").c_str(), 1);
    }
    void TearDown() override {
        // Owners are joined before their folder is deleted.
        owners_.clear();
        fs::remove_all(root_);
    }

    // Can be called more than once in a test: earlier owners keep running until owners_ is
    // cleared. The reference stays good when the vector grows, since each owner is allocated
    // separately. EXPECT is used because ASSERT can't appear in a function that returns a value.
    Owner& start(std::string tag = "first", Limits limits = {}) {
        auto [inbox, receiver] = make_channel<Inbound>();
        owners_.push_back(std::make_unique<Owner>(std::move(receiver), std::move(tag)));
        const auto served = serve(
            std::move(inbox), [wakes = wakes_] { ++*wakes; }, limits);
        EXPECT_TRUE(served) << served.error();
        return *owners_.back();
    }

    fs::path root_;
    // The callback given to serve holds its own share of the counter, so a server thread that
    // wakes late doesn't write to a fixture that has ended.
    std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::unique_ptr<Owner>> owners_;
};

// Sends raw bytes, optionally ends the sending side, and reads everything the server says.
std::string exchange(std::string_view bytes, bool end_sending = true) {
    auto stream = connect();
    if (!stream) return "<" + stream.error().to_string() + ">";
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program.
        const auto n = ::send(stream->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break; // the server stopped reading at its limit
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Ends just the sending direction: the server sees the end of input, and its reply can still
    // be read. A request without a newline depends on this to be complete.
    if (end_sending) ::shutdown(stream->get(), SHUT_WR);
    std::string reply;
    LineReader reader(stream->get());
    while (true) {
        auto line = reader.read_line();
        // An empty line without even a newline means the server closed the connection.
        if (!line || line->empty()) return reply;
        reply += *line;
    }
}

// Builds the exact line the server sends for an error, newline included.
std::string failure(std::string_view error) {
    return *pallwick::write_response(reply_error(std::string(error))) + "\n";
}

TEST_F(Socket, AnswersRequestsAndRefusesBadOnes) {
    start();
    const std::string ok = "{\"v\":1,\"ok\":true}\n";
    const std::string version =
        failure("the daemon speaks protocol v1 but this client sent v2; use the matching pallwick");
    // The opening part is 23 bytes, so with 65536 - 25 spaces and the two closing bytes the line
    // is exactly 65536, the largest accepted. The one called over has two spaces more and comes to
    // 65538.
    const std::string exact = R"({"command":"ping","v":1)" + std::string(65536 - 25, ' ') + "}\n";
    ASSERT_EQ(exact.size(), 65536u);
    const std::string over = R"({"command":"ping","v":1)" + std::string(65536 - 23, ' ') + "}\n";
    // The version is judged before the command, so a v2 request with an unknown command still gets
    // the version message. Extra keys and anything after the first line are ignored, and an array
    // gives version and command by position. Blank, empty and non-UTF-8 requests are closed
    // without a reply. The owner drops the answer to quit, which the client sees as the timeout
    // message.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"v\":1,\"command\":\"ping\"}\n", ok},
        {"{\"v\":1,\"command\":\"ping\"}", ok},
        {"{\"command\":\"ping\",\"v\":1,\"from\":\"bar\"}\n", ok},
        {"{\"v\":1,\"command\":\"ping\"} \t\r\n", ok},
        {"{\"v\":1,\"command\":\"ping\"}\nafter the line\n", ok},
        {"[1,\"state\"]\n", "{\"v\":1,\"ok\":true,\"data\":{\"tag\":\"first\"}}\n"},
        {exact, ok},
        {"{\"v\":2,\"command\":\"ping\"}\n", version},
        {"{\"v\":2,\"command\":\"no such command\"}\n", version},
        {"{\"v\":2,\"command\":\"subscribe\"}\n", version},
        {"{\"v\":1,\"command\":\"focus sideways\"}\n",
         failure(Command::from_str("focus sideways").error())},
        {"{\"v\":1,\"command\":\"quit\"}\n", failure("the daemon didn't answer within 10 s")},
        {"   \n", ""},
        {"", ""},
        {"{\"v\":1,\"command\":\"\xff\"}\n", ""},
    };
    for (const auto& [line, reply] : cases) {
        SCOPED_TRACE(line.substr(0, 60));
        EXPECT_EQ(exchange(line), reply);
    }
    // The length 36 keeps the NUL inside the request; a plain literal would end there. The line of
    // about a megabyte is cut off by the server while it is still being sent, and its reply must
    // arrive all the same.
    const std::string bad[] = {
        "garbage\n",
        "{\"v\":-1,\"command\":\"ping\"}\n",
        "{\"v\":1.5,\"command\":\"ping\"}\n",
        "{\"v\":1,\"command\":\"ping\"} x\n",
        std::string("{\"v\":1,\"command\":\"ping\"}\0 the rest\n", 36),
        "{\"v\":1}\n",
        over,
        "{\"v\":1,\"command\":\"" + std::string(1 << 20, 'a') + "\"}\n",
        // The reader's message quotes the client's bytes up to a split character.
        "{\"; expected \":\xEF\xBB\xBF\n",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line.substr(0, 60));
        const auto reply = exchange(line);
        EXPECT_TRUE(reply.starts_with(R"({"v":1,"ok":false,"error":"bad request: )")) << reply;
        // The only newline is the last byte, so a reply stays a single line even when its message
        // quotes what the client sent.
        EXPECT_TRUE(reply.ends_with("\"}\n") && reply.find('\n') == reply.size() - 1) << reply;
    }
    EXPECT_GT(*wakes_, 0);
}

TEST_F(Socket, AnAnswerLargerThanTheSocketHoldsArrivesWhole) {
    // The answering thread writes what the socket takes at once; the connection's the rest.
    const std::string large(4 << 20, 'x');
    start(large);
    EXPECT_EQ(request("state"), reply_ok(json::Value{{"tag", large}}));
    EXPECT_EQ(request("ping"), reply_ok());
}

TEST_F(Socket, ServeGivesTheSystemsErrorOfTheFailedStep) {
    fs::create_directories(root_);
    { std::ofstream(root_ / "file") << "x"; }
    // The first path runs through a regular file, so no folder can be made there. The second has a
    // folder name of 120 characters, which file systems accept but the 108 bytes of a Unix socket
    // address don't.
    const std::pair<fs::path, int> cases[] = {
        {root_ / "file" / "d", ENOTDIR},
        {root_ / std::string(120, 'x'), ENAMETOOLONG},
    };
    for (const auto& [data, code] : cases) {
        SCOPED_TRACE(data.string());
        ::setenv("PALLWICK_DATA", data.c_str(), 1);
        auto [inbox, receiver] = make_channel<Inbound>();
        const auto served = serve(std::move(inbox), [] {});
        ASSERT_FALSE(served);
        EXPECT_EQ(served.error(), paths::system_error_text(code));
    }
}

TEST_F(Socket, ClientCallsReportWhatHappened) {
    EXPECT_EQ(request("ping"), std::unexpected(ClientError{ClientError::NotRunning{}}));
    EXPECT_EQ(ClientError{ClientError::NotRunning{}}.to_string(),
              "pallwick isn't running (start it with `pallwick start`)");
    start();
    EXPECT_EQ(request("ping"), reply_ok());
    EXPECT_EQ(request("state"), reply_ok(json::Value{{"tag", "first"}}));
    // A command that can't be parsed is still an answer: the call succeeds and the response holds
    // the error. ClientError is for the cases where no valid response came.
    const auto refused = request("focus sideways");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error, Command::from_str("focus sideways").error());

    auto stream = connect();
    ASSERT_TRUE(stream);
    EXPECT_EQ(::fcntl(stream->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(Socket, FolderAndSocketModesAndASecondServerReplacesTheFirst) {
    fs::create_directories(root_ / "d");
    // The folder exists beforehand with a wider mode, so the check shows that serve tightens a
    // folder it didn't create.
    fs::permissions(root_ / "d", fs::perms(0755));
    start("first");
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "d").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The first owner is still running, but the path now leads to the second server, so new
    // connections arrive there.
    start("second");
    EXPECT_EQ(request("state"), reply_ok(json::Value{{"tag", "second"}}));
    cleanup();
    EXPECT_FALSE(fs::exists(socket_path()));
    EXPECT_EQ(request("ping"), std::unexpected(ClientError{ClientError::NotRunning{}}));
}

// An empty PALLWICK_DATA names the working folder: the socket goes there, its mode stays.
TEST_F(Socket, EmptyDataFolderIsTheWorkingFolder) {
    // The working folder belongs to the whole process, so it is put back before TearDown deletes
    // the one used here.
    const auto here = fs::current_path();
    fs::create_directories(root_ / "w");
    fs::permissions(root_ / "w", fs::perms(0755));
    fs::current_path(root_ / "w");
    ::setenv("PALLWICK_DATA", "", 1);
    start("here");
    EXPECT_EQ(request("state"), reply_ok(json::Value{{"tag", "here"}}));
    EXPECT_TRUE(fs::exists(root_ / "w" / "pallwick.sock"));
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "w").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    cleanup();
    fs::current_path(here);
}

TEST_F(Socket, LeftoverSocketMeansNotRunningAndIsReplacedAtStart) {
    fs::create_directories(root_ / "d");
    {
        // Closing a bound socket leaves its file behind, as a crash would. Connecting to it is
        // refused, and the client reports that just as it does an absent socket.
        const UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ASSERT_TRUE(fs::exists(socket_path()));
    EXPECT_EQ(request("ping"), std::unexpected(ClientError{ClientError::NotRunning{}}));
    start();
    EXPECT_EQ(request("ping"), reply_ok());
}

// A server of the test's own that answers every connection with the given bytes.
void fake_server(std::string reply) {
    fs::create_directories(socket_path().parent_path());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    // Bound and listening before the thread starts, so a client can connect as soon as this
    // function returns; the kernel queues it until accept. The thread serves one connection and
    // ends.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    std::thread([listener = std::move(listener), reply = std::move(reply)] {
        const UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
        // The request is read first, because closing a socket with unread input can discard a
        // reply that is still under way.
        LineReader(connection.get()).read_line();
        ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }).detach();
}

TEST_F(Socket, ClientReadsAnyReplyLine) {
    const std::string long_error(20000, 'e');
    // A line that isn't a valid response is passed on with its trailing blanks removed. A reply
    // that ends without a newline is still complete, and long ones aren't cut.
    const std::pair<std::string, std::expected<Response, ClientError>> cases[] = {
        {"oops   \n", std::unexpected(ClientError{ClientError::Unexpected{"oops"}})},
        {"", std::unexpected(ClientError{ClientError::Unexpected{""}})},
        {"{\"v\":1,\"ok\":false,\"error\":\"" + long_error + "\"}\n", reply_error(long_error)},
        {"{\"v\":1,\"ok\":true}", reply_ok()},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(reply.substr(0, 40));
        // bind fails while a file has that path, so the previous server's socket has to go.
        fs::remove(socket_path());
        fake_server(reply);
        EXPECT_EQ(request("ping"), expected);
    }
    EXPECT_TRUE(ClientError{ClientError::Unexpected{"oops"}}.to_string().ends_with(": oops"));
}

TEST_F(Socket, SubscriberGetsEachStateOnceAndIsDroppedWhenGone) {
    auto& owner = start();
    // Published before anyone subscribes: the first line read below must come from the state the
    // owner kept.
    owner.publish("{\"n\":1}");
    auto stream = connect();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(send_request(stream->get(), "subscribe"));
    LineReader reader(stream->get());
    EXPECT_EQ(reader.read_line(), "{\"n\":1}\n");
    owner.publish("{\"n\":2}");
    EXPECT_EQ(reader.read_line(), "{\"n\":2}\n");
    pollfd more{stream->get(), POLLIN, 0};
    EXPECT_EQ(::poll(&more, 1, 100), 0) << "each state is sent once";
    ASSERT_EQ(owner.subscribers().size(), 1u);

    // Gone while no state comes: noticed all the same.
    stream->reset();
    // Waits up to about 5 seconds (500 times 10 ms), since the server needs a moment to see the
    // closed connection.
    for (int i = 0; i < 500 && !owner.subscribers().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(owner.subscribers().empty());
}

TEST_F(Socket, SlowAnswersEarlyLeaversAndIdleClientsDelayNobody) {
    start();
    auto idle = connect(); // connects and never sends
    ASSERT_TRUE(idle);
    {
        // Leaves before its answer is ready: the reply 300 ms later finds no client, and that must
        // not disturb the server.
        auto leaver = connect();
        ASSERT_TRUE(leaver);
        ASSERT_TRUE(send_request(leaver->get(), "retile"));
    }
    // Runs in the background because this call blocks until the server gives up on the held reply,
    // while the pings below must not wait for it.
    auto held = std::async(std::launch::async, [] { return request("minimize"); });
    std::vector<std::future<std::expected<Response, ClientError>>> many;
    for (int i = 0; i < 64; ++i)
        many.push_back(std::async(std::launch::async, [] { return request("ping"); }));
    for (auto& reply : many)
        EXPECT_EQ(reply.get(), reply_ok());
    EXPECT_EQ(request("retile"), reply_ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(held.get(), reply_error("the daemon didn't answer within 10 s"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 11s);
}

TEST_F(Socket, AReplacedAnswerTellsItsClientAtOnce) {
    auto& owner = start();
    auto first = connect();
    ASSERT_TRUE(first);
    ASSERT_TRUE(send_request(first->get(), "promote"));
    // Until the owner has taken the first request, its client has nothing to read.
    pollfd answered{first->get(), POLLIN, 0};
    // Keeps the second request back until the owner holds the first reply; sent earlier, it could
    // overtake the first. Each round also checks that nothing has been sent yet.
    while (owner.promotes() == 0)
        ASSERT_EQ(::poll(&answered, 1, 10), 0);
    const auto started = std::chrono::steady_clock::now();
    auto second = connect();
    ASSERT_TRUE(second);
    ASSERT_TRUE(send_request(second->get(), "promote"));
    EXPECT_EQ(LineReader(first->get()).read_line(),
              failure("the daemon didn't answer within 10 s"));
    // The message speaks of 10 s but comes much sooner, as soon as the owner lets go of the first
    // reply. The 5 s limit tells this apart from a real timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Reads what the server sends until it closes the connection.
std::string until_closed(int fd) {
    std::string got;
    LineReader reader(fd);
    while (auto line = reader.read_line()) {
        if (line->empty()) break;
        got += *line;
    }
    return got;
}

TEST_F(Socket, IdleHalfRequestsGiveWayToNewClientsAndTimeOut) {
    start("first", Limits{.connections = 4, .request_wait = 300ms});
    std::vector<UniqueFd> idle;
    // Six clients for four places: the seven bytes sent have no newline, so each request stays
    // unfinished and its connection keeps waiting. The fifth and sixth already force older ones
    // out.
    for (int i = 0; i < 6; ++i) {
        auto stream = connect();
        ASSERT_TRUE(stream);
        ASSERT_TRUE(::send(stream->get(), "{\"v\":1,", 7, MSG_NOSIGNAL) == 7);
        idle.push_back(std::move(*stream));
    }
    // The oldest waiting connections make room: a real client is always served.
    EXPECT_EQ(request("ping"), reply_ok());
    EXPECT_EQ(request("state"), reply_ok(json::Value{{"tag", "first"}}));
    // Every idle connection ends without a reply: given way, or past its time to send.
    for (const auto& stream : idle)
        EXPECT_EQ(until_closed(stream.get()), "");
    EXPECT_EQ(request("ping"), reply_ok());
}

// The answer to ping once it is not "busy", within a few seconds.
std::expected<Response, ClientError> ping_past_busy() {
    const auto busy = reply_error(std::string(busy_error));
    auto answer = request("ping");
    // The server may take a moment to free the places of clients that have left, so "busy" is
    // asked again for about 5 seconds; any other answer is returned at once.
    for (int i = 0; i < 500 && answer == busy; ++i) {
        std::this_thread::sleep_for(10ms);
        answer = request("ping");
    }
    return answer;
}

// Subscribers that fill every place lock the socket while they last, and not a moment longer,
// even when no state comes to tell them they have gone.
TEST_F(Socket, PastTheLimitWithNoneWaitingTheNewClientIsToldSoUntilSubscribersLeave) {
    // Runs once with a small limit and once with the default one. Each round starts a new server
    // on the same path, after the previous owner has been joined.
    for (const std::size_t places : {std::size_t{2}, Limits{}.connections}) {
        SCOPED_TRACE(places);
        owners_.clear();
        auto& owner = start("first", Limits{.connections = places, .request_wait = 5s});
        owner.publish("{\"n\":1}");
        std::vector<UniqueFd> subscribers;
        for (std::size_t i = 0; i < places + 14; ++i) {
            auto stream = connect();
            ASSERT_TRUE(stream);
            // One past the limit may be told before its request is sent.
            const bool sent = send_request(stream->get(), "subscribe").has_value();
            EXPECT_TRUE(sent || i >= places) << i;
            // Its first state line says the server has read its request.
            const auto first = LineReader(stream->get()).read_line();
            EXPECT_EQ(first, i < places ? "{\"n\":1}\n" : failure(busy_error)) << i;
            // Kept open so that its place stays taken; clearing the vector later closes them all
            // at once.
            subscribers.push_back(std::move(*stream));
        }
        EXPECT_EQ(request("ping"), reply_error(std::string(busy_error)));
        subscribers.clear();
        EXPECT_EQ(ping_past_busy(), reply_ok());
    }
}

std::size_t threads_now() {
    // Linux lists each thread of the process as one entry in this folder.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// Clients in processes of their own that connect and close at once, as fast as they can.
class Flood {
  public:
    explicit Flood(int processes) {
        // Worked out before the fork: in the child of a process with several threads, allocating
        // memory could wait forever on a lock that another thread held.
        const auto address = address_of(socket_path());
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) hammer(*address);
            // A failed fork gives -1, which must not be kept: kill with -1 signals every process
            // it may reach.
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~Flood() {
        // Each killed child is also waited for, so none is left behind as a zombie.
        for (const pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

  private:
    [[noreturn]] static void hammer(const sockaddr_un& address) {
        const pid_t parent = ::getppid();
        // When the test program dies its children get a new parent, so the loop ends even if the
        // destructor never ran.
        while (::getppid() == parent) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(fd);
        }
        std::_Exit(0);
    }

    std::vector<pid_t> children_;
};

TEST_F(Socket, AReconnectFloodDropsNoSentRequestAndOutgrowsNoThreadCap) {
    constexpr std::size_t cap = 8;
    // Counted before the server starts, so threads left from earlier tests aren't held against it.
    const std::size_t before = threads_now();
    start("first", Limits{.connections = cap});
    std::atomic<std::size_t> most = 0;
    {
        const Flood flood(4);
        std::atomic<bool> flooding = true;
        std::jthread watch([&] {
            while (flooding) {
                // Only this thread writes most, so reading and storing it in two steps loses
                // nothing.
                most = std::max(most.load(), threads_now());
                std::this_thread::sleep_for(1ms);
            }
        });
        const auto until = std::chrono::steady_clock::now() + 1s;
        // At least ten pings and at least one second, so that a slow machine still makes enough of
        // them and a fast one meets enough of the flood.
        for (int ping = 0; ping < 10 || std::chrono::steady_clock::now() < until; ++ping) {
            const auto sent = std::chrono::steady_clock::now();
            EXPECT_EQ(request("ping", 2s), reply_ok()) << "ping " << ping;
            EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << "ping " << ping;
        }
        // Has to come before the block ends, as the watching thread is joined there and would
        // otherwise loop forever.
        flooding = false;
    }
    // Beside the owner's thread and this test's watch: one a connection and the two spare.
    EXPECT_LE(most, before + 2 + cap + 2);
    EXPECT_EQ(request("ping"), reply_ok());
}

TEST_F(Socket, ASocketThatFailedToStartIsRemoved) {
    // The child that runs out of threads is "nobody", who makes the data folder.
    fs::permissions(root_, fs::perms::all);
    const auto served = testing::run_in_child([] {
        testing::run_out_of_threads();
        auto [inbox, receiver] = make_channel<Inbound>();
        const auto started = serve(std::move(inbox), [] {});
        if (started) std::_Exit(2);
        // EAGAIN is what starting a thread gives when no more are allowed, so this tells the
        // intended failure from an earlier one, such as a folder that couldn't be made.
        if (started.error() != paths::system_error_text(EAGAIN)) std::_Exit(3);
        std::_Exit(fs::exists(socket_path()) ? 4 : 0);
    });
    EXPECT_TRUE(served.exited);
    EXPECT_EQ(served.code, 0) << "2: it started, 3: another error, 4: the socket stayed";
    EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(Socket, ClientGivesUpOnAServerThatNeverAnswers) {
    fs::create_directories(socket_path().parent_path());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = address_of(socket_path());
    ASSERT_TRUE(address);
    ASSERT_EQ(
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    // Accepted by the kernel's queue, never read or answered.
    const auto answer = request("ping", 200ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ClientError{ClientError::TimedOut{200ms}});
    EXPECT_EQ(answer.error().to_string(), "pallwick didn't answer within 0.2 s");
    // The default of 15 s is longer than the 10 s the server allows for an answer, so a client
    // normally hears the server's own message first.
    EXPECT_EQ(ClientError{ClientError::TimedOut{}}.to_string(),
              "pallwick didn't answer within 15 s");
}

TEST_F(Socket, ShuttingDownRefusesCommandsAndClosesSubscriptions) {
    auto& owner = start();
    // The owner has closed its inbox, but the socket still accepts connections. A command can be
    // told why it fails; a subscriber expects state lines only, so its connection just closes.
    owner.shut();
    EXPECT_EQ(request("ping"), reply_error("the daemon is shutting down"));
    EXPECT_EQ(exchange("{\"v\":1,\"command\":\"subscribe\"}\n"), "");
}

TEST_F(Socket, EverySocketIsCloseOnExec) {
    start();
    auto subscriber = connect();
    ASSERT_TRUE(subscriber);
    ASSERT_TRUE(send_request(subscriber->get(), "subscribe"));
    EXPECT_EQ(request("ping"), reply_ok());
    // Goes through all open descriptors, which takes in the server's ends and the listening socket
    // that the test has no handle to. Others, including the one that reads this folder, are
    // skipped. A socket without the flag would stay open in programs started later.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "fd " << fd;
    }
}

} // namespace
} // namespace pallwick::mac::ipc
