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
        NHWC = 0x4213,
        NHCW = 0x4231,
        NCHW = 0x4321,
        HWC = 0x213,
        CHW = 0x321,
        WHC = 0x123,
        HCW = 0x231,
        WCH = 0x132,
        CWH = 0x312,
        NC = 0x43,
        CN = 0x34,
        C = 0x3,
        H = 0x2,
        W = 0x1,
    };

    enum class DataType : std::int32_t {
        FP16 = 0,  ///< IEEE binary16
        U8F = 1,   ///< uint8
        INT = 2,   ///< int32
        FP32 = 3,  ///< IEEE binary32
        I8 = 4,    ///< int8
        FP64 = 5,  ///< IEEE binary64
        U16F = 6,  ///< uint16
    };

    StorageOrder order = StorageOrder::NCHW;
    DataType dataType = DataType::FP16;
    std::uint32_t numDimensions = 0;
    std::vector<std::uint32_t> dims;
    std::vector<std::uint32_t> strides;
    std::string name;
    std::uint32_t offset = 0;
    bool quantization = false;
    float qpScale = 1.0f;
    float qpZp = 0.0f;

    /// Checks `order` against the number of `dims`; throws std::runtime_error.
    void validateStorageOrder() const;

    /// Extent of the W, H or C axis (after validateStorageOrder); 0 when the order lacks it.
    std::int32_t getWidth() const;
    std::int32_t getHeight() const;
    std::int32_t getChannels() const;
    /// Byte stride of the W, H or C axis (after validateStorageOrder); 0 when the order lacks it.
    std::uint64_t getWidthStride() const;
    std::uint64_t getHeightStride() const;
    std::uint64_t getChannelStride() const;
    /// Bytes spanned by the tensor (64-bit): the first non-zero stride times its extent, one
    /// element when every extent is 1, 0 when larger extents come without strides.
    std::uint64_t getTensorSize() const;

    /// Element size in bytes of a data type; 0 for values that are not element types.
    static std::size_t getDataTypeSize(DataType type);
    std::int32_t getDataTypeSize() const { return static_cast<std::int32_t>(getDataTypeSize(dataType)); }
    /// The axes of an order, outermost first, coded W=0, H=1, C=2, N=3.
    static std::vector<std::int64_t> storageOrderAxes(StorageOrder order);

    TAVK_MEMBER_LIST(TensorInfo, order, dataType, numDimensions, dims, strides, name, offset, quantization, qpScale,
                     qpZp)
};

}  // namespace tavk
