// The PointCloud node placed on emulated QRNC3 and QRNC4 devices gives the host's clouds byte for
// byte, in the frame's and in a calibrated camera's coordinate system; a QRNC2 device refuses it.
// On the host, a cloud of one emulated device lands in a camera of another through the rig
// calibration set on their pipeline, each device's own calibration read from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "AnalyticDepth.hpp"
#include "depth/DepthDevices.hpp"
#include "support/ErrorText.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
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

// Both sizes are even, so the principal point that frames() sets, (W - 1) / 2 = 23.5 and (H - 1) /
// 2 = 14.5, falls between pixels, in the middle of the image.
constexpr int W = 48, H = 30;

// Renders the scenes afresh on every call and numbers them 1 and 2. The host and device runs each
// make their own call, so a byte comparison of their clouds relies on the rendering being
// repeatable. A caller may alter a returned frame without affecting another run.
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
    // The placement is set before `edit` runs, so `edit` can configure the node for either side. A
    // host-only pipeline has no device to carry the Sync child, which is why that child is moved
    // to the host as well.
    node->setRunOnHost(!device);
    if (!device) node->sync->setRunOnHost(true);
    edit(*node);
    auto in = node->depth.createInputQueue(4, true);
    auto out = node->outputPointCloud.createOutputQueue(4, false);
    p.start();
    std::vector<std::shared_ptr<PointCloudData>> got;
    for (const auto& f : frames()) {
        // Each cloud is awaited before the next frame goes in, so got[i] belongs to frame i and
        // the queues of four do not fill up.
        in->send(f);
        bool timedOut = false;
        got.push_back(out->get<PointCloudData>(30s, timedOut));
        // ASSERT_FALSE would not compile here, as its bare return does not fit a function with a
        // result. After a timeout the loop therefore goes on, and the caller has to check each
        // entry for null.
        EXPECT_FALSE(timedOut);
    }
    // The names are read while the pipeline is still running, ahead of stop(). Whoever passes
    // `ranOn` must pass `deviceNodes` too, since it is dereferenced without a check.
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
    // The QRNC3 case is the qrnc2-stereo profile with another platform code, while the QRNC4 case
    // is a default DepthDeviceSpec. A change to those defaults changes what is tested here.
    tavk::test::DepthDeviceSpec qrnc3;
    qrnc3.profile = "qrnc2-stereo";
    qrnc3.platformCode = 3;
    for (const auto& k : {Case{"QRNC3", qrnc3}, Case{"QRNC4", tavk::test::DepthDeviceSpec{}}}) {
        SCOPED_TRACE(k.what);
        tavk::test::DepthDevice d(k.spec);
        // The calibration has to be read before the reset below gives up this connection. The
        // emulated device itself stays alive in `d`, and its address is what later sessions
        // connect to.
        const auto calibration = d.device->readCalibration();
        d.device.reset();  // a stopped pipeline closes its device: each run connects anew
        const auto session = [&] { return std::make_shared<tavk::Device>(tavk::DeviceInfo(d.emulated->address())); };
        for (bool toCamB : {false, true}) {
            SCOPED_TRACE(toCamB ? "to CAM_B" : "frame's system");
            // One edit serves both runs, so they differ only in placement and in where the
            // calibration comes from. The two rounds also cover both layouts: organized in the
            // frame's own system, unorganized when the target is CAM_B.
            const auto edit = [&](PointCloud& n) {
                n.initialConfig->setOrganized(!toCamB);
                if (toCamB) n.setTargetCoordinateSystem(CameraBoardSocket::CAM_B);
            };
            std::vector<std::string> deviceNodes;
            const auto onDevice = clouds(session(), edit, d.emulated.get(), &deviceNodes);
            // Without this check, a node that ended up on the host in both runs would still pass
            // the comparison below.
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
                // Two empty clouds would compare equal, so the host's cloud must hold data. The
                // four-iterator std::equal then reports a difference in length as a mismatch
                // instead of reading past the shorter buffer.
                ASSERT_GT(b.size(), 0u);
                EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
                // With no target set, the cloud keeps the socket of the frames, which is CAM_C.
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
    // Creating the node and placing it on the device both go through; the refusal is expected from
    // start(). Moved to the host afterwards, the same node gives its properties without an error,
    // though the pipeline is not started again.
    EXPECT_EQ(tavk::test::errorOf([&] { p.start(); }),
              "PointCloud node is not supported on QRNC2 devices. Use setRunOnHost(true) instead.");
    node->setRunOnHost(true);
    EXPECT_NO_THROW(node->getProperties());
}

using Matrix4 = tavk::Extrinsics::Matrix4;

// Returns a * b, which applies b to a point first and a second. The operands are templates so that
// any type indexed as [row][column] fits. The result must start zeroed because the loop adds into
// it.
template <class A, class B>
Matrix4 product(const A& a, const B& b) {
    Matrix4 m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) m[r][c] += a[r][k] * b[k][c];
    return m;
}

TEST(PointCloudPlacement, CloudOfOneDeviceInACameraOfAnother) {
    tavk::test::DepthDeviceSpec specA, specB;
    specA.profile = "qrnc2-rig-a";
    specB.profile = "qrnc2-rig-b";
    tavk::test::DepthDevice a(specA), b(specB);
    const std::string idA = a.device->getDeviceId(), idB = b.device->getDeviceId();
    // The rig edge and the target both name a device by its id alone, so equal ids would leave the
    // test without meaning.
    ASSERT_NE(idA, idB);
    const auto mm = tavk::LengthUnit::MILLIMETER;
    const auto calibA = a.device->readCalibration(), calibB = b.device->readCalibration();
    // Both devices' calibrations start from CAM_A; the rig joins the two.
    tavk::MultiDeviceExtrinsics edge;
    edge.fromDeviceId = idA;
    edge.fromSocket = CameraBoardSocket::CAM_A;
    // A turn of 0.25 rad about the y axis, with c about 0.969 and s about 0.247, so a mix-up of
    // the edge's direction or of the multiplication order shows in the points.
    const float c = std::cos(0.25f), s = std::sin(0.25f);
    edge.extrinsics =
        tavk::Extrinsics({{c, 0, s}, {0, 1, 0}, {-s, 0, c}}, {-40.0f, 5.0f, 12.0f}, CameraBoardSocket::CAM_A);
    // The edge names its source in its own fields but its destination inside the extrinsics, where
    // the constructor call above gave just the socket.
    edge.extrinsics.toDeviceId = idB;

    Pipeline p(a.device);
    p.addDevice(b.device);
    p.setMultiDeviceCalibration({edge});
    auto node = p.create<PointCloud>();
    node->setTargetCoordinateSystem(idB, CameraBoardSocket::CAM_B);
    auto out = node->outputPointCloud.createOutputQueue(4, false);
    p.start();
    auto frame = frames().front();  // depth of device a's CAM_C
    // The extrinsics are changed in a copy and written back. Naming device a here ties the frame's
    // CAM_C to a's calibration rather than to b's.
    auto e = frame->getTransformation().getExtrinsics();
    e.toDeviceId = idA;
    frame->transformation.setExtrinsics(e);
    auto group = std::make_shared<tavk::MessageGroup>();
    group->add("depth", frame);
    // The ready-made group goes straight to inSync, whereas clouds() feeds the depth input.
    node->inSync.send(group);
    bool timedOut = false;
    auto cloud = out->get<PointCloudData>(30s, timedOut);
    ASSERT_FALSE(timedOut);
    ASSERT_TRUE(cloud);
    p.stop();

    // Read from the innermost product outwards: CAM_C to CAM_A on device a, across the rig edge to
    // b's CAM_A, then to b's CAM_B. All three matrices are taken in millimetres so that their
    // translations and the depth values share one unit.
    const Matrix4 toTarget =
        product(calibB.getCameraExtrinsics(CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B, false, mm),
                product(edge.extrinsics.getTransformationMatrix(false, mm),
                        calibA.getCameraExtrinsics(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_A, false, mm)));
    const auto K = frame->getTransformation().getIntrinsicMatrix();
    const auto* d = frame->getData().data();
    std::vector<tavk::Point3f> want;
    for (std::uint32_t v = 0; v < frame->getHeight(); ++v)
        for (std::uint32_t u = 0; u < frame->getWidth(); ++u) {
            const std::size_t i = v * frame->getWidth() + u;
            // Depth is 16 bits with the low byte first: bytes 0xE8, 0x03 give 1000. The index
            // assumes rows without padding.
            const float z = float(d[2 * i] | (d[2 * i + 1] << 8));
            // Pixels without depth give no point, and the others follow row by row. The node's
            // cloud must do the same, as points are compared by index.
            if (z <= 0) continue;
            // Pinhole back-projection: with a centre of 23.5, column 24 lies half a pixel to the
            // right, so x = 0.5 * z / K[0][0].
            const float x = z * (u - K[0][2]) / K[0][0], y = z * (v - K[1][2]) / K[1][1];
            want.push_back({toTarget[0][0] * x + toTarget[0][1] * y + toTarget[0][2] * z + toTarget[0][3],
                            toTarget[1][0] * x + toTarget[1][1] * y + toTarget[1][2] * z + toTarget[1][3],
                            toTarget[2][0] * x + toTarget[2][1] * y + toTarget[2][2] * z + toTarget[2][3]});
        }
    const auto got = cloud->getPoints();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The tolerance of 0.05 mm leaves room for rounding, since the node may combine the
        // transforms in another order than this test.
        ASSERT_NEAR(got[i].x, want[i].x, 5e-2f) << i;
        ASSERT_NEAR(got[i].y, want[i].y, 5e-2f) << i;
        ASSERT_NEAR(got[i].z, want[i].z, 5e-2f) << i;
    }
    const auto ex = cloud->getTransformation().getExtrinsics();
    EXPECT_EQ(ex.toDeviceId, idB);
    EXPECT_EQ(ex.toCameraSocket, CameraBoardSocket::CAM_B);
}

}  // namespace
