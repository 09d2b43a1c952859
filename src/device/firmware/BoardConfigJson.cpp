// Strict JSON reader of the board configuration that refuses numbers its members cannot hold.
// The device receives these values at their wire widths; a wrapped MTU or GPIO number would
// configure something other than what the file says.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/device/BoardConfig.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk {
namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsKeyedMap : std::false_type {};
template <class K, class V>
struct IsKeyedMap<std::unordered_map<K, V>> : std::bool_constant<!std::is_same_v<K, std::string>> {};

template <class Integer>
const char* widthName() {
    constexpr bool isSigned = std::is_signed_v<Integer>;
    switch (sizeof(Integer)) {
        case 1:
            return isSigned ? "int8" : "uint8";
        case 2:
            return isSigned ? "int16" : "uint16";
        case 4:
            return isSigned ? "int32" : "uint32";
        default:
            return isSigned ? "int64" : "uint64";
    }
}

/// Throws out_of_range 406 when the JSON number cannot be held by Integer (a fraction is cut off).
template <class Integer>
void checkRange(const nlohmann::json& j) {
    if (utility::serialization::integerRefusal<Integer>(j, utility::serialization::Fraction::truncated)) {
        throw nlohmann::json::out_of_range::create(
            406, "value " + j.dump() + " does not fit the " + std::string(widthName<Integer>()) + " member", &j);
    }
}

template <class T>
void readChecked(const nlohmann::json& j, T& out);

template <class T>
void readRecordChecked(const nlohmann::json& j, T& object) {
    serialization::forEachMember<T>([&](const auto& entry) { readChecked(j.at(entry.key), object.*(entry.pointer)); });
}

template <class T>
void readChecked(const nlohmann::json& j, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        j.get_to(out);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        checkRange<typename utility::serialization::detail::IntegerOf<T>::type>(j);
        j.get_to(out);
    } else if constexpr (IsOptional<T>::value) {
        if (j.is_null()) {
            out.reset();
            return;
        }
        typename T::value_type value{};
        readChecked(j, value);
        out = std::move(value);
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array()) {
            j.get_to(out);  // raises the library's type error
            return;
        }
        T values;
        for (const auto& element : j) {
            typename T::value_type value{};
            readChecked(element, value);
            values.push_back(std::move(value));
        }
        out = std::move(values);
    } else if constexpr (IsKeyedMap<T>::value) {
        if (!j.is_array()) {
            j.get_to(out);
            return;
        }
        out.clear();
        for (const auto& pair : j) {
            if (!pair.is_array()) {
                throw nlohmann::json::type_error::create(
                    302, std::string("type must be array, but is ") + pair.type_name(), &j);
            }
            typename T::key_type key{};
            readChecked(pair.at(0), key);
            typename T::mapped_type value{};
            readChecked(pair.at(1), value);
            out.emplace(key, std::move(value));  // the first pair of a key wins
        }
    } else if constexpr (serialization::HasMemberList<T> && !serialization::isJsonTolerant<T>) {
        readRecordChecked(j, out);
    } else {
        // Strings, string-keyed maps and the tolerant records (Extrinsics, EepromData).
        j.get_to(out);
    }
}

}  // namespace

void from_json(const nlohmann::json& j, BoardConfig& config) {
    readRecordChecked(j, config);
}
void from_json(const nlohmann::json& j, BoardConfig::USB& usb) {
    readRecordChecked(j, usb);
}
void from_json(const nlohmann::json& j, BoardConfig::Network& network) {
    readRecordChecked(j, network);
}
void from_json(const nlohmann::json& j, BoardConfig::GPIO& gpio) {
    readRecordChecked(j, gpio);
}
void from_json(const nlohmann::json& j, BoardConfig::UART& uart) {
    readRecordChecked(j, uart);
}
void from_json(const nlohmann::json& j, BoardConfig::Camera& camera) {
    readRecordChecked(j, camera);
}
void from_json(const nlohmann::json& j, BoardConfig::IMU& imu) {
    readRecordChecked(j, imu);
}
void from_json(const nlohmann::json& j, BoardConfig::UVC& uvc) {
    readRecordChecked(j, uvc);
}

}  // namespace tavk
