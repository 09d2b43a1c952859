// The module that links FFmpeg's libraries for the library, which loads it on first use. Each
// entry is the libav calls it names and nothing more.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>

#include "ffmpeg/FfmpegTable.hpp"

namespace tavk::ffmpeg {

// The stream is owned by the context and goes with it, so it is never freed on its own. A null
// context marks an output that finish has closed; the other calls then return false.
struct Mp4Output {
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    // Ticks per second of the times callers pass in, kept apart from the stream's time base
    // because writing the header may change that one.
    std::uint32_t trackTimeScale = 1;

    // The I/O handle is closed first because avformat_free_context does not close it, which would
    // leak the open file. After finish the context is null and nothing is left to do here.
    ~Mp4Output() {
        if (context != nullptr) {
            if (context->pb != nullptr) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

// One picture and one packet are reused for the whole encode. The libav free calls in the
// destructor accept null members, so openEncoder can return early with a half-built encoder.
struct Encoder {
    AVCodecContext* context = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&context);
    }
};

// Carries the state of one sequential read: the demuxer, the decoder, and the frame and packet
// that readPicture refills on each turn. The converter stays null until the first picture is
// converted.
struct VideoReader {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* converter = nullptr;
    // Index of the chosen stream in the file, negative until one is found.
    int stream = -1;
    bool draining = false;  // the file is read to its end; the decoder gives what it still holds

    // Runs for half-opened readers too, since openVideo returns early on failure; each of these
    // calls does nothing for a null member.
    ~VideoReader() {
        sws_freeContext(converter);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

}  // namespace tavk::ffmpeg

// Named apart from the library's side of the same calls, which the table header declares.
namespace tavk::ffmpeg_module {
namespace {

using namespace tavk::ffmpeg;

// Ownership stays with the unique_ptr until release, so each failing return also frees the
// context. The caller gives the pointer back through destroyMp4.
Mp4Output* openMp4(const std::string& path) {
    auto output = std::make_unique<Mp4Output>();
    // The format is named outright, so the path's extension does not decide the container.
    if (avformat_alloc_output_context2(&output->context, nullptr, "mp4", path.c_str()) < 0 ||
        output->context == nullptr) {
        return nullptr;
    }
    if (avio_open(&output->context->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
    return output.release();
}

bool addVideoStream(Mp4Output& output, bool h264, std::uint32_t timeScale, std::uint16_t width, std::uint16_t height,
                    int profile, int level) {
    // A second stream is refused because writeSample and writeHeader know only one, and a zero
    // time scale would become the denominator of the time base.
    if (output.context == nullptr || output.stream != nullptr || timeScale == 0) return false;
    AVStream* stream = avformat_new_stream(output.context, nullptr);
    if (stream == nullptr) return false;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    if (h264) {
        stream->codecpar->profile = profile;
        stream->codecpar->level = level;
    }
    // One tick is 1/timeScale seconds: with 90000, a time of 45000 is half a second. To the muxer
    // this is only a wish, which it may replace when the header is written.
    stream->time_base = AVRational{1, static_cast<int>(timeScale)};
    output.stream = stream;
    output.trackTimeScale = timeScale;
    return true;
}

bool writeHeader(Mp4Output& output, std::span<const std::uint8_t> configuration, std::uint32_t movieTimeScale,
                 std::uint32_t trackTimeScale) {
    if (output.context == nullptr || output.stream == nullptr) return false;
    if (!configuration.empty()) {
        // libavformat frees the extradata itself, so it must come from libav's allocator. The
        // zeroed padding is there because bitstream readers may read past the end of the data.
        auto* extradata = static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extradata == nullptr) return false;
        std::memcpy(extradata, configuration.data(), configuration.size());
        // Drops a configuration set before, so that a repeated call does not leak it.
        av_freep(&output.stream->codecpar->extradata);
        output.stream->codecpar->extradata = extradata;
        output.stream->codecpar->extradata_size = static_cast<int>(configuration.size());
    }
    AVDictionary* options = nullptr;
    // These are private options of the MP4 muxer. The muxer removes the ones it takes and leaves
    // the rest in the dictionary, so it is freed after the call whatever the result.
    av_dict_set_int(&options, "movie_timescale", movieTimeScale, 0);
    av_dict_set_int(&options, "video_track_timescale", trackTimeScale, 0);
    const int result = avformat_write_header(output.context, &options);
    av_dict_free(&options);
    // Success may be a positive value as well as 0, so only negative results count as failure.
    return result >= 0;
}

bool writeSample(Mp4Output& output, std::span<const std::uint8_t> sample, std::int64_t time, std::uint32_t duration,
                 bool isSync) {
    if (output.context == nullptr || output.stream == nullptr) return false;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return false;
    // The packet gets a buffer of its own and the sample is copied into it, so the caller's bytes
    // are needed only during this call.
    if (av_new_packet(packet, static_cast<int>(sample.size())) < 0) {
        av_packet_free(&packet);
        return false;
    }
    std::memcpy(packet->data, sample.data(), sample.size());
    // The muxer may choose its own time base for the stream when it writes the header.
    const AVRational trackBase{1, static_cast<int>(output.trackTimeScale)};
    // Times are rescaled from the caller's ticks to the stream's. With a track time scale of 30
    // and a stream time base of 1/15360, time 2 becomes 2 * 15360 / 30 = 1024.
    packet->stream_index = output.stream->index;
    packet->pts = av_rescale_q(time, trackBase, output.stream->time_base);
    // Decoding order equals presentation order here, so samples must arrive by rising time; a
    // stream with reordered B-frames cannot be expressed.
    packet->dts = packet->pts;
    packet->duration = av_rescale_q(duration, trackBase, output.stream->time_base);
    if (isSync) packet->flags |= AV_PKT_FLAG_KEY;
    // Written straight through without libavformat's interleaving queue, which a single stream
    // does not need. The call leaves the packet with its caller, so it is freed on success and
    // failure alike.
    const int result = av_write_frame(output.context, packet);
    av_packet_free(&packet);
    return result >= 0;
}

bool finish(Mp4Output& output, bool trailer) {
    // A second call finds no context and reports success without doing anything.
    if (output.context == nullptr) return true;
    bool ok = true;
    // A failed trailer is only remembered: the file still has to be closed and the context freed
    // below.
    if (trailer && av_write_trailer(output.context) < 0) ok = false;
    if (output.context->pb != nullptr) {
        // Written bytes may still sit in the I/O buffer, and a failure to store them shows only in
        // the error field once they are flushed. A full disk would otherwise go unnoticed until
        // after the result was decided.
        avio_flush(output.context->pb);
        if (output.context->pb->error < 0) ok = false;
        if (avio_closep(&output.context->pb) < 0) ok = false;
    }
    avformat_free_context(output.context);
    // Nulling both pointers keeps the destructor from freeing the context again; the stream was
    // freed along with it.
    output.context = nullptr;
    output.stream = nullptr;
    return ok;
}

// Also closes, without a trailer, a file that finish was never called for.
void destroyMp4(Mp4Output* output) { delete output; }

void quietLogs() { av_log_set_level(AV_LOG_ERROR); }

bool hasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

// Settings go into the context before avcodec_open2, which reads them once. The picture's buffer
// is made afterwards, when the pixel format is settled.
Encoder* openEncoder(const EncoderSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder.c_str());
    if (codec == nullptr) return nullptr;
    auto encoder = std::make_unique<Encoder>();
    encoder->context = avcodec_alloc_context3(codec);
    AVCodecContext* c = encoder->context;
    if (c == nullptr) return nullptr;
    c->width = settings.width;
    c->height = settings.height;
    // The time base is the inverse of the frame rate, so one pts unit is one frame: 30.0 becomes
    // 30/1 and then 1/30, and pictures are stamped 0, 1, 2 and so on.
    c->framerate = av_d2q(settings.frameRate, 100000);
    c->time_base = av_inv_q(c->framerate);
    c->pix_fmt = settings.fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c->color_range = settings.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Unlike the settings guarded by a comparison below, these two are written as given, so 0
    // replaces the encoder's default instead of keeping it.
    c->gop_size = settings.gopSize;
    c->max_b_frames = settings.maxBFrames;
    if (settings.threads > 0) c->thread_count = settings.threads;
    if (settings.fixedQuantiser > 0) {
        // The flag asks for constant quality, and global_quality is in lambda units: quantiser 4
        // becomes 4 * 118 = 472. Equal qmin and qmax keep rate control from moving away from it.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * settings.fixedQuantiser;
        c->qmin = c->qmax = settings.fixedQuantiser;
    }
    if (settings.bitRate > 0) c->bit_rate = settings.bitRate;
    if (settings.maxRate > 0) c->rc_max_rate = settings.maxRate;
    if (settings.bufferSize > 0) c->rc_buffer_size = static_cast<int>(settings.bufferSize);
    for (const auto& [name, value] : settings.options) av_opt_set(c->priv_data, name.c_str(), value.c_str(), 0);
    if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
    encoder->picture = av_frame_alloc();
    encoder->packet = av_packet_alloc();
    if (encoder->picture == nullptr || encoder->packet == nullptr) return nullptr;
    // av_frame_get_buffer works out the planes from these three fields, so they must be set first.
    // Alignment 0 lets libav pick one for the CPU, so strides may be wider than the picture.
    encoder->picture->format = c->pix_fmt;
    encoder->picture->width = settings.width;
    encoder->picture->height = settings.height;
    if (av_frame_get_buffer(encoder->picture, 0) < 0) return nullptr;
    return encoder.release();
}

PicturePlanes writablePicture(Encoder& encoder) {
    // The encoder may still hold a reference to the buffer of the last picture sent. In that case
    // the frame moves to a new buffer, so plane pointers from an earlier call must not be reused.
    if (av_frame_make_writable(encoder.picture) < 0) return {};
    PicturePlanes planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = encoder.picture->data[i];
        planes.stride[i] = encoder.picture->linesize[i];
    }
    return planes;
}

// Expects the planes from writablePicture to be filled. False also covers an encoder whose output
// is full, which accepts more only after receivePacket has taken packets out.
bool sendPicture(Encoder& encoder, std::int64_t pts) {
    encoder.picture->pts = pts;
    return avcodec_send_frame(encoder.context, encoder.picture) >= 0;
}

// A null frame switches the encoder to draining: it gives out what it holds and takes no further
// pictures.
bool sendEnd(Encoder& encoder) { return avcodec_send_frame(encoder.context, nullptr) >= 0; }

PictureType pictureType(const AVPacket& packet) {
    std::size_t size = 0;
    const auto* stats = av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
    // The side data starts with a four-byte quality value and the picture type follows in the
    // fifth byte, so anything shorter than 5 bytes cannot be read.
    if (stats == nullptr || size < 5) return PictureType::Unknown;
    switch (stats[4]) {
        case AV_PICTURE_TYPE_I: return PictureType::I;
        case AV_PICTURE_TYPE_P: return PictureType::P;
        case AV_PICTURE_TYPE_B: return PictureType::B;
        default: return PictureType::Unknown;
    }
}

bool receivePacket(Encoder& encoder, EncodedPacket& packet) {
    // Releases the bytes that the previous EncodedPacket pointed to; the span filled in below is a
    // view of this same packet and not a copy.
    av_packet_unref(encoder.packet);
    // False stands alike for "needs more input", "fully drained" and an error, so callers can loop
    // until it comes back.
    if (avcodec_receive_packet(encoder.context, encoder.packet) != 0) return false;
    const AVPacket& got = *encoder.packet;
    packet.data = std::span<const std::uint8_t>(got.data, static_cast<std::size_t>(got.size));
    packet.pts = got.pts;
    packet.key = (got.flags & AV_PKT_FLAG_KEY) != 0;
    packet.type = pictureType(got);
    return true;
}

void destroyEncoder(Encoder* encoder) { delete encoder; }

VideoReader* openVideo(const std::string& path, int threads) {
    auto reader = std::make_unique<VideoReader>();
    // On failure libav frees the format context itself and nulls the pointer, so the destructor
    // does not free it twice.
    if (avformat_open_input(&reader->format, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(reader->format, nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    // Picks the stream and a decoder for it in one call; a file whose video has no decoder in this
    // build of FFmpeg ends in the return below.
    reader->stream = av_find_best_stream(reader->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (reader->stream < 0 || codec == nullptr) return nullptr;
    // Lets the demuxer drop the packets of other streams, such as audio, early. readPicture still
    // compares the stream index of whatever arrives.
    for (unsigned i = 0; i < reader->format->nb_streams; ++i)
        if (static_cast<int>(i) != reader->stream) reader->format->streams[i]->discard = AVDISCARD_ALL;
    reader->decoder = avcodec_alloc_context3(codec);
    if (reader->decoder == nullptr ||
        avcodec_parameters_to_context(reader->decoder, reader->format->streams[reader->stream]->codecpar) < 0)
        return nullptr;
    // Has to be set before the decoder opens, because its threads are started there.
    reader->decoder->thread_count = threads;
    if (avcodec_open2(reader->decoder, codec, nullptr) < 0) return nullptr;
    reader->frame = av_frame_alloc();
    reader->packet = av_packet_alloc();
    if (reader->frame == nullptr || reader->packet == nullptr) return nullptr;
    return reader.release();
}

VideoInfo videoInfo(const VideoReader& reader) {
    const AVStream& stream = *reader.format->streams[reader.stream];
    double rate = av_q2d(stream.avg_frame_rate);
    if (rate < 1e-6 && stream.time_base.num != 0) rate = 1.0 / av_q2d(stream.time_base);
    return {reader.decoder->width, reader.decoder->height, rate, reader.decoder->thread_count};
}

// Packs the decoded picture as BGR with the conversion OpenCV's capture uses (bicubic, the
// same size), so pictures read either way are the same bytes.
bool toBgr(VideoReader& reader, BgrPicture& picture) {
    const AVFrame& frame = *reader.frame;
    // Reuses the converter while size and pixel format stay the same and replaces it when either
    // changes, so a stream that changes mid-file still converts. The old pointer must not be used
    // after this call.
    reader.converter = sws_getCachedContext(reader.converter, frame.width, frame.height,
                                            static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                            AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (reader.converter == nullptr) return false;
    picture.width = frame.width;
    picture.height = frame.height;
    // Three bytes per pixel without row padding: 1920 x 1080 takes 6220800 bytes. A picture object
    // passed in again keeps its allocation when it is large enough.
    picture.bytes.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 3);
    // swscale takes arrays of four planes and strides; packed BGR uses the first and the others
    // stay empty.
    std::uint8_t* planes[4] = {picture.bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width * 3, 0, 0, 0};
    return sws_scale(reader.converter, frame.data, frame.linesize, 0, frame.height, planes, strides) == frame.height;
}

// Asks the decoder first and feeds it only when it wants input, since one packet may give no
// picture or several. Because the decoder has just asked for data, the packet sent below is not
// turned away for lack of room.
bool readPicture(VideoReader& reader, BgrPicture& picture) {
    for (;;) {
        const int received = avcodec_receive_frame(reader.decoder, reader.frame);
        if (received == 0) {
            const bool converted = toBgr(reader, picture);
            // The frame is released after the conversion whether or not that worked; a picture
            // that cannot be converted is passed over and the loop goes on to the next.
            av_frame_unref(reader.frame);
            if (converted) return true;
            continue;
        }
        // Only EAGAIN means that more packets are needed; end of stream and decoding errors end
        // the read. The draining test stops the loop from feeding a decoder that has already been
        // told there is no more.
        if (received != AVERROR(EAGAIN) || reader.draining) return false;
        int read = 0;
        // Every packet read holds a reference, so those of other streams are released before the
        // next read.
        while ((read = av_read_frame(reader.format, reader.packet)) >= 0 &&
               reader.packet->stream_index != reader.stream)
            av_packet_unref(reader.packet);
        // A read error is handled like the end of the file: the null packet makes the decoder hand
        // over pictures it kept back for reordering, and the following turns collect them.
        if (read < 0) {
            reader.draining = true;
            avcodec_send_packet(reader.decoder, nullptr);
            continue;
        }
        // A packet the decoder refuses is skipped, as a damaged one in a recording would be.
        avcodec_send_packet(reader.decoder, reader.packet);
        // The decoder keeps its own reference to the data it needs, so the packet can be reused at
        // once.
        av_packet_unref(reader.packet);
    }
}

void rewind(VideoReader& reader) {
    const AVStream& stream = *reader.format->streams[reader.stream];
    // Files need not start at 0, so the stream's own start is used, in its time base. The backward
    // flag then lands on a key frame at or before it, where decoding can begin.
    const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    av_seek_frame(reader.format, reader.stream, start, AVSEEK_FLAG_BACKWARD);
    // Discards pictures from the old position and also lifts the end-of-stream state; without it a
    // drained decoder would refuse the packets that follow.
    avcodec_flush_buffers(reader.decoder);
    reader.draining = false;
}

void destroyVideo(VideoReader* reader) { delete reader; }

}  // namespace

// The functions above have internal linkage and are reached through these pointers. The
// initialisers are positional, so their order must match the fields of FfmpegTable. The static is
// built once, and its address stays good while the module is loaded.
const FfmpegTable* table() {
    static const FfmpegTable table{FFMPEG_TABLE_VERSION,
                                   &openMp4,
                                   &addVideoStream,
                                   &writeHeader,
                                   &writeSample,
                                   &finish,
                                   &destroyMp4,
                                   &quietLogs,
                                   &hasEncoder,
                                   &openEncoder,
                                   &writablePicture,
                                   &sendPicture,
                                   &sendEnd,
                                   &receivePacket,
                                   &destroyEncoder,
                                   &openVideo,
                                   &videoInfo,
                                   &readPicture,
                                   &rewind,
                                   &destroyVideo};
    return &table;
}

}  // namespace tavk::ffmpeg_module

// C linkage keeps the symbol name unmangled and default visibility exports it, so that it can be
// looked up by name in the loaded module.
extern "C" __attribute__((visibility("default"))) const tavk::ffmpeg::FfmpegTable* tarvikFfmpegTable() {
    return tavk::ffmpeg_module::table();
}
