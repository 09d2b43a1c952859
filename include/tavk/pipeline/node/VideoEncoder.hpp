#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::node {

/// Encodes image frames on the device as H.264, H.265 or MJPEG.
class TAVK_API VideoEncoder : public DeviceNodeCRTP<DeviceNode, VideoEncoder, VideoEncoderProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "VideoEncoder";
    using Profile = VideoEncoderProperties::Profile;
    using RateControlMode = VideoEncoderProperties::RateControlMode;

    ~VideoEncoder() override;

    Input input{*this, {"in", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// The encoded bytes as image frames of the bitstream type.
    Output bitstream{*this, {"bitstream", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output out{*this, {"out", "", {{DatatypeEnum::EncodedFrame, false}}}};

    /// Links `source` to "in".
    std::shared_ptr<VideoEncoder> build(Output& source);

    void setBitrate(std::int32_t bitsPerSecond) { properties.bitrate = bitsPerSecond; }
    std::int32_t getBitrate() const { return properties.bitrate; }
    void setBitrateKbps(std::int32_t kbps) { properties.bitrate = kbps * 1000; }
    std::int32_t getBitrateKbps() const { return properties.bitrate / 1000; }
    void setKeyframeFrequency(std::int32_t frames) { properties.keyframeFrequency = frames; }
    std::int32_t getKeyframeFrequency() const { return properties.keyframeFrequency; }
    void setNumBFrames(std::int32_t count) { properties.numBFrames = count; }
    std::int32_t getNumBFrames() const { return properties.numBFrames; }
    void setNumFramesPool(std::int32_t count) { properties.numFramesPool = static_cast<std::uint32_t>(count); }
    std::int32_t getNumFramesPool() const { return static_cast<std::int32_t>(properties.numFramesPool); }
    void setMaxOutputFrameSize(std::int32_t bytes) { properties.outputFrameSize = bytes; }
    std::int32_t getMaxOutputFrameSize() const { return properties.outputFrameSize; }
    void setProfile(Profile profile) { properties.profile = profile; }
    Profile getProfile() const { return properties.profile; }
    void setQuality(std::int32_t quality) { properties.quality = quality; }
    std::int32_t getQuality() const { return properties.quality; }
    void setLossless(bool lossless) { properties.lossless = lossless; }
    bool getLossless() const { return properties.lossless; }
    void setRateControlMode(RateControlMode mode) { properties.rateCtrlMode = mode; }
    RateControlMode getRateControlMode() const { return properties.rateCtrlMode; }
    void setFrameRate(float fps) { properties.frameRate = fps; }
    float getFrameRate() const { return properties.frameRate; }

    /// The profile and rate, with the key-frame spacing and bitrate (H.264/H.265) or the
    /// quality (MJPEG) that suit them.
    void setDefaultProfilePreset(float fps, Profile profile);

protected:
    friend class DeviceNodeCRTP<DeviceNode, VideoEncoder, VideoEncoderProperties>;
    explicit VideoEncoder(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
