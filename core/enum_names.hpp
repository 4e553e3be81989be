// One table of names per enumeration: printing and exact parsing both read it, so the
// names live in exactly one place. Specialise EnumNames<E> with `names` in value order.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pallwick {

template <class E> struct EnumNames;

template <class E> constexpr std::string_view to_str(E value) {
    const auto& names = EnumNames<E>::names;
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view{"?"};
}

// Exact, case-sensitive match of one of the names.
template <class E> constexpr std::optional<E> enum_from_name(std::string_view text) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// The names in order, joined by `sep` ("bsp, columns, ...").
template <class E> std::string joined_names(std::string_view sep = ", ") {
    std::string out;
    for (const auto name : EnumNames<E>::names) {
        if (!out.empty()) out += sep;
        out += name;
    }
    return out;
}

} // namespace pallwick
