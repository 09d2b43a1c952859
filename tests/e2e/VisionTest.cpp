// The vision nodes end to end: an emulated device whose cameras look at the marker poster
// (markers at known corners, sliding at a known velocity). AprilTag finds the drawn markers
// on the device (QRNC4) and in a host thread fed by the device's camera (QRNC2, QRNC3);
// EdgeDetector's frames equal cv::filter2D on the frames it was given; FeatureTracker's
// features keep their ids and move as the poster does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/SceneFrames.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/emulator/TagScene.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/node/AprilTag.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/EdgeDetector.hpp"
#include "tavk/pipeline/node/FeatureTracker.hpp"

using namespace tavk;
using namespace std::chrono_literals;

namespace {

// The rate requested from the camera and the divisor in sceneTime are this same constant, so the
// expected poster position stays in step with the frames if it is changed.
constexpr float kFps = 30.0f;

// Owns both ends of a connection: an emulated device showing the tag scene and the Device
// connected to its address. Tests declare it before their Pipeline, so the pipeline is destroyed
// first.
struct PosterDevice {
    explicit PosterDevice(const std::string& profile) {
        // The last argument 0 means a value already present in the environment wins over these
        // defaults.
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        // The firmware description is held as JSON text, so the scene is changed by parsing,
        // editing and dumping it back. This has to happen before the EmulatedDevice is built from
        // the options.
        auto firmware = nlohmann::json::parse(options.profile.firmwareJson);
        firmware["scene"] = "tags";
        options.profile.firmwareJson = firmware.dump();
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    ~PosterDevice() {
        // The client side is let go first, while the emulated device it is connected to still
        // exists.
        device.reset();
        emulated.reset();
    }
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

// Waits up to 60 seconds for one message. A timeout is recorded as a failure but does not end the
// test, because ASSERT macros cannot be used in a function that returns a value; callers therefore
// check the pointer before using it.
template <class T>
std::shared_ptr<T> next(MessageQueue& queue) {
    bool timedOut = false;
    auto message = queue.get<T>(60s, timedOut);
    EXPECT_FALSE(timedOut);
    return message;
}

// Derives time from the frame number and not from a clock, so slow runs and skipped frames do not
// disturb the expected positions. Frame 45 at 30 fps is 1.5 s.
double sceneTime(const Buffer& message) {
    return static_cast<double>(message.getSequenceNum()) / kFps;
}

// Picks the two focal lengths and then the principal point from the row-major 3x3 camera matrix.
emulator::Intrinsics intrinsicsOf(const ImgTransformation& transformation) {
    const auto m = transformation.getIntrinsicMatrix();
    return {m[0][0], m[1][1], m[0][2], m[1][2]};
}

// Reads one byte per pixel and steps rows by the stride, so padded rows work. The Mat first only
// borrows the bytes, and clone() makes the result independent of the frame. The const_cast is
// there because the Mat constructor takes a non-const pointer; nothing is written through it.
cv::Mat grayOf(const ImgFrame& frame) {
    const auto data = frame.getData();
    return cv::Mat(static_cast<int>(frame.getHeight()), static_cast<int>(frame.getWidth()), CV_8UC1,
                   const_cast<std::uint8_t*>(data.data()), frame.getStride())
        .clone();
}

// ---- AprilTag ----

class AprilTagOnPoster : public testing::TestWithParam<std::string> {};

TEST_P(AprilTagOnPoster, FindsTheDrawnMarkersWithinAPixel) {
    PosterDevice session(GetParam());
    Pipeline p(session.device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto tag = p.create<node::AprilTag>();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // "qrnc4-poe" gives 0 and runs on the device, "qrnc2-poe" gives npos and runs on the host.
    const bool onHost = GetParam().rfind("qrnc4", 0) != 0;
    EXPECT_EQ(tag->runOnHost(), onHost);
    // Edited after creation: the device gets the edit, and the thread count stays here.
    tag->initialConfig->maxHammingDistance = 2;
    tag->setNumThreads(3);
    camera->requestOutput({640, 400}, ImgFrame::Type::NV12, ImgResizeMode::CROP, kFps)->link(tag->inputImage);
    auto results = tag->out.createOutputQueue(4, false);
    p.start();
    if (!onHost) {
        const auto received = session.emulated->firmware().pipeline().reportedProperties(tag->id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->at("initialConfig").at("maxHammingDistance"), 2);
        EXPECT_FALSE(received->contains("numThreads"));
    }

    const auto poster = emulator::TagPoster::standard();
    for (int n = 0; n < 5; ++n) {
        const auto found = next<AprilTags>(*results);
        ASSERT_TRUE(found);
        ASSERT_TRUE(found->transformation);
        // The camera matrix comes from the result itself, so the true corners are projected into
        // the same pixel grid as the detected ones.
        const auto k = intrinsicsOf(*found->transformation);
        SCOPED_TRACE(found->getSequenceNum());
        // Equal counts, together with finding each drawn id below, rule out extra detections as
        // long as the drawn ids differ.
        ASSERT_EQ(found->aprilTags.size(), poster.tags.size());
        for (const auto& drawn : poster.tags) {
            const auto match = std::find_if(found->aprilTags.begin(), found->aprilTags.end(),
                                            [&](const AprilTag& t) { return t.id == drawn.id; });
            ASSERT_NE(match, found->aprilTags.end()) << "id " << drawn.id;
            const auto truth = poster.cornersOf(drawn, k, sceneTime(*found));
            // The order must be that of cornersOf, because corners are compared index by index; a
            // detection with the right outline but rotated corners fails.
            const Point2f corners[] = {match->topLeft, match->topRight, match->bottomRight, match->bottomLeft};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(corners[i].x, truth[i][0], 1.0) << "id " << drawn.id << " corner " << i;
                EXPECT_NEAR(corners[i].y, truth[i][1], 1.0) << "id " << drawn.id << " corner " << i;
            }
        }
    }
    EXPECT_TRUE(p.isRunning());
    p.stop();
}

// Test names may not contain a hyphen, so "qrnc2-poe" is cut to "qrnc2". The first five characters
// must stay different between profiles, since names have to be unique.
INSTANTIATE_TEST_SUITE_P(Platforms, AprilTagOnPoster, testing::Values("qrnc2-poe", "qrnc3-poe", "qrnc4-poe"),
                         [](const auto& info) { return info.param.substr(0, 5); });

// ---- EdgeDetector ----

using Kernel = std::vector<std::vector<std::int32_t>>;

// Reference result computed on the host: both gradients, their magnitude, then 8 bits. Gradients
// 30 and 40 give 50, while 300 and 400 give 500, which saturates to 255.
cv::Mat expectedEdges(const cv::Mat& gray, const Kernel& horizontal, const Kernel& vertical) {
    const auto matOf = [](const Kernel& k) {
        // The width is taken from the first row, so a kernel must be non-empty and its rows
        // equally long.
        cv::Mat m(static_cast<int>(k.size()), static_cast<int>(k[0].size()), CV_32F);
        for (std::size_t r = 0; r < k.size(); ++r)
            for (std::size_t c = 0; c < k[r].size(); ++c)
                m.at<float>(static_cast<int>(r), static_cast<int>(c)) = static_cast<float>(k[r][c]);
        return m;
    };
    cv::Mat gx, gy, magnitude, edges;
    // Float output keeps negative gradients and those above 255, which an 8-bit result would clip
    // before the magnitude is taken.
    cv::filter2D(gray, gx, CV_32F, matOf(horizontal));
    cv::filter2D(gray, gy, CV_32F, matOf(vertical));
    cv::magnitude(gx, gy, magnitude);
    magnitude.convertTo(edges, CV_8U);
    return edges;
}

TEST(EdgeDetectorOnPoster, OutputIsTheFilter2DResultOfItsInput) {
    PosterDevice session("qrnc4-poe");
    Pipeline p(session.device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto edges = p.create<node::EdgeDetector>();
    // Prewitt first (edited after creation, so the device must have received the edit), then Scharr.
    const Kernel prewittX{{1, 0, -1}, {1, 0, -1}, {1, 0, -1}}, prewittY{{1, 1, 1}, {0, 0, 0}, {-1, -1, -1}};
    // Scharr weights add up to 16 per side against 3 for Prewitt, so the two are easy to tell
    // apart: a vertical step of 10 grey levels gives 160 instead of 30.
    const Kernel scharrX{{3, 0, -3}, {10, 0, -10}, {3, 0, -3}}, scharrY{{3, 10, 3}, {0, 0, 0}, {-3, -10, -3}};
    edges->initialConfig->setSobelFilterKernels(prewittX, prewittY);
    camera->requestOutput({320, 200}, ImgFrame::Type::GRAY8, ImgResizeMode::CROP, kFps)->link(edges->inputImage);
    auto outputs = edges->outputImage.createOutputQueue(64, false);
    auto inputs = edges->passthroughInputImage.createOutputQueue(64, false);
    auto configs = edges->inputConfig.createInputQueue();
    p.start();

    // Each output against the frame with its sequence number; the new kernels apply from some
    // frame on, and from then on to every frame.
    std::map<std::int64_t, std::shared_ptr<ImgFrame>> given;
    // Reads inputs until the wanted sequence number turns up and keeps the others for later calls.
    // If 7 is wanted and 5 and 6 arrive first, all three are stored and 7 is returned. A null
    // result means no message came.
    const auto inputOf = [&](std::int64_t sequence) {
        while (!given.count(sequence)) {
            const auto frame = next<ImgFrame>(*inputs);
            if (!frame) return std::shared_ptr<ImgFrame>();
            given[frame->getSequenceNum()] = frame;
        }
        return given[sequence];
    };
    // The comparison marks each differing pixel, so zero marks means an exact match with no
    // tolerance. Both images must have the same size.
    const auto equal = [](const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; };
    int withPrewitt = 0, withScharr = 0;
    bool sent = false;
    for (int n = 0; n < 40 && withScharr < 5; ++n) {
        const auto output = next<ImgFrame>(*outputs);
        ASSERT_TRUE(output);
        const auto input = inputOf(output->getSequenceNum());
        ASSERT_TRUE(input);
        EXPECT_EQ(output->getType(), ImgFrame::Type::GRAY8);
        ASSERT_EQ(std::make_pair(output->getWidth(), output->getHeight()), std::make_pair(320u, 200u));
        const cv::Mat gray = grayOf(*input);
        const cv::Mat result = grayOf(*output);
        // The switch is one-way: after the first output that is not Prewitt, each later one must
        // be Scharr. An output matching neither lands in the else branch and fails there.
        if (withScharr == 0 && equal(result, expectedEdges(gray, prewittX, prewittY))) {
            ++withPrewitt;
        } else {
            EXPECT_TRUE(equal(result, expectedEdges(gray, scharrX, scharrY))) << "frame " << output->getSequenceNum();
            ++withScharr;
        }
        // withPrewitt can stay at 3 for many rounds once Scharr results begin, so the flag keeps
        // the config from being sent again.
        if (withPrewitt == 3 && !sent) {
            auto config = std::make_shared<EdgeDetectorConfig>();
            config->setSobelFilterKernels(scharrX, scharrY);
            configs->send(config);
            sent = true;
        }
    }
    // More than 3 is fine, as outputs made before the new config took effect can still arrive
    // after it was sent.
    EXPECT_GE(withPrewitt, 3);
    EXPECT_EQ(withScharr, 5);
    p.stop();
}

// ---- FeatureTracker ----

TEST(FeatureTrackerOnPoster, FeaturesKeepTheirIdsAndMoveWithThePoster) {
    PosterDevice session("qrnc4-poe");
    Pipeline p(session.device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto tracker = p.create<node::FeatureTracker>();
    tracker->initialConfig->featureMaintainer.minimumDistanceBetweenFeatures = 10.0f;
    camera->requestOutput({640, 400}, ImgFrame::Type::GRAY8, ImgResizeMode::CROP, kFps)->link(tracker->inputImage);
    auto features = tracker->outputFeatures.createOutputQueue(64, false);
    auto frames = tracker->passthroughInputImage.createOutputQueue(4, false);
    p.start();

    // One frame is enough, since it is read only for the camera matrix used in all later shifts.
    const auto first = next<ImgFrame>(*frames);
    ASSERT_TRUE(first);
    const auto k = testsupport::intrinsicsOf(*first);
    const auto poster = emulator::TagPoster::standard();

    std::shared_ptr<TrackedFeatures> previous;
    std::map<std::uint32_t, int> seen;  // id: outputs it appeared in
    int pairs = 0, compared = 0;
    for (int n = 0; n < 30; ++n) {
        const auto current = next<TrackedFeatures>(*features);
        ASSERT_TRUE(current);
        SCOPED_TRACE(current->getSequenceNum());
        std::set<std::uint32_t> ids;
        for (const auto& f : current->trackedFeatures) {
            EXPECT_TRUE(ids.insert(f.id).second) << "id " << f.id << " twice";
            // An id reaches 30 only by appearing in each of the 30 outputs, given that the check
            // above found no duplicates.
            ++seen[f.id];
        }
        EXPECT_GE(current->trackedFeatures.size(), 20u);
        if (previous) {
            // Numbers must rise but may skip, because the shift is computed from both times: from
            // frame 10 to 12 the poster moves for 2/30 s.
            ASSERT_GT(current->getSequenceNum(), previous->getSequenceNum());
            const auto shift = poster.pixelShift(k, sceneTime(*previous), sceneTime(*current));
            std::map<std::uint32_t, TrackedFeature> before;
            for (const auto& f : previous->trackedFeatures) before[f.id] = f;
            // Counts ids present in both outputs. The integer check below asks for 80 percent: of
            // 25 earlier features, 20 pass (200 against 200) and 19 do not.
            int common = 0;
            for (const auto& f : current->trackedFeatures) {
                const auto it = before.find(f.id);
                // A feature that is new in this output has no earlier position to compare with.
                if (it == before.end()) continue;
                ++common;
                EXPECT_GT(f.age, it->second.age);
                EXPECT_NEAR(f.position.x - it->second.position.x, shift[0], 0.5) << "id " << f.id;
                EXPECT_NEAR(f.position.y - it->second.position.y, shift[1], 0.5) << "id " << f.id;
            }
            // Most features survive a frame.
            EXPECT_GE(common * 10, static_cast<int>(previous->trackedFeatures.size()) * 8);
            compared += common;
            ++pairs;
        }
        previous = current;
    }
    // The first output has no predecessor, so 30 outputs make 29 pairs.
    EXPECT_EQ(pairs, 29);
    // Asks for more than 20 followed features per pair on average, so the position checks cannot
    // pass merely by having little to compare.
    EXPECT_GT(compared, 29 * 20);
    // Some features were followed through the whole run.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.second == 30; }));
    p.stop();
}

}  // namespace
