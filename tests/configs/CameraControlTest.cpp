// Camera control: command bits, value truncation, strobe and misc controls, regions mapped
// through an image transformation, and the golden wire and JSON forms.
#include <gtest/gtest.h>

#include <functional>

#include "configs/ConfigTestSupport.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"

using namespace configtest;
using tavk::CameraControl;

namespace {

std::uint64_t bit(int n) {
    return std::uint64_t{1} << n;
}

tavk::ImgTransformation sensorTransformation(std::uint64_t width, std::uint64_t height) {
    tavk::ImgTransformation t;
    t.srcWidth = t.width = width;
    t.srcHeight = t.height = height;
    return t;
}

}  // namespace

TEST(CameraControl, DefaultsAreDefinedAndGolden) {
    const CameraControl control;
    EXPECT_EQ(control.cmdMask, 0u);
    EXPECT_EQ(control.autoFocusMode, CameraControl::AutoFocusMode::CONTINUOUS_VIDEO);
    EXPECT_EQ(static_cast<std::uint8_t>(control.frameSyncMode), 0xFF);
    EXPECT_TRUE(control.getMiscControls().empty());
    // Every member has a defined default: two new messages encode identically, and the bytes
    // are the documented defaults (3 for the focus mode, -1 as one byte for the sync mode).
    const Bytes expected{0xB9, 0x22, 0x00, 0x03, 0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // mask..raw
                         0xB9, 0x03, 0x00, 0x00, 0x00,                                            // expManual
                         0xB9, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,                                // aeRegion
                         0xB9, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,                                // afRegion
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,                    // modes, locks
                         0xB9, 0x03, 0x00, 0x00, 0x00,                                            // strobeConfig
                         0xB9, 0x03, 0x00, 0x00, 0x00,                                            // strobeTimings
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBA, 0x00};
    EXPECT_EQ(wire(control), expected);
}

TEST(CameraControl, EachSetterSetsItsBitAndStoresItsValue) {
    struct Case {
        int bit;
        std::function<void(CameraControl&)> set;
        std::function<bool(const CameraControl&)> stored;
    };
    using C = CameraControl;
    const std::vector<Case> cases{
        {1, [](C& c) { c.setStartStreaming(); }, [](const C&) { return true; }},
        {2, [](C& c) { c.setStopStreaming(); }, [](const C&) { return true; }},
        {3, [](C& c) { c.setCaptureStill(true); }, [](const C& c) { return c.getCaptureStill(); }},
        {4, [](C& c) { c.setManualFocus(120); }, [](const C& c) { return c.getLensPosition() == 120; }},
        {5, [](C& c) { c.setAutoFocusTrigger(); }, [](const C&) { return true; }},
        {6, [](C& c) { c.setManualExposure(std::chrono::microseconds(20000), 800); },
         [](const C& c) {
             return c.getExposureTime() == std::chrono::microseconds(20000) && c.getSensitivity() == 800 &&
                    c.expManual.frameDurationUs == 0;
         }},
        {7, [](C& c) { c.setAutoExposureEnable(); }, [](const C&) { return true; }},
        {8, [](C& c) { c.setAutoWhiteBalanceMode(C::AutoWhiteBalanceMode::DAYLIGHT); },
         [](const C& c) { return c.awbMode == C::AutoWhiteBalanceMode::DAYLIGHT; }},
        {9, [](C& c) { c.setSceneMode(C::SceneMode::SPORTS); },
         [](const C& c) { return c.sceneMode == C::SceneMode::SPORTS; }},
        {10, [](C& c) { c.setAntiBandingMode(C::AntiBandingMode::MAINS_50_HZ); },
         [](const C& c) { return c.antiBandingMode == C::AntiBandingMode::MAINS_50_HZ; }},
        {11, [](C& c) { c.setAutoExposureCompensation(-300); }, [](const C& c) { return c.expCompensation == -44; }},
        {13, [](C& c) { c.setAutoExposureLock(true); }, [](const C& c) { return c.aeLockMode; }},
        {14, [](C& c) { c.setAutoExposureLimit(std::chrono::microseconds(0x100000005LL)); },
         [](const C& c) { return c.aeMaxExposureTimeUs == 5u; }},
        {16, [](C& c) { c.setAutoWhiteBalanceLock(true); }, [](const C& c) { return c.awbLockMode; }},
        {17, [](C& c) { c.setCaptureIntent(C::CaptureIntent::VIDEO_RECORD); },
         [](const C& c) { return c.captureIntent == C::CaptureIntent::VIDEO_RECORD; }},
        {18, [](C& c) { c.setControlMode(C::ControlMode::AUTO); },
         [](const C& c) { return c.controlMode == C::ControlMode::AUTO; }},
        {24, [](C& c) { c.setEffectMode(C::EffectMode::SEPIA); },
         [](const C& c) { return c.effectMode == C::EffectMode::SEPIA; }},
        {26, [](C& c) { c.setAutoFocusMode(C::AutoFocusMode::MACRO); },
         [](const C& c) { return c.autoFocusMode == C::AutoFocusMode::MACRO; }},
        {28, [](C& c) { c.setSaturation(129); }, [](const C& c) { return c.saturation == -127; }},
        {31, [](C& c) { c.setBrightness(200); }, [](const C& c) { return c.brightness == -56; }},
        {35, [](C& c) { c.setSharpness(257); }, [](const C& c) { return c.sharpness == 1; }},
        {44, [](C& c) { c.setContrast(-129); }, [](const C& c) { return c.contrast == 127; }},
        {45, [](C& c) { c.setAutoExposureRegion(1, 2, 3, 4); },
         [](const C& c) { return c.aeRegion.x == 1 && c.aeRegion.height == 4 && c.aeRegion.priority == 1; }},
        {46, [](C& c) { c.setAutoFocusRegion(5, 6, 7, 8); },
         [](const C& c) { return c.afRegion.y == 6 && c.afRegion.width == 7 && c.afRegion.priority == 1; }},
        {47, [](C& c) { c.setLumaDenoise(300); }, [](const C& c) { return c.lumaDenoise == 44; }},
        {48, [](C& c) { c.setChromaDenoise(-1); }, [](const C& c) { return c.chromaDenoise == 255; }},
        {49, [](C& c) { c.setManualWhiteBalance(70000); }, [](const C& c) { return c.wbColorTemp == 4464; }},
        {50, [](C& c) { c.setExternalTrigger(258, 3); },
         [](const C& c) { return c.lowPowerNumFramesBurst == 2 && c.lowPowerNumFramesDiscard == 3; }},
        {51, [](C& c) { c.setAutoFocusLensRange(100, 300); },
         [](const C& c) { return c.lensPosAutoInfinity == 100 && c.lensPosAutoMacro == 44; }},
        {52, [](C& c) { c.setFrameSyncMode(C::FrameSyncMode::OUTPUT); },
         [](const C& c) { return c.frameSyncMode == C::FrameSyncMode::OUTPUT; }},
        {53, [](C& c) { c.setStrobeSensor(1); },
         [](const C& c) {
             return c.strobeConfig.enable == 1 && c.strobeConfig.activeLevel == 1 && c.strobeConfig.gpioNumber == -1;
         }},
        {55, [](C& c) { c.setManualFocusRaw(0.25f); }, [](const C& c) { return c.getLensPositionRaw() == 0.25f; }},
        {56, [](C& c) { c.setHdr(true); }, [](const C& c) { return c.getHdr(); }},
        {57, [](C& c) { c.setAutoExposureMaxISO(1600); }, [](const C& c) { return c.aeMaxISO == 1600u; }},
    };
    std::uint64_t all = 0;
    for (const auto& c : cases) {
        CameraControl control;
        c.set(control);
        EXPECT_EQ(control.cmdMask, bit(c.bit)) << "bit " << c.bit;
        EXPECT_TRUE(c.stored(control)) << "bit " << c.bit;
        all |= bit(c.bit);
    }
    // The bits the library never sets stay clear whatever is called.
    const std::uint64_t neverSet = bit(0) | bit(12) | bit(15) | bit(25) | bit(27) | bit(29) | bit(30) | bit(54);
    EXPECT_EQ(all & neverSet, 0u);
}

TEST(CameraControl, CaptureStillFalseClearsOnlyItsBit) {
    CameraControl control;
    control.setStartStreaming().setCaptureStill(true).setHdr(false);
    control.setCaptureStill(false);
    EXPECT_EQ(control.cmdMask, bit(1) | bit(56));
    EXPECT_FALSE(control.getCaptureStill());
}

TEST(CameraControl, StrobeExternalThenDisableKeepsLineAndLevel) {
    CameraControl control;
    control.setStrobeExternal(5, 0);
    EXPECT_EQ(control.strobeConfig.enable, 1);
    EXPECT_EQ(control.strobeConfig.gpioNumber, 5);
    EXPECT_EQ(control.strobeConfig.activeLevel, 0);
    control.setStrobeExternal(5, 1).setStrobeDisable();
    EXPECT_EQ(control.strobeConfig.enable, 0);
    EXPECT_EQ(control.strobeConfig.gpioNumber, 5);
    EXPECT_EQ(control.strobeConfig.activeLevel, 1);
    EXPECT_EQ(control.cmdMask, bit(53));
}

TEST(CameraControl, MiscControlsKeepOrderAndFormatNumbers) {
    CameraControl control;
    control.setMisc("a", std::string("x")).setMisc("f", 1.5f).setMisc("i", 7).setMisc("a", -2);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"a", "x"}, {"f", "1.500000"}, {"i", "7"}, {"a", "-2"}};
    EXPECT_EQ(control.getMiscControls(), expected);
    EXPECT_EQ(control.cmdMask, 0u);
    EXPECT_EQ(toJson(control).at("miscControls"),
              nlohmann::json::parse(R"([["a","x"],["f","1.500000"],["i","7"],["a","-2"]])"));
    control.clearMiscControls();
    EXPECT_TRUE(control.miscControls.empty());
}

TEST(CameraControl, RegionsMapThroughTheTransformation) {
    CameraControl control;
    // Normalized region on an uncropped output of the sensor.
    control.setAutoExposureRegion(tavk::Rect(0.25f, 0.25f, 0.5f, 0.5f, true), sensorTransformation(1920, 1080));
    EXPECT_EQ(control.aeRegion.x, 480);
    EXPECT_EQ(control.aeRegion.y, 270);
    EXPECT_EQ(control.aeRegion.width, 960);
    EXPECT_EQ(control.aeRegion.height, 540);
    EXPECT_EQ(control.aeRegion.priority, 1u);
    EXPECT_TRUE(control.hasCommand(CameraControl::Command::AE_REGION));

    // A half-size output: pixels of the output scale up by two; edges are clamped.
    auto half = sensorTransformation(4000, 3000);
    half.width = 2000;
    half.height = 1500;
    half.transformationMatrix = {{{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}};
    half.transformationMatrixInv = {{{2.0f, 0, 0}, {0, 2.0f, 0}, {0, 0, 1}}};
    control.setAutoFocusRegion(tavk::Rect(1900, 10.5f, 200, 20, false), half);
    EXPECT_EQ(control.afRegion.x, 3800);
    EXPECT_EQ(control.afRegion.y, 21);
    EXPECT_EQ(control.afRegion.width, 200);  // clamped at the sensor's right edge
    EXPECT_EQ(control.afRegion.height, 40);
}

TEST(CameraControl, RegionFailuresLeaveTheMessageUnchanged) {
    auto cropped = sensorTransformation(1920, 1080);
    cropped.width = 100;
    cropped.height = 100;
    // The output is the crop at (1000, 500) of the sensor.
    cropped.transformationMatrix = {{{1, 0, -1000}, {0, 1, -500}, {0, 0, 1}}};
    cropped.transformationMatrixInv = {{{1, 0, 1000}, {0, 1, 500}, {0, 0, 1}}};
    struct Case {
        tavk::Rect rect;
        tavk::ImgTransformation transformation;
        std::string error;
    };
    const std::vector<Case> cases{
        {tavk::Rect(5000, 5000, 50, 50, false), cropped, "Region lies outside the source frame of its transformation"},
        {tavk::Rect(0, 0, 0, 10, false), tavk::ImgTransformation{}, "Cannot map an empty region"},
        {tavk::Rect(0, 0, 10, -1, false), cropped, "Cannot map an empty region"},
        {tavk::Rect(0, 0, 10, 10, false), tavk::ImgTransformation{},
         "Cannot map a region through a transformation without a frame and source size"},
    };
    for (const auto& c : cases) {
        CameraControl control;
        control.setAutoExposureRegion(1, 2, 3, 4);
        const auto before = wire(control);
        try {
            control.setAutoExposureRegion(c.rect, c.transformation);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(wire(control), before) << c.error;
    }
}

TEST(CameraControl, JsonSignednessAndLargeMask) {
    CameraControl control;
    control.frameSyncMode = static_cast<CameraControl::FrameSyncMode>(-1);
    control.awbMode = static_cast<CameraControl::AutoWhiteBalanceMode>(0xFF);
    control.brightness = -2;
    control.sharpness = 200;
    control.cmdMask = (std::uint64_t{1} << 63) | 1u;
    const auto text = toJson(control).dump();
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j.at("frameSyncMode"), -1);
    EXPECT_EQ(j.at("awbMode"), 255);
    EXPECT_EQ(j.at("brightness"), -2);
    EXPECT_EQ(j.at("sharpness"), 200);
    EXPECT_EQ(fromJson<CameraControl>(j).cmdMask, control.cmdMask);
    EXPECT_FALSE(j.contains("sequenceNum"));
    EXPECT_FALSE(j.contains("Buffer::ts"));
}

TEST(CameraControl, StrictReaderStopsAtTheMissingKey) {
    CameraControl source;
    source.cmdMask = 9;
    source.aeRegion = {1, 2, 3, 4, 5};
    source.awbLockMode = true;
    auto j = toJson(source);
    j["aeRegion"].erase("priority");
    CameraControl target;
    EXPECT_THROW(j.get_to(target), nlohmann::json::out_of_range);
    EXPECT_EQ(target.cmdMask, 9u);         // read before the failure
    EXPECT_EQ(target.aeRegion.height, 4);  // the region's members before "priority"
    EXPECT_EQ(target.aeRegion.priority, 0u);
    EXPECT_FALSE(target.awbLockMode);  // after the failure: unchanged
}
