// Programs that tests run beside themselves: any program with pipes to its standard input and
// output, and the X test client (tests/support/bin/x_test_client) with its windows' XIDs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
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

struct XTestClient {
    Spawned process;
    std::vector<uint32_t> windows; // XIDs in the order the windows were given

    // Starts the client with `args` (see its usage) and waits until `count` windows are mapped.
    static std::expected<XTestClient, std::string> start(const std::vector<std::string>& args,
                                                         size_t count = 1);
    void send(std::string_view command) { process.write_line(command); }
};

} // namespace pallwick::testing
