// The PointCloud node placed on emulated QRNC3 and QRNC4 devices gives the host's clouds byte for
// byte, in the frame's and in a calibrated camera's coordinate system; a QRNC2 device refuses it.
#include <gtest/gtest.h>

#include <algorithm>

#include "AnalyticDepth.hpp"
#include "depth/DepthDevices.hpp"
#include "support/ErrorText.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/node/PointCloud.hpp"

namespace {

using namespace pctest;
using namespace std::chrono_literals;
using tavk::CameraBoardSocket;
using tavk::ImgFrame;
using tavk::Pipeline;
using tavk::PointCloudData;
using tavk::node::PointCloud;

constexpr int W = 48, H = 30;

std::vector<std::shared_ptr<ImgFrame>> frames() {
    std::vector<std::shared_ptr<ImgFrame>> out;
    Lens lens;
    lens.cx = (W - 1) / 2.0;
    lens.cy = (H - 1) / 2.0;
    int seq = 0;
    for (auto scene : {Scene::Box, Scene::Tilted}) {
        auto f = depthFrame(renderDepth(scene, lens, W, H), lens, CameraBoardSocket::CAM_C);
        f->setSequenceNum(++seq);
        out.push_back(f);
    }
    return out;
}

// The clouds of the frames from a PointCloud on the device (null: on the host); `ranOn` names the
// nodes the device's runtime built.
std::vector<std::shared_ptr<PointCloudData>> clouds(const std::shared_ptr<tavk::Device>& device,
                                                    const std::function<void(PointCloud&)>& edit,
                                                    tavk::emulator::EmulatedDevice* ranOn = nullptr,
                                                    std::vector<std::string>* deviceNodes = nullptr) {
    Pipeline p = device ? Pipeline(device) : Pipeline(false);
    auto node = p.create<PointCloud>();
    node->setRunOnHost(!device);
    if (!device) node->sync->setRunOnHost(true);
    edit(*node);
    auto in = node->depth.createInputQueue(4, true);
    auto out = node->outputPointCloud.createOutputQueue(4, false);
    p.start();
    std::vector<std::shared_ptr<PointCloudData>> got;
    for (const auto& f : frames()) {
        in->send(f);
        bool timedOut = false;
        got.push_back(out->get<PointCloudData>(30s, timedOut));
        EXPECT_FALSE(timedOut);
    }
    if (ranOn)
        for (const auto& [id, name] : ranOn->firmware().pipeline().nodes()) deviceNodes->push_back(name);
    p.stop();
    return got;
}

TEST(PointCloudPlacement, DeviceGivesTheHostsClouds) {
    struct Case {
        const char* what;
        tavk::test::DepthDeviceSpec spec;
    };
    tavk::test::DepthDeviceSpec qrnc3;
    qrnc3.profile = "qrnc2-stereo";
    qrnc3.platformCode = 3;
    for (const auto& k : {Case{"QRNC3", qrnc3}, Case{"QRNC4", tavk::test::DepthDeviceSpec{}}}) {
        SCOPED_TRACE(k.what);
        tavk::test::DepthDevice d(k.spec);
        const auto calibration = d.device->readCalibration();
        d.device.reset();  // a stopped pipeline closes its device: each run connects anew
        const auto session = [&] { return std::make_shared<tavk::Device>(tavk::DeviceInfo(d.emulated->address())); };
        for (bool toCamB : {false, true}) {
            SCOPED_TRACE(toCamB ? "to CAM_B" : "frame's system");
            const auto edit = [&](PointCloud& n) {
                n.initialConfig->setOrganized(!toCamB);
                if (toCamB) n.setTargetCoordinateSystem(CameraBoardSocket::CAM_B);
            };
            std::vector<std::string> deviceNodes;
            const auto onDevice = clouds(session(), edit, d.emulated.get(), &deviceNodes);
            EXPECT_NE(std::find(deviceNodes.begin(), deviceNodes.end(), "PointCloud"), deviceNodes.end());
            const auto onHost = clouds(nullptr, [&](PointCloud& n) {
                edit(n);
                n.setDeviceCalibration("", calibration);  // the device's own calibration
            });
            ASSERT_EQ(onDevice.size(), onHost.size());
            for (std::size_t i = 0; i < onHost.size(); ++i) {
                ASSERT_TRUE(onDevice[i] && onHost[i]);
                EXPECT_EQ(onDevice[i]->getSequenceNum(), onHost[i]->getSequenceNum());
                EXPECT_EQ(onDevice[i]->getWidth(), onHost[i]->getWidth());
                EXPECT_EQ(onDevice[i]->getHeight(), onHost[i]->getHeight());
                const auto a = onDevice[i]->getData(), b = onHost[i]->getData();
                ASSERT_GT(b.size(), 0u);
                EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
                EXPECT_EQ(onDevice[i]->getTransformation().getExtrinsics().toCameraSocket,
                          toCamB ? CameraBoardSocket::CAM_B : CameraBoardSocket::CAM_C);
            }
        }
    }
}

TEST(PointCloudPlacement, Qrnc2RefusesTheNode) {
    tavk::test::DepthDeviceSpec spec;
    spec.profile = "qrnc2-stereo";
    tavk::test::DepthDevice d(spec);
    Pipeline p(d.device);
    auto node = p.create<PointCloud>();
    node->setRunOnHost(false);
    auto out = node->outputPointCloud.createOutputQueue(4, false);
    EXPECT_EQ(tavk::test::errorOf([&] { p.start(); }),
              "PointCloud node is not supported on QRNC2 devices. Use setRunOnHost(true) instead.");
    node->setRunOnHost(true);
    EXPECT_NO_THROW(node->getProperties());
}

}  // namespace
