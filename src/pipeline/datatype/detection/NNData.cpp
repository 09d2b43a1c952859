/*
 * Packs tensors one after another into a single byte payload and describes each with a name, type,
 * shape, strides and offset. Appending starts in ownVectorMemory, which makes the payload
 * growable. reserveTensor then returns a descriptor and leaves recording it to the caller, while
 * emplaceTensor also adds it to the tensors list that the lookups scan by name. Both can move the
 * payload in memory, so a span handed out earlier must not be used after the next append.
 * convertTensorElements fills such bytes from typed source values, using the half-float
 * conversions here for FP16.
 */
#include "tavk/pipeline/datatype/NNData.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(NNData)

namespace {

// Dimensions, strides and offsets are narrowed to 32 bits in TensorInfo, so the 64-bit values are
// compared with this limit first.
constexpr std::uint64_t U32_MAX = 0xFFFFFFFFu;
// reserveTensor pads in front of a tensor to reach this multiple, emplaceTensor pads behind it. It
// is counted from the start of the payload, not from a memory address.
constexpr std::size_t ALIGNMENT = 64;

// Makes the payload a growable VectorMemory holding the current bytes (a shared payload stops
// being shared).
VectorMemory& ownVectorMemory(std::shared_ptr<Memory>& data) {
    if (auto vector = std::dynamic_pointer_cast<VectorMemory>(data)) return *vector;
    const auto bytes = std::as_const(*data).getData();
    auto copy = std::make_shared<VectorMemory>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Only this message's pointer is replaced; another holder keeps the old memory. The returned
    // reference stays valid because data now shares ownership of the copy.
    data = copy;
    return *copy;
}

template <class Out>
void storeLe(std::uint8_t* out, Out value) {
    // A byte copy works at any address, whereas a store through a cast pointer would need out to
    // be aligned for Out.
    std::memcpy(out, &value, sizeof(Out));  // this platform is little-endian
}

// Floating sources stored as integers are truncated toward zero through int32; values that do
// not fit int32 (or NaN) saturate instead of being undefined.
template <class T>
std::int64_t toInteger(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        // NaN fails both range comparisons below and would reach the undefined cast, so it is
        // caught first and becomes 0.
        if (std::isnan(value)) return 0;
        // As a float the int32 maximum rounds up to 2147483648, which does not fit, so the
        // comparison has to include equality.
        if (value >= static_cast<T>(std::numeric_limits<std::int32_t>::max()))
            return std::numeric_limits<std::int32_t>::max();
        if (value <= static_cast<T>(std::numeric_limits<std::int32_t>::min()))
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(value);
    } else {
        return static_cast<std::int64_t>(value);
    }
}

}  // namespace

NNData::NNData(std::uint64_t size) : Buffer(size) {}

NNData::~NNData() = default;

void NNData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
    datatype = getDatatype();
}

// Appends room for one tensor and returns its descriptor with a writable span. The descriptor is
// not added to tensors here. The shape and type checks come before the payload is touched.
std::pair<TensorInfo, std::span<std::uint8_t>> NNData::reserveTensor(const std::string& name,
                                                                     const std::vector<std::size_t>& shape,
                                                                     TensorInfo::DataType dataType,
                                                                     TensorInfo::StorageOrder order) {
    TensorInfo info;
    info.order = order;
    info.dataType = dataType;
    info.name = name;
    info.numDimensions = static_cast<std::uint32_t>(shape.size());
    for (const auto extent : shape) {
        if (extent > U32_MAX) throw std::overflow_error("Tensor dimension exceeds TensorInfo capacity");
        info.dims.push_back(static_cast<std::uint32_t>(extent));
    }
    if (static_cast<std::int32_t>(dataType) < 0 || static_cast<std::int32_t>(dataType) > 6) {
        throw std::invalid_argument("Unsupported tensor datatype");
    }
    // Strides are built from the last dimension outwards. Shape {2, 3, 4} with 4-byte elements
    // gives strides 48, 16, 4 and a total of 96 bytes. An empty shape gives one element, and a
    // zero extent gives zero bytes.
    std::uint64_t running = TensorInfo::getDataTypeSize(dataType);
    info.strides.assign(shape.size(), 0);
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (running > U32_MAX) throw std::overflow_error("Tensor byte stride exceeds TensorInfo capacity");
        info.strides[i] = static_cast<std::uint32_t>(running);
        const std::uint64_t extent = shape[i];
        // Dividing the maximum by the extent detects overflow before the multiplication can wrap;
        // a zero extent is excluded because it cannot be a divisor.
        if (extent != 0 && running > std::numeric_limits<std::uint64_t>::max() / extent) {
            throw std::overflow_error("Tensor byte size exceeds addressable capacity");
        }
        running *= extent;
    }
    const std::uint64_t byteSize = running;
    info.validateStorageOrder();

    auto& memory = ownVectorMemory(data);
    const std::uint64_t length = memory.vector().size();
    // The outer modulo turns a full 64 into 0 when the payload already ends on a multiple. A
    // length of 100 gets 28 bytes and the tensor starts at 128; a length of 128 gets none.
    const std::uint64_t padding = (ALIGNMENT - length % ALIGNMENT) % ALIGNMENT;
    const std::uint64_t room = memory.vector().max_size() - length;
    // Padding is compared first, so room - padding cannot wrap below zero.
    if (padding > room || byteSize > room - padding) throw std::length_error("Tensor data exceeds buffer capacity");
    const std::uint64_t offset = length + padding;
    if (offset > U32_MAX) throw std::overflow_error("Tensor offset exceeds TensorInfo capacity");
    info.offset = static_cast<std::uint32_t>(offset);
    // Existing bytes are kept and the added ones, padding included, are zero. The pointer for the
    // span is read after this because resize may reallocate.
    memory.vector().resize(offset + byteSize);
    return {std::move(info), std::span<std::uint8_t>(memory.vector().data() + offset, byteSize)};
}

std::span<std::uint8_t> NNData::emplaceTensor(TensorInfo& info) {
    // Tensor size in 64 bits, so a large tensor cannot wrap to a span too small for it.
    const std::uint64_t byteSize = info.getTensorSize();
    // A payload that cannot grow (received packet, shared memory) is first copied into a vector.
    auto& memory = ownVectorMemory(data);
    const std::uint64_t length = memory.vector().size();
    if (length > U32_MAX) throw std::overflow_error("Tensor offset exceeds TensorInfo capacity");
    const std::uint64_t room = memory.vector().max_size() - length;
    // Keeping 64 bytes spare covers the largest possible padding, 63, so the rounded size below
    // cannot exceed the vector's limit.
    if (byteSize > room || room - byteSize < ALIGNMENT) throw std::length_error("Tensor data exceeds buffer capacity");
    // The payload grows by the tensor size rounded up to a multiple of 64.
    const std::uint64_t padded = length + byteSize + (ALIGNMENT - byteSize % ALIGNMENT) % ALIGNMENT;
    // The tensor starts exactly at the old end, so it lies on a multiple of 64 only if the earlier
    // length did. A 100-byte tensor grows the payload by 128, which keeps the next start on a
    // multiple.
    info.offset = static_cast<std::uint32_t>(length);
    memory.setSize(padded);
    // The list gets a copy with the offset already set; later changes to the caller's info do not
    // reach it.
    tensors.push_back(info);
    return {memory.vector().data() + length, static_cast<std::size_t>(byteSize)};
}

bool NNData::hasLayer(const std::string& name) const {
    return getTensorInfo(name).has_value();
}

std::optional<TensorInfo> NNData::getTensorInfo(const std::string& name) const {
    // When two tensors share a name, the one added first is found.
    const auto it = std::find_if(tensors.begin(), tensors.end(), [&](const TensorInfo& t) { return t.name == name; });
    if (it == tensors.end()) return std::nullopt;
    return *it;
}

// Returns false and leaves out untouched when no tensor has this name.
bool NNData::getLayer(const std::string& name, TensorInfo& out) const {
    auto found = getTensorInfo(name);
    if (!found) return false;
    out = std::move(*found);
    return true;
}

bool NNData::getLayerDatatype(const std::string& name, TensorInfo::DataType& out) const {
    auto found = getTensorInfo(name);
    if (!found) return false;
    out = found->dataType;
    return true;
}

TensorInfo::DataType NNData::getTensorDatatype(const std::string& name) const {
    auto found = getTensorInfo(name);
    if (!found) throw std::runtime_error("Tensor does not exist");
    return found->dataType;
}

TensorInfo::DataType NNData::getFirstTensorDatatype() const {
    if (tensors.empty()) throw std::runtime_error("Tensor does not exist");
    return tensors.front().dataType;
}

std::vector<std::string> NNData::getAllLayerNames() const {
    std::vector<std::string> names;
    for (const auto& t : tensors) names.push_back(t.name);
    return names;
}

std::vector<TensorInfo> NNData::getAllLayers() const {
    return tensors;
}

float NNData::fp16_to_fp32(std::uint16_t value) {
    const std::uint32_t sign = static_cast<std::uint32_t>(value & 0x8000u) << 16;
    const std::uint32_t exponent = (value >> 10) & 0x1Fu;
    const std::uint32_t mantissa = value & 0x3FFu;
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));  // inf and NaN, payload kept
    // Doubling shifts the sign out, leaving the exponent from bit 27 upwards. For 0x3C00, twoW is
    // 0x78000000, the rebuilt float is 2^112, and scaling by 2^-112 gives 1.0.
    const std::uint32_t w = static_cast<std::uint32_t>(value) << 16;
    const std::uint32_t twoW = w + w;
    const float normalized = std::bit_cast<float>((twoW >> 4) + (0xE0u << 23)) * 0x1.0p-112f;
    // For a zero exponent the mantissa is placed under 0.5 and the 0.5 subtracted, which
    // normalizes it: 0x0001 becomes 2^-24, and zero stays zero.
    const float denormalized = std::bit_cast<float>((twoW >> 17) | (126u << 23)) - 0.5f;
    const std::uint32_t bits =
        twoW < (1u << 27) ? std::bit_cast<std::uint32_t>(denormalized) : std::bit_cast<std::uint32_t>(normalized);
    return std::bit_cast<float>(sign | bits);
}

std::uint16_t NNData::fp32_to_fp16(float value) {
    // Rounds to nearest even with float arithmetic only: scaling pushes the bits to drop below
    // the float's precision, and adding the bias lets the hardware round them away.
    float base = (std::fabs(value) * 0x1.0p+112f) * 0x1.0p-110f;
    const std::uint32_t w = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t shl1 = w + w;
    const std::uint32_t sign = w & 0x80000000u;
    std::uint32_t bias = shl1 & 0xFF000000u;
    // The floor matches 2^-14, the smallest normal half. Smaller values are then rounded with that
    // same step and come out as subnormal halves.
    if (bias < 0x71000000u) bias = 0x71000000u;
    // For 1.0, base is 4 and the added bias 32768, giving bits 0x47000400. The exponent part is
    // 0x3800 and the mantissa part 0x400, which add up to 0x3C00.
    base = std::bit_cast<float>((bias >> 1) + 0x07800000u) + base;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(base);
    const std::uint32_t exponentBits = (bits >> 13) & 0x00007C00u;
    const std::uint32_t mantissaBits = bits & 0x00000FFFu;
    // Adding instead of combining with OR lets the leading one, or a carry from rounding, move
    // into the exponent.
    const std::uint32_t nonsign = exponentBits + mantissaBits;
    // A NaN becomes 0x7E00 with its sign kept. Values too large for a half have already turned
    // into infinity, 0x7C00.
    return static_cast<std::uint16_t>((sign >> 16) | (shl1 > 0xFF000000u ? 0x7E00u : nonsign));
}

// Writes count elements back to back, so out must have room for count times the element size of
// dataType.
template <class T>
void convertTensorElements(const T* values, std::size_t count, TensorInfo::DataType dataType, std::uint8_t* out) {
    using D = TensorInfo::DataType;
    const std::size_t size = TensorInfo::getDataTypeSize(dataType);
    for (std::size_t i = 0; i < count; ++i, out += size) {
        const T v = values[i];
        switch (dataType) {
            case D::FP16:
                storeLe(out, NNData::fp32_to_fp16(static_cast<float>(v)));
                break;
            case D::FP32:
                // A 32-bit integer above 2^24 may be rounded here: 16777217 is stored as 16777216.
                storeLe(out, static_cast<float>(v));
                break;
            case D::FP64:
                storeLe(out, static_cast<double>(v));
                break;
            case D::INT:
                storeLe(out, static_cast<std::int32_t>(toInteger(v)));
                break;
            case D::U8F:
            case D::I8:
                // Only the low byte is kept, so out-of-range values wrap: 300 becomes 44 and -1
                // becomes 0xFF. That bit pattern serves signed and unsigned bytes alike.
                storeLe(out, static_cast<std::uint8_t>(static_cast<std::uint64_t>(toInteger(v)) & 0xFFu));
                break;
            case D::U16F:
                storeLe(out, static_cast<std::uint16_t>(static_cast<std::uint64_t>(toInteger(v)) & 0xFFFFu));
                break;
        }
    }
}

template <>
TensorInfo::DataType defaultTensorDataType<std::int8_t>() {
    return TensorInfo::DataType::I8;
}
template <>
TensorInfo::DataType defaultTensorDataType<std::uint8_t>() {
    return TensorInfo::DataType::U8F;
}
// With this default, convertTensorElements treats a 16-bit source as a number, not as half-float
// bits: 1 is stored as 0x3C00.
template <>
TensorInfo::DataType defaultTensorDataType<std::uint16_t>() {
    return TensorInfo::DataType::FP16;
}
template <>
TensorInfo::DataType defaultTensorDataType<std::int32_t>() {
    return TensorInfo::DataType::INT;
}
template <>
TensorInfo::DataType defaultTensorDataType<float>() {
    return TensorInfo::DataType::FP32;
}
template <>
TensorInfo::DataType defaultTensorDataType<double>() {
    return TensorInfo::DataType::FP64;
}

// The template body is in this source file, so the source types other files can link against are
// instantiated here.
template void convertTensorElements<std::int8_t>(const std::int8_t*, std::size_t, TensorInfo::DataType, std::uint8_t*);
template void convertTensorElements<std::uint8_t>(const std::uint8_t*, std::size_t, TensorInfo::DataType,
                                                  std::uint8_t*);
template void convertTensorElements<std::uint16_t>(const std::uint16_t*, std::size_t, TensorInfo::DataType,
                                                   std::uint8_t*);
template void convertTensorElements<std::int32_t>(const std::int32_t*, std::size_t, TensorInfo::DataType,
                                                  std::uint8_t*);
template void convertTensorElements<float>(const float*, std::size_t, TensorInfo::DataType, std::uint8_t*);
template void convertTensorElements<double>(const double*, std::size_t, TensorInfo::DataType, std::uint8_t*);

}  // namespace tavk
