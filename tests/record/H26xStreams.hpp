#pragma once
// Real H.264 / H.265 streams for the recording tests: encoded at test time with libavcodec's
// libx264 / libx265, and the picture type FFmpeg's own decoder reports for each packet.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavk::test {

struct EncodedPacket {
    std::vector<std::uint8_t> bytes;
    std::int64_t pts = 0;
    char decodedType = '?';  // 'I', 'P', 'B' as the decoder reports the picture
};

template <class T, void (*Free)(T**)>
struct AvDeleter {
    void operator()(T* p) const { Free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, AvDeleter<AVCodecContext, avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, AvDeleter<AVFrame, av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, AvDeleter<AVPacket, av_packet_free>>;

/// `count` frames of a moving gradient (width x height, 30 fps, gop 12, 2 B-frames); `params`
/// go to the encoder as x264-params / x265-params. Empty when the encoder is missing.
inline std::vector<EncodedPacket> encodeStream(const std::string& encoderName, int count, const std::string& params = "",
                                               int width = 160, int height = 96) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
    if (codec == nullptr) return {};
    CodecContext context(avcodec_alloc_context3(codec));
    context->width = width;
    context->height = height;
    context->time_base = {1, 30};
    context->framerate = {30, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = 12;
    context->max_b_frames = 2;
    // Encoded on this thread: the streams are small, and the encoders' own prebuilt thread
    // pools hand pictures over in ways ThreadSanitizer cannot see.
    context->thread_count = 1;
    const bool hevc = encoderName == "libx265";
    std::string all = hevc ? "log-level=none:pools=none:frame-threads=1" : "";
    if (!params.empty()) all += (all.empty() ? "" : ":") + params;
    if (!all.empty()) av_opt_set(context->priv_data, hevc ? "x265-params" : "x264-params", all.c_str(), 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};

    FramePtr frame(av_frame_alloc());
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    PacketPtr packet(av_packet_alloc());
    std::vector<EncodedPacket> packets;
    const auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            packets.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size), packet->pts, '?'});
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(frame.get());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x * 2 + y + 5 * i);
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] = static_cast<std::uint8_t>(128 + x - i);
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) return {};
        drain();
    }
    avcodec_send_frame(context.get(), nullptr);
    drain();

    // The decoder's view of each picture, matched to the packets by presentation time.
    const AVCodec* decoder = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (decoder == nullptr) return {};
    CodecContext decoding(avcodec_alloc_context3(decoder));
    if (avcodec_open2(decoding.get(), decoder, nullptr) < 0) return {};
    std::map<std::int64_t, char> types;
    FramePtr decoded(av_frame_alloc());
    const auto receive = [&] {
        while (avcodec_receive_frame(decoding.get(), decoded.get()) == 0) {
            const char type = av_get_picture_type_char(decoded->pict_type);
            types[decoded->best_effort_timestamp] = type;
            av_frame_unref(decoded.get());
        }
    };
    for (const auto& p : packets) {
        PacketPtr in(av_packet_alloc());
        av_new_packet(in.get(), static_cast<int>(p.bytes.size()));
        std::copy(p.bytes.begin(), p.bytes.end(), in->data);
        in->pts = p.pts;
        avcodec_send_packet(decoding.get(), in.get());
        receive();
    }
    avcodec_send_packet(decoding.get(), nullptr);
    receive();
    for (auto& p : packets) {
        const auto found = types.find(p.pts);
        if (found != types.end()) p.decodedType = found->second;
    }
    return packets;
}

}  // namespace tavk::test
