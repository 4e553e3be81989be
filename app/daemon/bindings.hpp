// The key-binding reference's rows: what each binding's key shows, what it does, and whether
// its key failed to register or clashes with a system shortcut.
#pragma once

#include "core/config.hpp"
#include "core/keys.hpp"

#include <map>
#include <span>
#include <string>
#include <vector>

namespace pallwick::mac::daemon {

struct BindingRow {
    std::string key;
    std::string action;
    bool problem = false;

    friend bool operator==(const BindingRow&, const BindingRow&) = default;
};

// One row per binding, in bindings order.
std::vector<BindingRow> binding_rows(std::span<const config::Binding> bindings,
                                     const std::map<std::string, switcher::App>& apps,
                                     std::span<const Hotkey> problem_keys);

} // namespace pallwick::mac::daemon
