#pragma once
// Checked reading of JSON numbers into integers. The JSON library converts any number into any
// integer type unchecked: a floating value beyond the type is undefined behaviour, an integer
// beyond it wraps (259 becomes the byte 3). Readers of outside bytes go through these instead,
// and the member-list codec refuses with them what it cannot convert (Json.hpp).
// Light on purpose: nlohmann/json.hpp and the standard library only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/utility/Export.hpp"

namespace tavk::utility::serialization {

/// What becomes of a floating JSON number with a fractional part.
enum class Fraction {
    refused,    ///< only whole values are integers: 3.0 is 3, 3.5 is refused
    truncated,  ///< cut toward zero, as the JSON library converts: 2.9 is 2
};

/// Why `j` cannot become an integer of [min, max]: empty when it can, and also when `j` is no
/// number at all (the reader's own type check reports that). NaN and infinities never fit.
TAVK_API std::optional<std::string> integerRefusal(const nlohmann::json& j, std::int64_t min, std::uint64_t max,
                                          Fraction fraction);

namespace detail {
template <class T>
struct IntegerOf {
    using type = T;
};
template <class T>
requires std::is_enum_v<T>
struct IntegerOf<T> {
    using type = std::underlying_type_t<T>;
};
}  // namespace detail

/// The same for the integer or enumeration type T (an enumeration by its underlying type).
template <class T>
std::optional<std::string> integerRefusal(const nlohmann::json& j, Fraction fraction) {
    using I = typename detail::IntegerOf<T>::type;
    return integerRefusal(j, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                          static_cast<std::uint64_t>(std::numeric_limits<I>::max()), fraction);
}

/// `j` read as the integer or enumeration T. A number that does not fit calls `refuse` with the
/// reason, which throws the reader's own error; other JSON types get the library's type error.
template <class T, class Refuse>
T readInteger(const nlohmann::json& j, Fraction fraction, Refuse&& refuse) {
    if (auto why = integerRefusal<T>(j, fraction)) {
        refuse(*why);
        throw std::out_of_range(*why);  // a `refuse` that returned must not let the value through
    }
    return j.get<T>();
}

namespace detail {

// Visits, ahead of the library's reader of T, every place of `j` that the reader turns into an
// integer or an enumeration, calling check(value, min, max) there. Records read their own members
// (through the member-list codec), so the walk stops at them; so it does at variants, which check
// their chosen alternative when they read it.
template <class T>
struct IntegerLeaves {
    template <class Check>
    static void visit(const nlohmann::json&, const Check&) {}
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct IntegerLeaves<T> {
    template <class Check>
    static void visit(const nlohmann::json& j, const Check& check) {
        check(j, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
              static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    }
};

template <class T>
requires std::is_enum_v<T>
struct IntegerLeaves<T> : IntegerLeaves<std::underlying_type_t<T>> {};

template <class T>
struct IntegerElements {
    template <class Check>
    static void visit(const nlohmann::json& j, const Check& check) {
        if (j.is_array())
            for (const auto& element : j) IntegerLeaves<T>::visit(element, check);
    }
};

template <class T, class A>
struct IntegerLeaves<std::vector<T, A>> : IntegerElements<T> {};
template <class T, std::size_t N>
struct IntegerLeaves<std::array<T, N>> : IntegerElements<T> {};

template <class T>
struct IntegerLeaves<std::optional<T>> : IntegerLeaves<T> {};

template <class... Ts>
struct IntegerLeaves<std::tuple<Ts...>> {
    template <class Check>
    static void visit(const nlohmann::json& j, const Check& check) {
        if (!j.is_array()) return;
        visitFrom<0>(j, check);
    }

private:
    template <std::size_t I, class Check>
    static void visitFrom(const nlohmann::json& j, const Check& check) {
        if constexpr (I < sizeof...(Ts)) {
            if (I >= j.size()) return;
            IntegerLeaves<std::tuple_element_t<I, std::tuple<Ts...>>>::visit(j[I], check);
            visitFrom<I + 1>(j, check);
        }
    }
};

template <class A, class B>
struct IntegerLeaves<std::pair<A, B>> : IntegerLeaves<std::tuple<A, B>> {};

template <class K, class V>
struct IntegerMapLeaves {
    template <class Check>
    static void visit(const nlohmann::json& j, const Check& check) {
        if constexpr (std::is_constructible_v<std::string, K>) {
            if (j.is_object())
                for (const auto& element : j) IntegerLeaves<V>::visit(element, check);
        } else {
            IntegerElements<std::pair<K, V>>::visit(j, check);
        }
    }
};

template <class K, class V, class... Rest>
struct IntegerLeaves<std::map<K, V, Rest...>> : IntegerMapLeaves<K, V> {};
template <class K, class V, class... Rest>
struct IntegerLeaves<std::unordered_map<K, V, Rest...>> : IntegerMapLeaves<K, V> {};

}  // namespace detail

/// Checks every place of `j` that reading it as T turns into an integer or enumeration (inside
/// lists, tuples, optionals and maps), calling `refuse` (which throws) at the first that does not
/// fit; then `j.get<T>()` is safe from unchecked conversions.
template <class T, class Refuse>
void checkIntegerPlaces(const nlohmann::json& j, Fraction fraction, Refuse&& refuse) {
    detail::IntegerLeaves<T>::visit(j, [&](const nlohmann::json& value, std::int64_t min, std::uint64_t max) {
        if (auto why = integerRefusal(value, min, max, fraction)) {
            refuse(*why);
            throw std::out_of_range(*why);
        }
    });
}

}  // namespace tavk::utility::serialization
