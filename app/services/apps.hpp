// The running applications that can own windows worth managing, with the frontmost
// application's process id; this process itself is never listed.
#pragma once

#include "platform/desktop_entries.hpp"
#include "platform/x11_apps.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::mac::apps {

struct RunningApp {
    std::string name;
    std::string bundle;
    std::string path;
    int32_t pid = 0; // always > 0
    bool hidden = false;

    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

struct Running {
    std::vector<RunningApp> apps;
    int32_t frontmost = 0; // not filtered: may be this process, or 0 when none
};

// The desktop entries launched lately and the entry each process was given by a guess, so
// that a guess prefers the entry last launched and then stays with its process: a later
// launch of another entry of the same program takes no window from it.
class Launches {
  public:
    // The entry `id` was just launched.
    void note(std::string id);
    // The entry of one application, as platform::desktop::match finds it, preferring the
    // entry its process was given before, then the latest launched.
    const platform::desktop::Entry* entry_of(int32_t pid, const platform::desktop::Running& facts,
                                             const std::vector<platform::desktop::Entry>& entries);
    // Forgets the processes that are not among `pids`.
    void keep_only(const std::vector<int32_t>& pids);

  private:
    std::mutex mutex_;
    std::vector<std::string> latest_; // least recent first
    std::map<int32_t, std::string> given_;
};
// This process's.
Launches& launches();

Running running();
// The same on a given reading, leaving out `own_pid`. An application's bundle identifier is
// the id of its desktop entry among `entries` (the one its process was started from, else
// the one `launches` guesses), else its WM_CLASS class.
Running running_from(const platform::apps::Workspace& workspace, int32_t own_pid,
                     const std::vector<platform::desktop::Entry>& entries = {},
                     Launches& launches = apps::launches());

// The Icon of an application's desktop entry: the entry in the file at `path` when that is a
// desktop entry, else the entry whose program is the executable at `path`; empty when none.
std::string entry_icon(const std::string& path);

// The desktop entries of the XDG folders, scanned again only when one of the folders changed.
std::shared_ptr<const std::vector<platform::desktop::Entry>> desktop_entries();

// Calls `on_change` on the main thread when an application starts or ends (its first window
// appears, its last goes) or another one becomes frontmost; the returned handle stops the
// notices when dropped. None when the display cannot be reached.
class AppsObserver {
  public:
    static std::optional<AppsObserver> start(std::function<void()> on_change);
    AppsObserver(AppsObserver&& other) noexcept;
    AppsObserver& operator=(AppsObserver&& other) noexcept;
    ~AppsObserver();

  private:
    explicit AppsObserver(uint64_t token) : token_(token) {}
    std::optional<uint64_t> token_;
};

} // namespace pallwick::mac::apps
