#pragma once
// The one member list of a serialized record.
//
// Every record that travels (device wire form, JSON, MessagePack) declares its members exactly
// once, in wire order, with TAVK_MEMBER_LIST inside the class body:
//
//     struct Point2f {
//         float x = 0, y = 0;
//         bool normalized = false, hasNormalized = false;
//         TAVK_MEMBER_LIST(Point2f, x, y, normalized, hasNormalized)
//     };
//
//     class NNData : public Buffer {
//         ...
//         TAVK_MEMBER_LIST(NNData, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice,
//                          Buffer::tsSystem, tensors, batchSize, transformation)
//     };
//
// - The JSON key of a member is its token as written: "x", or "Buffer::sequenceNum" for an
//   inherited member named through its base. Write the inherited Buffer members under the key
//   set that the record's JSON form uses (plain `sequenceNum` or qualified `Buffer::sequenceNum`).
// - The order is the libnop wire order and the JSON writer's visiting order.
// - TAVK_MEMBER_LIST_TOLERANT declares the same list but makes the JSON reader tolerant: only
//   keys that are present are read, and a non-object JSON value leaves the record unchanged.
// - For a type whose body cannot be edited, TAVK_EXTERNAL_MEMBER_LIST(Type, ...) at namespace
//   scope (the type's own namespace) does the same.
// - A class derived from a listed class without its own list inherits the base's list.
// - Members must be fixed-width integers, bool, float, double, enums, std::string, the std
//   containers (vector, array, map, unordered_map, pair), std::optional, std::variant, shared
//   message pointers, or other listed records.
//
// The list itself is dependency free; the codecs live in tavk/serialization/Wire.hpp (libnop)
// and tavk/serialization/Json.hpp (nlohmann JSON and MessagePack). Include those only in the
// .cpp files that encode or decode.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tavk/serialization/detail/PreprocessorMap.hpp"

namespace tavk::serialization {

/// One entry of a member list: the member's key text and a pointer to it.
template <class Class, class Member>
struct MemberEntry {
    using ClassType = Class;    ///< the record the member belongs to
    using MemberType = Member;  ///< the member's type
    const char* key;            ///< the JSON key: the member's name as written in the list
    Member Class::*pointer;     ///< the member itself
};

/// The entry of one member; the member-list macros call it for each listed name.
template <class Class, class Member>
constexpr MemberEntry<Class, Member> makeMemberEntry(const char* key, Member Class::*pointer) {
    return {key, pointer};
}

/// True for types that declared a member list (found by argument-dependent lookup).
template <class T>
concept HasMemberList = requires(const T* p) {
    tavkMemberList(p);
};

/// A tuple of T's member entries, in wire order.
template <HasMemberList T>
constexpr auto memberList() {
    return tavkMemberList(static_cast<const T*>(nullptr));
}

/// The number of members in T's list.
template <HasMemberList T>
inline constexpr std::size_t memberCount = std::tuple_size_v<decltype(memberList<T>())>;

/// Calls f(entry) for each member entry of T in list order.
template <HasMemberList T, class F>
constexpr void forEachMember(F&& f) {
    std::apply([&](const auto&... entries) { (f(entries), ...); }, memberList<T>());
}

/// The default for records without TAVK_MEMBER_LIST_TOLERANT: every listed key is required.
constexpr bool tavkJsonTolerant(const void*) {
    return false;
}

/// True when the JSON reader of T is the tolerant one (only present keys are read).
template <class T>
inline constexpr bool isJsonTolerant = tavkJsonTolerant(static_cast<const T*>(nullptr));

}  // namespace tavk::serialization

#define TAVK_MEMBER_ENTRY_(Type, member) ::tavk::serialization::makeMemberEntry(#member, &Type::member)

#define TAVK_MEMBER_LIST(Type, ...)                                                 \
    friend constexpr auto tavkMemberList(const Type*) {                             \
        return std::make_tuple(TAVK_PP_MAP(TAVK_MEMBER_ENTRY_, Type, __VA_ARGS__)); \
    }

#define TAVK_MEMBER_LIST_TOLERANT(Type, ...)              \
    TAVK_MEMBER_LIST(Type, __VA_ARGS__)                   \
    friend constexpr bool tavkJsonTolerant(const Type*) { \
        return true;                                      \
    }

#define TAVK_EXTERNAL_MEMBER_LIST(Type, ...)                                        \
    [[maybe_unused]] inline constexpr auto tavkMemberList(const Type*) {            \
        return std::make_tuple(TAVK_PP_MAP(TAVK_MEMBER_ENTRY_, Type, __VA_ARGS__)); \
    }
