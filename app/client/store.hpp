// Window placement kept across restarts: the records of layout.json and parked.json, and a
// Store that keeps one such file in step with the newest list without making its owner wait
// for the disk (a "file-writer" thread writes only the newest text handed over).
#pragma once

#include "app/client/paths.hpp"
#include "app/client/slot.hpp"
#include "core/geometry.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pallwick {

// One managed window's place: the model's `WindowAssignment` with the process id added.
struct Assignment {
    int64_t id = 0;
    uint32_t pid = 0; // 0 when nothing describes the window
    std::string monitor;
    uint64_t workspace = 0;
    bool floating = false;

    friend bool operator==(const Assignment&, const Assignment&) = default;
};

// One parked window and the frame to put it back at.
struct Parked {
    int64_t id = 0;
    uint32_t pid = 0;
    Rect restore;
    bool hidden = false;

    friend bool operator==(const Parked&, const Parked&) = default;
};

namespace store {

// Compact JSON array of the records in field order.
std::string encode(const std::vector<Assignment>& list);
std::string encode(const std::vector<Parked>& list);

std::expected<std::vector<Assignment>, std::string> read_assignments(std::string_view text);
std::expected<std::vector<Parked>, std::string> read_parked(std::string_view text);

// Replaces the file whole (`write_atomic`); "[]" deletes the file instead, unless the path is
// a link, which keeps leading to a file that holds "[]".
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes,
                                       mac::paths::Sync sync = mac::paths::Sync::disk);

} // namespace store

namespace store {
// What a store's writer last tried, shared with the store's owner.
struct Progress;
} // namespace store

// Keeps one file in step with the list given to save(). Belongs to one thread; the writing
// happens on the store's own "file-writer" thread, which tries a text it could not write again
// every `retry` until it is written or a newer one comes, and counts a text written once it has
// gone as far as `sync`.
template <class T> class Store {
  public:
    explicit Store(std::filesystem::path path,
                   std::chrono::milliseconds retry = std::chrono::seconds(2),
                   mac::paths::Sync sync = mac::paths::Sync::disk);
    Store(Store&&) noexcept = default;
    Store& operator=(Store&& other) noexcept {
        if (this != &other) {
            close();
            last_ = std::move(other.last_);
            slot_ = std::move(other.slot_);
            progress_ = std::move(other.progress_);
            published_ = std::move(other.published_);
            writer_ = std::move(other.writer_);
        }
        return *this;
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() { close(); }

    // Encodes and hands over the list unless it equals the last one saved.
    void save(std::vector<T> list);
    // Waits at most `limit` for the writer to try the newest text saved: true when it is in
    // the file (or nothing was saved), false when the write failed, took too long or there is
    // no writer.
    bool wait_written(std::chrono::milliseconds limit);
    // Lets the writer finish the pending text and waits for it; later saves go nowhere.
    void close();

  private:
    std::optional<std::vector<T>> last_;
    std::shared_ptr<slot::Slot> slot_;
    std::shared_ptr<store::Progress> progress_;
    slot::Slot::Value published_;
    std::thread writer_;
};

extern template class Store<Assignment>;
extern template class Store<Parked>;

} // namespace pallwick
