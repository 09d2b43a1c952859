// The ImageManip node run on the host: forwarding, the output size limit, synchronous and
// polled configurations with skip and reuse, the output transformation, and bad frames and
// configurations that are logged and dropped while the node goes on.
#include <gtest/gtest.h>

#include <spdlog/async_logger.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/CapturedLog.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/ImageManip.hpp"

using namespace std::chrono_literals;
using tavk::ImageManipConfig;
using tavk::ImgFrame;
using Type = tavk::ImgFrame::Type;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The node with its log lines kept for the test.
class LoggedImageManip : public tavk::node::ImageManip {
public:
    void captureInto(const tavk::test::CapturedLog& log) {
        const auto& logger = getLogger();
        for (const auto& sink : logger->sinks()) sink->set_level(logger->level());  // the console stays as it was
        logger->sinks().push_back(log.logger->sinks().front());
        logger->set_level(spdlog::level::trace);
    }
};

// A frame of the given type whose bytes count up row by row, numbered `sequence`.
std::shared_ptr<ImgFrame> frame(Type type, std::uint32_t w, std::uint32_t h, std::int64_t sequence = 0) {
    auto f = std::make_shared<ImgFrame>();
    f->setType(type);
    f->setSize(w, h);
    const std::uint32_t bpp = type == Type::BGR888i ? 3 : 1;
    f->setStride(w * bpp);
    std::size_t bytes = std::size_t{w} * h * bpp;
    if (type == Type::NV12) {
        f->fb.p2Offset = w * h;
        bytes = bytes * 3 / 2;
    }
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>((i / w + i % 7) & 0xFF);
    f->setData(std::move(data));
    f->setSourceSize(w, h);
    f->setSequenceNum(sequence);
    return f;
}

struct HostManip {
    tavk::Pipeline pipeline;
    std::shared_ptr<LoggedImageManip> manip = std::make_shared<LoggedImageManip>();
    tavk::test::CapturedLog log;
    std::shared_ptr<tavk::InputQueue> images, configs;
    std::shared_ptr<tavk::MessageQueue> out;

    explicit HostManip(bool synchronous = false) {
        manip->buildInternal();
        manip->setRunOnHost(true);
        manip->captureInto(log);
        manip->inputConfig.setWaitForMessage(synchronous);
        pipeline.add(manip);
        images = manip->inputImage.createInputQueue();
        configs = manip->inputConfig.createInputQueue();
        out = manip->out.createOutputQueue(8, true);
    }
    ~HostManip() { pipeline.stop(); }

    std::shared_ptr<ImgFrame> next() {
        bool timedOut = false;
        auto f = out->get<ImgFrame>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return f;
    }
    // Nothing more on the output once the node has read everything sent to it.
    bool quiet() {
        bool timedOut = false;
        out->get<ImgFrame>(200ms, timedOut);
        return timedOut;
    }
    bool logged(spdlog::level::level_enum level, const std::string& text, std::size_t times = 1) {
        return eventually([&] { return log.count(level, text) >= times; });
    }
};

TEST(ImageManipNode, ForwardsUntouchedFramesAndDropsOversizedOutputs) {
    {
        HostManip host;
        host.pipeline.start();
        const auto input = frame(Type::NV12, 64, 48);
        host.images->send(input);
        EXPECT_EQ(host.next(), input) << "the same message object";
    }
    // 1280 x 720 NV12 needs 736 x 1280 + 368 x 1280 bytes, more than the default 1 MiB.
    for (const int limit : {0, 2000000}) {
        SCOPED_TRACE(limit);
        HostManip host;
        host.manip->initialConfig->setOutputSize(1280, 720, ImageManipConfig::ResizeMode::STRETCH);
        if (limit) host.manip->setMaxOutputFrameSize(limit);
        host.pipeline.start();
        host.images->send(frame(Type::NV12, 1920, 1080));
        if (limit) {
            const auto out = host.next();
            ASSERT_TRUE(out);
            EXPECT_EQ(out->getWidth(), 1280u);
            EXPECT_EQ(out->getHeight(), 720u);
            EXPECT_EQ(out->getData().size(), 736u * 1280 + 368u * 1280);
        } else {
            EXPECT_TRUE(host.logged(spdlog::level::err,
                                    "Output image is bigger (1413120B) than maximum frame size specified in properties "
                                    "(1048576B) - skipping frame."));
            EXPECT_TRUE(host.quiet());
        }
    }
}

TEST(ImageManipNode, LimitIsComparedAsAnUnsignedSize) {
    // A negative limit lets nothing through instead of letting everything through.
    HostManip host;
    host.manip->initialConfig->addCrop(0, 0, 32, 32);
    host.manip->setMaxOutputFrameSize(-1);
    host.pipeline.start();
    host.images->send(frame(Type::GRAY8, 64, 48));
    EXPECT_TRUE(host.logged(spdlog::level::err, "Output image is bigger (4096B)"));
    EXPECT_TRUE(host.quiet());
}

TEST(ImageManipNode, SynchronousConfigurationsSkipAndReuse) {
    HostManip host(true);
    host.pipeline.start();
    // Reuse before any frame was read: a new frame is read and processed.
    host.configs->send(
        std::make_shared<ImageManipConfig>(ImageManipConfig().addCrop(0, 0, 40, 30).setReusePreviousImage(true)));
    host.images->send(frame(Type::GRAY8, 64, 48, 1));
    auto out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSequenceNum(), 1);
    EXPECT_EQ(out->getWidth(), 40u);

    // Skip: frame 2 is dropped and the skipping configuration is not kept.
    host.configs->send(
        std::make_shared<ImageManipConfig>(ImageManipConfig().addCrop(0, 0, 8, 8).setSkipCurrentImage(true)));
    host.images->send(frame(Type::GRAY8, 64, 48, 2));
    EXPECT_TRUE(host.quiet());
    // Reuse: frame 2 is processed again with the new set, without a new frame.
    host.configs->send(
        std::make_shared<ImageManipConfig>(ImageManipConfig().addCrop(0, 0, 20, 10).setReusePreviousImage(true)));
    out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSequenceNum(), 2);
    EXPECT_EQ(std::make_pair(out->getWidth(), out->getHeight()), std::make_pair(20u, 10u));
}

TEST(ImageManipNode, PolledConfigurations) {
    HostManip host;
    host.manip->initialConfig->setReusePreviousImage(true);
    host.pipeline.start();
    // Reuse is only a warning here; each iteration reads a new frame.
    for (int i = 0; i < 2; ++i) {
        host.images->send(frame(Type::GRAY8, 64, 48, i));
        const auto out = host.next();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->getSequenceNum(), i);
    }
    EXPECT_TRUE(host.logged(spdlog::level::warn,
                            "reusePreviousImage is only taken into account when inputConfig is synchronous", 2));

    // A configuration that arrives while the node waits for a frame applies to that frame.
    ASSERT_TRUE(eventually([&] { return host.manip->inputImage.getSize() == 0; }));
    host.configs->send(std::make_shared<ImageManipConfig>(ImageManipConfig().addCrop(4, 4, 16, 12)));
    // (The node may take it at once when it had not reached its wait yet: same result.)
    eventually([&] { return host.manip->inputConfig.getSize() == 1; }, 2s);
    host.images->send(frame(Type::GRAY8, 64, 48, 7));
    const auto out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSequenceNum(), 7);
    EXPECT_EQ(std::make_pair(out->getWidth(), out->getHeight()), std::make_pair(16u, 12u));
}

TEST(ImageManipNode, OutputTransformationRecordsTheWork) {
    HostManip host;
    host.manip->initialConfig->addCrop(100, 50, 300, 200).setFrameType(Type::BGR888i);
    host.pipeline.start();
    auto input = frame(Type::NV12, 640, 480, 3);
    input->transformation.setIntrinsicMatrix({{{500, 0, 320}, {0, 500, 240}, {0, 0, 1}}});
    host.images->send(input);
    const auto out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getType(), Type::BGR888i);
    EXPECT_EQ(out->getStride(), 900u);
    EXPECT_EQ(out->getSequenceNum(), 3);
    const auto& t = out->transformation;
    EXPECT_EQ(t.getSize(), (std::pair<std::uint64_t, std::uint64_t>{300, 200}));
    EXPECT_EQ(t.getSourceSize(), (std::pair<std::uint64_t, std::uint64_t>{640, 480}));
    const auto k = t.getIntrinsicMatrix();
    EXPECT_FLOAT_EQ(k[0][2], 220.0f);
    EXPECT_FLOAT_EQ(k[1][2], 190.0f);
    ASSERT_FALSE(t.getSrcCrops().empty());
    const auto crop = t.getSrcCrops().back();
    EXPECT_FLOAT_EQ(crop.center.x, 250.0f);
    EXPECT_FLOAT_EQ(crop.center.y, 150.0f);
    // A point of the output maps back to the sensor.
    const auto p = t.invTransformPoint({10, 20});
    EXPECT_FLOAT_EQ(p.x, 110.0f);
    EXPECT_FLOAT_EQ(p.y, 70.0f);
}

TEST(ImageManipNode, UndistortionEmptiesTheDistortion) {
    HostManip host;
    host.manip->initialConfig->setUndistort(true);
    host.pipeline.start();
    auto input = frame(Type::GRAY8, 64, 48);
    input->transformation.setIntrinsicMatrix({{{60, 0, 32}, {0, 60, 24}, {0, 0, 1}}});
    input->transformation.setDistortionCoefficients({-0.2f, 0.05f, 0, 0, 0});
    host.images->send(input);
    const auto out = host.next();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->transformation.getDistortionCoefficients().empty());
    EXPECT_EQ(out->getWidth(), 64u);
}

TEST(ImageManipNode, BadFramesAndConfigurationsAreDroppedAndTheNodeGoesOn) {
    HostManip host;
    host.manip->initialConfig->addCrop(0, 0, 32, 24);
    host.pipeline.start();
    // One-pixel-high frames: logged once for the streak and dropped.
    host.images->send(frame(Type::GRAY8, 64, 1, 1));
    host.images->send(frame(Type::GRAY8, 64, 1, 2));
    host.images->send(frame(Type::GRAY8, 64, 48, 3));
    auto out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSequenceNum(), 3);
    EXPECT_TRUE(host.logged(spdlog::level::err, "Input image is one dimensional"));
    EXPECT_EQ(host.log.count(spdlog::level::err, "Input image is one dimensional"), 1u) << "once for the streak";

    // A frame whose payload is shorter than its specs say is refused before a byte is read.
    auto shortFrame = frame(Type::GRAY8, 64, 48, 5);
    shortFrame->setData(std::vector<std::uint8_t>(64 * 40));
    host.images->send(shortFrame);
    host.images->send(frame(Type::GRAY8, 64, 48, 6));
    out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSequenceNum(), 6);
    EXPECT_TRUE(host.logged(spdlog::level::err, "ImageManip not built for the source image specs."));

    // A bad configuration is refused; the frame gets the configuration in force before it.
    ImageManipConfig bad;
    bad.base.operations.emplace_back(tavk::Crop(0.5f, 10, false, false));
    host.configs->send(std::make_shared<ImageManipConfig>(bad));
    eventually([&] { return host.manip->inputConfig.getSize() == 1; }, 2s);
    host.images->send(frame(Type::GRAY8, 64, 48, 4));
    out = host.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSequenceNum(), 4);
    EXPECT_EQ(out->getWidth(), 32u);
    EXPECT_TRUE(host.logged(spdlog::level::err, "Crop not marked as normalized"));
    EXPECT_TRUE(host.pipeline.isRunning());
}

TEST(ImageManipNode, InitialConfigurationErrorsThrowAtTheStart) {
    tavk::Pipeline pipeline;
    auto manip = pipeline.create<tavk::node::ImageManip>();
    manip->setRunOnHost(true);
    manip->initialConfig->base.operations.emplace_back(tavk::CropRotated(-5, 10, 0, false));
    try {
        pipeline.start();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CropRotated width and height must be positive");
    }
    // A shift that empties only a small image is left to the frames.
    tavk::Pipeline shifted;
    auto far = shifted.create<tavk::node::ImageManip>();
    far->setRunOnHost(true);
    far->initialConfig->base.operations.emplace_back(tavk::Translate(-2500, 0));
    far->initialConfig->setOutputCenter(false);
    EXPECT_NO_THROW(shifted.start());
    shifted.stop();
}

}  // namespace
