// The colour camera node's size predictions, sensor crop, preview colour forms and socket ids.
#include <gtest/gtest.h>

#include <tuple>

#include "support/ErrorText.hpp"
#include "tavk/pipeline/node/ColorCamera.hpp"
#include "tavk/serialization/Wire.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using node::ColorCamera;
using R = ColorCameraProperties::SensorResolution;
using Type = ImgFrame::Type;
using Size = std::tuple<int, int>;

// The first two fields are the fraction for the width, the last two the fraction for the height.
// The zero defaults mean no scaling, because a zero denominator leaves its axis as it is.
struct Scale {
    int hn = 0, hd = 0, vn = 0, vd = 0;
};

// These nodes are made without a device or pipeline: the sizes are worked out from the settings
// alone. The scale is always set, which changes nothing when it is all zeros.
std::shared_ptr<ColorCamera> camera(R resolution, Scale scale = {}) {
    auto node = std::make_shared<ColorCamera>();
    node->setResolution(resolution);
    node->setIspScale(scale.hn, scale.hd, scale.vn, scale.vd);
    return node;
}

// Four sizes come from one resolution. The sensor size ignores the ISP scale, while derived video,
// still and ISP sizes follow it. For 4056 x 3040 at 1/3 the ISP size is 1352 x 1014, as 3040 / 3 =
// 1013.3 rounds up, and the video is 3840 x 2160 / 3 = 1280 x 720.
TEST(ColorCameraSizes, SensorVideoStillAndIspSizesByResolutionAndScale) {
    struct Case {
        R resolution;
        Scale scale;
        Size sensor, video, still, isp;
    };
    // Video and still sizes are not bounded by the sensor: 240 x 180 yields 1920 x 1080 for both,
    // and 1280 x 720 keeps its own video size but has 1920 x 1080 stills. The still width may also
    // be below the sensor's, as 4032 for 4056. The value 42 is no enumerator and falls back to
    // 1920 x 1080 throughout.
    const Case cases[] = {
        {R::RES_1920X1080, {}, {1920, 1080}, {1920, 1080}, {1920, 1080}, {1920, 1080}},
        {R::RES_3840X2160, {1, 2, 1, 2}, {3840, 2160}, {1920, 1080}, {1920, 1080}, {1920, 1080}},
        {R::RES_4056X3040, {}, {4056, 3040}, {3840, 2160}, {4032, 3040}, {4056, 3040}},
        {R::RES_4056X3040, {1, 3, 1, 3}, {4056, 3040}, {1280, 720}, {1344, 1014}, {1352, 1014}},
        {R::RES_4208X3120, {}, {4208, 3120}, {3840, 2160}, {4192, 3120}, {4208, 3120}},
        {R::RES_1280X720, {}, {1280, 720}, {1280, 720}, {1920, 1080}, {1280, 720}},
        {R::RES_1280X800, {}, {1280, 800}, {1280, 800}, {1920, 1080}, {1280, 800}},
        {R::RES_1920X1200, {}, {1920, 1200}, {1920, 1200}, {1920, 1200}, {1920, 1200}},
        {R::RES_2592X1944, {}, {2592, 1944}, {2592, 1944}, {2592, 1944}, {2592, 1944}},
        {R::RES_4000X3000, {}, {4000, 3000}, {3840, 2160}, {4000, 3000}, {4000, 3000}},
        {R::RES_5312X6000, {}, {5312, 6000}, {3840, 2160}, {5312, 6000}, {5312, 6000}},
        {R::RES_8000X6000, {}, {8000, 6000}, {3840, 2160}, {8000, 6000}, {8000, 6000}},
        {R::RES_240X180, {}, {240, 180}, {1920, 1080}, {1920, 1080}, {240, 180}},
        {R::RES_1280X962, {}, {1280, 962}, {1920, 1080}, {1920, 1080}, {1280, 962}},
        {R::RES_2000X1500, {}, {2000, 1500}, {1920, 1080}, {1920, 1080}, {2000, 1500}},
        {R::RES_2028X1520, {}, {2028, 1520}, {1920, 1080}, {1920, 1080}, {2028, 1520}},
        {R::RES_2104X1560, {}, {2104, 1560}, {1920, 1080}, {1920, 1080}, {2104, 1560}},
        {R::RES_1440X1080, {}, {1440, 1080}, {1440, 1080}, {1440, 1080}, {1440, 1080}},
        {R::RES_1352X1012, {}, {1352, 1012}, {1352, 1080}, {1352, 1012}, {1352, 1012}},
        {R::RES_2024X1520, {}, {2024, 1520}, {2024, 1080}, {2024, 1520}, {2024, 1520}},
        {static_cast<R>(42), {}, {1920, 1080}, {1920, 1080}, {1920, 1080}, {1920, 1080}},
        // ISP scale 2/3 rounds up; a zero denominator leaves its axis alone.
        {R::RES_1920X1080, {2, 3, 2, 3}, {1920, 1080}, {1280, 720}, {1280, 720}, {1280, 720}},
        {R::RES_1920X1080, {2, 0, 1, 2}, {1920, 1080}, {1920, 540}, {1920, 540}, {1920, 540}},
    };
    for (const auto& c : cases) {
        // The trace shows the resolution's number only, so rows that repeat a resolution with
        // another scale must be told apart by the sizes in the failure.
        SCOPED_TRACE(static_cast<int>(c.resolution));
        const auto node = camera(c.resolution, c.scale);
        EXPECT_EQ(node->getResolutionSize(), c.sensor);
        EXPECT_EQ(node->getVideoSize(), c.video);
        EXPECT_EQ(node->getStillSize(), c.still);
        EXPECT_EQ(node->getIspSize(), c.isp);
        EXPECT_EQ(std::make_tuple(node->getIspWidth(), node->getIspHeight()), c.isp);
    }
    // 1000 * 2 / 3 is 666.67, so truncation would give 666. The function is static and needs no
    // node.
    EXPECT_EQ(ColorCamera::getScaledSize(1000, 2, 3), 667);
}

// The value -1 marks an axis as unset. If either axis is unset the whole pair is ignored and the
// derived size is used, here 3840 x 2160 scaled by 1/2.
TEST(ColorCameraSizes, ExplicitSizesWinOnlyWhenBothAreSet) {
    auto node = camera(R::RES_3840X2160, {1, 2, 1, 2});
    node->setVideoSize(1000, -1);
    EXPECT_EQ(node->getVideoSize(), Size(1920, 1080));
    node->setVideoSize(std::make_tuple(1000, 500));
    EXPECT_EQ(node->getVideoSize(), Size(1000, 500)) << "explicit sizes are not ISP-scaled";
    // The same rule with the other axis missing: a height of 700 alone does not count.
    node->setStillSize(-1, 700);
    EXPECT_EQ(node->getStillSize(), Size(1920, 1080));
    node->setStillSize(800, 700);
    EXPECT_EQ(std::make_tuple(node->getStillWidth(), node->getStillHeight()), Size(800, 700));
    node->setPreviewSize(std::make_tuple(416, 320));
    EXPECT_EQ(node->getPreviewSize(), Size(416, 320));
}

// The crop is the top left corner of the centred video as a fraction of the sensor: (3840 - 1920)
// / 2 / 3840 = 0.25, and (2160 - 1080) / 2 / 2160 = 0.25.
TEST(ColorCameraSizes, SensorCropCentresTheVideoUnlessSet) {
    auto node = camera(R::RES_3840X2160);
    node->setVideoSize(1920, 1080);
    EXPECT_EQ(node->getSensorCrop(), std::make_tuple(0.25f, 0.25f));
    // The range is half open: 1.0 is refused here, while 0.0 is accepted further down.
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node->setSensorCrop(1.0f, 0.5f); }),
              "Sensor crop x must be specified as normalized value [0:1)");
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node->setSensorCrop(0.5f, -0.1f); }),
              "Sensor crop y must be specified as normalized value [0:1)");
    EXPECT_EQ(node->getSensorCrop(), std::make_tuple(0.25f, 0.25f)) << "a rejected crop stores nothing";
    // An explicit crop replaces the centred one until sensorCenterCrop() is called.
    node->setSensorCrop(0.1f, 0.0f);
    EXPECT_EQ(std::make_tuple(node->getSensorCropX(), node->getSensorCropY()), std::make_tuple(0.1f, 0.0f));
    node->sensorCenterCrop();
    // Clearing the video size brings back the derived one, which fills the 3840 x 2160 sensor and
    // leaves no margin to crop.
    node->setVideoSize(-1, -1);
    EXPECT_EQ(node->getSensorCrop(), std::make_tuple(0.0f, 0.0f));
    // 4056 x 3040 around the derived 3840 x 2160 video: floor(108) / 4056, floor(440) / 3040.
    node->setResolution(R::RES_4056X3040);
    // The expected values are written as float divisions because 108 / 4056 has no exact decimal
    // to type in, and the comparison is exact.
    EXPECT_EQ(node->getSensorCrop(), std::make_tuple(108.0f / 4056.0f, 440.0f / 3040.0f));
}

// Colour order, interleaving and half floats are not separate settings but are all read from the
// preview type. Each setter therefore picks another type that changes its own property and, where
// it can, keeps the other two.
TEST(ColorCameraPreview, ColourOrderInterleavingAndHalfFloats) {
    struct Case {
        Type from;
        // The operation is stored as data so that every conversion can be one row of the table;
        // the switch below turns it into the setter call.
        enum { ORDER_RGB, ORDER_BGR, INTERLEAVE, PLANAR, FP16, NO_FP16 } op;
        Type to;
    };
    // Setting an order on a YUV type turns it into 8-bit colour and keeps the layout: YUV420p
    // becomes BGR888p and YUV422i becomes RGB888i. A type that already has the requested form
    // stays as it is, and so does NV12, for which interleaving selects no other type.
    const Case cases[] = {
        {Type::BGR888i, Case::ORDER_RGB, Type::RGB888i},
        {Type::BGRF16F16F16i, Case::ORDER_RGB, Type::RGBF16F16F16i},
        {Type::RGBF16F16F16p, Case::ORDER_BGR, Type::BGRF16F16F16p},
        {Type::YUV420p, Case::ORDER_BGR, Type::BGR888p},
        {Type::YUV422i, Case::ORDER_RGB, Type::RGB888i},
        {Type::RGBF16F16F16i, Case::PLANAR, Type::RGBF16F16F16p},
        {Type::YUV444p, Case::INTERLEAVE, Type::YUV444i},
        {Type::YUV422p, Case::INTERLEAVE, Type::YUV422i},
        {Type::YUV422i, Case::PLANAR, Type::YUV422p},
        {Type::BGR888p, Case::INTERLEAVE, Type::BGR888i},
        {Type::BGR888i, Case::INTERLEAVE, Type::BGR888i},
        {Type::NV12, Case::INTERLEAVE, Type::NV12},
        {Type::RGBF16F16F16p, Case::NO_FP16, Type::RGB888p},
        {Type::RGB888i, Case::FP16, Type::RGBF16F16F16i},
        {Type::BGR888p, Case::FP16, Type::BGRF16F16F16p},
        {Type::BGRF16F16F16i, Case::NO_FP16, Type::BGR888i},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        auto node = std::make_shared<ColorCamera>();
        node->setPreviewType(c.from);
        switch (c.op) {
            case Case::ORDER_RGB: node->setColorOrder(ColorCamera::ColorOrder::RGB); break;
            case Case::ORDER_BGR: node->setColorOrder(ColorCamera::ColorOrder::BGR); break;
            case Case::INTERLEAVE: node->setInterleaved(true); break;
            case Case::PLANAR: node->setInterleaved(false); break;
            case Case::FP16: node->setFp16(true); break;
            case Case::NO_FP16: node->setFp16(false); break;
        }
        EXPECT_EQ(node->getPreviewType(), c.to);
    }
    auto node = std::make_shared<ColorCamera>();
    // The reverse direction: one type must yield all three properties.
    node->setPreviewType(Type::RGBF16F16F16i);
    EXPECT_EQ(node->getColorOrder(), ColorCamera::ColorOrder::RGB);
    EXPECT_TRUE(node->getInterleaved());
    EXPECT_TRUE(node->getFp16());
    node->setPreviewType(Type::YUV420p);
    EXPECT_FALSE(node->getInterleaved());
    EXPECT_FALSE(node->getFp16());
    // A YUV type has no colour order, so the getter throws, while the other two getters simply
    // answer false.
    EXPECT_EQ(errorOf([&] { node->getColorOrder(); }), "Don't call getColorOrder() for wrong previewType");
    // Choosing a half-float type needs the current colour order, so the getter's error passes
    // through setFp16(). The type must be unchanged afterwards.
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { node->setFp16(true); }),
              "Don't call getColorOrder() for wrong previewType");
    EXPECT_EQ(node->getPreviewType(), Type::YUV420p);
    // An order outside the enumeration is ignored without an error.
    node->setColorOrder(static_cast<ColorCamera::ColorOrder>(5));
    EXPECT_EQ(node->getPreviewType(), Type::YUV420p);
}

TEST(ColorCameraSettings, SocketIdsFpsPoolsAndRecordParameters) {
    auto node = std::make_shared<ColorCamera>();
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node->setCamId(4); }), "CamId value: 4 is invalid.");
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node->setCamId(-1); }), "CamId value: -1 is invalid.");
    // The two refused ids must have left the socket unset, otherwise a record name could be formed
    // here.
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { node->getNodeRecordParams(); }),
              "For record and replay functionality, board socket must be specified (Camera).");
    // The id is another way to name the socket: 2 selects CAM_C, and both getters reflect it.
    node->setCamId(2);
    EXPECT_EQ(node->getBoardSocket(), CameraBoardSocket::CAM_C);
    EXPECT_EQ(node->getCamId(), 2);
    const auto params = node->getNodeRecordParams();
    EXPECT_TRUE(params.video);
    EXPECT_EQ(params.name, "CameraCAM_C");
    // Recording taps the isp output and replay feeds mockIsp, so recorded frames come back in at
    // the matching stage.
    EXPECT_EQ(&node->getRecordOutput(), &node->isp);
    EXPECT_EQ(&node->getReplayInput(), &node->mockIsp);

    // Both -1 and 0 count as "no rate chosen" and read back as 30.
    for (float unset : {-1.0f, 0.0f}) {
        node->setFps(unset);
        EXPECT_EQ(node->getFps(), 30.0f);
    }
    node->setFps(12.5f);
    EXPECT_EQ(node->getFps(), 12.5f);

    // Five different numbers make any swap visible; the order is raw, ISP, preview, video, still.
    node->setNumFramesPool(1, 2, 3, 4, 5);
    EXPECT_EQ(std::make_tuple(node->getRawNumFramesPool(), node->getIspNumFramesPool(), node->getPreviewNumFramesPool(),
                              node->getVideoNumFramesPool(), node->getStillNumFramesPool()),
              std::make_tuple(1, 2, 3, 4, 5));

    node->initialControl.setBrightness(4);
    const auto& properties = static_cast<ColorCameraProperties&>(node->getProperties());
    EXPECT_EQ(properties.initialControl.brightness, 4) << "the node's control is copied into the record";
}

// The record is moved into the node, which must start with its control and socket values and not
// with defaults.
TEST(ColorCameraSettings, PortsAndTheRecordItStartsFrom) {
    auto record = std::make_unique<ColorCameraProperties>();
    record->initialControl.setBrightness(-2);
    record->boardSocket = CameraBoardSocket::CAM_B;
    ColorCamera node(std::move(record));
    EXPECT_EQ(node.initialControl.brightness, -2);
    EXPECT_EQ(node.getBoardSocket(), CameraBoardSocket::CAM_B);
    std::vector<std::string> outputs, inputs;
    for (const auto* output : node.getOutputRefs()) outputs.push_back(output->getName());
    for (const auto* input : node.getInputRefs()) inputs.push_back(input->getName());
    EXPECT_EQ(inputs, (std::vector<std::string>{"inputControl", "mockIsp"}));
    // The comparison covers order as well as names, so adding or moving a port changes this list.
    // The pipeline event output comes before the camera's own ports.
    EXPECT_EQ(outputs, (std::vector<std::string>{"pipelineEventOutput", "video", "preview", "still", "isp", "raw",
                                                 "frameEvent"}));
    EXPECT_EQ(node.inputControl.getMaxSize(), 3u);
    EXPECT_EQ(node.mockIsp.getMaxSize(), 8u);
    EXPECT_TRUE(node.inputControl.getBlocking());
}

// The serialized bytes are compared because the getter alone would also pass if the filter stayed
// in the node and never reached the record.
TEST(ColorCameraSettings, TheFrameEventFilterTravelsInTheRecord) {
    ColorCamera color;
    // Taken through the same getProperties() call as the later bytes, so the filter is the only
    // difference between the two.
    const auto before = utility::serializeToWire(static_cast<ColorCameraProperties&>(color.getProperties()));
    color.setFrameEventFilter({FrameEvent::READOUT_START});
    EXPECT_NE(utility::serializeToWire(static_cast<ColorCameraProperties&>(color.getProperties())), before);
    EXPECT_EQ(color.getFrameEventFilter(), std::vector<FrameEvent>{FrameEvent::READOUT_START});
}

}  // namespace
