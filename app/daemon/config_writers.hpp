// The writers that edit the configuration file: one at a time, each on its own thread under
// config.lock, its result taken at the end of a batch.
#pragma once

#include "app/client/channel.hpp"
#include "app/client/ipc.hpp"
#include "core/keys.hpp"
#include "core/model.hpp"
#include "core/protocol.hpp"
#include "core/rules.hpp"
#include "core/switcher.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pallwick::mac::daemon {

// An edit a configuration writer makes to the file.
struct ConfigEdit {
    // `toggle-maximize app`: add (true) or remove the rule for this window.
    struct Maximize {
        WindowFacts window;
        bool maximize = false;
    };
    struct BindApp {
        std::string id;
        switcher::App app;
        std::optional<Hotkey> key; // none removes the shortcut
    };
    struct SwitcherOption {
        std::string field;
        std::string value;
    };
    struct Activation {
        std::optional<Hotkey> key;
    };
    std::variant<Maximize, BindApp, SwitcherOption, Activation> value;
};

// A writer's result: success or a failure text.
using WriteResult = std::expected<void, std::string>;

class ConfigWriter {
  public:
    // The window and the choice (true: maximise) made once the write is done.
    using Maximize = std::pair<WindowId, bool>;

    ConfigWriter();

    bool saving() const { return saving_; }
    // Starts a writer that wakes the main loop when done, or fails at once with the text.
    std::expected<void, std::string> start(ConfigEdit edit);
    // The writer's result once it came, which ends the save.
    std::optional<WriteResult> take();
    // Waits up to `limit` for the writer's result and keeps it for `take`; null when none came.
    const WriteResult* wait(std::chrono::milliseconds limit);

    // A command's reply, answered when the write is done. One held from before is dropped
    // unanswered: at most one waits.
    void hold(ipc::Answer reply) { held_reply_ = std::move(reply); }
    bool holds_reply() const { return held_reply_.has_value(); }
    std::optional<ipc::Answer> take_reply() { return std::exchange(held_reply_, {}); }

    void maximize_after(WindowId id, bool maximize) { pending_maximize_ = Maximize{id, maximize}; }
    const std::optional<Maximize>& pending_maximize() const { return pending_maximize_; }
    std::optional<Maximize> take_maximize() { return std::exchange(pending_maximize_, {}); }

  private:
    explicit ConfigWriter(std::pair<Sender<WriteResult>, Receiver<WriteResult>> channel);

    bool saving_ = false;
    Sender<WriteResult> sender_;
    Receiver<WriteResult> results_;
    std::optional<WriteResult> arrived_; // taken off the channel by `wait`
    std::optional<ipc::Answer> held_reply_;
    std::optional<Maximize> pending_maximize_;
};

} // namespace pallwick::mac::daemon
