// The StereoDepth node against emulated QRNC2, QRNC3 and QRNC4 devices: the platforms'
// presets, the checks before a preset, the setters with a platform rule or a range, meshes as
// assets, and the builds that create the stereo pair's cameras.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using node::StereoDepth;
using Mode = StereoDepth::PresetMode;
using MedianFilter = filters::params::MedianFilter;

class StereoDepthNode : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qrnc2 = std::make_unique<ProfileSession>("qrnc2-stereo");
        qrnc4 = std::make_unique<ProfileSession>("qrnc4-stereo");
    }
    static void TearDownTestSuite() {
        qrnc2.reset();
        qrnc4.reset();
    }
    static std::unique_ptr<ProfileSession> qrnc2;
    static std::unique_ptr<ProfileSession> qrnc4;
};
std::unique_ptr<ProfileSession> StereoDepthNode::qrnc2;
std::unique_ptr<ProfileSession> StereoDepthNode::qrnc4;

std::string configJson(const StereoDepthConfig& config) {
    return config.str();
}

TEST_F(StereoDepthNode, PresetsOfBothPlatforms) {
    struct Case {
        const char* name;
        bool onQrnc4;
        Mode mode;
        std::function<void(const StereoDepthConfig&, const StereoDepthProperties&)> check;
    };
    const Case cases[] = {
        {"QRNC2 DEFAULT", false, Mode::DEFAULT,
         [](const StereoDepthConfig& c, const StereoDepthProperties& p) {
             EXPECT_EQ(c.costMatching.confidenceThreshold, 15);
             EXPECT_EQ(c.algorithmControl.leftRightCheckThreshold, 10);
             EXPECT_TRUE(c.algorithmControl.enableSubpixel);
             EXPECT_EQ(c.algorithmControl.subpixelFractionalBits, 3);
             EXPECT_FALSE(c.algorithmControl.enableExtended);
             EXPECT_EQ(c.postProcessing.median, MedianFilter::KERNEL_7x7);
             EXPECT_EQ(c.postProcessing.thresholdFilter.minRange, 0);
             EXPECT_EQ(c.postProcessing.thresholdFilter.maxRange, 15000);
             EXPECT_EQ(c.costAggregation.p2Config.defaultValue, 95);
             EXPECT_EQ(p.numPostProcessingShaves, 3);
             EXPECT_EQ(p.numPostProcessingMemorySlices, 3);
         }},
        {"QRNC2 HIGH_DETAIL", false, Mode::HIGH_DETAIL,
         [](const StereoDepthConfig& c, const StereoDepthProperties&) {
             EXPECT_EQ(c.costMatching.confidenceThreshold, 55);
             EXPECT_EQ(c.algorithmControl.leftRightCheckThreshold, 5);
             EXPECT_TRUE(c.algorithmControl.enableExtended);
             EXPECT_EQ(c.algorithmControl.subpixelFractionalBits, 5);
             EXPECT_EQ(c.postProcessing.median, MedianFilter::MEDIAN_OFF);
             EXPECT_EQ(c.costAggregation.p2Config.defaultValue, StereoDepthConfig().costAggregation.p2Config.defaultValue);
         }},
        {"QRNC2 ROBOTICS", false, Mode::ROBOTICS,
         [](const StereoDepthConfig& c, const StereoDepthProperties&) {
             EXPECT_FALSE(c.postProcessing.temporalFilter.enable);
             EXPECT_EQ(c.postProcessing.thresholdFilter.maxRange, 10000);
             EXPECT_EQ(c.postProcessing.spatialFilter.delta, 20);
             EXPECT_EQ(c.postProcessing.spatialFilter.holeFillingRadius, 2);
         }},
        {"QRNC2 FACE", false, Mode::FACE,
         [](const StereoDepthConfig& c, const StereoDepthProperties&) {
             EXPECT_EQ(c.postProcessing.thresholdFilter.minRange, 30);
             EXPECT_EQ(c.postProcessing.thresholdFilter.maxRange, 3000);
             EXPECT_TRUE(c.algorithmControl.enableExtended);
         }},
        {"QRNC2 FAST_ACCURACY writes its base only", false, Mode::FAST_ACCURACY,
         [](const StereoDepthConfig& c, const StereoDepthProperties& p) {
             EXPECT_EQ(c.costMatching.confidenceThreshold, 55);
             EXPECT_EQ(c.postProcessing.median, StereoDepthConfig().postProcessing.median);
             EXPECT_EQ(p.numPostProcessingShaves, -1);
         }},
        {"QRNC4 DEFAULT", true, Mode::DEFAULT,
         [](const StereoDepthConfig& c, const StereoDepthProperties& p) {
             EXPECT_EQ(c.costMatching.confidenceThreshold, 20);
             EXPECT_FALSE(c.algorithmControl.enableLeftRightCheck);
             EXPECT_TRUE(c.algorithmControl.enableSwLeftRightCheck);
             EXPECT_EQ(c.algorithmControl.leftRightCheckThreshold, 4);
             EXPECT_EQ(c.postProcessing.median, MedianFilter::KERNEL_5x5);
             EXPECT_EQ(c.postProcessing.brightnessFilter.minBrightness, -1);
             EXPECT_FALSE(c.postProcessing.holeFilling.enable);
             EXPECT_EQ(c.censusTransform.noiseThresholdScale, -40);
             EXPECT_EQ(p.numPostProcessingShaves, -1);
         }},
        {"QRNC4 HIGH_DETAIL", true, Mode::HIGH_DETAIL,
         [](const StereoDepthConfig& c, const StereoDepthProperties&) {
             EXPECT_EQ(c.costMatching.confidenceThreshold, 97);
             EXPECT_TRUE(c.algorithmControl.enableLeftRightCheck);
             EXPECT_TRUE(c.postProcessing.holeFilling.enable);
             EXPECT_EQ(c.postProcessing.holeFilling.highConfidenceThreshold, 240);
             EXPECT_EQ(c.postProcessing.holeFilling.fillConfidenceThreshold, 251);
             EXPECT_EQ(c.postProcessing.decimationFilter.decimationMode,
                       StereoDepthConfig::PostProcessing::DecimationFilter::DecimationMode::NON_ZERO_MEAN);
             EXPECT_EQ(c.censusTransform.noiseThresholdScale, 84);
             EXPECT_EQ(c.algorithmControl.leftRightCheckThreshold, 10);  // not written by this group
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stereo = StereoDepth::create((c.onQrnc4 ? qrnc4 : qrnc2)->device);
        stereo->setDefaultProfilePreset(c.mode);
        // The record takes the configuration when it is read.
        EXPECT_EQ(configJson(stereo->properties.initialConfig), configJson(StereoDepthConfig()));
        c.check(*stereo->initialConfig, stereo->properties);
        EXPECT_EQ(configJson(stereo->getProperties().initialConfig), configJson(*stereo->initialConfig));
    }

    auto face = StereoDepth::create(qrnc4->device);
    face->setDefaultProfilePreset(Mode::FACE);
    auto accuracy = StereoDepth::create(qrnc4->device);
    accuracy->setDefaultProfilePreset(Mode::ACCURACY);
    EXPECT_EQ(configJson(*face->initialConfig), configJson(*accuracy->initialConfig));
}

TEST_F(StereoDepthNode, PresetChecksComeBeforeAnyWrite) {
    ProfileSession qrnc3("qrnc3-poe");
    auto noDevice = std::make_shared<StereoDepth>();
    auto onQrnc3 = StereoDepth::create(qrnc3.device);
    auto onQrnc4 = StereoDepth::create(qrnc4->device);
    EXPECT_EQ(errorOf([&] { noDevice->setDefaultProfilePreset(Mode::DEFAULT); }),
              "Device is not set, cannot set default profile preset");
    EXPECT_EQ(errorOf([&] { onQrnc3->setDefaultProfilePreset(Mode::DEFAULT); }), "Unsupported platform: QRNC3");
    EXPECT_EQ(errorOf([&] { onQrnc4->setDefaultProfilePreset(static_cast<Mode>(8)); }), "Unsupported preset mode: 8");
    for (const auto& node : {noDevice, onQrnc3, onQrnc4}) {
        EXPECT_EQ(configJson(*node->initialConfig), configJson(StereoDepthConfig()));
    }
}

TEST_F(StereoDepthNode, SettersWithARuleOfTheirOwn) {
    auto onQrnc4 = StereoDepth::create(qrnc4->device);
    EXPECT_EQ(errorOf([&] { onQrnc4->setOutputSize(640, 400); }),
              "StereoDepth | setOutputSize is not supported on QRNC4 platform");
    EXPECT_FALSE(onQrnc4->properties.outWidth.has_value());
    EXPECT_FALSE(onQrnc4->properties.outHeight.has_value());
    auto onQrnc2 = StereoDepth::create(qrnc2->device);
    onQrnc2->setOutputSize(640, 400);
    EXPECT_EQ(onQrnc2->properties.outWidth, 640);
    StereoDepth noDevice;
    noDevice.setOutputSize(320, 200);
    EXPECT_EQ(noDevice.properties.outHeight, 200);

    // 16-bit steps: a wider value is refused instead of wrapping (70000 would become 4464).
    noDevice.setMeshStep(65535, 1);
    EXPECT_EQ(noDevice.properties.mesh.stepWidth, 65535);
    for (auto [w, h] : {std::pair{70000, 16}, std::pair{16, 0}, std::pair{-1, 16}}) {
        EXPECT_NE(errorOfType<std::invalid_argument>([&, w = w, h = h] { noDevice.setMeshStep(w, h); }).find("out of range"),
                  std::string::npos)
            << w << "x" << h;
    }
    EXPECT_EQ(noDevice.properties.mesh.stepWidth, 65535);
    EXPECT_EQ(noDevice.properties.mesh.stepHeight, 1);

    noDevice.enableDistortionCorrection(true);
    EXPECT_EQ(noDevice.properties.useHomographyRectification, false);
    noDevice.setDepthAlign(CameraBoardSocket::CAM_C);
    noDevice.setDepthAlign(StereoDepthConfig::AlgorithmControl::DepthAlign::CENTER);
    EXPECT_EQ(noDevice.properties.depthAlignCamera, CameraBoardSocket::AUTO);
    EXPECT_EQ(noDevice.initialConfig->algorithmControl.depthAlign, StereoDepthConfig::AlgorithmControl::DepthAlign::CENTER);
    noDevice.setSubpixelFractionalBits(4);
    EXPECT_EQ(noDevice.properties.initialConfig.algorithmControl.subpixelFractionalBits, 4);
}

TEST_F(StereoDepthNode, MeshesTravelAsAssets) {
    StereoDepth stereo;
    EXPECT_EQ(errorOf([&] { stereo.loadMeshData(std::vector<std::uint8_t>(100), std::vector<std::uint8_t>(101)); }),
              "StereoDepth | left and right mesh sizes must match");
    EXPECT_FALSE(stereo.getAssetManager().get("meshLeft"));
    EXPECT_FALSE(stereo.properties.mesh.meshSize.has_value());

    TempDir dir;
    const auto left = dir.path / "left.bin", right = dir.path / "right.bin";
    std::ofstream(left, std::ios::binary) << std::string(96, 'L');
    std::ofstream(right, std::ios::binary) << std::string(96, 'R');
    EXPECT_EQ(errorOf([&] { stereo.loadMeshFiles((dir.path / "missing.bin").string(), right.string()); }),
              "StereoDepth | Cannot open mesh at path: " + (dir.path / "missing.bin").string());
    stereo.loadMeshFiles(left.string(), right.string());
    EXPECT_EQ(stereo.properties.mesh.meshSize, 96u);
    EXPECT_EQ(stereo.properties.mesh.meshLeftUri, "asset:meshLeft");
    EXPECT_EQ(stereo.properties.mesh.meshRightUri, "asset:meshRight");
    const auto asset = stereo.getAssetManager().get("meshRight");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->getRelativeUri(), "asset:meshRight");
    EXPECT_EQ(asset->getData(), std::vector<std::uint8_t>(96, 'R'));
    EXPECT_EQ(asset->alignment, 64);
}

TEST_F(StereoDepthNode, BuildsWithAndWithoutCameras) {
    Pipeline pipeline(qrnc4->device);
    auto plain = pipeline.create<StereoDepth>()->build(false);
    EXPECT_FALSE(plain->left.isConnected());
    EXPECT_EQ(configJson(*plain->initialConfig), configJson(StereoDepthConfig()));

    auto stereo = pipeline.create<StereoDepth>()->build(true, Mode::DEFAULT, {640, 400}, 15.0f);
    std::vector<std::shared_ptr<node::Camera>> cameras;
    for (const auto& node : pipeline.getAllNodes())
        if (auto camera = std::dynamic_pointer_cast<node::Camera>(node)) cameras.push_back(camera);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->getBoardSocket(), CameraBoardSocket::CAM_B);
    EXPECT_EQ(cameras[1]->getBoardSocket(), CameraBoardSocket::CAM_C);
    for (const auto& camera : cameras) {
        ASSERT_EQ(camera->properties.outputRequests.size(), 1u);
        const auto& request = camera->properties.outputRequests[0];
        const auto size = std::get<std::pair<std::uint32_t, std::uint32_t>>(*request.size.value);
        EXPECT_EQ(size.first, 640u);
        EXPECT_EQ(size.second, 400u);
        EXPECT_EQ(std::get<float>(*request.fps.value), 15.0f);
        EXPECT_EQ(camera->getDevice(), qrnc4->device);
    }
    EXPECT_TRUE(stereo->left.isConnected());
    EXPECT_TRUE(stereo->right.isConnected());
    EXPECT_EQ(stereo->initialConfig->costMatching.confidenceThreshold, 20);

    ProfileSession plainDevice("qrnc4-tof");  // one image camera: no pair
    Pipeline other(plainDevice.device);
    auto lonely = other.create<StereoDepth>();
    EXPECT_EQ(errorOf([&] { lonely->build(true); }),
              "Device " + plainDevice.device->getDeviceInfo().name + " (QRNC-ToF) does not have stereo pair available");
}

// A build that fails after it made the cameras takes them out again; left behind, their unread
// outputs would fail the pipeline's build.
TEST_F(StereoDepthNode, AFailedCameraBuildLeavesNoCamerasBehind) {
    ProfileSession qrnc3("qrnc4-stereo", nullptr, 3);
    Pipeline pipeline(qrnc3.device);
    auto stereo = pipeline.create<StereoDepth>();
    EXPECT_EQ(errorOf([&] { stereo->build(true); }), "Unsupported platform: QRNC3");
    EXPECT_EQ(pipeline.getAllNodes().size(), 1u);
    EXPECT_FALSE(stereo->left.isConnected());
    EXPECT_FALSE(stereo->right.isConnected());
}

}  // namespace
