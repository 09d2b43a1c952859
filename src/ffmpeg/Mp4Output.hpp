#pragma once
// Writing an MP4 file with libavformat. FFmpeg's libraries bring about a hundred others with
// them (x264, x265, codec2, …) whose loading costs every process tens of milliseconds at start,
// so they are not linked: the first call here loads the module that links them
// (libtarvik-ffmpeg.so, next to the library). Every call throws std::runtime_error naming the
// module when it cannot be loaded.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tavk::ffmpeg {

/// An open output file with at most one video stream; the module's own.
struct Mp4Output;
struct Mp4OutputDeleter {
    void operator()(Mp4Output* output) const;
};
/// Closed (without a trailer) and freed by the module that made it.
using Mp4OutputPtr = std::unique_ptr<Mp4Output, Mp4OutputDeleter>;

/// Creates (replaces) the file; nullptr when it cannot be created.
Mp4OutputPtr openMp4(const std::string& path);
/// Adds the video stream, H.264 (with its profile and level) or else Motion JPEG, in ticks of
/// `timeScale`; false when refused.
bool addVideoStream(Mp4Output& output, bool h264, std::uint32_t timeScale, std::uint16_t width, std::uint16_t height,
                    int profile, int level);
/// Writes the header with the codec configuration (none when empty); false when refused, after
/// which the output takes no more samples.
bool writeHeader(Mp4Output& output, std::span<const std::uint8_t> configuration, std::uint32_t movieTimeScale,
                 std::uint32_t trackTimeScale);
/// One sample starting at `time` and lasting `duration`, both in the stream's ticks.
bool writeSample(Mp4Output& output, std::span<const std::uint8_t> sample, std::int64_t time, std::uint32_t duration,
                 bool isSync);
/// Writes the trailer when asked (after a header) and closes the file; false when either failed.
bool finish(Mp4Output& output, bool trailer);

}  // namespace tavk::ffmpeg
