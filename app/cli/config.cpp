/*
 * Each subcommand here first obtains a path or a parsed configuration, then either reports the
 * failure on standard error and returns 1, or prints its result and returns 0. check and init take
 * the default path from the same function, so the file init writes is the one check reads when no
 * file is named. list_bindings loads the configuration itself and leaves the layout to
 * bindings_text, which does no input or output.
 */
#include "app/cli/config.hpp"

#include "app/cli/print.hpp"
#include "app/client/paths.hpp"
#include "io/read.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace pallwick::cli {
namespace {

using mac::paths::Path;
using mac::paths::system_error_text;
using mac::paths::UniqueFd;

// A dangling link (a dotfiles link whose file is not made yet) is written through: the file is
// made where it leads, its folder too, for the user alone, as write_atomic makes one.
std::expected<void, std::string> write_new(const Path& path, std::string_view bytes) {
    const auto target = mac::paths::resolve_links(path);
    if (!target) return std::unexpected(system_error_text(target.error()));
    std::error_code error;
    // A bare file name has an empty parent path, and there is no folder to make for it.
    if (target->has_parent_path())
        std::filesystem::create_directories(target->parent_path(), error);
    if (error) return std::unexpected(error.message());
    // The paths differ when a link was followed. A plain path asks for 0666, which the umask
    // narrows: 022 leaves 0644.
    const mode_t mode = *target != path ? 0600 : 0666;
    UniqueFd fd(::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(system_error_text(errno));
    // One write may take only part of the bytes, so each pass drops what was taken; a call
    // interrupted by a signal is simply made again.
    while (!bytes.empty()) {
        const auto written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(system_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Closed by hand because some file systems report a failed write only here, and a destructor
    // could not pass that on.
    if (::close(fd.release()) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

} // namespace

int check(const std::optional<std::string>& file) {
    const Path path = file ? Path(*file) : mac::paths::config_file();
    const auto text = io::read_text(path, io::limit::config);
    if (!text) {
        // A missing file is fine only at the default path; a file named by the user must exist.
        if (!file && text.error().missing()) {
            out(fmt::format("no config at {}; the built-in default is used (`pallwick init` "
                            "writes it out)",
                            path.string()));
            return 0;
        }
        err(text.error().message());
        return 1;
    }
    const auto config = config::Config::parse(*text);
    if (!config) {
        err(fmt::format("{} has problems:\n{}", path.string(), config.error().to_string()));
        return 1;
    }
    out(fmt::format("{} is fine: {} bindings, {} rules, {} workspaces", path.string(),
                    config->bindings.size(), config->rules.size(), config->workspaces.size()));
    return 0;
}

int init() {
    const auto path = mac::paths::config_file();
    std::error_code error;
    // Through links: a link that leads nowhere yet is no file.
    const auto status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status)) {
        out(fmt::format("{} already exists", path.string()));
        return 0;
    }
    if (const auto written = write_new(path, config::default_text()); !written) {
        err(fmt::format("couldn't write {}: {}", path.string(), written.error()));
        return 1;
    }
    out(fmt::format("wrote {}", path.string()));
    return 0;
}

int list_bindings() {
    const auto config = mac::paths::load_config();
    if (!config) {
        err(config.error());
        return 1;
    }
    write_out(bindings_text(config->bindings));
    return 0;
}

std::string bindings_text(std::span<const config::Binding> bindings) {
    std::vector<std::string> keys;
    std::size_t width = 0;
    // The labels are kept for the second loop. As width is the longest size, the subtraction there
    // can't go below zero: beside a label of 9, one of 5 gets 4 spaces, then the 2 that separate
    // the columns.
    for (const auto& binding : bindings) {
        keys.push_back(binding.hotkey.label());
        width = std::max(width, keys.back().size());
    }
    std::string text;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        text += keys[i];
        text.append(width - keys[i].size(), ' ');
        text += "  ";
        text += bindings[i].command.to_string();
        text += '\n';
    }
    return text;
}

} // namespace pallwick::cli
