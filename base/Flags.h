// Combinable sets of enum class flags: an enum opts in by specialising kIsFlagSet for itself, then takes
// | and & and hasFlag(set, flag).
#pragma once

#include <type_traits>

template <typename E> inline constexpr bool kIsFlagSet = false;

template <typename E, typename = std::enable_if_t<kIsFlagSet<E>>> constexpr E operator|(E a, E b)
{
    using U = std::underlying_type_t<E>;
    return E(U(a) | U(b));
}

template <typename E, typename = std::enable_if_t<kIsFlagSet<E>>> constexpr E operator&(E a, E b)
{
    using U = std::underlying_type_t<E>;
    return E(U(a) & U(b));
}

template <typename E, typename = std::enable_if_t<kIsFlagSet<E>>> constexpr bool hasFlag(E set, E flag)
{
    using U = std::underlying_type_t<E>;
    return (U(set) & U(flag)) != 0;
}
