#include "app/mac/app_catalog.hpp"

#include "app/mac/paths.hpp"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <unistd.h>

namespace pallwick::mac::app_catalog {

namespace {

// The whole file, or the errno of the call that failed.
std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    const paths::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    std::string text;
    char buffer[16384];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

std::filesystem::path usage_file() {
    return paths::data_dir() / "app-usage.json";
}

std::expected<switcher::UsageHistory, std::string> read_app_usage() {
    const auto path = usage_file();
    const auto failed = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("Couldn't read application usage in {}: {}", path.string(), why));
    };
    const auto text = read_file(path);
    if (!text) {
        if (text.error() == ENOENT) return switcher::UsageHistory{};
        return failed(paths::system_error_text(text.error()));
    }
    auto history = switcher::parse_usage(*text);
    if (!history) return failed(history.error());
    return std::move(*history);
}

std::expected<void, std::string> publish_app_usage(slot::Slot& usage,
                                                   const switcher::UsageHistory& history) {
    try {
        usage.publish(std::make_shared<const std::string>(switcher::encode_usage(history)));
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Couldn't encode application usage: {}", error.what()));
    }
    return {};
}

} // namespace pallwick::mac::app_catalog
