#pragma once
// The calls into FFmpeg's libraries, as the loadable module that links them hands them to the
// library. Both sides are built together from this header; the version tells a stale module
// from a current one.

#include "ffmpeg/Mp4Output.hpp"
#include "ffmpeg/VideoDecoding.hpp"
#include "ffmpeg/VideoEncoding.hpp"

namespace tavk::ffmpeg {

inline constexpr std::uint32_t FFMPEG_TABLE_VERSION = 2;
inline constexpr const char* FFMPEG_MODULE = "libtarvik-ffmpeg.so";
inline constexpr const char* FFMPEG_ENTRY = "tarvikFfmpegTable";

struct FfmpegTable {
    std::uint32_t version;
    Mp4Output* (*openMp4)(const std::string& path);
    bool (*addVideoStream)(Mp4Output& output, bool h264, std::uint32_t timeScale, std::uint16_t width,
                           std::uint16_t height, int profile, int level);
    bool (*writeHeader)(Mp4Output& output, std::span<const std::uint8_t> configuration, std::uint32_t movieTimeScale,
                        std::uint32_t trackTimeScale);
    bool (*writeSample)(Mp4Output& output, std::span<const std::uint8_t> sample, std::int64_t time,
                        std::uint32_t duration, bool isSync);
    bool (*finish)(Mp4Output& output, bool trailer);
    void (*destroyMp4)(Mp4Output* output);

    void (*quietLogs)();
    bool (*hasEncoder)(const std::string& name);
    Encoder* (*openEncoder)(const EncoderSettings& settings);
    PicturePlanes (*writablePicture)(Encoder& encoder);
    bool (*sendPicture)(Encoder& encoder, std::int64_t pts);
    bool (*sendEnd)(Encoder& encoder);
    bool (*receivePacket)(Encoder& encoder, EncodedPacket& packet);
    void (*destroyEncoder)(Encoder* encoder);

    VideoReader* (*openVideo)(const std::string& path, int threads);
    VideoInfo (*videoInfo)(const VideoReader& reader);
    bool (*readPicture)(VideoReader& reader, BgrPicture& picture);
    void (*rewind)(VideoReader& reader);
    void (*destroyVideo)(VideoReader* reader);
};

using FfmpegEntry = const FfmpegTable* (*)();

}  // namespace tavk::ffmpeg
