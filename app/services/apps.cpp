/*
 * Turns the platform's list of applications into the running ones shown, each matched to a desktop
 * entry where one fits. A reading is filtered, each remaining application is matched through the
 * launch memory, and that memory is then trimmed to the processes in the reading. The launch
 * memory and the cached entry list are shared by the whole process, each behind its own mutex.
 */
#include "app/services/apps.hpp"

#include "io/read.hpp"
#include "platform/glib_owned.hpp"

#include <algorithm>
#include <filesystem>
#include <glib.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace pallwick::mac::apps {

namespace {

// File name without extension; bytes that are not UTF-8 become the replacement character.
std::string stem_of(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    const platform::glib::Text valid(
        g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size())));
    return valid ? std::string(valid.get()) : std::string();
}

// How many launches are remembered for guesses; older ones no longer decide anything.
constexpr std::size_t launches_kept = 32;

RunningApp app_of(const platform::apps::RunningApplication& a,
                  const std::vector<platform::desktop::Entry>& entries, Launches& launches) {
    RunningApp app;
    // Without a real process id there is no process to ask what it was started from.
    const std::string started_from =
        platform::apps::is_pidless(a.pid) ? std::string() : platform::desktop::launched_from(a.pid);
    const auto* entry = launches.entry_of(
        a.pid,
        {.wm_class = a.bundle_id, .executable = a.executable_path, .launched_from = started_from},
        entries);
    app.bundle = entry ? entry->id : a.bundle_id;
    app.path = a.bundle_path.empty() ? a.executable_path : a.bundle_path;
    app.name = a.localized_name.empty() ? stem_of(app.path) : a.localized_name;
    app.pid = a.pid;
    app.hidden = a.hidden;
    return app;
}

// What tells that the entries may have changed: every folder and file below the folders, each
// with its modification time, so an entry edited in place counts as well as one added or removed.
using Stamp = std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>>;

Stamp stamp_of(const std::vector<std::filesystem::path>& folders) {
    namespace fs = std::filesystem;
    Stamp stamp;
    for (const auto& folder : folders) {
        std::error_code error;
        // A missing folder is recorded too, so its later appearance changes the stamp.
        stamp.emplace_back(folder, fs::last_write_time(folder, error));
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        // An error ends the walk of this folder only; what was gathered so far stays in the stamp.
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code gone; // a file removed meanwhile counts with no time
            stamp.emplace_back(it->path(), it->last_write_time(gone));
        }
    }
    return stamp;
}

} // namespace

void Launches::note(std::string id) {
    const std::lock_guard lock(mutex_);
    // Removing an earlier mention first keeps each id once, at its latest place. With 32 kept, a
    // 33rd distinct id pushes out the least recent.
    std::erase(latest_, id);
    latest_.push_back(std::move(id));
    if (latest_.size() > launches_kept) latest_.erase(latest_.begin());
}

// The entry belongs to the list passed in, so that list must outlive the use of the result.
const platform::desktop::Entry*
Launches::entry_of(int32_t pid, const platform::desktop::Running& facts,
                   const std::vector<platform::desktop::Entry>& entries) {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> preferred;
    if (const auto given = given_.find(pid); given != given_.end())
        preferred.push_back(given->second);
    // Appended newest first, behind the entry given before: with a then b launched and a given to
    // this process, the order is a, b, a.
    preferred.insert(preferred.end(), latest_.rbegin(), latest_.rend());
    const auto* entry = platform::desktop::match(entries, facts, preferred);
    // Only a match is recorded, so a failed one leaves the earlier choice in place.
    if (entry) given_[pid] = entry->id;
    return entry;
}

// Process ids are reused by the system; without this a new process could inherit the entry of an
// ended one.
void Launches::keep_only(const std::vector<int32_t>& pids) {
    const std::lock_guard lock(mutex_);
    std::erase_if(given_, [&](const auto& given) {
        return std::ranges::find(pids, given.first) == pids.end();
    });
}

Launches& launches() {
    static Launches kept;
    return kept;
}

Running running_from(const platform::apps::Workspace& workspace, int32_t own_pid,
                     const std::vector<platform::desktop::Entry>& entries, Launches& launches) {
    // A non-positive id becomes 0, which excludes nothing, as the filter below already demands ids
    // above 0.
    const int32_t own = own_pid > 0 ? own_pid : 0;
    Running out;
    std::vector<int32_t> pids;
    for (const auto& a : workspace.applications) {
        // Noted before the filter, so an application that is left out of the result still keeps
        // its remembered entry.
        pids.push_back(a.pid);
        if (a.regular && !a.terminated && a.pid > 0 && a.pid != own)
            out.apps.push_back(app_of(a, entries, launches));
    }
    launches.keep_only(pids);
    out.frontmost = workspace.frontmost_pid;
    return out;
}

std::shared_ptr<const std::vector<platform::desktop::Entry>> desktop_entries() {
    static std::mutex mutex;
    static Stamp seen;
    static std::shared_ptr<const std::vector<platform::desktop::Entry>> entries;
    const auto folders = platform::desktop::application_folders();
    // Taken before the scan: a change made during it leaves an older stamp behind, and the next
    // call scans again. Each call walks the folders; only the scan is saved.
    auto stamp = stamp_of(folders);
    const std::lock_guard lock(mutex);
    if (!entries || stamp != seen) {
        entries = std::make_shared<const std::vector<platform::desktop::Entry>>(
            platform::desktop::scan(folders));
        seen = std::move(stamp);
    }
    // Callers share ownership, so a list in use survives its replacement by a later scan.
    return entries;
}

std::string entry_icon(const std::string& path) {
    const auto entries = desktop_entries();
    if (path.ends_with(".desktop")) {
        const auto found = std::ranges::find(*entries, path, &platform::desktop::Entry::path);
        if (found != entries->end()) return found->icon;
        // An entry file outside the scanned list is read and parsed directly, within the size
        // limit.
        const auto bytes = io::read_file(path, io::limit::desktop_entry);
        const auto entry = bytes ? platform::desktop::parse(*bytes, {}, path) : std::nullopt;
        return entry ? entry->icon : std::string();
    }
    const auto* entry = platform::desktop::match(*entries, {.executable = path});
    return entry ? entry->icon : std::string();
}

Running running() {
    // The temporary pointer lives until the call returns, which keeps the entries valid while they
    // are matched.
    return running_from(platform::apps::read(), static_cast<int32_t>(getpid()), *desktop_entries());
}

std::optional<AppsObserver> AppsObserver::start(std::function<void()> on_change) {
    const auto token = platform::apps::observe_changes(std::move(on_change));
    if (!token) return std::nullopt;
    return AppsObserver(*token);
}

// Exchanged rather than moved, because a moved-from optional still holds its value and both
// destructors would stop the same token.
AppsObserver::AppsObserver(AppsObserver&& other) noexcept
    : token_(std::exchange(other.token_, std::nullopt)) {}

AppsObserver& AppsObserver::operator=(AppsObserver&& other) noexcept {
    // On self-assignment the live token would be stopped and then kept.
    if (this != &other) {
        if (token_) platform::apps::stop_observing(*token_);
        token_ = std::exchange(other.token_, std::nullopt);
    }
    return *this;
}

AppsObserver::~AppsObserver() {
    if (token_) platform::apps::stop_observing(*token_);
}

} // namespace pallwick::mac::apps
