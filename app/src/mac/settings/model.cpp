/*
 * Answers questions about the settings model with fixed empty values, except for the workspace
 * rows, which come from the layouts the model holds. The changing methods leave the model as it
 * is, and load gives an error text instead of a model.
 */
#include "app/mac/settings/model.hpp"

namespace pallwick::mac::settings::model {

std::expected<Model, std::string> Model::load(const std::vector<MonitorSpec>&,
                                              std::optional<std::string_view>) {
    return std::unexpected(std::string("not built yet"));
}
void Model::load_apps(const config::Config&) {}
void Model::take_config(const config::Config&) {}
bool Model::is_dirty() const {
    return false;
}
config_edit::EffectiveLayout Model::effective_layout() const {
    return {};
}
std::string Model::update_status() const {
    return {};
}
std::optional<std::size_t> Model::display_entry() const {
    return std::nullopt;
}
// Returns a reference into the model, so it must not outlive the model, and a later change to the
// layouts shows through it.
const std::vector<config::WorkspaceSpec>& Model::workspace_rows() const {
    return layouts.workspaces;
}
void Model::select_workspace(std::optional<std::size_t>) {}
void Model::change_layout(const LayoutChange&) {}
void Model::set_gap(bool, int64_t) {}
void Model::revert() {}
void Model::delete_shortcut() {}
std::expected<void, Problems> Model::apply_shortcut_fields(std::string_view, std::string_view) {
    return {};
}
std::expected<void, std::string> Model::refresh_saved() {
    return {};
}
// Callers must handle the empty optional as having no state to show.
std::optional<StateView> fetch_state() {
    return std::nullopt;
}
std::expected<std::string, std::string> read_config_text() {
    return std::string();
}
std::optional<Hotkey> app_shortcut(const std::vector<config::Binding>&, std::string_view) {
    return std::nullopt;
}

} // namespace pallwick::mac::settings::model
