#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of the image-align node: the depth of a fixed plane to align onto
/// (0: no fixed plane). Only this value travels.
class TAVK_API ImageAlignConfig : public Buffer {
public:
    std::uint16_t staticDepthPlane = 0;  ///< depth of the fixed plane the image is aligned onto; 0: none

    ImageAlignConfig() = default;
    ~ImageAlignConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImageAlignConfig; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImageAlignConfig, staticDepthPlane)
};

}  // namespace tavk
