#pragma once

#include "tavk/utility/Export.hpp"
// JSON and MessagePack forms of member-list records (nlohmann json).
//
// - tavk::to_json / tavk::from_json (and the same names in tavk::beta and tavk::internal) are
//   found by argument-dependent lookup for every type with a member list, so
//   `nlohmann::json j = record;` and `j.get<Record>()` / `j.get_to(record)` work, also for
//   records nested in containers, optionals and variants. A hand-written non-template hook for
//   a type takes precedence over these. A listed record declared outside these namespaces brings
//   the hooks into its own namespace with `using tavk::to_json; using tavk::from_json;`.
// - Optionals are null or the value; variants are {"index": i, "value": v}; shared message
//   pointers are always null.
// Include only where JSON is produced or consumed: it pulls in nlohmann/json.hpp.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/serialization/JsonInteger.hpp"
#include "tavk/serialization/JsonReadPlace.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/serialization/SerializationType.hpp"

namespace tavk::utility::serialization::detail {

/// Refuses (out_of_range 406, naming `key`) a floating JSON number whose integer part does not
/// fit an integer type of range [min, max], NaN and infinities included: converting it would be
/// undefined. Any other value passes; the reader converts it as usual.
TAVK_API void checkFloatFitsInteger(const nlohmann::json& j, std::int64_t min, std::uint64_t max, const char* key);

// The member-list codec's check ahead of the reader of T: every floating number at a place the
// reader turns into an integer or an enumeration must have an integer part that fits (the
// library truncates the rest); integers are converted by the library as they are.
template <class T>
struct IntegerPlaces {
    static void check(const nlohmann::json& j, const char* key) {
        IntegerLeaves<T>::visit(j, [key](const nlohmann::json& value, std::int64_t min, std::uint64_t max) {
            checkFloatFitsInteger(value, min, max, key);
        });
    }
};

}  // namespace tavk::utility::serialization::detail

namespace nlohmann {

template <typename T>
struct adl_serializer<std::optional<T>> {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& j, const std::optional<T>& value) {
        if (value) {
            j = *value;
        } else {
            j = nullptr;
        }
    }
    template <typename BasicJsonType>
    static void from_json(const BasicJsonType& j, std::optional<T>& value) {
        if (j.is_null()) {
            value.reset();
            return;
        }
        T temp{};
        j.get_to(temp);
        value = std::move(temp);
    }
};

template <typename... Ts>
struct adl_serializer<std::variant<Ts...>> {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& j, const std::variant<Ts...>& value) {
        j = BasicJsonType::object();
        j["index"] = static_cast<std::uint64_t>(value.index());
        std::visit([&](const auto& element) { j["value"] = element; }, value);
    }
    template <typename BasicJsonType>
    static void from_json(const BasicJsonType& j, std::variant<Ts...>& value) {
        const auto& indexValue = j.at("index");
        tavk::utility::serialization::detail::IntegerPlaces<std::int32_t>::check(indexValue, "index");
        const auto index = indexValue.template get<std::int32_t>();
        const auto& element = j.at("value");
        readAlternative<0>(index, element, value);
    }

private:
    template <std::size_t N, typename BasicJsonType>
    static void readAlternative(std::int32_t index, const BasicJsonType& element, std::variant<Ts...>& value) {
        if constexpr (N < sizeof...(Ts)) {
            if (index == static_cast<std::int32_t>(N)) {
                using Alternative = std::variant_alternative_t<N, std::variant<Ts...>>;
                tavk::utility::serialization::detail::IntegerPlaces<Alternative>::check(element, "value");
                Alternative alternative{};
                element.get_to(alternative);
                value.template emplace<N>(std::move(alternative));
                return;
            }
            readAlternative<N + 1>(index, element, value);
        } else {
            throw std::runtime_error("while converting json to variant: invalid index");
        }
    }
};

/// Shared message pointers have no JSON form: written as null, read as empty.
template <typename T>
struct adl_serializer<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<tavk::ADatatype, T>>> {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& j, const std::shared_ptr<T>&) {
        j = nullptr;
    }
    template <typename BasicJsonType>
    static void from_json(const BasicJsonType&, std::shared_ptr<T>& value) {
        value.reset();
    }
};

}  // namespace nlohmann

namespace tavk::utility::serialization {

/// Writes every member under its key; a null value becomes an object, other keys stay.
template <::tavk::serialization::HasMemberList T>
void toJson(nlohmann::json& j, const T& object) {
    ::tavk::serialization::forEachMember<T>([&](const auto& entry) {
        const auto& member = object.*(entry.pointer);
        using M = std::decay_t<decltype(member)>;
        // Enumerations as integers of their own signedness (an 8-bit unsigned enum is a JSON
        // unsigned number), not nlohmann's default signed integer.
        if constexpr (std::is_enum_v<M>) {
            j[entry.key] = static_cast<std::underlying_type_t<M>>(member);
        } else {
            j[entry.key] = member;
        }
    });
}

/// Same form as toJson; the writer of the types that read tolerantly.
template <::tavk::serialization::HasMemberList T>
void toJsonOptional(nlohmann::json& j, const T& object) {
    toJson(j, object);
}

/// Strict reader: every key is required (looked up with at), other keys are ignored. Both
/// readers refuse a floating number that cannot become the integer or enumeration it is read into.
template <::tavk::serialization::HasMemberList T>
void fromJson(const nlohmann::json& j, T& object) {
    ::tavk::serialization::forEachMember<T>([&](const auto& entry) {
        const auto& value = j.at(entry.key);
        const JsonReadStep step(entry.key, &value);
        detail::IntegerPlaces<typename std::decay_t<decltype(entry)>::MemberType>::check(value, entry.key);
        value.get_to(object.*(entry.pointer));
    });
}

/// Tolerant reader: reads only the keys present; a non-object value changes nothing.
template <::tavk::serialization::HasMemberList T>
void fromJsonOptional(const nlohmann::json& j, T& object) {
    if (!j.is_object()) return;
    ::tavk::serialization::forEachMember<T>([&](const auto& entry) {
        const auto it = j.find(entry.key);
        if (it == j.end()) return;
        const JsonReadStep step(entry.key, &*it);
        detail::IntegerPlaces<typename std::decay_t<decltype(entry)>::MemberType>::check(*it, entry.key);
        it->get_to(object.*(entry.pointer));
    });
}

/// The JSON value of any type nlohmann::json can convert (every member-list record can).
template <class T>
nlohmann::json toJsonValue(const T& object) {
    nlohmann::json j;
    j = object;
    return j;
}

/// MessagePack encoding of the record's JSON value.
template <class T>
std::vector<std::uint8_t> toMsgpack(const T& object) {
    return nlohmann::json::to_msgpack(toJsonValue(object));
}

/// Replaces `object` by the record read from MessagePack bytes (through its JSON reader).
template <class T>
void fromMsgpack(const std::vector<std::uint8_t>& bytes, T& object) {
    nlohmann::json::from_msgpack(bytes).get_to(object);
}

}  // namespace tavk::utility::serialization

namespace tavk {

/// nlohmann::json's hook for every member-list record of these namespaces: toJson.
template <serialization::HasMemberList T>
void to_json(nlohmann::json& j, const T& object) {
    utility::serialization::toJson(j, object);
}

/// nlohmann::json's hook: the tolerant reader for TAVK_MEMBER_LIST_TOLERANT records, else the
/// strict one.
template <serialization::HasMemberList T>
void from_json(const nlohmann::json& j, T& object) {
    if constexpr (serialization::isJsonTolerant<T>) {
        utility::serialization::fromJsonOptional(j, object);
    } else {
        utility::serialization::fromJson(j, object);
    }
}

namespace beta {
using ::tavk::from_json;
using ::tavk::to_json;
}  // namespace beta
namespace internal {
using ::tavk::from_json;
using ::tavk::to_json;
}  // namespace internal
namespace filters::params {
using ::tavk::from_json;
using ::tavk::to_json;
}  // namespace filters::params

namespace utility {

/// The JSON and MessagePack byte forms (the libnop form is in Wire.hpp).
template <SerializationType Type, class T>
requires(Type == SerializationType::JSON_TEXT) bool serialize(const T& object, std::vector<std::uint8_t>& bytes) {
    const auto text = serialization::toJsonValue(object).dump();
    bytes.assign(text.begin(), text.end());
    return true;
}

/// MessagePack bytes of the record's JSON value; always true.
template <SerializationType Type, class T>
requires(Type == SerializationType::JSON_MESSAGEPACK) bool serialize(const T& object,
                                                                     std::vector<std::uint8_t>& bytes) {
    bytes = serialization::toMsgpack(object);
    return true;
}

}  // namespace utility
}  // namespace tavk
