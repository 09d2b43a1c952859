#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

/// A compressed image (JPEG, H.264 or H.265) in the payload, with what the encoder knew of the
/// source image and its own parameters.
class TAVK_API EncodedFrame : public Buffer, public ProtoSerializable {
public:
    enum class Profile : std::uint8_t { JPEG = 0, AVC = 1, HEVC = 2 };
    enum class FrameType : std::uint8_t { I = 0, P = 1, B = 2, UNKNOWN = 3 };

    ImgFrame::CameraSettings cam;
    std::uint32_t instanceNum = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t quality = 0;
    std::uint32_t bitrate = 0;
    Profile profile = Profile::JPEG;
    bool lossless = false;
    FrameType type = FrameType::I;
    std::uint32_t frameOffset = 0;
    std::uint32_t frameSize = 0;
    ImgTransformation transformation;

    EncodedFrame() = default;
    ~EncodedFrame() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::EncodedFrame; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    std::uint32_t getWidth() const { return width; }
    std::uint32_t getHeight() const { return height; }
    std::uint32_t getQuality() const { return quality; }
    std::uint32_t getBitrate() const { return bitrate; }
    Profile getProfile() const { return profile; }
    bool getLossless() const { return lossless; }
    std::uint32_t getInstanceNum() const { return instanceNum; }
    /// The stored type; UNKNOWN is resolved from the bitstream once (JPEG is always I) and kept.
    /// Not thread-safe: it writes `type`.
    FrameType getFrameType();
    std::chrono::microseconds getExposureTime() const { return std::chrono::microseconds(cam.exposureTimeUs); }
    std::int32_t getSensitivity() const { return cam.sensitivityIso; }
    std::int32_t getLensPosition() const { return cam.lensPosition; }
    float getLensPositionRaw() const { return cam.lensPositionRaw; }
    std::int32_t getColorTemperature() const { return cam.wbColorTemp; }
    ImgFrame::Fsync getFsync() const { return cam.fsync; }
    std::int32_t getSensorMode() const { return cam.sensorMode; }
    float getFps() const { return cam.fps; }
    std::optional<float> getSensorTemperature() const { return cam.sensorTemperatureC; }
    ImgTransformation& getTransformation() { return transformation; }
    const ImgTransformation& getTransformation() const { return transformation; }

    EncodedFrame& setWidth(std::uint32_t value);
    EncodedFrame& setHeight(std::uint32_t value);
    EncodedFrame& setSize(std::uint32_t width, std::uint32_t height);
    EncodedFrame& setSize(std::tuple<std::uint32_t, std::uint32_t> size);
    EncodedFrame& setQuality(std::uint32_t value);
    EncodedFrame& setBitrate(std::uint32_t value);
    EncodedFrame& setProfile(Profile value);
    EncodedFrame& setLossless(bool value);
    EncodedFrame& setFrameType(FrameType value);
    EncodedFrame& setInstanceNum(std::uint32_t value);
    EncodedFrame& setTransformation(const ImgTransformation& value);

    /// An image-less BITSTREAM frame with this frame's metadata and transformation.
    std::shared_ptr<ImgFrame> getImgFrameMeta() const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(EncodedFrame, cam, instanceNum, width, height, quality, bitrate, profile, lossless, type,
                     frameOffset, frameSize, transformation, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice,
                     Buffer::tsSystem)
};

}  // namespace tavk
