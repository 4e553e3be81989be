/*
 * Raises a window together with its dialogs and works out which of them gets the keyboard. raise
 * takes a snapshot of the root's children with read_stack, hands it to raising for the decision,
 * then sends one restack request for each window in the resulting order. transients and raising
 * work on the snapshot alone and ask the server nothing. The snapshot fills `shown` and `modal`
 * just for the window's transients; for other entries they stay false, whatever the window's real
 * state.
 */
#include "platform/x11_stacking.hpp"

#include <algorithm>
#include <unordered_set>

namespace pallwick::platform::stacking {

namespace {

// Motif's hints: flags, functions, decorations, input mode, status.
constexpr uint32_t motif_input_mode_flag = 1u << 2;
constexpr size_t motif_input_mode = 3;

// _NET_WM_STATE_MODAL, or Motif's input mode other than modeless, as older toolkits mark it.
bool marked_modal(const std::vector<uint32_t>& states, xcb_atom_t modal,
                  const std::vector<uint32_t>& motif) {
    if (std::ranges::find(states, modal) != states.end()) return true;
    // The size test comes first, as it also covers the read of motif[0].
    return motif.size() > motif_input_mode && (motif[0] & motif_input_mode_flag) &&
           motif[motif_input_mode] != 0;
}

// Read for the transients alone: most raises find none and cost one wait less.
void read_flags(x11::Connection& conn, std::vector<Stacked>& stack,
                const std::vector<uint32_t>& windows) {
    xcb_connection_t* c = conn.get();
    const xcb_atom_t state = conn.atom("_NET_WM_STATE");
    const xcb_atom_t modal = conn.atom("_NET_WM_STATE_MODAL");
    const xcb_atom_t motif = conn.atom("_MOTIF_WM_HINTS");
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t states, motif;
    };
    // All requests go out before the first reply is read, so the wait is about one round trip
    // rather than three for each window. The replies are matched to windows by index.
    std::vector<Asked> asked;
    for (const uint32_t w : windows)
        asked.push_back({xcb_get_window_attributes(c, w),
                         x11::ask_property(conn, w, state, XCB_ATOM_ATOM, 64),
                         x11::ask_property(conn, w, motif, XCB_GET_PROPERTY_TYPE_ANY, 5)});
    for (size_t i = 0; i < windows.size(); ++i) {
        const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, asked[i].attributes, nullptr));
        const auto states = x11::u32_values(x11::take_property(conn, asked[i].states).get());
        const auto hints = x11::u32_values(x11::take_property(conn, asked[i].motif).get());
        const auto entry = std::ranges::find(stack, windows[i], &Stacked::window);
        if (entry == stack.end()) continue;
        // A window destroyed since the tree was read has no attributes; it counts as not shown and
        // is left out of the raise.
        entry->shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        entry->modal = marked_modal(states.value_or(std::vector<uint32_t>{}), modal,
                                    hints.value_or(std::vector<uint32_t>{}));
    }
}

std::vector<Stacked> read_stack(x11::Connection& conn, uint32_t window) {
    xcb_connection_t* c = conn.get();
    const x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, conn.root()), nullptr));
    // With an empty stack the raise still goes ahead for the window itself, since raising puts it
    // first without looking it up.
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_property_cookie_t> owners;
    for (int i = 0; i < count; ++i)
        owners.push_back(
            x11::ask_property(conn, children[i], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1));
    std::vector<Stacked> stack;
    for (int i = 0; i < count; ++i) {
        const auto owner = x11::first_u32(x11::take_property(conn, owners[i]).get());
        stack.push_back({children[i], owner.value_or(0)});
    }
    read_flags(conn, stack, transients(stack, window));
    return stack;
}

} // namespace

// A depth-first walk with its own stack of pending windows. Given A and B owned by W, and C owned
// by A, stacked A, B, C from the bottom, B and then A are pushed, A comes off and pushes C, and
// the result is A, C, B.
std::vector<uint32_t> transients(std::span<const Stacked> stack, uint32_t window) {
    std::vector<uint32_t> found;
    // Starting with the window itself keeps a loop of owners from listing it as its own transient;
    // `seen` also lets each other window in just once.
    std::unordered_set<uint32_t> seen{window};
    std::vector<uint32_t> pending{window};
    while (!pending.empty()) {
        const uint32_t owner = pending.back();
        pending.pop_back();
        if (owner != window) found.push_back(owner);
        // The lowest comes off first, its own transients before its next sibling.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (it->owner == owner && seen.insert(it->window).second) pending.push_back(it->window);
    }
    return found;
}

Raise raising(std::span<const Stacked> stack, uint32_t window) {
    Raise r{{window}, window};
    std::vector<const Stacked*> raised;
    for (const uint32_t t : transients(stack, window)) {
        const auto entry = std::ranges::find(stack, t, &Stacked::window);
        // The lookup cannot fail, since transients returns windows from this same stack. A hidden
        // dialog is skipped, yet its own shown transients are still raised.
        if (!entry->shown) continue;
        r.order.push_back(t);
        raised.push_back(&*entry);
    }
    // Each step goes one owner down the tree, so the walk ends.
    for (bool deeper = true; deeper;) {
        // Searched from the last raised, so the topmost wins: if A and B are both modal for W and
        // B was raised later, B takes the keyboard, and the next step looks for a modal owned by
        // B. A modal whose owner is not on this chain is not chosen.
        const auto modal = std::ranges::find_if(raised.rbegin(), raised.rend(), [&](auto* e) {
            return e->modal && e->owner == r.keyboard;
        });
        deeper = modal != raised.rend();
        if (deeper) r.keyboard = (*modal)->window;
    }
    return r;
}

// Each request puts its window on top of the whole stack, so the last in the order ends highest.
// The requests are left queued for the caller to flush.
uint32_t raise(x11::Connection& conn, uint32_t window) {
    const Raise r = raising(read_stack(conn, window), window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    for (const uint32_t w : r.order)
        xcb_configure_window(conn.get(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    return r.keyboard;
}

} // namespace pallwick::platform::stacking
