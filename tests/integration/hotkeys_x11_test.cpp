/*
 * Types real keys into the X server and checks which press and release events the hotkey service
 * hands to its sink. Keyboard sends the keys over its own connection, so they reach the service
 * through the server as another program's would. The fixture points the sink at record, which
 * appends to the global delivered list, and pump runs the main loop until the typed keys are
 * handled, then takes that list. Tests therefore register first, type next and pump last. Other
 * tests make a second connection hold or claim a combination, to show when it is taken and when it
 * is free again.
 */
#include "app/services/hotkeys.hpp"
#include "platform/glib_runloop.hpp"
#include "platform/x11.hpp"
#include "tests/support/x11/x_client.hpp"

#include <X11/keysym.h>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace {

using namespace std::chrono_literals;
namespace hotkeys = pallwick::mac::hotkeys;
namespace x11 = pallwick::platform::x11;
using pallwick::Hotkey;
using Delivered = std::vector<std::pair<uint32_t, bool>>;

Delivered delivered;
void record(uint32_t id, bool released) {
    delivered.emplace_back(id, released);
}

// Types on the keyboard through XTest from a connection of its own, like another program.
class Keyboard {
  public:
    Keyboard()
        : conn_(*x11::Connection::open()),
          syms_(xcb_key_symbols_alloc(conn_.get()), xcb_key_symbols_free) {}

    void press(uint32_t keysym) { fake(XCB_KEY_PRESS, keysym); }
    void release(uint32_t keysym) { fake(XCB_KEY_RELEASE, keysym); }
    void tap(uint32_t keysym) { press(keysym), release(keysym); }
    // A keysym may sit on several keycodes, and the first is used. The list ends with
    // XCB_NO_SYMBOL, so that value in first place means the keysym is on no key.
    xcb_keycode_t code(uint32_t keysym) {
        std::unique_ptr<xcb_keycode_t, x11::FreeDeleter> codes(
            xcb_key_symbols_get_keycode(syms_.get(), keysym));
        EXPECT_TRUE(codes && codes.get()[0] != XCB_NO_SYMBOL) << "no keycode for " << keysym;
        return codes ? codes.get()[0] : XCB_NO_SYMBOL;
    }

  private:
    void fake(uint8_t type, uint32_t keysym) {
        xcb_test_fake_input(conn_.get(), type, code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // Waiting for a reply makes the server work through the fake key before this returns.
        // Without the round trip the request could still sit in this connection's buffer when pump
        // looks for its events.
        x11::Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
    }

    // Declared before syms_, which is built from it and must be freed first.
    x11::Connection conn_;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms_;
};

// Counts the presses of one key that X delivers to the main connection, the server's repeats
// of the key held down included.
class Presses {
  public:
    explicit Presses(xcb_keycode_t code) : main_(x11::main_connection().value()) {
        // The handler holds this, so the object can't be copied and the destructor has to remove
        // the handler.
        token_ = main_->add_handler([this, code](const xcb_generic_event_t& e) {
            // The top bit marks events sent by another client and is masked off before the type is
            // compared.
            if ((e.response_type & 0x7f) == XCB_KEY_PRESS &&
                reinterpret_cast<const xcb_key_press_event_t&>(e).detail == code)
                ++count_;
        });
    }
    ~Presses() { main_->remove_handler(token_); }
    Presses(const Presses&) = delete;
    Presses& operator=(const Presses&) = delete;

    // Runs the main run loop until `count` presses came; false when they did not in 10 s.
    bool reach(int count) {
        const auto loop = pallwick::platform::runloop::RunLoop::current();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Each pass waits at most 50 ms, so the deadline is looked at even when no event comes.
        while (count_ < count && std::chrono::steady_clock::now() < deadline)
            loop.run_once(50ms);
        return count_ >= count;
    }

  private:
    x11::MainConnection* main_;
    uint64_t token_ = 0;
    int count_ = 0;
};

// Runs the main run loop, which reads the main connection, until every key typed so far has
// been handled: anything extra shows up too.
Delivered pump() {
    EXPECT_TRUE(pallwick::testing::main_caught_up());
    // Leaves the list empty, so a later pump returns only what came since.
    return std::exchange(delivered, {});
}

Hotkey key(const char* text) {
    auto hk = Hotkey::from_str(text);
    EXPECT_TRUE(hk) << hk.error();
    return hk.value_or(Hotkey{});
}

class Hotkeys : public testing::Test {
  protected:
    void SetUp() override {
        delivered.clear();
        hotkeys::set_hotkey_sink(record);
    }
    void TearDown() override {
        for (auto ref : refs)
            hotkeys::unregister_hotkey(ref);
        hotkeys::set_hotkey_sink(nullptr);
    }
    // A successful registration adds its ref here and a refused one adds nothing; TearDown
    // unregisters what is left.
    std::vector<hotkeys::HotkeyRef> refs;
    Keyboard keyboard;
};

TEST_F(Hotkeys, PressAndReleaseGiveOneEventEachWithTheId) {
    ASSERT_TRUE(hotkeys::register_hotkey(refs, 3, key("cmd+shift+k")));
    keyboard.press(XK_Super_L), keyboard.press(XK_Shift_L);
    keyboard.tap(XK_k);
    keyboard.release(XK_Shift_L), keyboard.release(XK_Super_L);
    EXPECT_EQ(pump(), (Delivered{{3, false}, {3, true}}));
}

// Held past the auto-repeat delay, the key repeats on the server; that is no new press.
TEST_F(Hotkeys, AHeldKeyRepeatsNoPressAndReleasesOnceEvenAfterItsModifier) {
    ASSERT_TRUE(hotkeys::register_hotkey(refs, 4, key("alt+k")));
    // Counting starts before the key goes down, so 3 means the first press and two repeats.
    Presses k(keyboard.code(XK_k));
    keyboard.press(XK_Alt_L);
    keyboard.press(XK_k);
    ASSERT_TRUE(k.reach(3)) << "the server did not repeat the held key";
    // The modifier goes up first, yet the release of k must still be reported.
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_k);
    EXPECT_EQ(pump(), (Delivered{{4, false}, {4, true}}));
}

TEST_F(Hotkeys, FireWithCapsLockOnAndNotWithOtherModifiers) {
    ASSERT_TRUE(hotkeys::register_hotkey(refs, 5, key("alt+l")));
    keyboard.tap(XK_Caps_Lock); // locks
    keyboard.press(XK_Alt_L), keyboard.tap(XK_l), keyboard.release(XK_Alt_L);
    keyboard.tap(XK_Caps_Lock); // unlocks
    keyboard.press(XK_Control_L), keyboard.press(XK_Alt_L);
    keyboard.tap(XK_l);
    keyboard.release(XK_Alt_L), keyboard.release(XK_Control_L);
    // One pair for two taps of l: the first, under Caps Lock, fires, and the second, with Control
    // also down, doesn't.
    EXPECT_EQ(pump(), (Delivered{{5, false}, {5, true}}));
}

TEST_F(Hotkeys, IdsPast32BitsAreRegisteredAsTheLargest) {
    // 2^40 doesn't fit the sink's 32-bit id, so it arrives as 4294967295 rather than as its low 32
    // bits, which would be 0.
    ASSERT_TRUE(hotkeys::register_hotkey(refs, uint64_t{1} << 40, key("alt+y")));
    keyboard.press(XK_Alt_L), keyboard.tap(XK_y), keyboard.release(XK_Alt_L);
    EXPECT_EQ(pump(), (Delivered{{4294967295u, false}, {4294967295u, true}}));
}

TEST_F(Hotkeys, ACombinationHeldByAnotherConnectionIsAlreadyTaken) {
    auto other = x11::Connection::open();
    ASSERT_TRUE(other) << other.error();
    pallwick::platform::hotkeys::Registry theirs(*other);
    const Hotkey combo = key("ctrl+alt+j");
    const auto mac = combo.mac_key();
    ASSERT_TRUE(mac);
    const auto held = theirs.register_key(mac->key_code, mac->carbon_modifiers, {0x6f746872, 1});
    ASSERT_TRUE(held) << held.error();

    const auto result = hotkeys::register_hotkey(refs, 6, combo);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("{} is already taken (error -9878)", combo));
    EXPECT_TRUE(refs.empty());

    // Once they let go it can be had.
    theirs.unregister(*held);
    EXPECT_TRUE(hotkeys::register_hotkey(refs, 6, combo));
    EXPECT_EQ(refs.size(), 1u);
}

TEST_F(Hotkeys, RegisteringTheSameCombinationTwiceIsAlreadyTakenAndUnregisteringFreesIt) {
    ASSERT_TRUE(hotkeys::register_hotkey(refs, 7, key("cmd+u")));
    const auto again = hotkeys::register_hotkey(refs, 8, key("cmd+u"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "cmd+u is already taken (error -9878)");

    auto other = x11::Connection::open();
    ASSERT_TRUE(other) << other.error();
    pallwick::platform::hotkeys::Registry theirs(*other);
    hotkeys::unregister_hotkey(refs.at(0));
    // The ref is already unregistered, and TearDown would otherwise unregister it again.
    refs.clear();
    // The same combination from another connection succeeds only if the grab is really gone from
    // the server, not just from our own records.
    EXPECT_TRUE(theirs.register_key(0x20 /* u */, 0x100, {0x6f746872, 1}));
}

TEST_F(Hotkeys, AKeyWithoutAMacKeyCodeIsNoKeyOnThisKeyboard) {
    uint32_t vk = 0;
    // Finds the lowest code without a Mac key code, so the test doesn't depend on a fixed gap in
    // the table.
    while (pallwick::keys::mac_key_code(vk))
        ++vk;
    const Hotkey odd{pallwick::keys::alt, vk};
    const auto result = hotkeys::register_hotkey(refs, 9, odd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("{} isn't a key on this keyboard", odd));
    EXPECT_TRUE(refs.empty());
}

} // namespace
