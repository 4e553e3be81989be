/*
 * Turns a list into JSON text and has a separate thread bring the file to that text. save puts the
 * text into a slot, replacing one not yet taken; the writer thread takes it, writes it and reports
 * the outcome in Progress, where wait_written looks for it. close lets the thread deal with the
 * pending text and joins it.
 */
#include "app/client/store.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "core/json.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <unistd.h>

namespace pallwick::json {

// The specialisations stand ahead of the list helpers, since one must be declared before the first
// use that would instantiate the template.
template <> struct Schema<Assignment> {
    static constexpr std::string_view name = "Assignment";
    static constexpr std::array members{
        member<&Assignment::id>("id"),
        member<&Assignment::pid>("pid"),
        member<&Assignment::monitor>("monitor"),
        member<&Assignment::workspace>("workspace"),
        member<&Assignment::floating>("floating"),
    };
};

template <> struct Schema<Parked> {
    static constexpr std::string_view name = "Parked";
    static constexpr std::array members{
        member<&Parked::id>("id"),
        member<&Parked::pid>("pid"),
        member<&Parked::restore>("restore"),
        member<&Parked::hidden>("hidden"),
    };
};

} // namespace pallwick::json

namespace pallwick {

namespace store {

// The text and its outcome change together under the mutex, so a waiter never pairs one text with
// another's result. Holding `tried` also keeps its address from being reused, which lets
// wait_written compare pointers.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    slot::Slot::Value tried;
    bool written = false;

    void report(slot::Slot::Value text, bool ok) {
        {
            const std::lock_guard lock(mutex);
            tried = std::move(text);
            written = ok;
        }
        changed.notify_all();
    }
};

} // namespace store

namespace {

using json::Node;
using json::Read;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::store");
    return logger;
}

template <class T> Read<std::vector<T>> read_list(const Node& node) {
    return json::Codec<std::vector<T>>::read(node);
}

template <class T> std::string encode_list(const std::vector<T>& list) {
    json::Writer out;
    json::Codec<std::vector<T>>::write(out, list);
    return out.take();
}

// Writes each newest text; one that fails is tried again every `retry` until it is written or
// a newer one replaces it, and once more when the slot closes. A failure is logged once until
// a write lands or the failure changes, so a file that can never be written logs one line.
void file_writer(const std::filesystem::path& path, slot::Slot& slot, store::Progress& progress,
                 std::chrono::milliseconds retry, mac::paths::Sync sync) {
    slot::Slot::Value failed;
    std::string told;
    bool last_try = false;
    for (;;) {
        // With nothing to retry, this sleeps until there is a text or the slot closes; otherwise
        // for at most `retry`.
        slot::Slot::Value text = failed ? slot.next_for(retry) : slot.next();
        if (!text) {
            // Null with a failed text means the time passed or the slot closed. After closing,
            // next_for returns at once, so the text gets one more try with `last_try` set, and the
            // next null ends the thread.
            if (!failed || last_try) return;
            last_try = slot.is_closed();
            text = failed;
        }
        const auto written = store::write(path, *text, sync);
        if (!written && written.error() != told) {
            log()->warn("couldn't save {}: {}", path.string(), written.error());
            told = written.error();
        }
        if (written && failed) log()->info("saved {} after all", path.string());
        if (written) told.clear();
        // Kept before the move below empties `text`.
        failed = written ? nullptr : text;
        progress.report(std::move(text), written.has_value());
    }
}

} // namespace

namespace store {

std::string encode(const std::vector<Assignment>& list) {
    return encode_list(list);
}
std::string encode(const std::vector<Parked>& list) {
    return encode_list(list);
}

std::expected<std::vector<Assignment>, std::string> read_assignments(std::string_view text) {
    return json::read_text(text, &read_list<Assignment>);
}

std::expected<std::vector<Parked>, std::string> read_parked(std::string_view text) {
    return json::read_text(text, &read_list<Parked>);
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes,
                                       mac::paths::Sync sync) {
    std::error_code not_link;
    // An empty list behind a link is written where it leads, so the link stays.
    if (bytes == "[]" && !std::filesystem::is_symlink(path, not_link)) {
        std::error_code error;
        // remove reports no error for a file that is not there, so an empty list succeeds either
        // way.
        std::filesystem::remove(path, error);
        if (error) return std::unexpected(error.message());
        return {};
    }
    return mac::paths::write_atomic(path, bytes, sync);
}

} // namespace store

template <class T>
Store<T>::Store(std::filesystem::path path, std::chrono::milliseconds retry, mac::paths::Sync sync)
    : slot_(std::make_shared<slot::Slot>()), progress_(std::make_shared<store::Progress>()) {
    // The thread holds its own references to the slot and the progress, so moving the Store does
    // not disturb it.
    auto writer = threads::spawn("file-writer",
                                 [path = std::move(path), slot = slot_, progress = progress_, retry,
                                  sync] { file_writer(path, *slot, *progress, retry, sync); });
    if (writer)
        writer_ = std::move(*writer);
    else
        log()->error("couldn't start a file writer: {}", writer.error());
}

template <class T> void Store<T>::save(std::vector<T> list) {
    // `last_` starts unset, so the first list is handed over even when empty, which can delete a
    // file left from an earlier run. A moved-from store has no slot and ignores the call.
    if (!slot_ || last_ == list) return;
    published_ = std::make_shared<const std::string>(store::encode(list));
    slot_->publish(published_);
    last_ = std::move(list);
}

template <class T> bool Store<T>::wait_written(std::chrono::milliseconds limit) {
    if (!published_) return true;
    if (!progress_ || !writer_.joinable()) return false;
    std::unique_lock lock(progress_->mutex);
    // Only this thread publishes, so the writer's next try is of `published_` at the latest.
    const bool tried =
        progress_->changed.wait_for(lock, limit, [&] { return progress_->tried == published_; });
    // A failed try also ends the wait, with false, rather than waiting for the retries.
    return tried && progress_->written;
}

template <class T> void Store<T>::close() {
    if (!slot_) return;
    slot_->close();
    // Joining waits for a write in progress and the last try; the joinable test lets close run
    // twice.
    if (writer_.joinable()) writer_.join();
}

template class Store<Assignment>;
template class Store<Parked>;

} // namespace pallwick
