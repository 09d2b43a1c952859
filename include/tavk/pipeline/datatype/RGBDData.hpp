#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

class EncodedFrame;
class ImgFrame;

/// A colour frame with the depth frame of the same moment. Each is a raw or an encoded frame,
/// held shared, never copied. The frames never travel in the wire or JSON form.
class TAVK_API RGBDData : public Buffer, public ProtoSerializable {
public:
    /// A raw or an encoded frame, shared.
    using FrameVariant = std::variant<std::shared_ptr<ImgFrame>, std::shared_ptr<EncodedFrame>>;

    std::shared_ptr<ADatatype> colorFrame;  ///< The colour frame (an ImgFrame or EncodedFrame); null when unset.
    std::shared_ptr<ADatatype> depthFrame;  ///< The depth frame (an ImgFrame or EncodedFrame); null when unset.

    RGBDData() = default;
    ~RGBDData() override;

    /// Throws std::bad_variant_access for a valueless variant, leaving the member unchanged.
    void setRGBFrame(const FrameVariant& frame);
    /// Stores the depth frame; throws as setRGBFrame.
    void setDepthFrame(const FrameVariant& frame);
    /// Empty when no frame is held; the alternative follows the held message's datatype.
    std::optional<FrameVariant> getRGBFrame() const;
    /// The depth frame as getRGBFrame gives the colour frame. A held message that is neither
    /// frame kind throws std::runtime_error.
    std::optional<FrameVariant> getDepthFrame() const;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::RGBDData; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(RGBDData, colorFrame, depthFrame, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     Buffer::sequenceNum)
};

}  // namespace tavk
