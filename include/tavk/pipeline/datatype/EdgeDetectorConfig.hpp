#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// The horizontal and vertical Sobel kernels an edge detector convolves with.
class TAVK_API EdgeDetectorConfig : public Buffer {
public:
    /// The two kernels.
    struct EdgeDetectorConfigData {
        /// Rows of the kernel; the shape is not checked.
        std::vector<std::vector<std::int32_t>> sobelFilterHorizontalKernel;
        /// Rows of the vertical kernel; the shape is not checked.
        std::vector<std::vector<std::int32_t>> sobelFilterVerticalKernel;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(EdgeDetectorConfigData, sobelFilterHorizontalKernel, sobelFilterVerticalKernel)
    };

    EdgeDetectorConfigData config;  ///< the kernels; both empty by default

    EdgeDetectorConfig() = default;
    ~EdgeDetectorConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::EdgeDetectorConfig; }

    /// Replaces both kernels (rows of values), unchecked.
    void setSobelFilterKernels(const std::vector<std::vector<std::int32_t>>& horizontalKernel,
                               const std::vector<std::vector<std::int32_t>>& verticalKernel);
    /// A copy of the kernels.
    EdgeDetectorConfigData getConfigData() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(EdgeDetectorConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, config)
};

}  // namespace tavk
