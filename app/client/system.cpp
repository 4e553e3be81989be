#include "app/client/system.hpp"

#include "app/client/paths.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace pallwick::mac::system {

Programs resolved(const Programs& built) {
    // Kept for the process: the views handed out point into it.
    static std::mutex mutex;
    static std::deque<std::string> kept;
    const auto program = paths::program_path();
    const auto folder = program ? std::optional(program->parent_path()) : std::nullopt;
    const std::lock_guard lock(mutex);
    const auto full = [&](std::string_view path) -> std::string_view {
        const paths::Path given(path);
        if (given.empty() || given.is_absolute()) return path;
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

} // namespace pallwick::mac::system
