// What raising a window raises, in which order, and which window takes its keyboard: its
// transients come up above it, nested ones after their own owners, and a modal one takes the
// keyboard in its owner's place.
#include "platform/x11_stacking.hpp"

#include <gtest/gtest.h>

namespace pallwick::platform::stacking {
namespace {

constexpr uint32_t a = 1, b = 2, d1 = 11, d2 = 12, e = 21, m1 = 31, m2 = 32, x = 41, y = 42;

Stacked window(uint32_t w) {
    return {w, 0, true, false};
}
Stacked dialog(uint32_t w, uint32_t owner) {
    return {w, owner, true, false};
}
Stacked modal(uint32_t w, uint32_t owner) {
    return {w, owner, true, true};
}
Stacked hidden(Stacked s) {
    s.shown = false;
    return s;
}

TEST(Stacking, TransientsComeUpAboveTheirOwnersAndAModalOneTakesTheKeyboard) {
    const struct Case {
        const char* name;
        std::vector<Stacked> stack; // bottom first
        std::vector<uint32_t> order;
        uint32_t keyboard;
    } cases[] = {
        {"alone", {window(x), window(a)}, {a}, a},
        {"a dialog beneath its owner", {dialog(d1, a), window(a)}, {a, d1}, a},
        {"a modal dialog beneath its owner", {modal(m1, a), window(a)}, {a, m1}, m1},
        {"siblings keep their order, each followed by its own",
         {dialog(e, d1), dialog(d2, a), window(a), dialog(d1, a), dialog(y, x), window(x)},
         {a, d2, d1, e},
         a},
        {"a modal dialog's own modal dialog",
         {modal(m2, m1), window(a), modal(m1, a)},
         {a, m1, m2},
         m2},
        {"a modal dialog of a dialog leaves the owner its keyboard",
         {window(a), dialog(d1, a), modal(m1, d1)},
         {a, d1, m1},
         a},
        {"the topmost of two modal dialogs",
         {modal(m2, a), modal(m1, a), window(a)},
         {a, m2, m1},
         m1},
        {"a hidden dialog stays down, its shown one comes up",
         {window(a), hidden(modal(m1, a)), modal(m2, m1)},
         {a, m2},
         a},
        {"owners in a loop", {modal(a, b), modal(b, a)}, {a, b}, b},
        {"its own owner", {modal(a, a)}, {a}, a},
    };
    for (const Case& c : cases) {
        const Raise r = raising(c.stack, a);
        EXPECT_EQ(r.order, c.order) << c.name;
        EXPECT_EQ(r.keyboard, c.keyboard) << c.name;
    }
}

} // namespace
} // namespace pallwick::platform::stacking
