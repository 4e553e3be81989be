// A home for the settings window's model in tests: a configuration file, a data folder and a
// home folder of its own, and a fake window manager whose replies a test scripts.
#pragma once

#include "core/model.hpp"
#include "tests/support/client/fake_daemon.hpp"
#include "tests/support/temp_files.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pallwick::testing {

class SettingsRig {
  public:
    SettingsRig();

    std::filesystem::path config() const { return dir_.path() / "pallwick.toml"; }
    std::filesystem::path data() const { return dir_.path() / "data"; }
    void write_config(std::string_view text) const { write_file(config(), text); }
    std::string config_text() const { return read_file(config()); }

    // Starts the fake window manager: a scripted reply per command text; any other command
    // is refused with "unscripted".
    void serve(std::map<std::string, std::string> replies);
    void stop() { daemon_.reset(); }
    std::vector<std::string> sent() const;

    // Two displays side by side, the second one primary.
    static std::vector<MonitorSpec> displays();

  private:
    TempDir dir_{"settings"};
    EnvGuard env_;
    std::unique_ptr<FakeDaemon> daemon_;
};

// The reply line {"v":1,"ok":false} with the error text when given.
std::string refused_reply(const std::string& error = "");

} // namespace pallwick::testing
