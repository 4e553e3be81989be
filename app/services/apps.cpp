#include "app/services/apps.hpp"

#include <filesystem>
#include <glib.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace pallwick::mac::apps {

namespace {

// File name without extension; bytes that are not UTF-8 become the replacement character.
std::string stem_of(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size())), g_free);
    return valid ? std::string(valid.get()) : std::string();
}

RunningApp app_of(const platform::apps::RunningApplication& a) {
    RunningApp app;
    app.bundle = a.bundle_id;
    app.path = a.bundle_path.empty() ? a.executable_path : a.bundle_path;
    app.name = a.localized_name.empty() ? stem_of(app.path) : a.localized_name;
    app.pid = a.pid;
    app.hidden = a.hidden;
    return app;
}

} // namespace

Running running_from(const platform::apps::Workspace& workspace, int32_t own_pid) {
    const int32_t own = own_pid > 0 ? own_pid : 0;
    Running out;
    for (const auto& a : workspace.applications)
        if (a.regular && !a.terminated && a.pid > 0 && a.pid != own) out.apps.push_back(app_of(a));
    out.frontmost = workspace.frontmost_pid;
    return out;
}

Running running() {
    return running_from(platform::apps::read(), static_cast<int32_t>(getpid()));
}

std::optional<AppsObserver> AppsObserver::start(std::function<void()> on_change) {
    const auto token = platform::apps::observe_changes(std::move(on_change));
    if (!token) return std::nullopt;
    return AppsObserver(*token);
}

AppsObserver::AppsObserver(AppsObserver&& other) noexcept
    : token_(std::exchange(other.token_, std::nullopt)) {}

AppsObserver& AppsObserver::operator=(AppsObserver&& other) noexcept {
    if (this != &other) {
        if (token_) platform::apps::stop_observing(*token_);
        token_ = std::exchange(other.token_, std::nullopt);
    }
    return *this;
}

AppsObserver::~AppsObserver() {
    if (token_) platform::apps::stop_observing(*token_);
}

} // namespace pallwick::mac::apps
