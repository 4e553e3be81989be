// One call operator per alternative, for std::visit over a variant.
#pragma once

namespace pallwick {

template <class... F> struct Overloaded : F... { using F::operator()...; };

} // namespace pallwick
