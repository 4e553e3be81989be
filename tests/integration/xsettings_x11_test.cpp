// The appearance as a settings manager publishes it: the test's own window owns the screen's
// settings selection and holds the settings property, as a desktop's manager would.
#include "platform/x11_xsettings.hpp"
#include "tests/support/x11/x_server_suite.hpp"
#include "tests/support/xsettings_bytes.hpp"

#include <gtest/gtest.h>

namespace pallwick::platform::xsettings {
namespace {

class Appearance : public testing::DummyXServerSuite {};

// Every request sent so far has been carried out once this returns.
void sync(x11::Connection& c) {
    x11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

TEST_F(Appearance, DarkOnlyWhileAManagerNamesADarkTheme) {
    auto opened = x11::Connection::open();
    ASSERT_TRUE(opened) << opened.error();
    x11::Connection& c = *opened;
    EXPECT_FALSE(system_dark()) << "dark without a settings manager";

    const xcb_window_t manager = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, manager, c.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c.get(), manager, c.atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
    const xcb_atom_t property = c.atom("_XSETTINGS_SETTINGS");

    const struct {
        std::string bytes;
        bool dark;
    } cases[] = {
        {testing::XSettingsBytes(false, 1, 1).string("Net/ThemeName", 1, "Adwaita-dark").bytes(),
         true},
        {testing::XSettingsBytes(true, 2, 1).string("Net/ThemeName", 2, "Adwaita").bytes(), false},
        {"not settings", false},
        {testing::XSettingsBytes(true, 3, 1).string("Net/ThemeName", 3, "Adwaita-dark").bytes(),
         true},
    };
    for (const auto& want : cases) {
        xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, manager, property, property, 8,
                            static_cast<uint32_t>(want.bytes.size()), want.bytes.data());
        sync(c);
        EXPECT_EQ(system_dark(), want.dark) << ::testing::PrintToString(want.bytes);
    }

    // The manager's window going away leaves the selection without an owner.
    xcb_destroy_window(c.get(), manager);
    sync(c);
    EXPECT_FALSE(system_dark()) << "dark after the settings manager left";
}

} // namespace
} // namespace pallwick::platform::xsettings
