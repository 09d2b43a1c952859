#pragma once

#include "utility/InternalApi.hpp"
// Encoding planar 4:2:0 pictures with libavcodec, loaded on first use like Mp4Output.hpp (the
// module libtarvik-ffmpeg.so). Every call throws std::runtime_error naming the module when it
// cannot be loaded.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavk::ffmpeg {

struct TAVK_INTERNAL_API EncoderSettings {
    std::string encoder;  ///< libavcodec's name for it (libx264, libx265, mjpeg)
    int width = 0;
    int height = 0;
    double frameRate = 30.0;
    /// YUVJ420P at full (JPEG) range, else YUV420P at limited range.
    bool fullRange = false;
    int gopSize = 0;
    int maxBFrames = 0;
    int threads = 0;               ///< 0 keeps the encoder's default
    std::int64_t bitRate = 0;      ///< 0 keeps the encoder's default
    std::int64_t maxRate = 0;      ///< with the buffer size; 0 for none
    std::int64_t bufferSize = 0;
    int fixedQuantiser = 0;        ///< above 0: every picture at this quantiser
    /// The encoder's private options, by name.
    std::vector<std::pair<std::string, std::string>> options;
};

/// An open encoder with its one picture and packet; the module's own.
struct Encoder;
struct TAVK_INTERNAL_API EncoderDeleter {
    void operator()(Encoder* encoder) const;
};
using EncoderPtr = std::unique_ptr<Encoder, EncoderDeleter>;

/// The planes (Y, U, V) of the encoder's picture and their strides.
struct TAVK_INTERNAL_API PicturePlanes {
    std::array<std::uint8_t*, 3> data{};
    std::array<int, 3> stride{};
};

enum class PictureType : std::uint8_t { Unknown, I, P, B };

/// A packet out of the encoder, valid until the next receive.
struct TAVK_INTERNAL_API EncodedPacket {
    std::span<const std::uint8_t> data;
    std::int64_t pts = 0;
    bool key = false;
    /// From the encoder's statistics when it gives them.
    PictureType type = PictureType::Unknown;
};

/// Only errors from libav's log from now on.
TAVK_INTERNAL_API void quietLogs();
TAVK_INTERNAL_API bool hasEncoder(const std::string& name);
/// nullptr when the encoder is missing or refuses the settings.
TAVK_INTERNAL_API EncoderPtr openEncoder(const EncoderSettings& settings);
/// The picture made writable for the next frame; null planes when it cannot be.
TAVK_INTERNAL_API PicturePlanes writablePicture(Encoder& encoder);
/// Sends the picture as filled, stamped `pts`.
TAVK_INTERNAL_API bool sendPicture(Encoder& encoder, std::int64_t pts);
/// Asks for the packets still held (the look-ahead).
TAVK_INTERNAL_API bool sendEnd(Encoder& encoder);
TAVK_INTERNAL_API bool receivePacket(Encoder& encoder, EncodedPacket& packet);

}  // namespace tavk::ffmpeg
