/*
 * Turns window assignments and parked windows into JSON and back, and keeps a list on disk through
 * a writer thread of its own. Store::save encodes on the calling thread and publishes the text to
 * a slot; the thread takes texts from that slot and hands them to store::write, which replaces the
 * file by way of a temporary one. Both sides share ownership of the slot, so the thread never
 * reaches back into the Store. Closing ends the slot first and then joins the thread.
 */
#include "app/store.hpp"

#include "app/logging.hpp"
#include "app/mac/paths.hpp"
#include "core/json.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace pallwick {

namespace {

using json::assign;
using json::Field;
using json::Node;
using json::Read;

// Created on first use, and shared by the writer threads and the callers of Store.
const auto& log() {
    static const auto logger = logging::logger("pallwick_app::store");
    return logger;
}

Read<Assignment> read_assignment(const Node& node) {
    // The order of this table decides the index passed to the lambda: "monitor" stands third, so
    // it arrives as case 2. Reordering the fields means renumbering the switch, and a new field
    // needs a case before the default.
    static constexpr std::array<Field, 5> fields{
        {{"id"}, {"pid"}, {"monitor"}, {"workspace"}, {"floating"}}};
    return json::read_struct<Assignment>(
        node, "Assignment", fields,
        [](Assignment& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_isize(value), out.id);
            case 1:
                return assign(json::read_u32(value), out.pid);
            case 2:
                return assign(json::read_string(value), out.monitor);
            case 3:
                return assign(json::read_usize(value), out.workspace);
            default:
                return assign(json::read_bool(value), out.floating);
            }
        });
}

Read<Parked> read_parked_entry(const Node& node) {
    // Tied to the case numbers below in the same way: "restore" is index 2, and "hidden" falls to
    // the default.
    static constexpr std::array<Field, 4> fields{{{"id"}, {"pid"}, {"restore"}, {"hidden"}}};
    return json::read_struct<Parked>(
        node, "Parked", fields, [](Parked& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_isize(value), out.id);
            case 1:
                return assign(json::read_u32(value), out.pid);
            case 2:
                return assign(json::read_rect(value), out.restore);
            default:
                return assign(json::read_bool(value), out.hidden);
            }
        });
}

Read<std::vector<Assignment>> read_assignment_list(const Node& node) {
    return json::read_seq<Assignment>(node, read_assignment);
}

Read<std::vector<Parked>> read_parked_list(const Node& node) {
    return json::read_seq<Parked>(node, read_parked_entry);
}

// The keys must match the names in read_assignment, or a saved file can't be read back.
void write_entry(json::Writer& out, const Assignment& entry) {
    out.begin_object();
    out.key("id").integer(entry.id);
    out.key("pid").unsigned_integer(entry.pid);
    out.key("monitor").string(entry.monitor);
    out.key("workspace").unsigned_integer(entry.workspace);
    out.key("floating").boolean(entry.floating);
    out.end_object();
}

void write_entry(json::Writer& out, const Parked& entry) {
    out.begin_object();
    out.key("id").integer(entry.id);
    out.key("pid").unsigned_integer(entry.pid);
    out.key("restore");
    json::write_rect(out, entry.restore);
    out.key("hidden").boolean(entry.hidden);
    out.end_object();
}

template <class T> std::string encode_list(const std::vector<T>& list) {
    json::Writer out;
    out.begin_array();
    for (const auto& entry : list)
        write_entry(out, entry);
    out.end_array();
    return out.take();
}

// Runs until the slot gives no more text. A failed write is logged and the loop goes on, so a
// later save can still succeed.
void file_writer(const std::filesystem::path& path, slot::Slot& slot) {
    ::pthread_setname_np(::pthread_self(), "file-writer");
    while (const auto text = slot.next())
        if (auto written = store::write(path, *text); !written)
            log()->warn("couldn't save {}: {}", path.string(), written.error());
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
    return json::read_text(text, &read_assignment_list);
}

std::expected<std::vector<Parked>, std::string> read_parked(std::string_view text) {
    return json::read_text(text, &read_parked_list);
}

// Replaces the file as a whole, so a reader sees either the old content or the new, never a
// half-written one.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    // An empty list is kept as no file at all. Removing a file that isn't there is not an error,
    // so saving an empty list twice succeeds.
    if (bytes == "[]") {
        std::filesystem::remove(path, error);
        if (error) return std::unexpected(error.message());
        return {};
    }
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return std::unexpected(error.message());
    }
    // The temporary sits in the same folder, so the rename stays within one file system:
    // "parked.json" becomes "parked.json.tmp".
    auto temporary = path;
    temporary.replace_extension("json.tmp");
    {
        const mac::paths::UniqueFd file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file) return std::unexpected(mac::paths::system_error_text(errno));
        // write may take fewer bytes than asked, so the view is shortened by what was written: 10
        // bytes with 6 taken leaves 4 for the next round.
        while (!bytes.empty()) {
            const auto n = ::write(file.get(), bytes.data(), bytes.size());
            if (n < 0) {
                // A signal interrupted the call before anything was written, so the same bytes are
                // tried again.
                if (errno == EINTR) continue;
                return std::unexpected(mac::paths::system_error_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reached after the block above has closed the descriptor, and only when the whole text was
    // written.
    std::filesystem::rename(temporary, path, error);
    if (error) return std::unexpected(error.message());
    return {};
}

} // namespace store

template <class T>
Store<T>::Store(std::filesystem::path path) : slot_(std::make_shared<slot::Slot>()) {
    try {
        // The lambda holds its own path and its own share of the slot, so it doesn't depend on the
        // Store's address.
        writer_ = std::thread([path = std::move(path), slot = slot_] {
            try {
                file_writer(path, *slot);
            } catch (...) {
                // An exception leaving a thread's function would end the whole program, so it is
                // reported here instead.
                logging::report_panic(std::current_exception());
            }
        });
    } catch (const std::system_error& error) {
        // Without a thread the Store still accepts saves, but nothing reaches the disk; writer_
        // stays unjoinable, which close() checks.
        log()->error("couldn't start a file writer: {}", error.what());
    }
}

// A list equal to the last one published is skipped, which spares encoding and a disk write. last_
// records what was handed over, not what was written.
template <class T> void Store<T>::save(std::vector<T> list) {
    if (!slot_ || last_ == list) return;
    slot_->publish(std::make_shared<const std::string>(store::encode(list)));
    last_ = std::move(list);
}

// The slot must be closed before the join, since the thread leaves its loop only when the slot
// gives no more text.
template <class T> void Store<T>::close() {
    if (!slot_) return;
    slot_->close();
    if (writer_.joinable()) writer_.join();
}

// The member templates are defined in this source file, so the two element types in use have to be
// instantiated here for other files to link.
template class Store<Assignment>;
template class Store<Parked>;

} // namespace pallwick
