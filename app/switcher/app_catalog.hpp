// The application catalogue: the application bundles found in the usual folders and the
// desktop entries of the XDG folders, and the usage file "app-usage.json" read from the data
// folder and handed, version by version, to the writer, which only ever sees the newest. Its worker
// scans, launches and writes on threads of its own, so the window manager's main thread never waits
// for the disk.
#pragma once

#include "app/client/channel.hpp"
#include "app/client/slot.hpp"
#include "core/switcher.hpp"
#include "platform/desktop_entries.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace pallwick::mac::app_catalog {

// "/Applications", "/System/Applications", "/System/Applications/Utilities" under `root`, then
// "Applications" in the home folder, left out when HOME is not set.
std::vector<std::filesystem::path> catalog_folders(const std::filesystem::path& root = "/");

// Every ".app" (any ASCII case) in the folders and their direct sub-folders, keyed by bundle
// identifier, else by path. An application is never looked into, hidden entries are skipped,
// and a symbolic link to a folder is not followed; folders that can't be read add nothing.
switcher::AppMap scan(std::span<const std::filesystem::path> folders);

// The desktop entries that show on this desktop, keyed by desktop file id: the entry's name,
// its id as the bundle identifier, its file as path and launch target.
void add_entries(switcher::AppMap& map, const std::vector<platform::desktop::Entry>& entries);

// "app-usage.json" in the data folder.
std::filesystem::path usage_file();

// The saved history; empty when there is no file yet. Any other failure, or text that is not
// a usage history, is "Couldn't read application usage in {path}: {why}".
std::expected<switcher::UsageHistory, std::string> read_app_usage();

// Encodes the history and puts it in the writer's slot, replacing a version not yet written.
std::expected<void, std::string> publish_app_usage(slot::Slot& usage,
                                                   const switcher::UsageHistory& history);

// What the worker's threads send to the window manager; each is followed by one wake.
struct CatalogMessage {
    struct Catalog {
        switcher::AppMap apps; // every bundle found, complete
    };
    struct Launched {
        std::string id;
        std::expected<void, std::string> outcome;
    };
    struct SavedUsage {
        std::expected<switcher::UsageHistory, std::string> history;
    };
    struct Problem {
        std::string text; // for the switcher's status line
    };
    std::variant<Catalog, Launched, SavedUsage, Problem> value;
};

// How long a scan stays fresh: a rescan asked for sooner is dropped.
inline constexpr auto rescan_interval = std::chrono::seconds(30);

// What the worker runs on; tests replace the opener, the folders' root and the clock.
struct Options {
    std::filesystem::path opener; // empty: the system's "open"
    std::filesystem::path root = "/";
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class RescanRequests;

struct LaunchRequest {
    std::string id;
    std::string target; // what the opener opens
};

// The catalogue's handle, kept by the window manager: threads "app-launch", "app-catalog" and
// "app-usage". Dropping it ends the first two; `stop` (or dropping) waits for the last write.
class Worker {
  public:
    // `wake` is called from the worker's threads after every message.
    static std::expected<Worker, std::string> start(std::function<void()> wake,
                                                    Options options = {});

    Worker(Worker&&) noexcept;
    Worker& operator=(Worker&&) = delete;
    ~Worker();

    // Closes the usage slot, so the version not yet taken is still written, and waits for it.
    void stop();

    // Queues a launch; "The application launcher stopped" when that thread is gone.
    std::expected<void, std::string> launch_path(std::string id, std::string target);

    // Asks for a scan; dropped while one request waits, and by the thread within
    // `rescan_interval` of the last scan.
    void rescan();

    Receiver<CatalogMessage>& results() { return results_; }
    slot::Slot& usage() { return *usage_; }

  private:
    Worker(Sender<LaunchRequest> launches, Receiver<CatalogMessage> results,
           std::shared_ptr<RescanRequests> rescans, std::shared_ptr<slot::Slot> usage,
           std::thread usage_thread);

    Sender<LaunchRequest> launches_;
    Receiver<CatalogMessage> results_;
    std::shared_ptr<RescanRequests> rescans_;
    std::shared_ptr<slot::Slot> usage_;
    std::thread usage_thread_;
};

} // namespace pallwick::mac::app_catalog
