/*
 * Keeps one cached picture per key and has a single worker thread fill the cache, so that painting
 * never waits. A first request for a key queues it and gets the generic glyph; the worker loads
 * the picture, stores it and calls the landed callback when it differs from what was shown. The
 * cache, the queue and the flags share one mutex, which is released around loading and around the
 * callback.
 */
#include "app/draw/icons.hpp"

#include "app/client/logging.hpp"
#include "app/client/threads.hpp"
#include "platform/cairo_painter.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pallwick::mac::draw {
namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::draw::icons");
    return logger;
}

// An unreadable or missing file yields the default time, so two failed reads compare equal and the
// cached picture stays.
std::filesystem::file_time_type stamp_of(const std::string& path) {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type{} : stamp;
}

bool same_picture(const platform::ImageRef& a, const platform::ImageRef& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->width() == b->width() && a->height() == b->height() && a->pixels() == b->pixels();
}

} // namespace

Icons::Icons(IconLoader load, std::function<void()> landed)
    : load_(std::move(load)), landed_(std::move(landed)) {
    // With no callback there is no worker either: the requests look for themselves.
    if (!landed_) return;
    auto started = threads::spawn("icons", [this] { work(); });
    if (!started) {
        log()->error("couldn't start the icons thread ({}); panels show the generic icon",
                     started.error());
        return;
    }
    thread_ = std::move(*started);
}

Icons::~Icons() {
    stop();
}

// Must not run on the worker, and so not from the callback, since a thread cannot join itself. A
// second call finds nothing to join.
void Icons::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    // Joined outside the lock, because the worker needs the mutex to finish its current look.
    if (thread_.joinable()) thread_.join();
}

platform::ImageRef Icons::get(const IconKey& key) {
    if (!landed_) {
        {
            const std::lock_guard lock(mutex_);
            const auto at = found_.find(key);
            if (at != found_.end() && at->second.looked) return at->second.image;
        }
        look(key);
        const std::lock_guard lock(mutex_);
        return found_[key].image;
    }
    {
        const std::lock_guard lock(mutex_);
        const auto [at, added] = found_.try_emplace(key);
        if (!added && at->second.image) return at->second.image;
        // Only the request that creates the entry queues the key; repeated paints before the
        // picture lands add nothing.
        if (added && thread_.joinable() && !stopping_) queue_.push_back(key);
    }
    wake_.notify_one();
    return platform::generic_icon();
}

void Icons::recheck() {
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable() || stopping_) return;
        // Keys not yet looked at are skipped, as their first look is still to come or under way.
        for (const auto& [key, found] : found_)
            if (found.looked && std::ranges::find(queue_, key) == queue_.end())
                queue_.push_back(key);
    }
    wake_.notify_one();
}

void Icons::settle() {
    std::unique_lock lock(mutex_);
    // The busy flag covers a key already taken off the queue but still loading.
    idle_.wait(lock,
               [&] { return (queue_.empty() && !busy_) || stopping_ || !thread_.joinable(); });
}

void Icons::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        IconKey key = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        look(key);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void Icons::look(const IconKey& key) {
    // Read before loading, so a file changed meanwhile keeps the older time and the next recheck
    // loads it again.
    const auto stamp = stamp_of(key.path);
    {
        const std::lock_guard lock(mutex_);
        const auto& found = found_[key];
        // A window's own icon has no file to date it: it is asked for again.
        if (found.looked && key.window == 0 && found.stamp == stamp) return;
    }
    platform::ImageRef image = load_ ? load_(key) : nullptr;
    if (!image) image = platform::generic_icon();
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        Found& found = found_[key];
        // An entry without a picture was painted as the generic glyph, so a first result equal to
        // that glyph asks for no repaint.
        changed = !same_picture(found.image ? found.image : platform::generic_icon(), image);
        // The picture shown stays the same object while it does not change.
        if (changed || !found.image) found.image = std::move(image);
        found.stamp = stamp;
        found.looked = true;
    }
    if (changed && landed_) landed_();
}

} // namespace pallwick::mac::draw
