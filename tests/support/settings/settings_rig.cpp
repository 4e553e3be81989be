/*
 * Points the configuration, data and home variables into a temporary folder, and answers commands
 * on the IPC socket path from a scripted table. The constructor redirects the environment, so the
 * rig has to exist before the code under test looks up its paths. Teardown runs backwards through
 * the members: the daemon, the variables, then the folder.
 */
#include "tests/support/settings/settings_rig.hpp"

#include "app/client/ipc.hpp"

namespace pallwick::testing {

SettingsRig::SettingsRig() {
    env_.set("PALLWICK_CONFIG", config().string());
    env_.set("PALLWICK_DATA", data().string());
    env_.set("HOME", (dir_.path() / "home").string());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
}

void SettingsRig::serve(std::map<std::string, std::string> replies) {
    // Assignment alone would build the new daemon while the old one still held the same socket
    // path.
    daemon_.reset();
    daemon_ = std::make_unique<FakeDaemon>(
        mac::ipc::socket_path(), [replies = std::move(replies)](const std::string& command) {
            const auto it = replies.find(command);
            return it != replies.end() ? it->second : refused_reply("unscripted");
        });
}

std::vector<std::string> SettingsRig::sent() const {
    return daemon_ ? daemon_->commands() : std::vector<std::string>{};
}

std::vector<MonitorSpec> SettingsRig::displays() {
    return {
        {.key = "uuid-left",
         .name = "LG 3840x2160",
         .identity = {"uuid-left", "LG 3840x2160", "1e6d:7750:a1"},
         .rect = {0, 0, 3840, 2160},
         .work = {0, 0, 3840, 2160},
         .primary = false},
        {.key = "uuid-right",
         .name = "Built-in Display",
         .identity = {"uuid-right", "Built-in Display", "610:a04e:b2"},
         .rect = {3840, 0, 1512, 982},
         .work = {3840, 0, 1512, 982},
         .primary = true},
    };
}

// The error text goes in unescaped, so it must hold no quotes, backslashes or line breaks.
std::string refused_reply(const std::string& error) {
    return error.empty() ? "{\"v\":1,\"ok\":false}\n"
                         : "{\"v\":1,\"ok\":false,\"error\":\"" + error + "\"}\n";
}

} // namespace pallwick::testing
