#pragma once

#include "utility/InternalApi.hpp"
// Video files of recordings: encoded frames (H.264 access units, JPEG images) as MP4 samples
// without re-encoding, raw BGR frames as lossless FFV1 in ".avi" or ".mkv"; and reading any of
// them back frame by frame as packed 8-bit BGR.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "ffmpeg/VideoDecoding.hpp"
#include "opencv/io/OpenCvIo.hpp"

namespace tavk::utility {

class Mp4File;

class TAVK_INTERNAL_API VideoRecorder {
public:
    enum class VideoCodec : std::int32_t { H264 = 0, MJPEG = 1, RAW = 2 };

    VideoRecorder();
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    void init(const std::string& filePath, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
              VideoCodec codec);
    /// Stores one frame; `stride` (RAW only) is the row length in bytes, 0 for packed rows.
    /// Returns whether the frame was stored: H.264 frames before the first sequence parameter
    /// set, frames without slices, Motion-JPEG samples that are no JPEG image, samples the file
    /// refuses and RAW frames smaller than the frame size at that stride give false, so callers can keep their metadata in step.
    bool write(std::span<const std::uint8_t> data, std::uint32_t stride = 0);
    void close();

private:
    bool writeH264(std::span<const std::uint8_t> data);
    bool writeMjpeg(std::span<const std::uint8_t> data);
    bool writeRaw(std::span<const std::uint8_t> data, std::uint32_t stride);

    bool initialized = false;
    std::uint32_t fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VideoCodec codec = VideoCodec::RAW;
    std::unique_ptr<Mp4File> mp4;
    std::uint32_t track = 0;
    opencv_io::Writer writer;
};

class TAVK_INTERNAL_API VideoPlayer {
public:
    VideoPlayer();
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    void init(const std::string& filePath);
    /// The next frame as packed BGR bytes (resized to the set size, if any); empty at the end.
    std::optional<std::vector<std::uint8_t>> next();
    void restart();
    void close();
    /// Output width and height: as set, else the first frame's (0 and 0 before it).
    std::tuple<std::uint32_t, std::uint32_t> size();
    void setSize(std::uint32_t width, std::uint32_t height);

private:
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool initialized = false;
    ffmpeg::VideoReaderPtr reader;
    ffmpeg::BgrPicture picture;
};

/// Width, height and frame rate of a video file.
TAVK_INTERNAL_API std::tuple<std::uint64_t, std::uint64_t, double> getVideoSize(const std::string& filePath);

}  // namespace tavk::utility
