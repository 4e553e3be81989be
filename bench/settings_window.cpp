// The settings window's controller on the fake controls: one action and the full refresh
// that follows it, with the built-in default's 51 bindings. Target: under 1 ms.
#include "app/settings/ui.hpp"
#include "core/config.hpp"
#include "tests/support/settings/fake_controls.hpp"
#include "tests/support/settings/settings_rig.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace pallwick;

class NoUpdates final : public mac::settings::Updater {
  public:
    std::expected<std::optional<mac::updater::Manifest>, std::string> check() override {
        return std::nullopt;
    }
    std::expected<void, std::string> install(const mac::updater::Manifest&) override { return {}; }
    bool takes_updates() const override { return true; }
};

void settings_window_act_and_refresh(benchmark::State& state) {
    testing::SettingsRig rig;
    rig.write_config(config::default_text());
    auto model = mac::settings::model::Model::load(testing::SettingsRig::displays(), std::nullopt);
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    testing::FakeControls controls;
    mac::settings::Ui ui(std::move(*model), controls, std::make_shared<NoUpdates>());
    ui.build();
    state.counters["bindings"] = static_cast<double>(ui.model()->bindings.size());
    int64_t count = 1;
    for (auto _ : state) {
        // The preview count changes only what is shown, so every round does the same work.
        controls.choose(mac::settings::Id::preview_count_number, count % 9 + 1);
        ++count;
    }
}
BENCHMARK(settings_window_act_and_refresh)->Unit(benchmark::kMicrosecond);

} // namespace
