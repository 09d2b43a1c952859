#pragma once
// Helpers of the configuration-message tests: a filler that gives every member of a record a
// value other than its default (walking the member list, so a member missing from a codec
// shows up as a difference), and the three encodings as byte vectors.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/serialization/Wire.hpp"

namespace configtest {

using Bytes = std::vector<std::uint8_t>;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

/// Changes `value` away from what it holds; `seed` varies the values between members.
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
        value = value + 1.25f + static_cast<float>(seed % 5);
    } else if constexpr (std::is_same_v<T, std::string>) {
        value += "v" + std::to_string(seed);
    } else if constexpr (IsOptional<T>::value) {
        if (!value) value.emplace();
        fill(*value, seed + 1);
    } else if constexpr (IsVector<T>::value) {
        for (int i = 0; i < 2; ++i) {
            typename T::value_type element{};
            fill(element, seed + i);
            value.push_back(element);
        }
    } else if constexpr (IsArray<T>::value) {
        int i = 0;
        for (auto& element : value) fill(element, seed + i++);
    } else if constexpr (IsPair<T>::value) {
        fill(value.first, seed);
        fill(value.second, seed + 1);
    } else if constexpr (IsVariant<T>::value) {
        // The last alternative, so a default (index 0) variant changes its index too.
        constexpr auto last = std::variant_size_v<T> - 1;
        std::variant_alternative_t<last, T> alternative{};
        fill(alternative, seed);
        value.template emplace<last>(alternative);
    } else if constexpr (IsSharedPtr<T>::value) {
        // Shared message members never travel.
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

template <class T>
Bytes wire(const T& value) {
    return tavk::utility::serializeToWire(value);
}

template <class T>
T fromWire(const Bytes& bytes) {
    T value{};
    tavk::utility::deserialize<tavk::SerializationType::LIBNOP_BYTES>(bytes, value);
    return value;
}

template <class T>
nlohmann::json toJson(const T& value) {
    nlohmann::json j = value;
    return j;
}

template <class T>
T fromJson(const nlohmann::json& j) {
    T value{};
    j.get_to(value);
    return value;
}

/// Keys of a JSON object in member-list order are not kept by nlohmann; this gives the list's.
template <class T>
std::vector<std::string> memberKeys() {
    std::vector<std::string> keys;
    tavk::serialization::forEachMember<T>([&](const auto& entry) { keys.emplace_back(entry.key); });
    return keys;
}

}  // namespace configtest
