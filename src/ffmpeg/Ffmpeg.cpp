/*
 * Forwards FFmpeg work to a table of function pointers that a loadable module supplies, so this
 * code makes no FFmpeg call itself. The first call that needs the table loads the module, and
 * later calls share it. Files, encoders and readers are made by the module and come back in owning
 * pointers, whose deleters hand them to the module again to be destroyed.
 */
#include "ffmpeg/FfmpegTable.hpp"
#include "utility/module/LoadableModule.hpp"

namespace tavk::ffmpeg {
namespace {

const FfmpegTable& module() {
    // A function-local static is initialised once even when several threads arrive together.
    // Should the load throw, it stays uninitialised and the next call tries again.
    static const utility::LoadedModule loaded =
        utility::loadModule(FFMPEG_MODULE, FFMPEG_ENTRY, FFMPEG_TABLE_VERSION, "FFmpeg's video encoding, decoding and MP4 writing");
    return loaded.get<FfmpegTable>();
}

}  // namespace

void Mp4OutputDeleter::operator()(Mp4Output* output) const {
    // Testing for null first keeps a delete of nothing from loading the module.
    if (output != nullptr) module().destroyMp4(output);
}

// The raw pointer gets its owner at once; a null from the module becomes an empty pointer, which
// callers can test.
Mp4OutputPtr openMp4(const std::string& path) { return Mp4OutputPtr(module().openMp4(path)); }

bool addVideoStream(Mp4Output& output, bool h264, std::uint32_t timeScale, std::uint16_t width, std::uint16_t height,
                    int profile, int level) {
    return module().addVideoStream(output, h264, timeScale, width, height, profile, level);
}

bool writeHeader(Mp4Output& output, std::span<const std::uint8_t> configuration, std::uint32_t movieTimeScale,
                 std::uint32_t trackTimeScale) {
    return module().writeHeader(output, configuration, movieTimeScale, trackTimeScale);
}

bool writeSample(Mp4Output& output, std::span<const std::uint8_t> sample, std::int64_t time, std::uint32_t duration,
                 bool isSync) {
    return module().writeSample(output, sample, time, duration, isSync);
}

bool finish(Mp4Output& output, bool trailer) { return module().finish(output, trailer); }

void EncoderDeleter::operator()(Encoder* encoder) const {
    // The module allocated the encoder, so the module destroys it; a plain delete here would
    // bypass its own clean-up.
    if (encoder != nullptr) module().destroyEncoder(encoder);
}

void quietLogs() { module().quietLogs(); }

// Even this query loads the module if no earlier call has.
bool hasEncoder(const std::string& name) { return module().hasEncoder(name); }

EncoderPtr openEncoder(const EncoderSettings& settings) { return EncoderPtr(module().openEncoder(settings)); }

PicturePlanes writablePicture(Encoder& encoder) { return module().writablePicture(encoder); }

bool sendPicture(Encoder& encoder, std::int64_t pts) { return module().sendPicture(encoder, pts); }

bool sendEnd(Encoder& encoder) { return module().sendEnd(encoder); }

bool receivePacket(Encoder& encoder, EncodedPacket& packet) { return module().receivePacket(encoder, packet); }

void VideoReaderDeleter::operator()(VideoReader* reader) const {
    if (reader != nullptr) module().destroyVideo(reader);
}

VideoReaderPtr openVideo(const std::string& path, int threads) {
    return VideoReaderPtr(module().openVideo(path, threads));
}

VideoInfo videoInfo(const VideoReader& reader) { return module().videoInfo(reader); }

bool readPicture(VideoReader& reader, BgrPicture& picture) { return module().readPicture(reader, picture); }

void rewind(VideoReader& reader) { module().rewind(reader); }

}  // namespace tavk::ffmpeg
