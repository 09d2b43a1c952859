// The small device nodes on an emulated device, end to end: the video encoder's streams as
// FFmpeg's own tools read and decode them against the rendered scene, the warp against
// cv::remap on the host, IMU readings against the profile's motion, the system logger's
// figures, and the stand-ins for UVC, SPI and scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/SceneFrames.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/SystemInformationQRNC4.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/IMU.hpp"
#include "tavk/pipeline/node/SPIIn.hpp"
#include "tavk/pipeline/node/Script.hpp"
#include "tavk/pipeline/node/SystemLogger.hpp"
#include "tavk/pipeline/node/UVC.hpp"
#include "tavk/pipeline/node/VideoEncoder.hpp"
#include "tavk/pipeline/node/Warp.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Reads the expected values from the profile's own JSON, so the tests follow a changed profile
// without edits. A file that cannot be read or has no "firmware" key throws, which fails the
// calling test.
json profileFirmware(const std::string& name) {
    std::ifstream file(emulator::DeviceProfile::profileDirectory() + "/" + name + ".json");
    return json::parse(file).at("firmware");
}

// Runs the command through the shell and returns what it wrote to standard output. Error output is
// not captured and the exit status is dropped, so a program that is not installed yields an empty
// string, just as a failed popen does; callers judge by the output alone.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

class SmallNodes : public testing::Test {
protected:
    // Kept apart from SetUp so that a test can release the default device and open another
    // profile. Both variables are set without overwriting, so values already in the environment
    // win.
    void open(const std::string& profile = "qrnc4-poe") {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    void SetUp() override { open(); }
    void TearDown() override {
        // The host's device goes first, while the emulated one it is connected to still exists.
        device.reset();
        emulated.reset();
    }

    template <class T>
    static std::shared_ptr<T> next(MessageQueue& queue) {
        // A time-out is recorded with EXPECT because an ASSERT cannot be used in a function that
        // returns a value. The pointer may then be null, so callers check it before use.
        bool timedOut = false;
        auto message = queue.get<T>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return message;
    }

    // Looks straight into the emulated firmware, for nodes that have no output to the host. The
    // reference is good only until the emulated device is reset.
    emulator::PipelineRuntime& runtime() { return emulated->firmware().pipeline(); }

    // Polls a runtime counter until it reaches `count` (generous deadline).
    bool waitForCounter(const std::string& key, std::int64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (runtime().counter(key) < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // Reads the counter once more, so a count reached just as the deadline passed still
        // succeeds.
        return runtime().counter(key) >= count;
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

// ---- VideoEncoder ----

struct EncoderCase {
    node::VideoEncoder::Profile profile;
    const char* format;  // FFmpeg's demuxer and codec name
    const char* codec;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the format name in test
// output instead of the struct's raw bytes.
void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << c.format;
}

class VideoEncoderStreams : public SmallNodes, public testing::WithParamInterface<EncoderCase> {};

// Twenty encoded frames are written back to back into one file. ffprobe must recognise the codec
// and count all of them, and ffmpeg decodes them to raw pixels, which are compared with the scene
// rendered for each frame's own time and intrinsics.
TEST_P(VideoEncoderStreams, FfprobeReadsTheStreamAndDecodedFramesMatchTheScene) {
    const auto param = GetParam();
    constexpr int kFrames = 20;
    constexpr float kFps = 30.0f;
    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto encoder = p.create<node::VideoEncoder>();
    encoder->setDefaultProfilePreset(kFps, param.profile);
    encoder->build(*camera->requestOutput({320, 192}, ImgFrame::Type::NV12, ImgResizeMode::CROP, kFps));
    // Room for twice the frames the test reads. H.264 and H.265 frames may be predicted from
    // earlier ones, so a frame lost on the way could spoil the decoding of those after it.
    auto queue = encoder->out.createOutputQueue(kFrames * 2, true);
    p.start();
    std::vector<std::shared_ptr<EncodedFrame>> frames;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(next<EncodedFrame>(*queue));
        ASSERT_TRUE(frames.back()) << i;
    }
    p.stop();

    tavk::test::TempDir dir;
    const auto stream = dir.path / "stream.bin";
    {
        // The enclosing scope closes the file, and so flushes it, before ffprobe opens it.
        std::ofstream out(stream, std::ios::binary);
        for (const auto& f : frames) {
            EXPECT_EQ(f->frameSize, f->getData().size());
            out.write(reinterpret_cast<const char*>(f->getData().data()), static_cast<std::streamsize>(f->getData().size()));
        }
    }
    EXPECT_EQ(frames.front()->getFrameType(), EncodedFrame::FrameType::I);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i]->getSequenceNum(), frames[i - 1]->getSequenceNum());
    EXPECT_EQ(frames.front()->getWidth(), 320u);
    EXPECT_EQ(frames.front()->getHeight(), 192u);

    // The demuxer is named with -f because neither the .bin suffix nor the bare elementary stream
    // says what it is. With -count_frames ffprobe really decodes the stream to count, so
    // nb_read_frames covers frames that can be read, not a figure from a header.
    const auto probed = run(std::string("ffprobe -v error -f ") + param.format + " -count_frames -select_streams v:0 "
                            "-show_entries stream=codec_name,width,height,nb_read_frames -of json '" + stream.string() + "'");
    ASSERT_FALSE(probed.empty()) << "ffprobe missing: run scripts/install-deps.sh (Debian package ffmpeg)";
    const auto info = json::parse(probed).at("streams").at(0);
    EXPECT_EQ(info.at("codec_name"), param.codec);
    EXPECT_EQ(info.at("width"), 320);
    EXPECT_EQ(info.at("height"), 192);
    // ffprobe writes this count as a JSON string, unlike width and height, hence the comparison
    // with text.
    EXPECT_EQ(info.at("nb_read_frames"), std::to_string(kFrames));

    const auto raw = dir.path / "decoded.bgr";
    run(std::string("ffmpeg -v error -f ") + param.format + " -i '" + stream.string() +
        "' -f rawvideo -pix_fmt bgr24 -y '" + raw.string() + "'");
    const auto decoded = tavk::test::readFile(raw);
    const std::size_t frameBytes = 320 * 192 * 3;
    // Raw bgr24 has no headers: 320 x 192 x 3 is 184320 bytes a frame, 3686400 for twenty. An
    // ASSERT, because the loop below takes pointers into this buffer by frame index.
    ASSERT_EQ(decoded.size(), frameBytes * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const auto& f = *frames[static_cast<std::size_t>(i)];
        // The frame's own transformation supplies the intrinsics: focal lengths from the diagonal,
        // principal point from the last column. The reference is thus rendered for the cropped and
        // resized output that was encoded.
        const auto m = f.getTransformation().getIntrinsicMatrix();
        // Scene time follows from the sequence number: frame 15 at 30 fps shows the scene at 0.5
        // s. The comparison therefore holds whichever number the first received frame has.
        const auto expected = testsupport::expectedBgr(emulator::Scene::standard(), {m[0][0], m[1][1], m[0][2], m[1][2]},
                                                       320, 192, static_cast<double>(f.getSequenceNum()) / kFps);
        // Wraps the decoded bytes in place, without a copy; the constructor takes a non-const
        // pointer, hence the cast. `decoded` must outlive the matrix.
        const cv::Mat got(192, 320, CV_8UC3, const_cast<std::uint8_t*>(decoded.data()) + frameBytes * static_cast<std::size_t>(i));
        // The codecs are lossy, so equality cannot be asked for. For 8-bit pixels 35 dB allows a
        // root mean square error of about 4.5 levels, while a frame from another moment or a
        // shifted picture tends to fall below it.
        EXPECT_GE(cv::PSNR(expected, got), 35.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, VideoEncoderStreams,
                         testing::Values(EncoderCase{node::VideoEncoder::Profile::H264_MAIN, "h264", "h264"},
                                         EncoderCase{node::VideoEncoder::Profile::H265_MAIN, "hevc", "hevc"},
                                         EncoderCase{node::VideoEncoder::Profile::MJPEG, "mjpeg", "mjpeg"}),
                         [](const auto& info) { return std::string(info.param.format); });

// The encoder offers each result twice, as an EncodedFrame and as an ImgFrame of type BITSTREAM.
// The first message of each output must come from the same camera frame and hold the same bytes.
TEST_F(SmallNodes, VideoEncoderBitstreamCarriesTheSameBytes) {
    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto encoder = p.create<node::VideoEncoder>();
    encoder->setProfile(node::VideoEncoder::Profile::MJPEG);
    encoder->build(*camera->requestOutput({160, 96}, ImgFrame::Type::BGR888i, ImgResizeMode::CROP, 15.0f));
    auto encoded = encoder->out.createOutputQueue(8, true);
    auto bitstream = encoder->bitstream.createOutputQueue(8, true);
    p.start();
    const auto a = next<EncodedFrame>(*encoded);
    const auto b = next<ImgFrame>(*bitstream);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->getType(), ImgFrame::Type::BITSTREAM);
    EXPECT_EQ(a->getSequenceNum(), b->getSequenceNum());
    // The form with four iterators compares the lengths too, so a shortened copy does not pass.
    EXPECT_TRUE(std::equal(a->getData().begin(), a->getData().end(), b->getData().begin(), b->getData().end()));
    EXPECT_EQ(a->getProfile(), EncodedFrame::Profile::JPEG);
    // No quality is set in this test, so 80 is what the encoder uses by itself.
    EXPECT_EQ(a->getQuality(), 80u);
    p.stop();
}

// ---- Warp ----

TEST_F(SmallNodes, WarpEqualsRemapOnTheHost) {
    constexpr int kInW = 320, kInH = 200, kOutW = 240, kOutH = 160, kMeshW = 5, kMeshH = 4;
    // An affine mesh: its bilinear interpolation is the affine map itself, which the host
    // evaluates per pixel.
    const auto source = [](double x, double y) { return cv::Point2d(0.9 * x + 0.1 * y + 20.0, 0.05 * x + 0.8 * y + 10.0); };
    std::vector<Point2f> points;
    for (int r = 0; r < kMeshH; ++r)
        for (int c = 0; c < kMeshW; ++c) {
            // Mesh points are spread over the output from its first to its last pixel, row by row:
            // columns 239 / 4 = 59.75 apart, rows 159 / 3 = 53 apart. The last point, output pixel
            // (239, 159), maps to source (251, 149.15). The first maps to (20, 10), so every
            // sample lies inside the 320x200 input and the border value plays no part.
            const auto s = source(c * (kOutW - 1.0) / (kMeshW - 1), r * (kOutH - 1.0) / (kMeshH - 1));
            points.emplace_back(static_cast<float>(s.x), static_cast<float>(s.y));
        }

    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto* frames = camera->requestOutput({kInW, kInH}, ImgFrame::Type::GRAY8, ImgResizeMode::CROP, 15.0f);
    auto warp = p.create<node::Warp>();
    warp->setWarpMesh(points, kMeshW, kMeshH);
    warp->setOutputSize(kOutW, kOutH);
    warp->setInterpolation(Interpolation::BILINEAR);
    frames->link(warp->inputImage);
    // Holds the camera's frames until the warped ones can be matched with them; 60 frames at 15
    // fps are four seconds.
    auto inputs = frames->createOutputQueue(60, false);
    auto warped = warp->out.createOutputQueue(8, true);
    p.start();

    // cv::remap wants, for each output pixel, the source position to read. That is the direction
    // the mesh uses as well, so the same function fills both.
    cv::Mat mapX(kOutH, kOutW, CV_32F), mapY(kOutH, kOutW, CV_32F);
    for (int y = 0; y < kOutH; ++y)
        for (int x = 0; x < kOutW; ++x) {
            const auto s = source(x, y);
            mapX.at<float>(y, x) = static_cast<float>(s.x);
            mapY.at<float>(y, x) = static_cast<float>(s.y);
        }
    std::map<std::int64_t, std::shared_ptr<ImgFrame>> originals;
    for (int i = 0; i < 3; ++i) {
        const auto out = next<ImgFrame>(*warped);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->getType(), ImgFrame::Type::GRAY8);
        ASSERT_EQ(out->getWidth(), static_cast<std::uint32_t>(kOutW));
        ASSERT_EQ(out->getHeight(), static_cast<std::uint32_t>(kOutH));
        // The two queues advance independently, so input frames are read and kept until the one
        // with the warped frame's sequence number turns up. Comparing frames by arrival order
        // could pair different moments of a moving scene.
        while (originals.count(out->getSequenceNum()) == 0) {
            const auto in = next<ImgFrame>(*inputs);
            ASSERT_TRUE(in);
            originals[in->getSequenceNum()] = in;
        }
        const auto& in = *originals.at(out->getSequenceNum());
        const cv::Mat original(kInH, kInW, CV_8UC1, const_cast<std::uint8_t*>(in.getData().data()));
        cv::Mat expected;
        cv::remap(original, expected, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        const cv::Mat got(kOutH, kOutW, CV_8UC1, const_cast<std::uint8_t*>(out->getData().data()));
        // NORM_INF is the largest difference of any pixel. One grey level is allowed for rounding
        // in the two interpolations.
        EXPECT_LE(cv::norm(expected, got, cv::NORM_INF), 1.0) << "frame " << out->getSequenceNum();
        // Rules out a node that passes its input through: the top left 240x160 of the input must
        // differ from the output.
        EXPECT_GT(cv::norm(original(cv::Rect(0, 0, kOutW, kOutH)), got, cv::NORM_L1), 0.0) << "the image was warped";
    }
    p.stop();
}

// The same picture goes through the warp twice, once with packed rows and once with padding and a
// moved chroma plane. Equal results show that the node goes by the stride and plane offset in the
// frame's metadata.
TEST_F(SmallNodes, WarpReadsPaddedRowsAndAnOffsetChromaPlane) {
    constexpr int kW = 96, kH = 64, kPad = 40;
    cv::Mat bgr(kH, kW, CV_8UC3);
    // Random pixels make a row or plane read from the wrong place visible in the output. The upper
    // bound is exclusive, so values run from 0 to 255.
    cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
    Pipeline p(device);
    auto warp = p.create<node::Warp>();
    warp->setOutputSize(64, 40);
    warp->setInterpolation(Interpolation::BILINEAR);
    auto in = warp->inputImage.createInputQueue();
    auto out = warp->out.createOutputQueue(4, true);
    p.start();
    for (const auto type : {ImgFrame::Type::NV12, ImgFrame::Type::BGR888i}) {
        SCOPED_TRACE(ImgFrame::typeToString(type));
        auto packed = std::make_shared<ImgFrame>();
        packed->setCvFrame(bgr, type);
        // The same pixels with padded rows and, for NV12, two spare rows before the chroma plane.
        const std::size_t rowBytes = packed->getStride(), step = rowBytes + kPad;
        // NV12 stores 64 luma rows and then 32 rows of interleaved chroma, 96 in all; BGR888i has
        // just the 64.
        const int rows = type == ImgFrame::Type::NV12 ? kH * 3 / 2 : kH;
        // With a packed NV12 stride of 96 the step is 136, so chroma begins at 136 x 66 = 8976
        // instead of directly after the luma at 136 x 64 = 8704. A reader that worked the offset
        // out from stride and height would miss it.
        const std::size_t chroma = step * (kH + 2);
        // The filler stays in the padding and the spare rows, so taking any of it for pixels
        // changes the result. BGR888i has no second plane and simply leaves the tail of the buffer
        // as filler.
        std::vector<std::uint8_t> bytes(chroma + step * (kH / 2), 0xA5);
        const auto source = packed->getData();
        for (int r = 0; r < rows; ++r) {
            const std::size_t to = r < kH ? step * r : chroma + step * (r - kH);
            std::copy_n(source.data() + rowBytes * r, rowBytes, bytes.data() + to);
        }
        auto padded = std::make_shared<ImgFrame>();
        // The metadata is taken over first and the stride and offset are changed afterwards; the
        // other way round, the packed layout would overwrite them.
        padded->setMetadata(*packed);
        padded->setStride(static_cast<std::uint32_t>(step));
        if (type == ImgFrame::Type::NV12) padded->fb.p2Offset = static_cast<std::uint32_t>(chroma);
        padded->setData(std::move(bytes));

        // One frame in, one frame out: waiting for each result before sending the next ties every
        // output to its input without sequence numbers.
        in->send(packed);
        const auto fromPacked = next<ImgFrame>(*out);
        in->send(padded);
        const auto fromPadded = next<ImgFrame>(*out);
        ASSERT_TRUE(fromPacked && fromPadded);
        const auto a = fromPacked->getData(), b = fromPadded->getData();
        EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()), std::vector<std::uint8_t>(b.begin(), b.end()));
    }
    p.stop();
}

// ---- IMU ----

TEST_F(SmallNodes, IMUReadingsFollowTheProfileMotionAtTheirRatesInBatches) {
    const auto motion = profileFirmware("qrnc4-poe").at("imuMotion");
    const auto vec = [&](const char* key) {
        const auto v = motion.at(key).get<std::vector<double>>();
        return cv::Vec3d(v[0], v[1], v[2]);
    };
    // `omega` is the constant turning rate and `atRest` the accelerometer's reading at time 0;
    // every expected reading below is worked out from these two.
    const cv::Vec3d omega = vec("angularVelocity"), atRest = vec("accelerometer");

    Pipeline p(device);
    auto imu = p.create<node::IMU>();
    imu->enableIMUSensor(IMUSensor::ACCELEROMETER, 200);
    imu->enableIMUSensor(IMUSensor::GYROSCOPE_CALIBRATED, 100);
    imu->enableIMUSensor(IMUSensor::ROTATION_VECTOR, 200);
    // The accelerometer and rotation vector give a packet every 5 ms, so a message of four packets
    // covers 20 ms. The five messages read below are 20 packets, or 100 ms.
    imu->setBatchReportThreshold(4);
    imu->setMaxBatchReports(10);
    auto queue = imu->out.createOutputQueue(64, true);
    p.start();

    // Starting from -1 makes the first expected sequence number 0, so the test also checks that
    // nothing was lost before the first message. It marks as well that there is no previous
    // timestamp yet.
    std::int32_t lastAccel = -1;
    std::vector<std::int32_t> gyroSequences;
    Timestamp previous{};
    for (int m = 0; m < 5; ++m) {
        const auto data = next<IMUData>(*queue);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->packets.size(), 4u) << "batches of batchReportThreshold packets";
        for (const auto& packet : data->packets) {
            const auto& a = packet.acceleroMeter;
            EXPECT_EQ(a.sequence, lastAccel + 1) << "one accelerometer report per packet at the fastest rate";
            if (lastAccel >= 0) {
                // Seconds and nanoseconds are subtracted separately and then joined, which holds
                // across a full second: from 1 s 998000000 ns to 2 s 3000000 ns gives 1000000000 -
                // 995000000 = 5000000 ns.
                const auto step = (a.tsDevice.sec - previous.sec) * 1000000000LL + (a.tsDevice.nsec - previous.nsec);
                EXPECT_EQ(step, 5000000) << "200 Hz on the device clock";
            }
            lastAccel = a.sequence;
            previous = a.tsDevice;
            // The report's number gives its time at 200 Hz: sequence 10 is 0.05 s after the start.
            const double t = a.sequence / 200.0;
            cv::Matx33d rotation;
            cv::Rodrigues(omega * t, rotation);
            // The device turns while the measured vector stays fixed in the world, so the reading
            // in the device frame turns the opposite way. The transpose of a rotation matrix is
            // its inverse.
            const cv::Vec3d expected = rotation.t() * atRest;
            EXPECT_NEAR(a.x, expected[0], 1e-4);
            EXPECT_NEAR(a.y, expected[1], 1e-4);
            EXPECT_NEAR(a.z, expected[2], 1e-4);
            EXPECT_EQ(a.accuracy, IMUReport::Accuracy::HIGH);

            const auto& g = packet.gyroscope;
            EXPECT_NEAR(g.x, omega[0], 1e-6);
            EXPECT_NEAR(g.y, omega[1], 1e-6);
            EXPECT_NEAR(g.z, omega[2], 1e-6);
            // Kept for the check after the loop, where packet i must carry report i / 2: packets 0
            // and 1 both hold report 0, packets 2 and 3 report 1.
            gyroSequences.push_back(g.sequence);

            // The rotation vector turns the device frame into the frame at time 0.
            const auto& q = packet.rotationVector;
            EXPECT_EQ(q.sequence, a.sequence);
            // The real part of a unit quaternion is the cosine of half the angle. Rounding can
            // push it slightly past 1, where acos would give NaN, hence the clamp.
            const double angle = 2.0 * std::acos(std::clamp<double>(q.real, -1.0, 1.0));
            const double s = std::sqrt(q.i * q.i + q.j * q.j + q.k * q.k);
            // The vector part is the axis scaled by the sine of half the angle, so dividing by its
            // length `s` leaves the axis. At time 0 there is no rotation and `s` is 0; the zero
            // vector then avoids a division by zero.
            const cv::Vec3d axisAngle = s > 0 ? cv::Vec3d(q.i, q.j, q.k) * (angle / s) : cv::Vec3d();
            EXPECT_LT(cv::norm(axisAngle - omega * t), 1e-4);
        }
    }
    // The gyroscope at half the rate: a new report every second packet, the latest one between.
    for (std::size_t i = 0; i < gyroSequences.size(); ++i) EXPECT_EQ(gyroSequences[i], static_cast<std::int32_t>(i / 2)) << i;
    p.stop();
}

// ---- SystemLogger ----

TEST_F(SmallNodes, SystemLoggerSendsTheQrnc4FormFromTheProfile) {
    Pipeline p(device);
    auto logger = p.create<node::SystemLogger>();
    // Twenty messages a second, so the two read below arrive within a fraction of a second.
    logger->setRate(20.0f);
    auto queue = logger->out.createOutputQueue(4, false);
    p.start();
    const auto expected = profileFirmware("qrnc4-poe").at("systemInformationQRNC4");
    // Two messages, to show that the node keeps reporting after the first and that the figures
    // stay those of the profile.
    for (int i = 0; i < 2; ++i) {
        const auto info = next<SystemInformationQRNC4>(*queue);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->ddrMemoryUsage.total, expected.at("ddrMemoryUsage").at("total").get<std::int64_t>());
        EXPECT_EQ(info->processMemoryUsage, expected.at("processMemoryUsage").get<std::int64_t>());
        // An ASSERT, since the next line reads element 1.
        ASSERT_EQ(info->cpuUsages.size(), 2u);
        EXPECT_FLOAT_EQ(info->cpuUsages[1].average, expected.at("cpuUsages").at(1).at("average").get<float>());
        EXPECT_FLOAT_EQ(info->chipTemperature.camera, expected.at("chipTemperature").at("camera").get<float>());
        EXPECT_DOUBLE_EQ(info->powerPoeWatts, expected.at("powerPoeWatts").get<double>());
        EXPECT_DOUBLE_EQ(info->powerTofWatts, -1.0);
    }
    p.stop();
}

TEST_F(SmallNodes, SystemLoggerSendsSystemInformationOnQrnc2) {
    // SetUp has already opened a QRNC4 device. It is released in the usual order before the other
    // profile is opened, and the framework's own TearDown later releases the second one.
    TearDown();
    open("qrnc2-poe");
    Pipeline p(device);
    auto logger = p.create<node::SystemLogger>();
    logger->setRate(20.0f);
    auto queue = logger->out.createOutputQueue(4, false);
    p.start();
    const auto profile = profileFirmware("qrnc2-poe");
    // The message type depends on the platform: QRNC2 sends SystemInformation where QRNC4 sends
    // SystemInformationQRNC4. The profile's keys differ from the field names too, for example
    // leonMssHeap for leonMssMemoryUsage.
    const auto info = next<SystemInformation>(*queue);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ddrMemoryUsage.used, profile.at("memory").at("ddr").at("used").get<std::int64_t>());
    EXPECT_EQ(info->leonMssMemoryUsage.total, profile.at("memory").at("leonMssHeap").at("total").get<std::int64_t>());
    EXPECT_FLOAT_EQ(info->leonCssCpuUsage.average, profile.at("cpu").at("leonCss").at("average").get<float>());
    EXPECT_FLOAT_EQ(info->chipTemperature.upa, profile.at("chipTemperature").at("upa").get<float>());
    p.stop();
}

// ---- Stand-ins: UVC, SPIIn, Script ----

class StandInLog {
public:
    // The callback captures `this`, so the object must stay where it is until the destructor has
    // removed the callback. Tests create it before the pipeline, so it hears the nodes from their
    // start and outlives them, and the fixture's device must outlive it.
    explicit StandInLog(Device& device) : device(device) {
        id = device.addLogCallback([this](LogMessage m) {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(m);
        });
    }
    ~StandInLog() { device.removeLogCallback(id); }
    // Waits for a warning from the node that names it a stand-in.
    bool saw(const std::string& node) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The lock is held only while searching, not during the sleep, so the callback can
                // add records between two looks.
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto& r : records)
                    if (r.nodeIdName == node && r.level == LogLevel::WARN && r.payload.find("stand-in") != std::string::npos) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Whether any record of the node came, without waiting.
    bool heardFrom(const std::string& node) {
        // Counts records of any level. An answer of false means only "not so far", so a caller
        // must first wait for something that shows the records have had time to arrive.
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& r : records)
            if (r.nodeIdName == node) return true;
        return false;
    }

private:
    Device& device;
    int id = 0;
    // Guards `records`, which the device's log callback fills while the test's thread searches.
    std::mutex mutex;
    std::vector<LogMessage> records;
};

TEST_F(SmallNodes, UVCConsumesAndCountsItsInput) {
    StandInLog log(*device);
    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto uvc = p.create<node::UVC>();
    camera->requestOutput({160, 96}, ImgFrame::Type::NV12, ImgResizeMode::CROP, 30.0f)->link(uvc->input);
    p.start();
    // UVC has no output a host queue could read, so the device's own counters, named by node type
    // and id, show what it received.
    const auto key = "UVC:" + std::to_string(uvc->id);
    EXPECT_TRUE(waitForCounter(key + ":messages", 5));
    // An NV12 frame of 160x96 takes 160 x 96 x 3 / 2 = 23040 bytes, so five messages make at least
    // 115200. More may have arrived by the time of the reading, hence "at least".
    EXPECT_GE(runtime().counter(key + ":bytes"), 5 * 160 * 96 * 3 / 2);
    EXPECT_TRUE(log.saw("UVC(" + std::to_string(uvc->id) + ")"));
    p.stop();
}

TEST_F(SmallNodes, SPIInSendsTheMessagesScriptedForItsBusAndStream) {
    StandInLog log(*device);
    Pipeline p(device);
    auto spi = p.create<node::SPIIn>();
    // The stream name picks the messages for this node out of the device's script. The bus is left
    // at its default, and the third expected text names bus 0.
    spi->setStreamName("spimeta");
    auto queue = spi->out.createOutputQueue(8, true);
    p.start();
    std::vector<std::vector<std::uint8_t>> received;
    for (int i = 0; i < 3; ++i) {
        const auto message = next<Buffer>(*queue);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->getSequenceNum(), i);
        received.emplace_back(message->getData().begin(), message->getData().end());
    }
    const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The second message is raw bytes, including 0 and 255, which shows that payloads are not
    // handled as text. The order is checked along with the contents.
    EXPECT_EQ(received, (std::vector<std::vector<std::uint8_t>>{text("first"), {0, 1, 2, 255}, text("any stream on bus 0")}));
    EXPECT_TRUE(log.saw("SPIIn(" + std::to_string(spi->id) + ")"));
    bool timedOut = false;
    // That nothing more comes can only be shown by waiting a while. A fourth message, meant for
    // another bus or stream, would be returned here.
    EXPECT_FALSE(queue->get<Buffer>(300ms, timedOut));
    EXPECT_TRUE(timedOut) << "other buses and streams are not sent";
    p.stop();
}

// A device node's own log level holds for its records: of two scripts that warn as they start,
// the one set to errors only is not heard, the other is.
TEST_F(SmallNodes, ADeviceNodesLogLevelFiltersItsOwnRecords) {
    StandInLog log(*device);
    Pipeline p(device);
    auto quiet = p.create<node::Script>();
    quiet->setScript("pass\n", "quiet");
    auto loud = p.create<node::Script>();
    loud->setScript("pass\n", "loud");
    // Set before the pipeline starts, because the warning in question is given as the script
    // starts.
    quiet->setLogLevel(LogLevel::ERR);
    EXPECT_EQ(quiet->getLogLevel(), LogLevel::ERR);
    p.start();
    // Waiting for the loud script's warning first proves that such warnings reach the host at all;
    // otherwise the silence of the quiet one would mean nothing.
    EXPECT_TRUE(log.saw("Script(" + std::to_string(loud->id) + ")"));
    p.stop();
    // Looked at after the pipeline has stopped, so a warning that came later than the loud one
    // would still be found.
    EXPECT_FALSE(log.heardFrom("Script(" + std::to_string(quiet->id) + ")"));
}

TEST_F(SmallNodes, ScriptPassesEachInputToTheOutputOfTheSameName) {
    StandInLog log(*device);
    Pipeline p(device);
    auto script = p.create<node::Script>();
    script->setScript("while True:\n    node.io['a'].send(node.io['a'].get())\n", "relay");
    auto inA = script->inputs["a"].createInputQueue();
    auto inB = script->inputs["b"].createInputQueue();
    auto outA = script->outputs["a"].createOutputQueue(8, true);
    auto outB = script->outputs["b"].createOutputQueue(8, true);
    p.start();
    for (int i = 0; i < 3; ++i) {
        auto a = std::make_shared<Buffer>();
        // The inputs differ in both size and numbering: 'a' sends one byte with sequence 0 to 2,
        // 'b' two bytes with 100 to 102. A message on the wrong output would fail both checks
        // below.
        a->setData(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
        a->setSequenceNum(i);
        inA->send(a);
        auto b = std::make_shared<Buffer>();
        b->setData(std::vector<std::uint8_t>{static_cast<std::uint8_t>(100 + i), 7});
        b->setSequenceNum(100 + i);
        inB->send(b);
    }
    for (int i = 0; i < 3; ++i) {
        // Each output is read on its own, so the order is checked within 'a' and within 'b', but
        // not between them.
        const auto a = next<Buffer>(*outA);
        const auto b = next<Buffer>(*outB);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->getSequenceNum(), i);
        EXPECT_EQ(a->getData().size(), 1u);
        EXPECT_EQ(b->getSequenceNum(), 100 + i);
        EXPECT_EQ(b->getData().size(), 2u);
    }
    EXPECT_TRUE(log.saw("Script(" + std::to_string(script->id) + ")"));
    p.stop();
}

}  // namespace
