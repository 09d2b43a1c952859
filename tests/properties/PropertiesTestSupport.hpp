#pragma once
// Helpers of the properties tests: hex byte literals, a filler that moves every listed member
// away from its default (so a member a codec drops shows up), and the three byte forms.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tavk/properties/Properties.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace proptest {

using Bytes = std::vector<std::uint8_t>;

/// "B9 03 BE" -> {0xB9, 0x03, 0xBE}
inline Bytes hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes form(const tavk::Properties& record, tavk::SerializationType type) {
    Bytes bytes;
    record.serialize(bytes, type);
    return bytes;
}

inline std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

template <class T>
struct Is : std::false_type {};

template <class T>
concept Optional = requires {
    typename T::value_type;
}
&&std::is_same_v<T, std::optional<typename T::value_type>>;
template <class T>
concept Vector = requires {
    typename T::value_type;
}
&&std::is_same_v<T, std::vector<typename T::value_type>>;
template <class T>
concept Map = requires {
    typename T::key_type;
    typename T::mapped_type;
};
template <class T>
concept Pair = requires {
    typename T::first_type;
    typename T::second_type;
};
template <class T>
concept StdArray = requires {
    std::tuple_size<T>::value;
}
&&!Pair<T> && requires(T t) {
    t.begin();
};

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

/// Changes `value` away from what it holds; `seed` varies the values between members. Maps get
/// one entry, so their (unordered) byte order is fixed.
template <class T>
void fill(T& value, int seed) {
    if constexpr (std::is_same_v<T, bool>) {
        value = !value;
    } else if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        value = static_cast<T>(static_cast<U>(static_cast<U>(value) + 1 + seed % 3));
    } else if constexpr (std::is_integral_v<T>) {
        value = static_cast<T>(value + 1 + seed % 7);
    } else if constexpr (std::is_floating_point_v<T>) {
        value = value + static_cast<T>(1.25) + static_cast<T>(seed % 5);
    } else if constexpr (std::is_same_v<T, std::string>) {
        value += "v" + std::to_string(seed);
    } else if constexpr (Optional<T>) {
        if (!value) value.emplace(typename T::value_type{});  // clang: a nested record has no emplace()
        fill(*value, seed + 1);
    } else if constexpr (Map<T>) {
        typename T::key_type key{};
        typename T::mapped_type mapped{};
        fill(key, seed);
        fill(mapped, seed + 1);
        value.clear();
        value.emplace(key, mapped);
    } else if constexpr (Vector<T>) {
        for (int i = 0; i < 2; ++i) {
            typename T::value_type element{};
            fill(element, seed + i);
            value.push_back(element);
        }
    } else if constexpr (Pair<T>) {
        fill(value.first, seed);
        fill(value.second, seed + 1);
    } else if constexpr (StdArray<T>) {
        int i = 0;
        for (auto& element : value) fill(element, seed + i++);
    } else if constexpr (IsVariant<T>::value) {
        constexpr auto last = std::variant_size_v<T> - 1;
        std::variant_alternative_t<last, T> alternative{};
        fill(alternative, seed);
        value.template emplace<last>(alternative);
    } else {
        static_assert(tavk::serialization::HasMemberList<T>, "no fill rule for this member type");
        int i = 0;
        tavk::serialization::forEachMember<T>([&](const auto& entry) { fill(value.*(entry.pointer), seed + i++); });
    }
}

template <class T>
T filled() {
    T value{};
    fill(value, 1);
    return value;
}

}  // namespace proptest
