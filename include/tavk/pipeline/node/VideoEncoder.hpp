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
    /// The codec and profile: H264_BASELINE, H264_HIGH, H264_MAIN, H265_MAIN or MJPEG.
    using Profile = VideoEncoderProperties::Profile;
    /// Constant (CBR) or variable (VBR) bitrate.
    using RateControlMode = VideoEncoderProperties::RateControlMode;

    ~VideoEncoder() override;

    /// The frames to encode (ImgFrame); blocking, up to 3 queued.
    Input input{*this, {"in", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// The encoded bytes as image frames of the bitstream type.
    Output bitstream{*this, {"bitstream", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The encoded frames as EncodedFrame messages, with profile, frame type and quality.
    Output out{*this, {"out", "", {{DatatypeEnum::EncodedFrame, false}}}};

    /// Links `source` to "in".
    std::shared_ptr<VideoEncoder> build(Output& source);

    /// Target bitrate in bits per second (default 0).
    void setBitrate(std::int32_t bitsPerSecond) { properties.bitrate = bitsPerSecond; }
    /// The target bitrate in bits per second.
    std::int32_t getBitrate() const { return properties.bitrate; }
    /// Target bitrate in kilobits per second (stored as `kbps` × 1000 bits per second).
    void setBitrateKbps(std::int32_t kbps) { properties.bitrate = kbps * 1000; }
    /// The target bitrate in kilobits per second, truncated toward zero (1500 bit/s gives 1).
    std::int32_t getBitrateKbps() const { return properties.bitrate / 1000; }
    /// Frames from one key frame to the next (default 30).
    void setKeyframeFrequency(std::int32_t frames) { properties.keyframeFrequency = frames; }
    /// Frames from one key frame to the next.
    std::int32_t getKeyframeFrequency() const { return properties.keyframeFrequency; }
    /// B-frames between reference frames (default 0).
    void setNumBFrames(std::int32_t count) { properties.numBFrames = count; }
    /// B-frames between reference frames.
    std::int32_t getNumBFrames() const { return properties.numBFrames; }
    /// Output frames in the node's pool on the device (default 0).
    void setNumFramesPool(std::int32_t count) { properties.numFramesPool = static_cast<std::uint32_t>(count); }
    /// Output frames in the node's pool.
    std::int32_t getNumFramesPool() const { return static_cast<std::int32_t>(properties.numFramesPool); }
    /// Largest encoded frame in bytes (default 0).
    void setMaxOutputFrameSize(std::int32_t bytes) { properties.outputFrameSize = bytes; }
    /// Largest encoded frame in bytes.
    std::int32_t getMaxOutputFrameSize() const { return properties.outputFrameSize; }
    /// Codec and profile (default H264_BASELINE).
    void setProfile(Profile profile) { properties.profile = profile; }
    /// Codec and profile.
    Profile getProfile() const { return properties.profile; }
    /// Encoding quality (default 80; the MJPEG preset sets 95).
    void setQuality(std::int32_t quality) { properties.quality = quality; }
    /// Encoding quality.
    std::int32_t getQuality() const { return properties.quality; }
    /// Lossless encoding (default false).
    void setLossless(bool lossless) { properties.lossless = lossless; }
    /// Whether encoding is lossless.
    bool getLossless() const { return properties.lossless; }
    /// Constant or variable bitrate (default CBR).
    void setRateControlMode(RateControlMode mode) { properties.rateCtrlMode = mode; }
    /// Constant or variable bitrate.
    RateControlMode getRateControlMode() const { return properties.rateCtrlMode; }
    /// The input's frame rate in frames per second (default 30).
    void setFrameRate(float fps) { properties.frameRate = fps; }
    /// The frame rate in frames per second.
    float getFrameRate() const { return properties.frameRate; }

    /// The profile and rate, with the key-frame spacing and bitrate (H.264/H.265) or the
    /// quality (MJPEG) that suit them.
    void setDefaultProfilePreset(float fps, Profile profile);

protected:
    friend class DeviceNodeCRTP<DeviceNode, VideoEncoder, VideoEncoderProperties>;
    /// For DeviceNodeCRTP::create: an encoder on `device` (null: bound when a pipeline adopts it) with the
    /// defaults above.
    explicit VideoEncoder(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
