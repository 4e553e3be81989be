/*
 * Runs the settings program's entry function against a fake toolkit, covering each way a start can
 * end. Bad arguments are refused before anything is touched. If another instance holds the lock,
 * the entry sends it a show notification, activates it where the pid file names the holder, and
 * exits with 0. Otherwise it takes the lock, writes its pid, opens the toolkit, and either fails,
 * shows an alert or runs the window. The fake records these calls for the tests to compare.
 */
#include "app/settings/instance.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/settings/fake_controls.hpp"
#include "tests/support/settings/settings_rig.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pallwick::mac::settings {
namespace {

using pallwick::testing::SettingsRig;
using pallwick::testing::write_file;

// The toolkit without a display: it opens when told to, and records what the entry asks.
class FakeToolkit final : public platform::controls::Toolkit {
  public:
    bool opens = true;
    int opened = 0;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<int32_t> activated;
    bool ran = false;
    pallwick::testing::FakeControls controls;

    std::expected<void, std::string> open() override {
        ++opened;
        if (opens) return {};
        return std::unexpected(std::string("no display is set (DISPLAY is empty)"));
    }
    void critical_alert(const std::string& message, const std::string& text) override {
        alerts.emplace_back(message, text);
    }
    // The returned reference is to this object's own controls, so it stays valid as long as the
    // toolkit does.
    platform::controls::Controls&
    build_window(const platform::controls::WindowLayout& layout) override {
        controls.build(layout);
        return controls;
    }
    // The callback is dropped and run returns at once, so no events are delivered and a successful
    // start ends immediately.
    void watch(int, std::function<void()>) override {}
    void run() override { ran = true; }
    bool activate(int32_t pid) override {
        activated.push_back(pid);
        return true;
    }
};

class SettingsEntry : public ::testing::Test {
  protected:
    int run(std::vector<std::string> args = {}) { return settings::run(args, toolkit); }

    SettingsRig rig;
    FakeToolkit toolkit;
};

TEST_F(SettingsEntry, WordsAfterSettingsAreRefusedFirst) {
    EXPECT_EQ(run({"extra"}), 1);
    EXPECT_EQ(toolkit.opened, 0);
    EXPECT_FALSE(std::filesystem::exists(instance::lock_file()));
}

TEST_F(SettingsEntry, AnOpenWindowIsActivatedOnlyWhileItHoldsTheLock) {
    std::filesystem::create_directories(rig.data());
    auto lock = paths::FileLock::acquire(instance::lock_file(), false);
    ASSERT_TRUE(lock && *lock); // this process plays the open window
    const auto self = std::to_string(::getpid());
    // Whitespace around the pid is accepted. Only this process holds the lock, so its pid alone is
    // activated; the parent is alive but must not be.
    const struct {
        std::optional<std::string> pid_file;
        std::vector<int32_t> activated;
    } cases[] = {
        {" " + self + " \n", {::getpid()}},
        {" 123 \n", {}}, // a number, but not the lock's holder
        {"letters", {}},
        {"", {}},
        {std::nullopt, {}},
        {std::to_string(::getppid()), {}}, // alive, without the lock
    };
    // Opened before the loop so that it is listening when the entry sends its notification.
    const auto socket = instance::ShowSocket::open(instance::socket_file());
    ASSERT_TRUE(socket) << socket.error();
    for (const auto& c : cases) {
        // Clears the previous case's file, so that the case without a value really runs with none.
        std::filesystem::remove(instance::pid_file());
        if (c.pid_file) write_file(instance::pid_file(), *c.pid_file);
        toolkit.activated.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(toolkit.activated, c.activated) << c.pid_file.value_or("(none)");
        EXPECT_TRUE(socket->take_show(rig.data().string())); // the notification always goes
    }
    EXPECT_EQ(toolkit.opened, 0);
}

TEST_F(SettingsEntry, NoDisplayIsAClearFailure) {
    toolkit.opens = false;
    EXPECT_EQ(run(), 1);
    // Without a display an alert could not be shown, so the failure has to appear in the exit
    // code.
    EXPECT_TRUE(toolkit.alerts.empty());
    EXPECT_FALSE(toolkit.ran);
    // The lock holder wrote its pid, and let the lock go on the way out.
    EXPECT_EQ(instance::parse_pid(pallwick::testing::read_file(instance::pid_file())), ::getpid());
    auto lock = paths::FileLock::acquire(instance::lock_file(), false);
    EXPECT_TRUE(lock && *lock);
}

TEST_F(SettingsEntry, ABrokenConfigurationIsAnAlert) {
    // The unknown key makes the configuration invalid; the toolkit does open here, so the error
    // can go into an alert.
    rig.write_config("[general]\nno_such_key = 1\n");
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(toolkit.alerts.size(), 1u);
    EXPECT_EQ(toolkit.alerts[0].first, "pallwick Settings can't open");
    EXPECT_TRUE(toolkit.alerts[0].second.starts_with("Fix ")) << toolkit.alerts[0].second;
    EXPECT_FALSE(toolkit.ran);
}

TEST_F(SettingsEntry, AWorkingStartRunsTheWindow) {
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(toolkit.ran);
    // Nine characters cover the name and the space after it; the rest of the label is left open.
    EXPECT_EQ(toolkit.controls.text(platform::controls::Id::update_label).substr(0, 9),
              "pallwick ");
    EXPECT_TRUE(std::filesystem::exists(instance::socket_file()));
}

} // namespace
} // namespace pallwick::mac::settings
