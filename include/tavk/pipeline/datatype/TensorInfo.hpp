#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Description of one tensor inside an NNData payload.
struct TAVK_API TensorInfo {
    /// Axis letters as hexadecimal digits, outermost first: W=1, H=2, C=3, N=4.
    enum class StorageOrder : std::int32_t {
        NHWC = 0x4213,  ///< Batch, height, width, channels (interleaved images).
        NHCW = 0x4231,  ///< Batch, height, channels, width.
        NCHW = 0x4321,  ///< Batch, channels, height, width (planar images; the default).
        HWC = 0x213,    ///< Height, width, channels.
        CHW = 0x321,    ///< Channels, height, width.
        WHC = 0x123,    ///< Width, height, channels.
        HCW = 0x231,    ///< Height, channels, width.
        WCH = 0x132,    ///< Width, channels, height.
        CWH = 0x312,    ///< Channels, width, height.
        NC = 0x43,      ///< Batch, channels (a vector per batch entry).
        CN = 0x34,      ///< Channels, batch.
        C = 0x3,        ///< Channels only.
        H = 0x2,        ///< Height only.
        W = 0x1,        ///< Width only.
    };

    /// Element type of a tensor; elements are stored little-endian.
    enum class DataType : std::int32_t {
        FP16 = 0,  ///< IEEE binary16
        U8F = 1,   ///< uint8
        INT = 2,   ///< int32
        FP32 = 3,  ///< IEEE binary32
        I8 = 4,    ///< int8
        FP64 = 5,  ///< IEEE binary64
        U16F = 6,  ///< uint16
    };

    StorageOrder order = StorageOrder::NCHW;  ///< Meaning of the axes of `dims`, outermost first.
    DataType dataType = DataType::FP16;       ///< Element type.
    std::uint32_t numDimensions = 0;          ///< Number of axes (the length of `dims`).
    std::vector<std::uint32_t> dims;          ///< Extent of each axis, outermost first.
    std::vector<std::uint32_t> strides;       ///< Bytes between neighbours along each axis, as `dims`.
    std::string name;                         ///< The network's name of the output (layer) tensor.
    std::uint32_t offset = 0;                 ///< Byte offset of the first element in the message payload.
    bool quantization = false;                ///< True when elements are quantised values.
    float qpScale = 1.0f;                     ///< Quantisation scale: real = (stored − qpZp) × qpScale.
    float qpZp = 0.0f;                        ///< Quantisation zero point.

    /// Checks `order` against the number of `dims`; throws std::runtime_error.
    void validateStorageOrder() const;

    /// Extent of the W, H or C axis (after validateStorageOrder); 0 when the order lacks it.
    std::int32_t getWidth() const;
    /// Extent of the H axis; see getWidth.
    std::int32_t getHeight() const;
    /// Extent of the C axis; see getWidth.
    std::int32_t getChannels() const;
    /// Byte stride of the W, H or C axis (after validateStorageOrder); 0 when the order lacks it.
    std::uint64_t getWidthStride() const;
    /// Byte stride of the H axis; see getWidthStride.
    std::uint64_t getHeightStride() const;
    /// Byte stride of the C axis; see getWidthStride.
    std::uint64_t getChannelStride() const;
    /// Bytes spanned by the tensor (64-bit): the first non-zero stride times its extent, one
    /// element when every extent is 1, 0 when larger extents come without strides.
    std::uint64_t getTensorSize() const;

    /// Element size in bytes of a data type; 0 for values that are not element types.
    static std::size_t getDataTypeSize(DataType type);
    /// Element size in bytes of this tensor's data type.
    std::int32_t getDataTypeSize() const { return static_cast<std::int32_t>(getDataTypeSize(dataType)); }
    /// The axes of an order, outermost first, coded W=0, H=1, C=2, N=3.
    static std::vector<std::int64_t> storageOrderAxes(StorageOrder order);

    TAVK_MEMBER_LIST(TensorInfo, order, dataType, numDimensions, dims, strides, name, offset, quantization, qpScale,
                     qpZp)
};

}  // namespace tavk
