#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/TensorInfo.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

/// Named tensors in one payload. Typed writers lay each tensor out row-major at the next
/// multiple of 64 bytes (zero gaps). The xtensor writer is in NNDataXtensor.hpp.
class TAVK_API NNData : public Buffer, public ProtoSerializable {
public:
    std::vector<TensorInfo> tensors;  ///< The tensors' records (name, type, shape, offset) in payload order.
    std::uint32_t batchSize = 0;      ///< Batch size the network ran with; 0 when not set.
    std::optional<ImgTransformation> transformation;  ///< Transformation of the image the network saw, when known.

    NNData() = default;
    /// Payload of `size` zero bytes.
    explicit NNData(std::uint64_t size);
    ~NNData() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::NNData; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// Stores `values` as a [1, N] tensor of order NC and the given element type. T is one of
    /// int8, uint8, uint16, int32, float, double.
    template <class T>
    NNData& addTensor(const std::string& name, const std::vector<T>& values, TensorInfo::DataType dataType);
    /// As above with the element type chosen by T (uint16 values are stored as half floats).
    template <class T>
    NNData& addTensor(const std::string& name, const std::vector<T>& values);

    /// Reserves room for a tensor the caller fills itself: sets `info.offset` to the current
    /// payload end, appends the record, grows the payload and returns the tensor's bytes.
    std::span<std::uint8_t> emplaceTensor(TensorInfo& info);

    /// True when a tensor of that name is present.
    bool hasLayer(const std::string& name) const;
    /// The record of the first tensor of that name; empty when there is none.
    std::optional<TensorInfo> getTensorInfo(const std::string& name) const;
    /// Copies the named tensor's record into `out`; false (and `out` untouched) when absent.
    bool getLayer(const std::string& name, TensorInfo& out) const;
    /// Copies the named tensor's element type into `out`; false (and `out` untouched) when absent.
    bool getLayerDatatype(const std::string& name, TensorInfo::DataType& out) const;
    /// Throws std::runtime_error "Tensor does not exist".
    TensorInfo::DataType getTensorDatatype(const std::string& name) const;
    /// Element type of the first tensor; throws std::runtime_error "Tensor does not exist" when
    /// the message has none.
    TensorInfo::DataType getFirstTensorDatatype() const;
    /// The tensors' names in payload order.
    std::vector<std::string> getAllLayerNames() const;
    /// Copies of all tensor records in payload order.
    std::vector<TensorInfo> getAllLayers() const;

    /// The named tensor as an xtensor array of T (float only) with the shape of its dims, read
    /// through its strides and optionally dequantised. Throws std::runtime_error "Tensor does
    /// not exist", or when the tensor does not fit the payload. Defined in NNDataXtensor.hpp.
    template <class T>
    auto getTensor(const std::string& name, bool dequantize = false) const;
    /// As above, converted into `order` (see changeStorageOrder).
    template <class T>
    auto getTensor(const std::string& name, TensorInfo::StorageOrder order, bool dequantize = false) const;
    /// Relays out an xtensor array of T from storage order `from` into `to`, adding or removing
    /// axes of length 1 as needed. Defined in NNDataXtensor.hpp.
    template <class T, class Array>
    static void changeStorageOrder(Array& tensor, TensorInfo::StorageOrder from, TensorInfo::StorageOrder to);

    /// The IEEE half-precision bits `value` as a float (infinities and NaN kept).
    static float fp16_to_fp32(std::uint16_t value);
    /// `value` as IEEE half-precision bits, rounded to nearest even; NaN gives a quiet NaN.
    static std::uint16_t fp32_to_fp16(float value);

    /// Shared step of the typed writers: checks the layout of a row-major tensor of `shape`,
    /// places it and returns the record with its offset set and the bytes to fill. The record
    /// is not yet appended (commitTensor does that once the bytes are written).
    std::pair<TensorInfo, std::span<std::uint8_t>> reserveTensor(const std::string& name,
                                                                 const std::vector<std::size_t>& shape,
                                                                 TensorInfo::DataType dataType,
                                                                 TensorInfo::StorageOrder order);
    /// Appends the record reserveTensor returned, once its bytes are written.
    void commitTensor(TensorInfo info) { tensors.push_back(std::move(info)); }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(NNData, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, tensors, batchSize,
                     transformation)
};

/// Converts `count` elements of T to `dataType` into `out` (little-endian), as the typed
/// writers store them. Defined for int8, uint8, uint16, int32, float and double.
template <class T>
TAVK_API void convertTensorElements(const T* values, std::size_t count, TensorInfo::DataType dataType, std::uint8_t* out);

/// The element type a vector of T is stored as by default.
template <class T>
TAVK_API TensorInfo::DataType defaultTensorDataType();
/// int8 values are stored as I8.
template <>
TAVK_API TensorInfo::DataType defaultTensorDataType<std::int8_t>();
/// uint8 values are stored as U8F.
template <>
TAVK_API TensorInfo::DataType defaultTensorDataType<std::uint8_t>();
/// uint16 values are stored as FP16 (converted by value).
template <>
TAVK_API TensorInfo::DataType defaultTensorDataType<std::uint16_t>();
/// int32 values are stored as INT.
template <>
TAVK_API TensorInfo::DataType defaultTensorDataType<std::int32_t>();
/// float values are stored as FP32.
template <>
TAVK_API TensorInfo::DataType defaultTensorDataType<float>();
/// double values are stored as FP64.
template <>
TAVK_API TensorInfo::DataType defaultTensorDataType<double>();

template <class T>
NNData& NNData::addTensor(const std::string& name, const std::vector<T>& values, TensorInfo::DataType dataType) {
    auto [info, bytes] = reserveTensor(name, {1, values.size()}, dataType, TensorInfo::StorageOrder::NC);
    convertTensorElements(values.data(), values.size(), dataType, bytes.data());
    commitTensor(std::move(info));
    return *this;
}

template <class T>
NNData& NNData::addTensor(const std::string& name, const std::vector<T>& values) {
    return addTensor(name, values, defaultTensorDataType<T>());
}

}  // namespace tavk
