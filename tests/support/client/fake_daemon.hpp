// A stand-in for the window manager's command socket: it answers each request with the
// lines a test scripts for that command text and closes the connection, and keeps the
// command texts it was sent.
#pragma once

#include "app/client/paths.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pallwick::testing {

class FakeDaemon {
  public:
    // The bytes sent back for a command text (each line with its "\n").
    using Answer = std::function<std::string(const std::string& command)>;

    // Listens on `socket` (its folder is created) until dropped.
    FakeDaemon(const std::filesystem::path& socket, Answer answer);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    std::vector<std::string> commands() const;
    // Connections that ask `command` stay open after the answer, as a subscription does,
    // until the daemon is dropped.
    void hold(std::string command);

  private:
    void serve();

    std::filesystem::path socket_;
    Answer answer_;
    int listener_ = -1;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::string held_command_;
    std::vector<mac::paths::UniqueFd> held_;
    std::thread thread_;
};

// The reply line {"v":1,"ok":true} with `data` (JSON text) when given.
std::string ok_reply(const std::string& data = "");

} // namespace pallwick::testing
