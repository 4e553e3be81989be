#include "app/client/store.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/client/threads.hpp"
#include "core/json.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace pallwick::json {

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

void file_writer(const std::filesystem::path& path, slot::Slot& slot) {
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
    return json::read_text(text, &read_list<Assignment>);
}

std::expected<std::vector<Parked>, std::string> read_parked(std::string_view text) {
    return json::read_text(text, &read_list<Parked>);
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    if (bytes == "[]") {
        std::filesystem::remove(path, error);
        if (error) return std::unexpected(error.message());
        return {};
    }
    return mac::paths::write_atomic(path, bytes);
}

} // namespace store

template <class T>
Store<T>::Store(std::filesystem::path path) : slot_(std::make_shared<slot::Slot>()) {
    auto writer = threads::spawn(
        "file-writer", [path = std::move(path), slot = slot_] { file_writer(path, *slot); });
    if (writer)
        writer_ = std::move(*writer);
    else
        log()->error("couldn't start a file writer: {}", writer.error());
}

template <class T> void Store<T>::save(std::vector<T> list) {
    if (!slot_ || last_ == list) return;
    slot_->publish(std::make_shared<const std::string>(store::encode(list)));
    last_ = std::move(list);
}

template <class T> void Store<T>::close() {
    if (!slot_) return;
    slot_->close();
    if (writer_.joinable()) writer_.join();
}

template class Store<Assignment>;
template class Store<Parked>;

} // namespace pallwick
