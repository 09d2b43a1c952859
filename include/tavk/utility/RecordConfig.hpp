#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "tavk/properties/SensorProperties.hpp"

namespace tavk {

/// Settings of a holistic recording, and what the pipeline's holistic mode is doing.
struct TAVK_API RecordConfig {
    /// What the pipeline's holistic mode does.
    enum class RecordReplayState : std::int32_t {
        RECORD = 0,  ///< records the source nodes
        REPLAY = 1,  ///< replays a recording in their place
        NONE = 2,    ///< neither
    };
    /// Chunk compression of recorded message files: 0 keeps the recorder's default, 1 to 5 run
    /// from fastest to slowest.
    enum class CompressionLevel : std::uint8_t {
        NONE = 0,     ///< the recorder's default
        FASTEST = 1,  ///< least compression, least CPU
        FAST = 2,     ///< between FASTEST and DEFAULT
        DEFAULT = 3,  ///< the middle setting
        SLOW = 4,     ///< between DEFAULT and SLOWEST
        SLOWEST = 5,  ///< most compression, most CPU
    };

    /// How camera streams are stored: encoded on the device as ".mp4", or raw frames as ".avi".
    struct VideoEncoding {
        bool enabled = true;       ///< encode on the device (".mp4"); false records raw frames (".avi")
        std::int32_t bitrate = 0;  ///< encoder bit rate (H.264/H.265), bits per second
        VideoEncoderProperties::Profile profile = VideoEncoderProperties::Profile::H264_MAIN;  ///< the encoding
        bool lossless = false;      ///< the encoder's lossless mode
        std::int32_t quality = 80;  ///< encoder quality (MJPEG), 0 to 100
    };

    RecordReplayState state = RecordReplayState::NONE;  ///< what the holistic mode does
    /// The record directory; in replay state the recording to replay.
    std::filesystem::path outputDir;
    VideoEncoding videoEncoding;                                    ///< how camera streams are stored
    CompressionLevel compressionLevel = CompressionLevel::DEFAULT;  ///< compression of the message files
    /// Camera streams pass through one synchroniser before they are recorded.
    bool syncCameraOutputs = true;
};

/// The JSON form of a record configuration file. `state` is never part of it. Reading changes
/// only what it reads: with "enabled" false the other encoder settings keep their values, and a
/// missing "syncCameraOutputs" keeps the member's value. The profile is read case-insensitively
/// ("avc", "hevc_main", ...); an unknown text reads as MJPEG.
TAVK_API void to_json(nlohmann::json& j, const RecordConfig& config);
/// Reads that JSON form (see above).
TAVK_API void from_json(const nlohmann::json& j, RecordConfig& config);

}  // namespace tavk
