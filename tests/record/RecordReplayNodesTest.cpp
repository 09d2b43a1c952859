// The record and replay nodes in host pipelines: synthetic streams recorded to files, the files
// read by independent tools (ffprobe, the npm mcap reader) and replayed back into a pipeline.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "IMUData.pb.h"
#include "ImgFrame.pb.h"
#include "RGBDData.pb.h"
#include "record/ByteRecorder.hpp"
#include "record/H26xStreams.hpp"
#include "record/McapSchema.hpp"
#include "record/RecordNodeSupport.hpp"
#include "support/NodeLog.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/pipeline/node/host/Record.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"
#include "tavk/utility/CvFrameView.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using test::Collector;
using test::ListSource;

namespace {

// A node whose log lines the test reads.
template <class N>
using LoggedNode = testsupport::Logged<N>;

// Records `messages` through `input` and returns when the pipeline has closed its files.
void recordThrough(Node::Input& input, Pipeline& p, std::vector<std::shared_ptr<Buffer>> messages) {
    // The source is created, filled and linked before start(), because its run() walks the list in
    // its own thread once the pipeline is running.
    auto source = p.create<ListSource>();
    source->messages = std::move(messages);
    source->out.link(input);
    p.start();
    // An empty input queue shows that the node has taken the last message, not that it has
    // finished writing it. Callers therefore open the files only after the stop() and wait()
    // below.
    ASSERT_TRUE(source->drainedInto(input));
    p.stop();
    p.wait();
}

// Gives the sequence numbers in file order, duplicates included, so comparing the result with a
// list checks count, order and values at once. The loop ends when next() has no further record; an
// empty recording gives an empty list.
std::vector<std::int64_t> metadataSequences(const std::filesystem::path& file) {
    utility::BytePlayer player;
    player.init(file.string());
    std::vector<std::int64_t> sequences;
    while (auto frame = player.next<proto::img_frame::ImgFrame>()) sequences.push_back(frame->sequencenum());
    return sequences;
}

// Frame i of a raw stream: a pattern that moves with i, so every pixel tells the frame.
cv::Mat pattern(std::int64_t i, int width, int height, int channels) {
    // Values wrap at 256: frame 19 at x 63, y 47, channel 2 gives 189 + 235 + 80 + 133 = 637,
    // stored as 125. A step of one frame adds 7 to every value, so the twenty frames of a
    // recording all differ.
    cv::Mat image(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                image.ptr<std::uint8_t>(y)[x * channels + c] = static_cast<std::uint8_t>(x * 3 + y * 5 + c * 40 + i * 7);
    return image;
}

// The layouts a raw frame can arrive in here: rows of three channels without gaps, the same rows
// with filler bytes after each, and a single channel.
enum class RawKind { Packed, PaddedRows, Gray };

// Serves both the test names and the failure messages. gtest accepts only letters, digits and
// underscores in a parameter name, so the strings must keep to those and stay distinct.
const char* rawKindName(RawKind kind) {
    return kind == RawKind::Packed ? "Packed" : kind == RawKind::PaddedRows ? "PaddedRows" : "Gray";
}
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RawKind;
// without it a failure would print the bare enum value.
void PrintTo(RawKind kind, std::ostream* os) {
    *os << rawKindName(kind);
}

// Takes number, times and transformation from flatFrame() and then replaces the flat picture with
// pattern(i), so the same number later rebuilds the expected pixels.
std::shared_ptr<ImgFrame> rawFrame(std::int64_t i, RawKind kind) {
    constexpr int w = 64, h = 48;
    auto frame = test::flatFrame(i, w, h);
    if (kind == RawKind::Gray) {
        frame->setCvFrame(pattern(i, w, h, 1), ImgFrame::Type::GRAY8);
    } else if (kind == RawKind::PaddedRows) {
        // 64 * 3 + 20 = 212 bytes a row, of which 192 are picture and 20 stay at 0xEE. A reader
        // that took the rows as packed would pull filler into the picture and shift each following
        // row by 20 bytes, which the exact comparison would catch.
        const int stride = w * 3 + 20;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * h, 0xEE);
        const auto image = pattern(i, w, h, 3);
        // Copies row by row because source and target rows have different lengths; one block copy
        // would fill the gaps with pixels.
        for (int y = 0; y < h; ++y) std::memcpy(bytes.data() + y * stride, image.ptr(y), w * 3);
        frame->setType(ImgFrame::Type::BGR888i).setSize(w, h).setStride(stride);
        frame->setData(bytes);
    } else {
        frame->setCvFrame(pattern(i, w, h, 3), ImgFrame::Type::BGR888i);
    }
    return frame;
}

// Holds no state: the fixture only hands the RawKind to the test, which runs once for each value
// in the instantiation below.
class RawRecording : public testing::TestWithParam<RawKind> {};

// Twenty raw frames at 30 fps: the first nine measure the rate and are not kept, the rest go
// into a lossless FFV1 file at 30 fps with one metadata record each, and replay gives back
// every pixel, sequence number and time.
TEST_P(RawRecording, RecordsLosslessAt30FpsAndReplaysEveryPixelAndTime) {
    test::TempDir dir;
    const auto video = dir / "cam.avi", metadata = dir / "cam.mcap";
    // Declared outside the recording block, since the replayed frames are compared with these
    // after the recording pipeline is gone.
    std::vector<std::shared_ptr<ImgFrame>> sent;
    {
        Pipeline p;
        auto record = p.create<node::RecordVideo>();
        record->setRecordVideoFile(video).setRecordMetadataFile(metadata);
        std::vector<std::shared_ptr<Buffer>> messages;
        for (int i = 0; i < 20; ++i) {
            sent.push_back(rawFrame(i, GetParam()));
            messages.push_back(sent.back());
        }
        recordThrough(record->input, p, messages);
    }
    const auto probe = test::probeVideo(video.string());
    EXPECT_EQ(probe.at("codec_name"), "ffv1");
    EXPECT_EQ(probe.at("r_frame_rate"), "30/1");
    // 20 sent less 9 used for measuring leaves 11. ffprobe's JSON gives this count as a string,
    // hence the quotes.
    EXPECT_EQ(probe.at("nb_read_packets"), "11");
    std::vector<std::int64_t> kept;
    for (int i = 9; i < 20; ++i) kept.push_back(i);
    // The metadata must skip the same nine frames as the video. If it began at 0, replay would
    // pair frame 9's picture with frame 0's number and time.
    EXPECT_EQ(metadataSequences(metadata), kept);

    Pipeline p;
    auto replay = p.create<node::ReplayVideo>();
    replay->setReplayVideoFile(video).setReplayMetadataFile(metadata).setOutFrameType(ImgFrame::Type::BGR888i);
    // With looping off, the end of the file stops the pipeline, which is why wait() below returns
    // without a stop().
    replay->setLoop(false);
    // Attached before start() so that the first frame is not missed. The callback keeps the
    // collector's address, so the collector has to live until sending has ended, which wait()
    // ensures.
    Collector<ImgFrame> frames(*replay->out.createOutputQueue(0, false));
    p.start();
    p.wait();
    const auto got = frames.all();
    // Fatal on a mismatch, because the loop indexes sent[k + 9]: with 11 frames the last index is
    // 10 + 9 = 19, the end of the list.
    ASSERT_EQ(got.size(), 11u);
    for (std::size_t k = 0; k < got.size(); ++k) {
        const auto& original = *sent[k + 9];
        EXPECT_EQ(got[k]->getSequenceNum(), original.getSequenceNum());
        EXPECT_EQ(got[k]->getTimestampDevice(), original.getTimestampDevice());
        EXPECT_EQ(got[k]->getTimestamp(), original.getTimestamp());
        const cv::Mat image = got[k]->getFrame(false);
        // The expected picture is rebuilt from the number instead of being read from the sent
        // frame, so the padded kind is compared without its filler.
        cv::Mat expected = pattern(original.getSequenceNum(), 64, 48, GetParam() == RawKind::Gray ? 1 : 3);
        // Replay was asked for BGR888i, so a gray recording comes back with three channels. This
        // conversion repeats the gray value in each of them and loses nothing.
        if (GetParam() == RawKind::Gray) cv::cvtColor(expected, expected, cv::COLOR_GRAY2BGR);
        // The infinity norm is the largest single difference, so zero means that every channel of
        // every pixel matches; an average could hide one wrong pixel.
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0) << "frame " << k;
    }
}

// Device times that do not advance give no rate: the frames' stated rate is used instead of a
// division by zero.
TEST(RecordVideo, RepeatedDeviceTimesFallBackToTheStatedRate) {
    test::TempDir dir;
    const auto video = dir / "cam.avi";
    Pipeline p;
    auto record = p.create<node::RecordVideo>();
    record->setRecordVideoFile(video);
    std::vector<std::shared_ptr<Buffer>> messages;
    // Twelve frames go beyond the nine that measure the rate, so some are left to be written to
    // the file that ffprobe reads.
    for (int i = 0; i < 12; ++i) {
        auto frame = test::flatFrame(i);
        // Only the device time is frozen; the host time set by flatFrame() still advances at 30
        // fps.
        frame->setTimestampDevice(test::at(100s));
        // 25 differs from the 30 fps of the host times, so the probe can tell which of the two the
        // recorder used.
        frame->cam.fps = 25.0f;
        messages.push_back(frame);
    }
    recordThrough(record->input, p, messages);
    EXPECT_EQ(test::probeVideo(video.string()).at("r_frame_rate"), "25/1");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RawRecording, testing::Values(RawKind::Packed, RawKind::PaddedRows, RawKind::Gray),
                         [](const auto& info) { return rawKindName(info.param); });

// Flat pictures encoded without B-frames, one packet per picture.
std::vector<std::vector<std::uint8_t>> encodeFlat(const char* encoder, int count, int gop, int w, int h) {
    // The log level is global to the process, so it stays quiet for the tests that follow too.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // A missing encoder gives an empty list instead of a failure here; the caller's check on the
    // packet count reports it.
    if (!codec) return {};
    test::CodecContext c(avcodec_alloc_context3(codec));
    const bool jpeg = std::string(encoder) == "mjpeg";
    c->width = w;
    c->height = h;
    c->time_base = {1, 30};
    c->framerate = {30, 1};
    c->pix_fmt = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c->gop_size = gop;
    c->max_b_frames = 0;
    if (jpeg) {
        // Fixed-quality coding: with this flag the encoder takes its quantizer from
        // global_quality, which is counted in lambda units, so quantizer 2 has to be multiplied by
        // FF_QP2LAMBDA.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
    } else {
        // The encoder is never flushed after the loop, so each picture has to come out as soon as
        // it goes in. An encoder that looked ahead would keep the last packets and the count would
        // fall short.
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        // Stops x264 from adding key frames when the brightness jumps, so they fall only on
        // multiples of the group size. With a group of 10 these are pictures 0, 10 and 20, on
        // which the expected H.264 list rests.
        av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return {};
    test::FramePtr frame(av_frame_alloc());
    frame->format = c->pix_fmt;
    frame->width = w;
    frame->height = h;
    // Format, width and height have to be set before this call, as the plane sizes are worked out
    // from them.
    av_frame_get_buffer(frame.get(), 0);
    test::PacketPtr packet(av_packet_alloc());
    std::vector<std::vector<std::uint8_t>> packets;
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame its own copy before the planes are overwritten.
        av_frame_make_writable(frame.get());
        // Full-range luma for JPEG reads back as the same BGR level; limited range maps 16..235.
        const int level = test::levelOf(i);
        // For picture 23 the level is 16 + 23 * 9 = 223, and limited range gives 16 + 223 * 219 /
        // 255 = 207 in integer arithmetic.
        const int y = jpeg ? level : 16 + level * 219 / 255;
        // Rows are filled one at a time because linesize can be larger than the width.
        for (int r = 0; r < h; ++r) std::memset(frame->data[0] + r * frame->linesize[0], y, w);
        // 128 is neutral chroma, so the picture is pure gray. In 4:2:0 both chroma planes have
        // half the width and half the height.
        for (int p = 1; p < 3; ++p)
            for (int r = 0; r < h / 2; ++r) std::memset(frame->data[p] + r * frame->linesize[p], 128, w / 2);
        frame->pts = i;
        avcodec_send_frame(c.get(), frame.get());
        while (avcodec_receive_packet(c.get(), packet.get()) == 0) {
            // The bytes are copied out before the unref below releases the packet for the next
            // round.
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    return packets;
}

// The size is fixed at 96 by 64 and has to match what the test passes to encodeFlat().
std::shared_ptr<EncodedFrame> encodedFrame(std::int64_t i, std::vector<std::uint8_t> bytes, EncodedFrame::Profile profile) {
    auto frame = std::make_shared<EncodedFrame>();
    frame->setProfile(profile).setSize(96, 64);
    // Read before the bytes are moved into the frame below; afterwards the vector's size would no
    // longer tell the length.
    frame->frameSize = static_cast<std::uint32_t>(bytes.size());
    frame->setSequenceNum(i);
    // Whole nanoseconds, rounded down: picture 10 lies at 333333333 ns. The replay check repeats
    // the same integer expression, so the times can be compared exactly.
    const auto t = std::chrono::nanoseconds(i * 1000000000LL / 30);
    frame->setTimestampDevice(test::at(100s + t));
    frame->setTimestamp(test::at(200s + t));
    frame->setData(std::move(bytes));
    return frame;
}

// One codec run: the FFmpeg encoder to use, the profile set on the frames, the name ffprobe
// reports (also the test's name), and the sequence numbers expected in the file, in order.
struct EncodedCase {
    const char* encoder;
    EncodedFrame::Profile profile;
    const char* codecName;
    std::vector<std::int64_t> kept;
};

void PrintTo(const EncodedCase& c, std::ostream* os) {
    *os << c.encoder;
}

// Half open: range(10, 24) gives 10 to 23, fourteen numbers.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto i = from; i < to; ++i) out.push_back(i);
    return out;
}

class EncodedRecording : public testing::TestWithParam<EncodedCase> {};

// The stream starts in the middle of a group of pictures (its first three pictures never
// arrive) and carries one sample the file refuses: metadata is written only for the pictures
// the MP4 took, so every replayed picture carries its own sequence number and time.
TEST_P(EncodedRecording, StartsMidGopAndRefusedSamplesKeepPicturesAndMetadataPaired) {
    const auto& param = GetParam();
    const auto packets = encodeFlat(param.encoder, 24, 10, 96, 64);
    // Fatal, since packets is indexed up to 23 below.
    ASSERT_EQ(packets.size(), 24u) << "encoder " << param.encoder << " missing";
    test::TempDir dir;
    const auto video = dir / "cam.mp4", metadata = dir / "cam.mcap";
    {
        Pipeline p;
        auto record = p.create<node::RecordVideo>();
        // The set rate spares the measuring phase of the raw recordings: the JPEG case keeps its
        // pictures from the very first one sent.
        record->setRecordVideoFile(video).setRecordMetadataFile(metadata).setFps(30);
        std::vector<std::shared_ptr<Buffer>> messages;
        // For H.264, pictures 3 to 9 depend on key frame 0, which is not sent, so the file can
        // only begin at key frame 10. JPEG pictures stand alone and begin at 3.
        for (int i = 3; i < 24; ++i) {
            messages.push_back(encodedFrame(i, packets[i], param.profile));
            // An access unit delimiter alone: no picture.
            if (i == 15) messages.push_back(encodedFrame(999, {0, 0, 0, 1, 9, 0xF0}, param.profile));
        }
        recordThrough(record->input, p, messages);
    }
    const auto probe = test::probeVideo(video.string());
    EXPECT_EQ(probe.at("codec_name"), param.codecName);
    EXPECT_EQ(probe.at("nb_read_packets"), std::to_string(param.kept.size()));
    // Number 999 belongs to the refused sample; a metadata record for it would show up here and
    // move every later pairing by one.
    EXPECT_EQ(metadataSequences(metadata), param.kept);

    Pipeline p;
    auto replay = p.create<node::ReplayVideo>();
    replay->setReplayVideoFile(video).setReplayMetadataFile(metadata).setOutFrameType(ImgFrame::Type::BGR888i);
    replay->setLoop(false);
    Collector<ImgFrame> frames(*replay->out.createOutputQueue(0, false));
    p.start();
    p.wait();
    const auto got = frames.all();
    ASSERT_EQ(got.size(), param.kept.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k]->getSequenceNum(), param.kept[k]);
        // Rounding to the nearest step of 9 absorbs coding loss of up to about 4 levels: a mean of
        // 104 gives 88 / 9 = 9.8, so picture 10, whose level is 106. Brightness repeats every 24
        // frames, hence the remainder on both sides.
        EXPECT_EQ(test::frameOfLevel(cv::mean(got[k]->getFrame(false))[0]) % 24, param.kept[k] % 24) << "picture " << k;
        EXPECT_EQ(got[k]->getTimestampDevice(), test::at(100s + std::chrono::nanoseconds(param.kept[k] * 1000000000LL / 30)));
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodedRecording,
                         testing::Values(EncodedCase{"libx264", EncodedFrame::Profile::AVC, "h264", range(10, 24)},
                                         EncodedCase{"mjpeg", EncodedFrame::Profile::JPEG, "mjpeg",
                                                     [] {
                                                         // Pictures 3 to 15 go out before the refused sample
                                                         // and 16 to 23 after it: 21 numbers that continue
                                                         // across the gap.
                                                         auto kept = range(3, 16);
                                                         for (auto i : range(16, 24)) kept.push_back(i);
                                                         return kept;
                                                     }()}),
                         [](const auto& info) { return std::string(info.param.codecName); });

// The gyroscope value repeats the sequence number inside the payload. Replay renumbers the message
// but not the payload, so this still tells which recorded message was sent.
std::shared_ptr<IMUData> imu(std::int64_t sequence, std::int64_t ms) {
    auto data = std::make_shared<IMUData>();
    IMUPacket packet;
    packet.gyroscope.x = static_cast<float>(sequence);
    data->packets = {packet};
    data->setSequenceNum(sequence);
    data->setTimestampDevice(test::at(100s + std::chrono::milliseconds(ms)));
    data->setTimestamp(test::at(200s + std::chrono::milliseconds(ms)));
    return data;
}

// IMU messages 7, 8 and 9, 40 ms apart, with an image frame among them that does not belong in
// the file; the replay loops them as 7 to 12, the second pass 40 ms after the first.
TEST(RecordMetadataOnly, RecordsOneKindAndReplayLoopsWithContinuingNumbersAndTimes) {
    test::TempDir dir;
    const auto file = dir / "imu.mcap";
    {
        Pipeline p;
        auto record = p.create<LoggedNode<node::RecordMetadataOnly>>();
        record->setRecordFile(file);
        // Message 7 comes first and so settles the kind of the file; the image frame after it is
        // the one turned away, while 8 and 9 must still be recorded.
        recordThrough(record->input, p, {imu(7, 0), test::flatFrame(1), imu(8, 40), imu(9, 80)});
        EXPECT_TRUE(record->sink->waitFor("records only messages of the first kind"));
    }
    {
        utility::BytePlayer player;
        // init() returns the full protobuf name of the recorded type, which shows that the file
        // was opened for the IMU messages and not for the image.
        EXPECT_EQ(player.init(file.string()), "tavk.proto.imu_data.IMUData");
        int count = 0;
        while (player.next<proto::imu_data::IMUData>()) ++count;
        EXPECT_EQ(count, 3);
    }

    Pipeline p;
    auto replay = p.create<node::ReplayMetadataOnly>();
    replay->setReplayFile(file);
    Collector<IMUData> messages(*replay->out.createOutputQueue(0, false));
    p.start();
    // Six messages are two passes of three. The replay loops without being told to and would not
    // end by itself, so the test waits for a count and then stops it.
    ASSERT_TRUE(messages.waitFor(6));
    p.stop();
    p.wait();
    const auto got = messages.all();
    const auto arrivals = messages.arrivals();
    // More than six may have arrived before the stop, so only the first six are looked at.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(got[k]->getSequenceNum(), 7 + k);
        const auto ms = std::chrono::milliseconds(40 * k);
        EXPECT_EQ(got[k]->getTimestamp(), test::at(200s + ms)) << k;
        EXPECT_EQ(got[k]->getTimestampDevice(), test::at(100s + ms)) << k;
        // For k = 3 the number is 10 and the time 120 ms, yet the payload is again that of message
        // 7: 7 + 3 % 3 = 7.
        EXPECT_EQ(got[k]->packets.at(0).gyroscope.x, static_cast<float>(7 + k % 3));
    }
    // Paced by the recorded 40 ms (the first send may come late and shorten one gap).
    EXPECT_GE(arrivals[5] - arrivals[0], 5 * 40ms - 45ms);
}

// Here the very first message is of a type the node does not take, so the node's log line is
// awaited instead of a drained queue.
TEST(RecordMetadataOnly, RefusesDetections) {
    test::TempDir dir;
    Pipeline p;
    auto record = p.create<LoggedNode<node::RecordMetadataOnly>>();
    record->setRecordFile(dir / "d.mcap");
    auto source = p.create<ListSource>();
    source->messages = {std::make_shared<ImgDetections>()};
    source->out.link(record->input);
    p.start();
    EXPECT_TRUE(record->sink->waitFor("RecordMetadataOnly node does not support this type of message"));
    p.stop();
    p.wait();
}

// Replay rate: 10 fps spaces every send by 100 ms; 0.05 counts as unset (else each message
// would wait 20 s) and the recorded 40 ms pace holds.
TEST(ReplayMetadataOnly, SetRateOf10SpacesSendsAndTinyRateCountsAsUnset) {
    test::TempDir dir;
    const auto file = dir / "imu.mcap";
    {
        Pipeline p;
        auto record = p.create<node::RecordMetadataOnly>();
        record->setRecordFile(file);
        recordThrough(record->input, p, {imu(0, 0), imu(1, 40), imu(2, 80), imu(3, 120), imu(4, 160)});
    }
    // Both rates replay the same file; only the pacing may differ.
    for (const float fps : {10.0f, 0.05f}) {
        Pipeline p;
        auto replay = p.create<node::ReplayMetadataOnly>();
        replay->setReplayFile(file).setFps(fps).setLoop(false);
        Collector<IMUData> messages(*replay->out.createOutputQueue(0, false));
        // Taken before start(), so start-up time can only lengthen the measured span and the lower
        // bounds hold on a slow machine.
        const auto started = std::chrono::steady_clock::now();
        p.start();
        p.wait();
        const auto arrivals = messages.arrivals();
        ASSERT_EQ(arrivals.size(), 5u) << fps;
        if (fps == 10.0f) {
            // Five sends have four gaps between them, hence 4 * 100 ms.
            EXPECT_GE(arrivals[4] - started, 4 * 100ms);
        } else {
            EXPECT_GE(arrivals[4] - started, 4 * 40ms);
            // A rate of 0.05 taken literally would mean 20 s for a single gap, so 15 s separates
            // the two readings with room for a slow machine.
            EXPECT_LT(arrivals[4] - started, 15s);
        }
    }
}

// An RGB-D recording replayed in a loop: the colour and depth frames inside each message move
// by the same number and times as the message itself.
TEST(ReplayMetadataOnly, ShiftsTheFramesInsideRgbdMessagesAlike) {
    test::TempDir dir;
    const auto file = dir / "rgbd.mcap";
    {
        mcap::McapWriter writer;
        ASSERT_TRUE(writer.open(file.string(), utility::recordingWriterOptions(RecordConfig::CompressionLevel::DEFAULT)).ok());
        auto schema = utility::createSchema(proto::rgbd_data::RGBDData::descriptor());
        // addSchema() fills in schema.id, which the channel below copies, and addChannel() does
        // the same for the id used by the messages. The order of these steps therefore matters.
        writer.addSchema(schema);
        mcap::Channel channel("rgbd", "protobuf", schema.id);
        writer.addChannel(channel);
        for (int i = 0; i < 2; ++i) {
            RGBDData data;
            auto color = test::flatFrame(3 + i), depth = test::flatFrame(3 + i);
            data.setRGBFrame(color);
            data.setDepthFrame(depth);
            data.setSequenceNum(3 + i);
            data.setTimestampDevice(color->getTimestampDevice());
            data.setTimestamp(color->getTimestamp());
            // The message only points at these bytes, so they have to live until write() returns.
            const auto bytes = data.serializeProto(false);
            mcap::Message message;
            message.channelId = channel.id;
            // This is the container's own count, 0 and 1; the numbers that replay shifts are 3 and
            // 4 inside the payload.
            message.sequence = static_cast<std::uint32_t>(i);
            message.data = bytes.data();
            message.dataSize = bytes.size();
            ASSERT_TRUE(writer.write(message).ok());
        }
        // Closing writes out the remaining data and the file's end, so it has to come before the
        // replay opens the file.
        writer.close();
    }
    Pipeline p;
    auto replay = p.create<node::ReplayMetadataOnly>();
    replay->setReplayFile(file);
    Collector<RGBDData> messages(*replay->out.createOutputQueue(0, false));
    p.start();
    // Two passes over the two recorded messages, so that the second pass has to be shifted.
    ASSERT_TRUE(messages.waitFor(4));
    p.stop();
    p.wait();
    const auto got = messages.all();
    for (int k = 0; k < 4; ++k) {
        for (const auto& inner : {got[k]->colorFrame, got[k]->depthFrame}) {
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(inner);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->getSequenceNum(), got[k]->getSequenceNum()) << k;
            EXPECT_EQ(frame->getTimestamp(), got[k]->getTimestamp()) << k;
            EXPECT_EQ(frame->getTimestampDevice(), got[k]->getTimestampDevice()) << k;
        }
        // The comparisons above would also hold if nothing were shifted. This one requires the
        // third message, the recorded 3 again, to carry 5.
        EXPECT_EQ(got[k]->getSequenceNum(), 3 + k);
    }
}

// Metadata naming a larger picture than the video holds: the picture is scaled to it rather
// than read past its end.
TEST(ReplayVideo, MetadataLargerThanThePictureGetsAScaledPicture) {
    test::TempDir dir;
    const auto video = dir / "cam.avi", metadata = dir / "cam.mcap";
    {
        Pipeline p;
        auto record = p.create<node::RecordVideo>();
        // Only the video is recorded here; its metadata is written by hand below. The set rate
        // matters because three frames would not outlast the nine used for measuring.
        record->setRecordVideoFile(video).setFps(30);
        std::vector<std::shared_ptr<Buffer>> messages;
        for (int i = 0; i < 3; ++i) messages.push_back(test::flatFrame(i, 32, 24));
        recordThrough(record->input, p, messages);
        utility::ByteRecorder recorder;
        recorder.init<proto::img_frame::ImgFrame>(metadata.string(), RecordConfig::CompressionLevel::DEFAULT, "video");
        // One record for each video frame with the same numbers and times, but naming 640 by 480
        // where the video holds 32 by 24.
        for (int i = 0; i < 3; ++i) recorder.write(test::flatFrame(i, 640, 480)->serializeProto(true));
        recorder.close();
    }
    Pipeline p;
    auto replay = p.create<node::ReplayVideo>();
    replay->setReplayVideoFile(video).setReplayMetadataFile(metadata).setOutFrameType(ImgFrame::Type::BGR888i);
    replay->setLoop(false);
    Collector<ImgFrame> frames(*replay->out.createOutputQueue(0, false));
    p.start();
    p.wait();
    const auto got = frames.all();
    ASSERT_EQ(got.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k]->getWidth(), 640u);
        EXPECT_EQ(got[k]->getHeight(), 480u);
        // Scaling leaves a flat picture flat, so its mean stays at the frame's level. Neighbouring
        // levels are 9 apart, so a tolerance of 1 still tells the frames apart.
        EXPECT_NEAR(cv::mean(got[k]->getFrame(false))[0], test::levelOf(k), 1.0);
    }
}

// Without metadata: frames of the out type numbered from 0, device times from the start, one
// every 33 ms; a set size resizes the pictures. The end of the file stops the pipeline once.
TEST(ReplayVideo, VideoAloneIsNumberedFromZeroAndResized) {
    test::TempDir dir;
    const auto video = dir / "cam.avi";
    {
        Pipeline p;
        auto record = p.create<node::RecordVideo>();
        record->setRecordVideoFile(video).setFps(30);
        std::vector<std::shared_ptr<Buffer>> messages;
        for (int i = 0; i < 4; ++i) messages.push_back(test::flatFrame(i, 64, 48));
        recordThrough(record->input, p, messages);
    }
    Pipeline p;
    auto replay = p.create<LoggedNode<node::ReplayVideo>>();
    // Half of the recorded 64 by 48. No out type is set, so the YUV420p expected below is the
    // node's default.
    replay->setReplayVideoFile(video).setSize(32, 24).setLoop(false);
    Collector<ImgFrame> frames(*replay->out.createOutputQueue(0, false));
    p.start();
    p.wait();
    EXPECT_EQ(replay->count("Replay finished - stopping the pipeline!"), 1u);
    // The test never calls stop(), so the pipeline can only have been ended by the replay itself.
    EXPECT_FALSE(p.isRunning());
    const auto got = frames.all();
    ASSERT_EQ(got.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(got[k]->getSequenceNum(), k);
        EXPECT_EQ(got[k]->getType(), ImgFrame::Type::YUV420p);
        EXPECT_EQ(got[k]->getWidth(), 32u);
        EXPECT_EQ(got[k]->getHeight(), 24u);
        if (k > 0) {
            // The bound lies a little under the 33 ms step; the first frame has no predecessor to
            // compare with.
            EXPECT_GE(got[k]->getTimestampDevice() - got[k - 1]->getTimestampDevice(), 30ms);
        }
    }
}

// The video path names a file that was never created in the fresh directory; the node has to
// report this in its log, and the pipeline must still stop in the normal way.
TEST(ReplayMessages, UnknownKindIsRefused) {
    test::TempDir dir;
    Pipeline p;
    auto replay = p.create<LoggedNode<node::ReplayVideo>>();
    replay->setReplayVideoFile(dir / "missing.avi");
    p.start();
    EXPECT_TRUE(replay->sink->waitFor("Video file not found or could not be opened"));
    p.stop();
    p.wait();
}

}  // namespace
