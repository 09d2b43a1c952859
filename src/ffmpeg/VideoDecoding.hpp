#pragma once

#include "utility/InternalApi.hpp"
// Reading a video file's pictures as packed BGR with libavformat, libavcodec and libswscale,
// loaded on first use like Mp4Output.hpp (the module libtarvik-ffmpeg.so). Every call throws
// std::runtime_error naming the module when it cannot be loaded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavk::ffmpeg {

/// The decoder's thread count: 0 lets FFmpeg take one per core. ThreadSanitizer cannot see
/// how FFmpeg's prebuilt frame threads hand a picture's buffers over (reference counts in
/// atomics of an uninstrumented library), so in its builds the decoder runs on the reading
/// thread, where the runtime checks everything done with the pictures.
#if defined(__SANITIZE_THREAD__)
inline constexpr int preferredDecoderThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int preferredDecoderThreads = 1;
#else
inline constexpr int preferredDecoderThreads = 0;
#endif
#else
inline constexpr int preferredDecoderThreads = 0;
#endif

/// An open file with the decoder of its best video stream; the module's own.
struct VideoReader;
struct TAVK_INTERNAL_API VideoReaderDeleter {
    void operator()(VideoReader* reader) const;
};
using VideoReaderPtr = std::unique_ptr<VideoReader, VideoReaderDeleter>;

struct TAVK_INTERNAL_API VideoInfo {
    int width = 0;
    int height = 0;
    /// The stream's average frame rate, else its time base's rate.
    double frameRate = 0.0;
    /// The decoder's thread count as opened.
    int decoderThreads = 0;
};

/// A picture as packed 8-bit BGR, rows without padding.
struct TAVK_INTERNAL_API BgrPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
};

/// nullptr when the file cannot be opened or holds no video stream FFmpeg decodes.
TAVK_INTERNAL_API VideoReaderPtr openVideo(const std::string& path, int threads = preferredDecoderThreads);
TAVK_INTERNAL_API VideoInfo videoInfo(const VideoReader& reader);
/// The next picture in presentation order; false at the end of the stream. Packets the
/// decoder refuses are skipped.
TAVK_INTERNAL_API bool readPicture(VideoReader& reader, BgrPicture& picture);
/// Back to the first picture.
TAVK_INTERNAL_API void rewind(VideoReader& reader);

}  // namespace tavk::ffmpeg
