/*
 * Gives the settings window's saving calls their results without touching a file or the model. The
 * setters hand back an empty string, while the locked writers end in an error, so callers must be
 * ready for both shapes of answer.
 */
#include "app/mac/settings/model.hpp"

namespace pallwick::mac::settings::model {

std::expected<std::string, Problems> Model::save() {
    return std::string();
}
void Model::adopt_bindings(std::string_view) {}
Outcome Model::set_switcher_key(const Hotkey&) {
    return std::string();
}
Outcome Model::set_updates(bool, bool) {
    return std::string();
}
Outcome Model::set_switcher_enabled(std::string_view) {
    return std::string();
}
Outcome Model::set_switcher_theme(std::string_view) {
    return std::string();
}
Outcome Model::set_switcher_monitor(std::string_view) {
    return std::string();
}
Outcome Model::toggle_readout(std::string_view) {
    return std::string();
}
Outcome Model::assign_app_shortcut(std::string_view, const std::optional<Hotkey>&) {
    return std::string();
}
Outcome Model::set_login_item(bool) {
    return std::string();
}
Outcome reload_daemon() {
    return std::string();
}
std::string join_save_errors(const Problems&) {
    return {};
}
// The error text is wrapped in a WriteFailure here, while locked_edit gives its callers a plain
// string, so the two can't be swapped without converting the error.
std::expected<Written, WriteFailure> write_locked(const Edit&) {
    return std::unexpected(WriteFailure(std::string("not built yet")));
}
std::expected<Written, std::string> locked_edit(const Edit&) {
    return std::unexpected(std::string("not built yet"));
}
Edit save_edit(const LayoutSettings&, const std::vector<Shortcut>&, const std::vector<Shortcut>&) {
    return {};
}
// Failure comes back as the error value; the Problems argument is left as the caller passed it.
std::expected<std::optional<std::string>, std::string> save_layouts(const LayoutSettings&,
                                                                    const std::vector<Shortcut>&,
                                                                    const std::vector<Shortcut>&,
                                                                    Problems&) {
    return std::unexpected(std::string("not built yet"));
}

} // namespace pallwick::mac::settings::model
