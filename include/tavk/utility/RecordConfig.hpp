#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "tavk/properties/SensorProperties.hpp"

namespace tavk {

/// Settings of a holistic recording, and what the pipeline's holistic mode is doing.
struct TAVK_API RecordConfig {
    enum class RecordReplayState : std::int32_t { RECORD = 0, REPLAY = 1, NONE = 2 };
    /// Chunk compression of recorded message files: 0 keeps the recorder's default, 1 to 5 run
    /// from fastest to slowest.
    enum class CompressionLevel : std::uint8_t { NONE = 0, FASTEST = 1, FAST = 2, DEFAULT = 3, SLOW = 4, SLOWEST = 5 };

    /// How camera streams are stored: encoded on the device as ".mp4", or raw frames as ".avi".
    struct VideoEncoding {
        bool enabled = true;
        std::int32_t bitrate = 0;
        VideoEncoderProperties::Profile profile = VideoEncoderProperties::Profile::H264_MAIN;
        bool lossless = false;
        std::int32_t quality = 80;
    };

    RecordReplayState state = RecordReplayState::NONE;
    /// The record directory; in replay state the recording to replay.
    std::filesystem::path outputDir;
    VideoEncoding videoEncoding;
    CompressionLevel compressionLevel = CompressionLevel::DEFAULT;
    /// Camera streams pass through one synchroniser before they are recorded.
    bool syncCameraOutputs = true;
};

/// The JSON form of a record configuration file. `state` is never part of it. Reading changes
/// only what it reads: with "enabled" false the other encoder settings keep their values, and a
/// missing "syncCameraOutputs" keeps the member's value. The profile is read case-insensitively
/// ("avc", "hevc_main", ...); an unknown text reads as MJPEG.
TAVK_API void to_json(nlohmann::json& j, const RecordConfig& config);
TAVK_API void from_json(const nlohmann::json& j, RecordConfig& config);

}  // namespace tavk
