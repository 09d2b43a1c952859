#pragma once

#include "tavk/utility/Export.hpp"
// Device wire form (libnop) of member-list records, with our forms for std::optional,
// std::variant and shared message pointers. Include only in .cpp files that encode or decode:
// it pulls in libnop.
//
// Decoding always goes through nop::PedanticBufferReader, which checks every read against the
// input size; libnop's plain BufferReader trusts container lengths and over-reads truncated input.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nop/serializer.h>
#include <nop/status.h>
#include <nop/utility/pedantic_buffer_reader.h>

#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/serialization/SerializationType.hpp"

namespace tavk::utility {

/// Text of a libnop status code; codes outside the table give "Unknown Error".
TAVK_API const char* nopStatusText(int code);

/// libnop writer appending to a byte vector; it never fails.
class TAVK_API VectorWriter {
public:
    VectorWriter() = default;
    /// Appends after the bytes of `initial`.
    explicit VectorWriter(std::vector<std::uint8_t>&& initial) : bytes(std::move(initial)) {}

    /// Reserves room for `size` more bytes.
    nop::Status<void> Prepare(std::size_t size) {
        bytes.reserve(bytes.size() + size);
        return {};
    }
    /// Appends one byte.
    nop::Status<void> Write(std::uint8_t byte) {
        bytes.push_back(byte);
        return {};
    }
    template <typename T, typename Enable = nop::EnableIfArithmetic<T>>
    /// Appends the bytes of the values in [begin, end), in memory order.
    nop::Status<void> Write(const T* begin, const T* end) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(begin);
        const auto* last = reinterpret_cast<const std::uint8_t*>(end);
        bytes.insert(bytes.end(), first, last);
        return {};
    }
    /// Appends `paddingBytes` bytes of `paddingValue`.
    nop::Status<void> Skip(std::size_t paddingBytes, std::uint8_t paddingValue = 0x00) {
        bytes.insert(bytes.end(), paddingBytes, paddingValue);
        return {};
    }
    /// The bytes written; the writer is empty afterwards.
    std::vector<std::uint8_t> take() { return std::move(bytes); }
    /// The number of bytes written.
    std::size_t size() const { return bytes.size(); }

private:
    std::vector<std::uint8_t> bytes;
};

/// libnop's bounds-checking reader, with empty reads kept away from memcpy (an empty vector
/// has no data pointer, and memcpy of a null pointer is undefined even for zero bytes).
class TAVK_API BoundedReader : public nop::PedanticBufferReader {
public:
    using nop::PedanticBufferReader::PedanticBufferReader;
    using nop::PedanticBufferReader::Read;

    template <typename T, typename Enable = nop::EnableIfArithmetic<T>>
    /// Reads the values of [begin, end); an empty range reads nothing.
    nop::Status<void> Read(T* begin, T* end) {
        if (begin == end) return {};
        return nop::PedanticBufferReader::Read(begin, end);
    }
};

}  // namespace tavk::utility

namespace nop {

/// Enumerations as their underlying integer. libnop's own form writes through a pointer to the
/// integer type, and an enumeration and its integer type do not alias: the optimizer may drop
/// that store (an enumeration read as 0 at -O2). This form is more constrained than libnop's,
/// so every enumeration a translation unit encodes after including this header takes it,
/// inside containers, optionals and variants too.
template <typename T>
requires std::is_enum_v<T>
struct Encoding<T, EnableIfEnum<T>> : EncodingIO<T> {
    using IntegerType = std::underlying_type_t<T>;

    static constexpr EncodingByte Prefix(const T& value) {
        return Encoding<IntegerType>::Prefix(static_cast<IntegerType>(value));
    }
    static constexpr std::size_t Size(const T& value) {
        return Encoding<IntegerType>::Size(static_cast<IntegerType>(value));
    }
    static constexpr bool Match(EncodingByte prefix) { return Encoding<IntegerType>::Match(prefix); }
    template <typename Writer>
    static constexpr Status<void> WritePayload(EncodingByte prefix, const T& value, Writer* writer) {
        return Encoding<IntegerType>::WritePayload(prefix, static_cast<IntegerType>(value), writer);
    }
    template <typename Reader>
    static constexpr Status<void> ReadPayload(EncodingByte prefix, T* value, Reader* reader) {
        IntegerType raw{};
        auto status = Encoding<IntegerType>::ReadPayload(prefix, &raw, reader);
        if (status) *value = static_cast<T>(raw);
        return status;
    }
};

/// Member-list records: 0xB9, member count, members in list order.
template <typename T>
struct Encoding<T, std::enable_if_t<tavk::serialization::HasMemberList<T>>> : EncodingIO<T> {
    static constexpr std::size_t count = tavk::serialization::memberCount<T>;

    static constexpr EncodingByte Prefix(const T&) { return EncodingByte::Structure; }
    static std::size_t Size(const T& value) {
        std::size_t size = BaseEncodingSize(EncodingByte::Structure) + Encoding<SizeType>::Size(count);
        tavk::serialization::forEachMember<T>([&](const auto& entry) {
            using M = typename std::decay_t<decltype(entry)>::MemberType;
            size += Encoding<M>::Size(value.*(entry.pointer));
        });
        return size;
    }
    static constexpr bool Match(EncodingByte prefix) { return prefix == EncodingByte::Structure; }
    template <typename Writer>
    static Status<void> WritePayload(EncodingByte, const T& value, Writer* writer) {
        auto status = Encoding<SizeType>::Write(count, writer);
        if (!status) return status;
        tavk::serialization::forEachMember<T>([&](const auto& entry) {
            if (!status) return;
            using M = typename std::decay_t<decltype(entry)>::MemberType;
            status = Encoding<M>::Write(value.*(entry.pointer), writer);
        });
        return status;
    }
    template <typename Reader>
    static Status<void> ReadPayload(EncodingByte, T* value, Reader* reader) {
        SizeType announced = 0;
        auto status = Encoding<SizeType>::Read(&announced, reader);
        if (!status) return status;
        if (announced != count) return ErrorStatus::InvalidMemberCount;
        tavk::serialization::forEachMember<T>([&](const auto& entry) {
            if (!status) return;
            using M = typename std::decay_t<decltype(entry)>::MemberType;
            status = Encoding<M>::Read(&(value->*(entry.pointer)), reader);
        });
        return status;
    }
};

/// std::optional: nil when empty, else exactly the value's own encoding.
template <typename T>
struct Encoding<std::optional<T>> : EncodingIO<std::optional<T>> {
    using Type = std::optional<T>;
    static constexpr EncodingByte Prefix(const Type& value) {
        return value ? Encoding<T>::Prefix(*value) : EncodingByte::Nil;
    }
    static std::size_t Size(const Type& value) {
        return value ? Encoding<T>::Size(*value) : BaseEncodingSize(EncodingByte::Nil);
    }
    static constexpr bool Match(EncodingByte prefix) {
        return prefix == EncodingByte::Nil || Encoding<T>::Match(prefix);
    }
    template <typename Writer>
    static Status<void> WritePayload(EncodingByte prefix, const Type& value, Writer* writer) {
        if (value) return Encoding<T>::WritePayload(prefix, *value, writer);
        return {};
    }
    template <typename Reader>
    static Status<void> ReadPayload(EncodingByte prefix, Type* value, Reader* reader) {
        if (prefix == EncodingByte::Nil) {
            value->reset();
            return {};
        }
        T temp{};
        auto status = Encoding<T>::ReadPayload(prefix, &temp, reader);
        if (!status) return status;
        *value = std::move(temp);
        return {};
    }
};

/// std::variant: 0xB8, the alternative's index as a signed integer, then the alternative.
template <typename... Ts>
struct Encoding<std::variant<Ts...>> : EncodingIO<std::variant<Ts...>> {
    using Type = std::variant<Ts...>;
    static constexpr EncodingByte Prefix(const Type&) { return EncodingByte::Variant; }
    static std::size_t Size(const Type& value) {
        return BaseEncodingSize(EncodingByte::Variant) +
               Encoding<std::int32_t>::Size(static_cast<std::int32_t>(value.index())) +
               std::visit([](const auto& element) { return Encoding<std::decay_t<decltype(element)>>::Size(element); },
                          value);
    }
    static constexpr bool Match(EncodingByte prefix) { return prefix == EncodingByte::Variant; }
    template <typename Writer>
    static Status<void> WritePayload(EncodingByte, const Type& value, Writer* writer) {
        // std::visit throws std::bad_variant_access for a valueless variant.
        auto status = Encoding<std::int32_t>::Write(static_cast<std::int32_t>(value.index()), writer);
        if (!status) return status;
        return std::visit(
            [writer](const auto& element) { return Encoding<std::decay_t<decltype(element)>>::Write(element, writer); },
            value);
    }
    template <typename Reader>
    static Status<void> ReadPayload(EncodingByte, Type* value, Reader* reader) {
        std::int32_t index = 0;
        auto status = Encoding<std::int32_t>::Read(&index, reader);
        if (!status) return status;
        if (index >= static_cast<std::int32_t>(sizeof...(Ts))) return ErrorStatus::UnexpectedVariantType;
        readAlternative<0>(index, value, reader);
        return {};
    }

private:
    template <std::size_t N, typename Reader>
    static void readAlternative(std::int32_t index, Type* value, Reader* reader) {
        if constexpr (N < sizeof...(Ts)) {
            if (index == static_cast<std::int32_t>(N)) {
                using Alternative = std::variant_alternative_t<N, Type>;
                Alternative element{};
                if (!Encoding<Alternative>::Read(&element, reader)) {
                    throw std::runtime_error("converting libnop object to variant failed: nop::Encoding::Read failed");
                }
                value->template emplace<N>(std::move(element));
                return;
            }
            readAlternative<N + 1>(index, value, reader);
        } else {
            throw std::runtime_error("converting libnop object to variant failed: invalid index");
        }
    }
};

/// Shared message pointers: always nil; the message travels as its own packet.
template <typename T>
struct Encoding<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<tavk::ADatatype, T>>>
    : EncodingIO<std::shared_ptr<T>> {
    using Type = std::shared_ptr<T>;
    static constexpr EncodingByte Prefix(const Type&) { return EncodingByte::Nil; }
    static constexpr std::size_t Size(const Type&) { return BaseEncodingSize(EncodingByte::Nil); }
    static constexpr bool Match(EncodingByte prefix) { return prefix == EncodingByte::Nil; }
    template <typename Writer>
    static Status<void> WritePayload(EncodingByte, const Type&, Writer*) {
        return {};
    }
    template <typename Reader>
    static Status<void> ReadPayload(EncodingByte, Type* value, Reader*) {
        value->reset();
        return {};
    }
};

}  // namespace nop

namespace tavk::utility {

/// Appends the wire form of `object` to `bytes` (bytes already there stay in front).
/// Throws std::runtime_error with the libnop status text on failure.
template <SerializationType Type, class T>
requires(Type == SerializationType::LIBNOP_BYTES) bool serialize(const T& object, std::vector<std::uint8_t>& bytes) {
    VectorWriter writer(std::move(bytes));
    auto status = nop::Encoding<T>::Write(object, &writer);
    bytes = writer.take();
    if (!status) throw std::runtime_error(nopStatusText(static_cast<int>(status.error())));
    return true;
}

/// Reads the wire form of T from the start of `data` (at most `size` bytes) into `object`.
/// Every read is bounded by `size`. Throws std::runtime_error with the libnop status text (or a
/// variant conversion text) on failure; `object` may then hold the members read before it.
template <SerializationType Type, class T>
requires(Type == SerializationType::LIBNOP_BYTES) bool deserialize(const std::uint8_t* data, std::size_t size,
                                                                   T& object) {
    BoundedReader reader(data, data == nullptr ? 0 : size);
    auto status = nop::Encoding<T>::Read(&object, &reader);
    if (!status) throw std::runtime_error(nopStatusText(static_cast<int>(status.error())));
    return true;
}

/// The same from a whole byte vector.
template <SerializationType Type, class T>
requires(Type == SerializationType::LIBNOP_BYTES) bool deserialize(const std::vector<std::uint8_t>& bytes, T& object) {
    return deserialize<Type>(bytes.data(), bytes.size(), object);
}

/// Convenience: the wire form of `object` as a new byte vector.
template <class T>
std::vector<std::uint8_t> serializeToWire(const T& object) {
    std::vector<std::uint8_t> bytes;
    serialize<SerializationType::LIBNOP_BYTES>(object, bytes);
    return bytes;
}

}  // namespace tavk::utility
