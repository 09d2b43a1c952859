#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::nn_archive::v1 {

/// The value under `key` converted to T; empty when `j` is not an object, the key is missing
/// or it holds null. A value of the wrong type throws the JSON library's type error; a number
/// that an integer of T cannot hold (a real is cut toward zero) its out_of_range 406.
template <typename T>
std::optional<T> get_stack_optional(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    utility::serialization::checkIntegerPlaces<T>(*it, utility::serialization::Fraction::truncated,
                                                   [&](const std::string& why) {
                                                       throw nlohmann::json::out_of_range::create(
                                                           406, why + " of '" + key + "'", &*it);
                                                   });
    return it->template get<T>();
}

/// The same with the key as a string.
template <typename T>
std::optional<T> get_stack_optional(const nlohmann::json& j, const std::string& key) {
    return get_stack_optional<T>(j, key.c_str());
}

}  // namespace tavk::nn_archive::v1
