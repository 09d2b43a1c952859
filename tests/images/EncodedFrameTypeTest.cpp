// EncodedFrame's frame type read from real H.264 and H.265 streams made with libavcodec
// (libx264 / libx265), compared with the picture type the encoder reports per packet.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <memory>
#include <vector>

#include "tavk/pipeline/datatype/EncodedFrame.hpp"

using FrameType = tavk::EncodedFrame::FrameType;

namespace {

// encoderType stays UNKNOWN when a packet carries no quality statistics; the comparison with the
// encoder is then skipped for it.
struct Packet {
    std::vector<std::uint8_t> bytes;
    FrameType encoderType = FrameType::UNKNOWN;
};

FrameType fromPictureType(int pictureType) {
    switch (pictureType) {
        case AV_PICTURE_TYPE_I:
            return FrameType::I;
        case AV_PICTURE_TYPE_P:
            return FrameType::P;
        case AV_PICTURE_TYPE_B:
            return FrameType::B;
        default:
            return FrameType::UNKNOWN;
    }
}

// Encodes `count` moving gradient frames; empty when the encoder is not available.
std::vector<Packet> encode(const char* encoderName, int count) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (codec == nullptr) return {};
    // avcodec_free_context wants the address of a pointer, so the deleter passes the address of
    // its own parameter. The frame and packet below work the same way, and the early returns
    // release whatever exists by then.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->width = 160;
    context->height = 96;
    context->time_base = {1, 30};
    context->framerate = {30, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = 12;
    context->max_b_frames = 2;
    // Encoded on this thread: the encoders' own prebuilt thread pools hand pictures over in
    // ways ThreadSanitizer cannot see.
    context->thread_count = 1;
    // x265-params is a private option of the libx265 wrapper, hence the check of the name. It must
    // be set before avcodec_open2, which reads the options.
    if (std::string(encoderName) == "libx265")
        av_opt_set(context->priv_data, "x265-params", "log-level=none:pools=none:frame-threads=1", 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};

    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    // Format, width and height must be set first, because the plane sizes are computed from them.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });

    std::vector<Packet> packets;
    // Collects what the encoder has ready and stops at the first non-zero result, be it "needs
    // more input" or "end of stream". The bytes are copied before av_packet_unref, which gives up
    // the packet's data.
    const auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            Packet out;
            out.bytes.assign(packet->data, packet->data + packet->size);
            std::size_t statsSize = 0;
            const std::uint8_t* stats = av_packet_get_side_data(packet.get(), AV_PKT_DATA_QUALITY_STATS, &statsSize);
            // The statistics start with a four-byte quality value, followed by the picture type at
            // index 4, so at least five bytes are needed.
            if (stats != nullptr && statsSize > 4) out.encoderType = fromPictureType(stats[4]);
            packets.push_back(std::move(out));
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the buffer of the previous frame. This call
        // gives the frame a buffer of its own in that case, so drawing does not change a picture
        // waiting to be encoded.
        av_frame_make_writable(frame.get());
        // Rows are addressed through linesize, which may be larger than the width. The sum wraps
        // at 256: x = 159, y = 95, i = 29 gives 341, stored as 85.
        for (int y = 0; y < context->height; ++y)
            for (int x = 0; x < context->width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y + 3 * i);
        // The chroma planes of YUV420P have half the width and height, here 80 x 48; 128 is
        // neutral grey.
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < context->height / 2; ++y)
                for (int x = 0; x < context->width / 2; ++x) frame->data[plane][y * frame->linesize[plane] + x] = 128;
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) return {};
        drain();
    }
    // A null frame starts the flush. With B-frames the encoder holds pictures back, and the last
    // ones come out in the drain that follows.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return packets;
}

// Returns void because ASSERT_NE and GTEST_SKIP leave the function with a plain return.
void expectTypesFromBitstream(const char* encoderName, tavk::EncodedFrame::Profile profile) {
    const auto packets = encode(encoderName, 30);
    if (packets.empty()) GTEST_SKIP() << encoderName << " is not available in this libavcodec";
    int seen[3] = {0, 0, 0};
    for (const auto& packet : packets) {
        tavk::EncodedFrame frame;
        frame.setProfile(profile).setFrameType(FrameType::UNKNOWN);
        frame.setData(packet.bytes);
        const FrameType parsed = frame.getFrameType();
        // Ends the test before UNKNOWN could be used as an index into the three counters.
        ASSERT_NE(parsed, FrameType::UNKNOWN);
        if (packet.encoderType != FrameType::UNKNOWN) {
            EXPECT_EQ(parsed, packet.encoderType);
        }
        EXPECT_EQ(frame.type, parsed);  // kept for later calls
        ++seen[static_cast<int>(parsed)];
    }
    EXPECT_EQ(packets.size(), 30u);
    EXPECT_GE(seen[0], 2);  // gop of 12 over 30 frames
    // P and B are added up, so the test does not depend on whether the encoder chose to use
    // B-frames.
    EXPECT_GT(seen[1] + seen[2], 0);
}

}  // namespace

TEST(EncodedFrameType, ReadFromRealH264Stream) {
    expectTypesFromBitstream("libx264", tavk::EncodedFrame::Profile::AVC);
}

TEST(EncodedFrameType, ReadFromRealH265Stream) {
    expectTypesFromBitstream("libx265", tavk::EncodedFrame::Profile::HEVC);
}

TEST(EncodedFrameType, GivenTypesAndUnknownProfiles) {
    tavk::EncodedFrame given;
    given.setProfile(tavk::EncodedFrame::Profile::AVC).setFrameType(FrameType::P);
    // The data itself says I: 0x65 & 0x1F = 5 is an IDR slice, and 0x88 holds "1" and then
    // 0001000, slice_type 7. The given type P must win over it.
    given.setData(std::vector<std::uint8_t>{0, 0, 1, 0x65, 0x88});
    EXPECT_EQ(given.getFrameType(), FrameType::P);

    tavk::EncodedFrame jpeg;
    jpeg.setFrameType(FrameType::UNKNOWN);
    EXPECT_EQ(jpeg.getFrameType(), FrameType::I);
    EXPECT_EQ(jpeg.type, FrameType::I);

    tavk::EncodedFrame odd;
    odd.setProfile(static_cast<tavk::EncodedFrame::Profile>(7)).setFrameType(FrameType::UNKNOWN);
    EXPECT_EQ(odd.getFrameType(), FrameType::UNKNOWN);

    // Hand-made H.264 slices: first_mb_in_slice 0 ("1"), then slice_type 7 / 5 / 1 as ue(v).
    const std::vector<std::pair<std::uint8_t, FrameType>> slices{
        {0b1'0001000, FrameType::I}, {0b1'00110'00, FrameType::P}, {0b1'0100000, FrameType::B}};
    for (const auto& [header, expected] : slices) {
        tavk::EncodedFrame frame;
        frame.setProfile(tavk::EncodedFrame::Profile::AVC).setFrameType(FrameType::UNKNOWN);
        frame.setData(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, header, 0x80, 0x11});
        EXPECT_EQ(frame.getFrameType(), expected);
    }
    // No slice NAL unit at all (an SPS only): stays UNKNOWN; a cut-off header too.
    for (const auto& bytes :
         {std::vector<std::uint8_t>{0, 0, 1, 0x67, 0x42, 0x00}, std::vector<std::uint8_t>{0, 0, 1, 0x65, 0x00}}) {
        tavk::EncodedFrame frame;
        frame.setProfile(tavk::EncodedFrame::Profile::AVC).setFrameType(FrameType::UNKNOWN);
        // 0x67 & 0x1F = 7 is the SPS. In the second case the header byte 0x00 has no 1 bit, so the
        // first ue(v) never ends.
        frame.setData(bytes);
        EXPECT_EQ(frame.getFrameType(), FrameType::UNKNOWN);
    }
}

TEST(EncodedFrameType, ImgFrameMetaCarriesTheGeometry) {
    tavk::EncodedFrame encoded;
    encoded.setProfile(tavk::EncodedFrame::Profile::HEVC).setSize(1920, 1080).setInstanceNum(3);
    encoded.setTransformation(tavk::ImgTransformation(1920, 1080));
    encoded.setSequenceNum(42);
    encoded.ts = {7, 8};
    encoded.tsSystem = tavk::Timestamp{9, 10};
    encoded.cam.exposureTimeUs = 1234;
    const auto meta = encoded.getImgFrameMeta();
    EXPECT_EQ(meta->getType(), tavk::ImgFrame::Type::BITSTREAM);
    EXPECT_EQ(meta->getWidth(), 1920u);
    EXPECT_EQ(meta->getHeight(), 1080u);
    EXPECT_EQ(meta->fb.bytesPP, 1u);
    // The result carries the description of the picture without the encoded bytes.
    EXPECT_TRUE(meta->getData().empty());
    EXPECT_EQ(meta->getSequenceNum(), 42);
    EXPECT_EQ(meta->ts, (tavk::Timestamp{7, 8}));
    EXPECT_EQ(meta->tsSystem, encoded.tsSystem);
    EXPECT_EQ(meta->getInstanceNum(), 3u);
    EXPECT_EQ(meta->getExposureTime().count(), 1234);
    EXPECT_TRUE(meta->getTransformation().isEqualTransformation(encoded.getTransformation()));
    EXPECT_TRUE(meta->validateTransformations());
}
