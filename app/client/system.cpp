/*
 * Makes the built program paths full by joining relative ones to the running program's folder,
 * once per process for programs(), and builds a search path that starts with the folder of `open`.
 */
#include "app/client/system.hpp"

#include "app/client/paths.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace pallwick::mac::system {

Programs resolved(const Programs& built) {
    // Kept for the process: the views handed out point into it.
    static std::mutex mutex;
    // A deque keeps its strings in place as it grows at the end; a vector could move them and
    // leave earlier views dangling.
    static std::deque<std::string> kept;
    const auto program = paths::program_path();
    const auto folder = program ? std::optional(program->parent_path()) : std::nullopt;
    const std::lock_guard lock(mutex);
    const auto full = [&](std::string_view path) -> std::string_view {
        const paths::Path given(path);
        if (given.empty() || given.is_absolute()) return path;
        // From the folder /opt/p/bin, "../tools/open" becomes "/opt/p/tools/open".
        return kept.emplace_back(folder ? (*folder / given).lexically_normal().string() : "");
    };
    return Programs{
        .open = full(built.open),
        .curl = full(built.curl),
        .codesign = full(built.codesign),
        .spctl = full(built.spctl),
        .plutil = full(built.plutil),
        .ditto = full(built.ditto),
    };
}

const Programs& programs() {
    static const Programs resolved_once = resolved(built_programs);
    return resolved_once;
}

std::string tools_first(const Programs& programs, std::optional<std::string_view> path) {
    std::string rest(path.value_or(""));
    // confstr counts the terminating null: "/bin:/usr/bin" needs 14 bytes and leaves 13
    // characters.
    if (const std::size_t size = path ? 0 : ::confstr(_CS_PATH, nullptr, 0); size > 0) {
        rest.resize(size);
        ::confstr(_CS_PATH, rest.data(), size);
        rest.pop_back(); // its terminating null
    }
    const paths::Path open(programs.open);
    // `open` is empty when resolved() found no folder; the search path then goes back without an
    // addition.
    if (!open.is_absolute()) return rest;
    // A trailing colon would add the working folder.
    return open.parent_path().string() + (rest.empty() ? "" : ":" + rest);
}

} // namespace pallwick::mac::system
