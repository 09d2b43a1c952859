#pragma once

#include "tavk/utility/Export.hpp"
// JSON text cannot hold NaN or infinities: nlohmann writes them as null, which no float reader
// accepts, so a file holding one could never be loaded again. Files that must keep every value
// write them as the strings "NaN", "Infinity" and "-Infinity" (markNonFinite) and turn those
// strings back into numbers before reading (restoreNonFinite). The restoring walk follows the
// record's member list, so only positions that hold a float or double are touched and a string
// member that happens to read "NaN" stays a string.
// Include only where JSON is produced or consumed.

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/serialization/MemberList.hpp"

namespace tavk::utility::serialization {

/// Replaces every non-finite number in `j` by its string form, in place.
inline void markNonFinite(nlohmann::json& j) {
    if (j.is_number_float()) {
        const double v = j.get<double>();
        if (std::isnan(v)) {
            j = "NaN";
        } else if (std::isinf(v)) {
            j = v > 0 ? "Infinity" : "-Infinity";
        }
    } else if (j.is_structured()) {
        for (auto& element : j) markNonFinite(element);
    }
}

namespace detail {

template <class T>
struct NonFiniteWalk {
    static void restore(nlohmann::json&) {}
};

template <class T>
requires std::is_floating_point_v<T>
struct TAVK_API NonFiniteWalk<T> {
    static void restore(nlohmann::json& j) {
        if (!j.is_string()) return;
        const auto& text = j.get_ref<const std::string&>();
        if (text == "NaN") {
            j = std::numeric_limits<double>::quiet_NaN();
        } else if (text == "Infinity") {
            j = std::numeric_limits<double>::infinity();
        } else if (text == "-Infinity") {
            j = -std::numeric_limits<double>::infinity();
        }
    }
};

template <class T>
struct NonFiniteWalk<std::vector<T>> {
    static void restore(nlohmann::json& j) {
        if (!j.is_array()) return;
        for (auto& element : j) NonFiniteWalk<T>::restore(element);
    }
};

template <class T, std::size_t N>
struct NonFiniteWalk<std::array<T, N>> : NonFiniteWalk<std::vector<T>> {};

template <class T>
struct NonFiniteWalk<std::optional<T>> {
    static void restore(nlohmann::json& j) {
        if (!j.is_null()) NonFiniteWalk<T>::restore(j);
    }
};

template <class A, class B>
struct NonFiniteWalk<std::pair<A, B>> {
    static void restore(nlohmann::json& j) {
        if (!j.is_array()) return;
        if (j.size() > 0) NonFiniteWalk<A>::restore(j[0]);
        if (j.size() > 1) NonFiniteWalk<B>::restore(j[1]);
    }
};

template <class K, class V>
struct MapWalk {
    static void restore(nlohmann::json& j) {
        if constexpr (std::is_same_v<K, std::string>) {
            if (!j.is_object()) return;
            for (auto& element : j) NonFiniteWalk<V>::restore(element);
        } else {
            NonFiniteWalk<std::vector<std::pair<K, V>>>::restore(j);
        }
    }
};

template <class K, class V, class... Rest>
struct NonFiniteWalk<std::map<K, V, Rest...>> : MapWalk<K, V> {};
template <class K, class V, class... Rest>
struct NonFiniteWalk<std::unordered_map<K, V, Rest...>> : MapWalk<K, V> {};

template <::tavk::serialization::HasMemberList T>
struct NonFiniteWalk<T> {
    static void restore(nlohmann::json& j) {
        if (!j.is_object()) return;
        ::tavk::serialization::forEachMember<T>([&](const auto& entry) {
            using M = typename std::decay_t<decltype(entry)>::MemberType;
            const auto it = j.find(entry.key);
            if (it != j.end()) NonFiniteWalk<M>::restore(*it);
        });
    }
};

}  // namespace detail

/// Turns "NaN", "Infinity" and "-Infinity" back into numbers wherever T's member list places a
/// float or double, in place. Everything else is left for T's reader to judge.
template <class T>
void restoreNonFinite(nlohmann::json& j) {
    detail::NonFiniteWalk<T>::restore(j);
}

}  // namespace tavk::utility::serialization
