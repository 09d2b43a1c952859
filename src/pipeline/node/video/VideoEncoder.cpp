/*
 * Links a source to the encoder's input and fills in default settings for a profile.
 */
#include "tavk/pipeline/node/VideoEncoder.hpp"

namespace tavk::node {

VideoEncoder::~VideoEncoder() = default;

std::shared_ptr<VideoEncoder> VideoEncoder::build(Output& source) {
    source.link(input);
    return std::static_pointer_cast<VideoEncoder>(shared_from_this());
}

// The key frame interval drops the fraction: 29.97 fps gives 29. MJPEG sets only quality, leaving
// bitrate and key frame interval as they were.
void VideoEncoder::setDefaultProfilePreset(float fps, Profile profile) {
    properties.profile = profile;
    properties.frameRate = fps;
    switch (profile) {
        case Profile::H264_BASELINE:
        case Profile::H264_HIGH:
        case Profile::H264_MAIN:
        case Profile::H265_MAIN:
            // One key frame a second; the bitrate is the encoder's choice.
            properties.keyframeFrequency = static_cast<std::int32_t>(fps);
            properties.bitrate = 0;
            break;
        case Profile::MJPEG:
            properties.quality = 95;
            break;
        default:
            break;
    }
}

}  // namespace tavk::node
