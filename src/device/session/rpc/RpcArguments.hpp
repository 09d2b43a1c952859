#pragma once
// Call arguments as JSON values: enumerations as their integers, byte vectors as arrays of
// numbers, optionals as null or the value, maps with non-string keys as [key, value] pairs,
// records through their member lists.

#include <type_traits>

#include <nlohmann/json.hpp>

#include "tavk/serialization/Json.hpp"

namespace tavk::rpc {

template <class T>
nlohmann::json argument(const T& value) {
    if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else {
        return nlohmann::json(value);
    }
}

/// The argument array of a call, in call order (empty for none).
template <class... Args>
nlohmann::json arguments(const Args&... args) {
    nlohmann::json array = nlohmann::json::array();
    (array.push_back(argument(args)), ...);
    return array;
}

}  // namespace tavk::rpc
