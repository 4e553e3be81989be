/*
 * Finds installed applications, launches them and saves their usage history on background threads,
 * so the caller waits for neither the disk nor a child process. Worker::start gives three threads
 * a sender to one result channel, and a successful send is followed by the wake callback. Requests
 * go the other way: launches through a channel, rescans through a one-place signal, usage texts
 * through a slot. The launcher and discovery threads are detached and own or share all they use,
 * so they may outlive the Worker; only the usage thread is joined.
 */
#include "app/switcher/app_catalog.hpp"

#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "app/client/system.hpp"
#include "app/client/threads.hpp"
#include "core/overloaded.hpp"
#include "core/unicode.hpp"
#include "io/read.hpp"
#include "platform/plist.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pallwick::mac::app_catalog {

namespace {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// "CFBundleIdentifier" of the bundle's Info.plist; empty when it has none or can't be read.
std::string bundle_identifier(const std::filesystem::path& bundle) {
    const auto strings = platform::plist::read_file(bundle / "Contents" / "Info.plist");
    if (!strings) return {};
    const auto found = strings->find("CFBundleIdentifier");
    return found == strings->end() ? std::string() : found->second;
}

// The entry's own type: a symbolic link to a folder is not a folder.
bool is_folder(const dirent& entry, const std::filesystem::path& path) {
    // Some file systems don't report the type in the entry. The fallback uses lstat, which doesn't
    // follow links either, so both ways give the same answer.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Adds the bundles directly in the folder and, when sub_folders is set, those one level below:
// Applications/Tools/Draw.app is found, Applications/Tools/Old/Draw.app is not. A folder that
// can't be opened adds nothing.
void list(const std::filesystem::path& folder, bool sub_folders, switcher::AppMap& map) {
    const std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with('.')) continue;
        const auto path = folder / name;
        const auto extension = path.extension().string();
        // Tested before is_folder, so a bundle is never searched as a folder and a symbolic link
        // named like a bundle still counts as one.
        if (unicode::equal_ignoring_ascii_case(extension, ".app")) {
            // The last four characters are the extension just matched, so "Draw.app" (8) gives
            // "Draw" (4).
            switcher::insert_bundle(map, unicode::replace_invalid(name.substr(0, name.size() - 4)),
                                    bundle_identifier(path),
                                    unicode::replace_invalid(path.string()));
            continue;
        }
        // Passing false stops the recursion after this one level.
        if (sub_folders && is_folder(*entry, path)) list(path, false, map);
    }
}

} // namespace

std::vector<std::filesystem::path> catalog_folders(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> folders{root / "Applications", root / "System/Applications",
                                               root / "System/Applications/Utilities"};
    // The user's own folder comes from HOME, not from root, and is left out when HOME is unset.
    if (const char* home = std::getenv("HOME"))
        folders.push_back(std::filesystem::path(home) / "Applications");
    return folders;
}

switcher::AppMap scan(std::span<const std::filesystem::path> folders) {
    switcher::AppMap map;
    for (const auto& folder : folders)
        list(folder, true, map);
    return map;
}

// Adds desktop entries to a map that may already hold bundles, leaving out those not marked as
// shown.
void add_entries(switcher::AppMap& map, const std::vector<platform::desktop::Entry>& entries) {
    for (const auto& entry : entries)
        if (entry.shown) switcher::insert_bundle(map, entry.name, entry.id, entry.path);
}

std::filesystem::path usage_file() {
    return paths::data_dir() / "app-usage.json";
}

// A missing file is an empty history, as on a first run; other read or parse failures come back as
// a text naming the file.
std::expected<switcher::UsageHistory, std::string> read_app_usage() {
    const auto path = usage_file();
    const auto failed = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("Couldn't read application usage in {}: {}", path.string(), why));
    };
    const auto text = io::read_file(path, io::limit::store);
    if (!text) {
        if (text.error().missing()) return switcher::UsageHistory{};
        return failed(text.error().reason);
    }
    auto history = switcher::parse_usage(*text);
    if (!history) return failed(history.error());
    return std::move(*history);
}

// Encoding happens here on the caller's thread, and an exception from it becomes an error text.
// Success means the text was handed over, not that it is on disk.
std::expected<void, std::string> publish_app_usage(slot::Slot& usage,
                                                   const switcher::UsageHistory& history) {
    try {
        usage.publish(std::make_shared<const std::string>(switcher::encode_usage(history)));
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Couldn't encode application usage: {}", error.what()));
    }
    return {};
}

// A one-place channel of requests that carry nothing: a request sent while one waits is
// dropped.
class RescanRequests {
  public:
    void send() {
        {
            const std::lock_guard lock(mutex_);
            // One waiting request is enough, since a single scan answers any number of them.
            if (pending_ || closed_) return;
            pending_ = true;
        }
        // Notified after the lock is released, so the woken thread doesn't run straight into a
        // held mutex.
        ready_.notify_one();
    }

    // Waits for a request; false once closed.
    bool recv() {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting too, so a request or a close that came earlier
        // isn't missed.
        ready_.wait(lock, [&] { return pending_ || closed_; });
        // Closing wins over a pending request, so discovery ends without one more scan.
        if (closed_) return false;
        pending_ = false;
        return true;
    }

    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool pending_ = false;
    bool closed_ = false;
};

namespace {

using Wake = std::function<void()>;

// The first descriptor is the reading end, the second the writing end. O_CLOEXEC is set at
// creation, so a program started meanwhile on another thread can't keep an end open.
std::expected<std::pair<paths::UniqueFd, paths::UniqueFd>, std::string> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return std::unexpected(paths::system_error_text(errno));
    return std::pair{paths::UniqueFd(ends[0]), paths::UniqueFd(ends[1])};
}

// Reads both of the opener's output streams to their ends together, so that neither fills up
// and stalls it; keeps standard error.
std::string drain(const paths::UniqueFd& out, const paths::UniqueFd& err) {
    std::array<pollfd, 2> streams{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    std::string error_text;
    std::array<char, 4096> buffer{};
    // Counts the streams not yet at their end, from 2 down to 0.
    for (int open = 2; open > 0;) {
        if (::poll(streams.data(), streams.size(), -1) < 0) {
            // A signal only interrupts the wait. Another failure ends the loop, and the text read
            // so far is returned.
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // No events means that a read here could block while the other stream fills up.
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            const ssize_t got = ::read(streams[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                // Index 1 is standard error; what comes from standard output is read and thrown
                // away.
                if (i == 1) error_text.append(buffer.data(), static_cast<std::size_t>(got));
                continue;
            }
            // The stream stays open and is polled again; an end of file or a real error falls
            // through and retires it.
            if (got < 0 && errno == EINTR) continue;
            streams[i].fd = -1; // poll skips it from now on
            --open;
        }
    }
    return error_text;
}

// Trailing slashes go first, since a path ending in one has no extension:
// "/Applications/Draw.app/" is compared as "/Applications/Draw.app". The size test keeps a lone
// "/" whole.
bool is_bundle(std::string_view target) {
    while (target.size() > 1 && target.ends_with('/'))
        target.remove_suffix(1);
    return unicode::equal_ignoring_ascii_case(std::filesystem::path(target).extension().string(),
                                              ".app");
}

// Runs the opener on the target and waits for it to end.
std::expected<void, std::string> open_target(const std::filesystem::path& opener,
                                             const std::string& target) {
    const auto failed = [&](std::string_view why) {
        // The colon and reason are left out when the opener failed without writing anything to
        // standard error.
        return std::unexpected(why.empty() ? fmt::format("Couldn't open {}", target)
                                           : fmt::format("Couldn't open {}: {}", target, why));
    };
    auto out = make_pipe();
    if (!out) return failed(out.error());
    auto err = make_pipe();
    if (!err) return failed(err.error());

    std::vector<std::string> args;
    // A bundle goes to the opener as an application with "-a"; another target is passed alone.
    if (is_bundle(target)) args.emplace_back("-a");
    args.push_back(target);
    process::Options streams;
    streams.in = process::Stream::null();
    streams.out = process::Stream::from(out->second.get());
    streams.err = process::Stream::from(err->second.get());
    auto child = process::spawn(opener.string(), args, streams);
    // Only the child holds the writing ends now, so the reads end when it does.
    out->second.reset();
    // Both writing ends are closed before the spawn result is looked at. If this process kept one,
    // drain would never see the end of that stream.
    err->second.reset();
    if (!child) return failed(child.error());

    // Must come before the wait: a child blocked on a full pipe would never exit, and wait would
    // never return.
    const std::string error_text = drain(out->first, err->first);
    const auto status = child->wait();
    if (!status) return failed(status.error());
    if (status->success()) return {};
    const auto text = unicode::replace_invalid(error_text);
    return failed(unicode::trim(text));
}

std::string discovery_failed(std::string_view why) {
    return fmt::format("Couldn't start application discovery: {}", why);
}

// A gone receiver means the window manager stopped listening: nobody is woken then.
void tell(const Sender<CatalogMessage>& results, const Wake& wake, CatalogMessage message) {
    if (results.send(std::move(message))) wake();
}

// Handles one launch at a time, as open_target waits for the opener to end, so a slow one delays
// those queued behind it. The request's id goes back with the outcome so the receiver can match
// them.
void launch_loop(Receiver<LaunchRequest> requests, Sender<CatalogMessage> results, Wake wake,
                 std::filesystem::path opener) {
    while (auto request = requests.recv())
        tell(results, wake,
             {CatalogMessage::Launched{request->id, open_target(opener, request->target)}});
}

// Scans once at the start without being asked, then again on request, until the rescan signal is
// closed.
void catalog_loop(Sender<CatalogMessage> results, std::shared_ptr<RescanRequests> rescans,
                  Wake wake, Options options) {
    const auto folders = catalog_folders(options.root);
    for (;;) {
        auto apps = scan(folders);
        add_entries(apps, platform::desktop::scan(platform::desktop::application_folders()));
        tell(results, wake, {CatalogMessage::Catalog{std::move(apps)}});
        // Taken after the scan and its delivery, so the interval runs from the end of one scan,
        // however long it took.
        const auto scanned = options.now();
        do {
            // A request that comes before rescan_interval has passed is used up without a scan,
            // and the loop waits for the next one.
            if (!rescans->recv()) return;
        } while (options.now() - scanned < rescan_interval);
    }
}

// Sends the saved history before taking the first new text, so the file is read before this thread
// can overwrite it. A failed save is reported and the loop goes on.
void usage_loop(Sender<CatalogMessage> results, std::shared_ptr<slot::Slot> usage, Wake wake) {
    tell(results, wake, {CatalogMessage::SavedUsage{read_app_usage()}});
    while (const auto bytes = usage->next()) {
        if (auto written = paths::write_atomic(usage_file(), *bytes); !written)
            tell(results, wake,
                 {CatalogMessage::Problem{
                     fmt::format("Couldn't save application usage: {}", written.error())}});
    }
}

} // namespace

// A launcher or usage writer that can't start fails the whole call. Failed discovery only sends a
// Problem message, and the Worker still launches and saves.
std::expected<Worker, std::string> Worker::start(std::function<void()> wake, Options options) {
    // An opener given in the options takes precedence; the system's own is the fallback.
    if (options.opener.empty()) options.opener = system::programs().open;
    auto [launch_tx, launch_rx] = make_channel<LaunchRequest>();
    auto [results_tx, results_rx] = make_channel<CatalogMessage>();
    auto rescans = std::make_shared<RescanRequests>();

    auto launcher = threads::spawn("app-launch", [requests = std::move(launch_rx),
                                                  results = results_tx, wake,
                                                  opener = options.opener]() mutable {
        launch_loop(std::move(requests), std::move(results), std::move(wake), std::move(opener));
    });
    if (!launcher)
        return std::unexpected(
            fmt::format("Couldn't start the application launcher: {}", launcher.error()));
    launcher->detach();

    auto catalog = threads::spawn("app-catalog", [results = results_tx, rescans, wake,
                                                  options]() mutable {
        catalog_loop(std::move(results), std::move(rescans), std::move(wake), std::move(options));
    });
    if (catalog)
        catalog->detach();
    else
        tell(results_tx, wake, {CatalogMessage::Problem{discovery_failed(catalog.error())}});

    auto usage = std::make_shared<slot::Slot>();
    // The last user of the sender and the callback, so both are moved instead of copied.
    // Afterwards only the threads hold senders, and the result channel ends with them.
    auto writer = threads::spawn(
        "app-usage", [results = std::move(results_tx), usage, wake = std::move(wake)]() mutable {
            usage_loop(std::move(results), std::move(usage), std::move(wake));
        });
    if (!writer) {
        rescans->close(); // lets discovery end; the launcher ends with its channel
        return std::unexpected(
            fmt::format("Couldn't start the application usage writer: {}", writer.error()));
    }
    return Worker(std::move(launch_tx), std::move(results_rx), std::move(rescans), std::move(usage),
                  std::move(*writer));
}

Worker::Worker(Sender<LaunchRequest> launches, Receiver<CatalogMessage> results,
               std::shared_ptr<RescanRequests> rescans, std::shared_ptr<slot::Slot> usage,
               std::thread usage_thread)
    : launches_(std::move(launches)), results_(std::move(results)), rescans_(std::move(rescans)),
      usage_(std::move(usage)), usage_thread_(std::move(usage_thread)) {}

// Leaves the source with null pointers and an unjoinable thread, which is why the destructor, stop
// and rescan test for them.
Worker::Worker(Worker&&) noexcept = default;

// Discovery is told to end but not waited for, so a scan in progress doesn't delay destruction.
Worker::~Worker() {
    if (rescans_) rescans_->close();
    stop();
}

// Closing the slot comes first, since the usage thread ends only when the slot gives no more text.
// The join waits for a write in progress, and the joinable test lets the destructor follow an
// explicit stop.
void Worker::stop() {
    if (usage_) usage_->close();
    if (usage_thread_.joinable()) usage_thread_.join();
}

// Success means the request was queued. Whether the target opened comes later as a Launched
// message with the same id.
std::expected<void, std::string> Worker::launch_path(std::string id, std::string target) {
    if (!launches_.send({std::move(id), std::move(target)}))
        return std::unexpected("The application launcher stopped");
    return {};
}

// Returns at once; the new catalog, if a scan follows, arrives through the results.
void Worker::rescan() {
    if (rescans_) rescans_->send();
}

} // namespace pallwick::mac::app_catalog
