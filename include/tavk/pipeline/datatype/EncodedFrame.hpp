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
    /// The codec of the payload.
    enum class Profile : std::uint8_t {
        JPEG = 0,  ///< JPEG (motion JPEG); every frame is an I frame
        AVC = 1,   ///< H.264 bitstream
        HEVC = 2   ///< H.265 bitstream
    };
    /// The coding type of a frame.
    enum class FrameType : std::uint8_t {
        I = 0,       ///< intra-coded: decodes on its own
        P = 1,       ///< predicted from earlier frames
        B = 2,       ///< predicted from earlier and later frames
        UNKNOWN = 3  ///< not given by the producer; getFrameType reads it from the bitstream
    };

    /// Camera settings of the source image at capture (exposure, sensitivity, lens, white balance, …).
    ImgFrame::CameraSettings cam;
    std::uint32_t instanceNum = 0;    ///< instance number of the camera that produced the source image
    std::uint32_t width = 0;          ///< width of the encoded image, pixels
    std::uint32_t height = 0;         ///< height of the encoded image, pixels
    std::uint32_t quality = 0;        ///< encoder quality setting
    std::uint32_t bitrate = 0;        ///< encoder bit rate setting
    Profile profile = Profile::JPEG;  ///< codec of the payload
    bool lossless = false;            ///< the encoder coded losslessly
    FrameType type = FrameType::I;    ///< frame type; UNKNOWN when the producer did not give it
    std::uint32_t frameOffset = 0;    ///< start of the encoded frame within the payload, bytes, as the encoder gave it
    std::uint32_t frameSize = 0;      ///< size of the encoded frame, bytes, as the encoder gave it
    /// Geometry of the encoded image relative to the sensor image.
    ImgTransformation transformation;

    /// An empty JPEG I frame of size 0 × 0 with default camera settings and transformation.
    EncodedFrame() = default;
    ~EncodedFrame() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::EncodedFrame; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// Width of the encoded image, pixels.
    std::uint32_t getWidth() const { return width; }
    /// Height of the encoded image, pixels.
    std::uint32_t getHeight() const { return height; }
    /// Encoder quality setting.
    std::uint32_t getQuality() const { return quality; }
    /// Encoder bit rate setting.
    std::uint32_t getBitrate() const { return bitrate; }
    /// Codec of the payload.
    Profile getProfile() const { return profile; }
    /// True when the encoder coded losslessly.
    bool getLossless() const { return lossless; }
    /// Instance number of the camera that produced the source image.
    std::uint32_t getInstanceNum() const { return instanceNum; }
    /// The stored type; UNKNOWN is resolved from the bitstream once (JPEG is always I) and kept.
    /// Not thread-safe: it writes `type`.
    FrameType getFrameType();
    /// Exposure time of the source image.
    std::chrono::microseconds getExposureTime() const { return std::chrono::microseconds(cam.exposureTimeUs); }
    /// Sensitivity of the source image, ISO.
    std::int32_t getSensitivity() const { return cam.sensitivityIso; }
    /// Lens position at capture.
    std::int32_t getLensPosition() const { return cam.lensPosition; }
    /// Lens position at capture as the device's raw value.
    float getLensPositionRaw() const { return cam.lensPositionRaw; }
    /// White-balance colour temperature at capture, kelvin.
    std::int32_t getColorTemperature() const { return cam.wbColorTemp; }
    /// Frame-sync role of the camera at capture (none, input or output).
    ImgFrame::Fsync getFsync() const { return cam.fsync; }
    /// Sensor mode index at capture; -1 when not known.
    std::int32_t getSensorMode() const { return cam.sensorMode; }
    /// Frame rate at capture, frames per second; -1 when not known.
    float getFps() const { return cam.fps; }
    /// Sensor temperature at capture, degrees Celsius; empty when not reported.
    std::optional<float> getSensorTemperature() const { return cam.sensorTemperatureC; }
    /// Geometry of the encoded image relative to the sensor image, for changing in place.
    ImgTransformation& getTransformation() { return transformation; }
    /// Geometry of the encoded image relative to the sensor image.
    const ImgTransformation& getTransformation() const { return transformation; }

    // The setters store their value and return this frame, so calls chain.

    /// Sets the width of the encoded image, pixels.
    EncodedFrame& setWidth(std::uint32_t value);
    /// Sets the height of the encoded image, pixels.
    EncodedFrame& setHeight(std::uint32_t value);
    /// Sets width and height of the encoded image, pixels.
    EncodedFrame& setSize(std::uint32_t width, std::uint32_t height);
    /// Sets (width, height) of the encoded image, pixels.
    EncodedFrame& setSize(std::tuple<std::uint32_t, std::uint32_t> size);
    /// Sets the encoder quality setting.
    EncodedFrame& setQuality(std::uint32_t value);
    /// Sets the encoder bit rate setting.
    EncodedFrame& setBitrate(std::uint32_t value);
    /// Sets the codec of the payload.
    EncodedFrame& setProfile(Profile value);
    /// Sets the lossless flag.
    EncodedFrame& setLossless(bool value);
    /// Sets the frame type; UNKNOWN makes getFrameType read it from the bitstream.
    EncodedFrame& setFrameType(FrameType value);
    /// Sets the instance number of the source camera.
    EncodedFrame& setInstanceNum(std::uint32_t value);
    /// Replaces the transformation with a copy of `value`.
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
