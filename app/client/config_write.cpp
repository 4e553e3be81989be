/*
 * Turns one edit of the configuration text into a checked replacement of the file, with the lock
 * held from before the read until write_locked returns.
 */
#include "app/client/config_write.hpp"

#include "app/client/paths.hpp"
#include "io/read.hpp"

#include <fmt/format.h>
#include <utility>

namespace pallwick::mac::config_write {

std::expected<std::string, std::string> read_text() {
    const auto path = paths::config_file();
    auto text = io::read_file(path, io::limit::config);
    if (text) return std::move(*text);
    // Only a missing file stands for the default; any other read error is passed on, so an edit
    // never replaces a file that couldn't be read.
    if (text.error().missing()) return std::string(config::default_text());
    return std::unexpected(fmt::format("Couldn't read {}: {}", path.string(), text.error().reason));
}

std::expected<Written, Failure> write_locked(const Edit& edit) {
    auto lock = paths::FileLock::acquire(paths::data_dir() / "config.lock", true);
    if (!lock) return std::unexpected(Failure(std::move(lock.error())));
    if (!*lock) return std::unexpected(Failure(std::string(lock_busy)));

    // Read only once the lock is held, so the edit starts from what the previous holder wrote and
    // doesn't undo it.
    auto text = read_text();
    if (!text) return std::unexpected(Failure(std::move(text.error())));
    auto edited = edit(*text);
    if (!edited) return std::unexpected(Failure(std::move(edited.error())));
    // Whatever the edit made, a file the window manager would refuse is never written.
    auto config = config::Config::parse(*edited);
    if (!config) return std::unexpected(Failure(std::move(config.error().problems)));
    if (auto written = paths::write_atomic(paths::config_file(), *edited); !written)
        return std::unexpected(Failure(std::move(written.error())));
    return Written{std::move(*edited), std::move(*config)};
}

} // namespace pallwick::mac::config_write
