// The point-cloud node on the host: output size and metadata, organized and unorganized clouds,
// several streams, groups it must skip, colour, target coordinate systems against a direct 4x4
// computation, the GPU hook and the compute settings.
#include <gtest/gtest.h>

#include <chrono>

#include "AnalyticDepth.hpp"
#include "support/NodeLog.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/node/PointCloud.hpp"

namespace {

using namespace pctest;
using namespace std::chrono_literals;
using tavk::CameraBoardSocket;
using tavk::ImgFrame;
using tavk::MessageGroup;
using tavk::Point3f;
using tavk::PointCloudData;
using tavk::node::PointCloud;
using testsupport::Logged;

// Runs the whole node in a host pipeline and compares the clouds it sends with points worked out
// here by plain arithmetic. A test builds a MessageGroup keyed by stream name, passes it through
// HostCloud::process() and checks points, size and metadata of the cloud that comes back. Expected
// values come from direct(), then valid() to drop empty pixels, then transformed() for a target
// system. What a cloud cannot show, such as why a group was dropped or how often streams were
// initialised, is read from the node's log through Logged. Those counts add up over the life of
// one HostCloud.
constexpr int W = 32, H = 24;

// One running pipeline around one node, stopped when the scope ends. `edit` runs after
// buildInternal() and before start(), which is the place for settings that have to be there from
// the first group. A group that should yield no cloud is sent to inSync directly and not through
// process(), which would wait for a cloud in vain.
template <class NodeClass = PointCloud>
struct HostCloud {
    explicit HostCloud(std::function<void(NodeClass&)> edit = {}) : node(std::make_shared<Logged<NodeClass>>()) {
        node->buildInternal();
        node->sync->setRunOnHost(true);
        if (edit) edit(*node);
        p.add(node);
        // Created before start(), so no cloud can leave the node before there is a queue to hold
        // it.
        out = node->outputPointCloud.createOutputQueue(8, false);
        p.start();
    }
    ~HostCloud() { p.stop(); }

    // Sends one group and waits for one cloud. Failures here are recorded without ending the test,
    // so the caller goes on with whatever get() returned.
    std::shared_ptr<PointCloudData> process(const std::shared_ptr<MessageGroup>& group) {
        node->inSync.send(group);
        bool timedOut = false;
        auto cloud = out->get<PointCloudData>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        // The node logs through a background pool: once this group's timing line is in, every
        // line logged before it is too.
        EXPECT_TRUE(node->waitFor("PointCloud took", ++clouds));
        return cloud;
    }

    // Declared first and so destroyed last, after the node and queue handles below it; the
    // destructor has stopped it by then.
    tavk::Pipeline p{false};
    std::shared_ptr<Logged<NodeClass>> node;
    std::shared_ptr<tavk::MessageQueue> out;
    // Running total, because the log is not emptied between groups: the third call of process()
    // has to wait for the third timing line, not for a line that is already there.
    std::size_t clouds = 0;
};

// Keys name the streams, such as "depth", "depth/right" or "color". The group's sequence number is
// separate from those of its frames, which lets a test tell whose metadata a cloud carries.
std::shared_ptr<MessageGroup> groupOf(std::initializer_list<std::pair<std::string, std::shared_ptr<tavk::ADatatype>>> e,
                                      std::int64_t seq = 0) {
    auto g = std::make_shared<MessageGroup>();
    for (const auto& [k, m] : e) g->add(k, m);
    g->setSequenceNum(seq);
    return g;
}

// Centres the lens on the image, (15.5, 11.5) for 32x24, so that Box keeps all its parts at this
// size. Rays beyond x = 0.025 and y = 0.02 start at column 26 and row 20, which leaves 6 * 4 = 24
// empty pixels.
std::shared_ptr<ImgFrame> sceneFrame(Scene scene = Scene::Box, int w = W, int h = H, std::int64_t seq = 7) {
    Lens lens;
    lens.cx = (w - 1) / 2.0;
    lens.cy = (h - 1) / 2.0;
    auto f = depthFrame(renderDepth(scene, lens, w, h), lens);
    f->setSequenceNum(seq);
    return f;
}

// Direct computation: z times the pinhole ray, all pixels in order.
std::vector<Point3f> direct(const ImgFrame& f) {
    // Coefficients are ignored, so this holds for frames of an undistorted lens, as sceneFrame()
    // makes them.
    const auto K = f.getTransformation().getIntrinsicMatrix();
    const auto* d = f.getData().data();
    std::vector<Point3f> out;
    for (std::uint32_t v = 0; v < f.getHeight(); ++v)
        for (std::uint32_t u = 0; u < f.getWidth(); ++u) {
            const std::size_t i = v * f.getWidth() + u;
            // RAW16 is read low byte first: 2000 is stored as 208, 7, and 208 + 7 * 256 = 2000.
            const float z = float(d[2 * i] | (d[2 * i + 1] << 8));
            // `u` and `v` are unsigned, but the matrix entries are floats, so the difference is
            // taken in float and may go negative: column 0 gives -15.5 and does not wrap.
            out.push_back(z > 0 ? Point3f{z * (u - K[0][2]) / K[0][0], z * (v - K[1][2]) / K[1][1], z} : Point3f{});
        }
    return out;
}

std::vector<Point3f> valid(const std::vector<Point3f>& all) {
    std::vector<Point3f> v;
    for (const auto& p : all)
        if (p.z > 0) v.push_back(p);
    return v;
}

// The tolerance is in millimetres. A failed ASSERT leaves this helper and not the calling test, so
// the checks after it still run.
void expectPoints(const std::vector<Point3f>& got, const std::vector<Point3f>& want, float tol = 1e-3f) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].x, want[i].x, tol) << i;
        ASSERT_NEAR(got[i].y, want[i].y, tol) << i;
        ASSERT_NEAR(got[i].z, want[i].z, tol) << i;
    }
}

TEST(PointCloudNode, DefaultConfigurationKeepsValidPointsInOneRow) {
    HostCloud<> h;
    auto frame = sceneFrame();
    auto cloud = h.process(groupOf({{"depth", frame}}));
    const auto want = valid(direct(*frame));
    // 768 pixels less the 24 empty ones leave 744 points; without this check the test would pass
    // even if nothing were filtered.
    ASSERT_LT(want.size(), std::size_t(W * H));  // the box scene has empty pixels
    EXPECT_EQ(cloud->getHeight(), 1u);
    EXPECT_EQ(cloud->getWidth(), want.size());
    EXPECT_FALSE(cloud->isColor());
    // The frame's number, not the group's, which is 0 here: with a single stream the cloud takes
    // the metadata of its frame.
    EXPECT_EQ(cloud->getSequenceNum(), 7);
    EXPECT_TRUE(cloud->getTransformation().isEqualTransformation(frame->getTransformation()));
    expectPoints(cloud->getPoints(), want);
    EXPECT_GT(cloud->getMinZ(), 0.0f);
    // The wall behind the box, in millimetres, the unit used when none is set.
    EXPECT_FLOAT_EQ(cloud->getMaxZ(), 2000.0f);
}

// Empty pixels stay at the origin in an organized cloud, but do not pull the bounds to it.
TEST(PointCloudNode, OrganizedCloudKeepsEveryPixelAndBoundsValidPoints) {
    for (std::uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        // The thread count runs through the same checks with 1 and 3, so organized output may not
        // depend on the back-end.
        HostCloud<> h([&](PointCloud& n) {
            n.initialConfig->setOrganized(true);
            n.setNumThreads(threads);
        });
        auto frame = sceneFrame();
        auto cloud = h.process(groupOf({{"depth", frame}}));
        EXPECT_EQ(cloud->getWidth(), std::uint32_t(W));
        EXPECT_EQ(cloud->getHeight(), std::uint32_t(H));
        const auto want = direct(*frame);
        expectPoints(cloud->getPoints(), want);
        // The front face of the box. The empty pixels are in the cloud at z = 0, and counting them
        // would make this 0.
        EXPECT_FLOAT_EQ(cloud->getMinZ(), 800.0f);
        float minx = 1e9f;
        for (const auto& p : valid(want)) minx = std::min(minx, p.x);
        // The wall at column 0: 2000 * -15.5 / 400 = -77.5. An origin counted by mistake would not
        // change this value, so it is minZ above that tells.
        EXPECT_FLOAT_EQ(cloud->getMinX(), minx);
    }
}

TEST(PointCloudNode, StreamsOfDifferentWidthsMergeIntoOneRow) {
    HostCloud<> h([](PointCloud& n) { n.initialConfig->setOrganized(true); });
    auto a = sceneFrame(Scene::Plane, W, H);
    // Half the width: 768 and 384 points cannot share a row length, so they become one row of
    // 1152.
    auto b = sceneFrame(Scene::Box, W / 2, H);
    for (int round = 0; round < 2; ++round) {
        // The second stream is listed first on purpose, to show that the order of the merged
        // points does not follow the order in which entries were added.
        auto cloud = h.process(groupOf({{"depth/right", b}, {"depth", a}}, 40 + round));
        EXPECT_EQ(cloud->getHeight(), 1u);
        auto want = direct(*a);
        const auto second = direct(*b);
        want.insert(want.end(), second.begin(), second.end());  // default stream first
        expectPoints(cloud->getPoints(), want);
        EXPECT_EQ(cloud->getSequenceNum(), 40 + round);  // the group's metadata
    }
    // Two groups of unequal widths went through, so a count of 1 means one warning for both and
    // not one per group.
    EXPECT_EQ(h.node->count("organized output requested but the depth streams differ in width"), 1u);
    // Same widths stack the rows.
    auto c = sceneFrame(Scene::Tilted, W, H);
    // On the same running node, with a stream name it has not met before: the layout is decided
    // anew for each group, not fixed by the first.
    auto cloud = h.process(groupOf({{"depth", a}, {"depth/x", c}}));
    EXPECT_EQ(cloud->getWidth(), std::uint32_t(W));
    // Two images of 24 rows make 48 rows of 32 points.
    EXPECT_EQ(cloud->getHeight(), std::uint32_t(2 * H));
}

// A bad group is dropped with its warning; the next good group is the next cloud.
TEST(PointCloudNode, BadGroupsAreSkipped) {
    auto good = sceneFrame(Scene::Plane, W, H, 100);
    auto shortFrame = sceneFrame(Scene::Plane, W, H, 1);
    {
        auto bytes = std::vector<std::uint8_t>(shortFrame->getData().begin(), shortFrame->getData().end());
        bytes.pop_back();
        // One byte fewer than 32 * 24 * 2 = 1536, the smallest shortage there can be.
        shortFrame->setData(bytes);
    }
    auto wrongType = sceneFrame(Scene::Plane, W, H, 2);
    // The bytes stay as they were, so the size is still the expected 1536 and the type alone is
    // wrong.
    wrongType->setType(ImgFrame::Type::GRAY8);
    struct Case {
        const char* what;
        std::shared_ptr<MessageGroup> group;
        std::string warning;
        std::size_t times = 1;  // how often the warning has been logged by then
    };
    // The order matters: all cases share one node and its log, and the second case counts a
    // warning that the first has already caused. One bad entry drops its whole group, the good
    // frame beside it included.
    const std::vector<Case> cases = {
        {"non-frame depth entry", groupOf({{"depth", good}, {"depth/b", std::make_shared<tavk::Buffer>()}}),
         "PointCloud: failed to extract depth frame 'depth/b' from MessageGroup -- skipping"},
        // The non-frame entry above left no frames either, so this warning followed it too.
        {"no depth entry", groupOf({{"color", good}}), "PointCloud: no depth frame in MessageGroup -- skipping", 2},
        {"one byte short", groupOf({{"depth", shortFrame}}),
         "unexpected depth frame (type=14, size=" + std::to_string(W * H * 2 - 1) + ", expected " +
             std::to_string(W * H * 2) + " bytes for 32x24 RAW16) -- skipping frame"},
        {"not RAW16", groupOf({{"depth", wrongType}}),
         "(type=" + std::to_string(int(ImgFrame::Type::GRAY8)) + ", size=1536, expected 1536 bytes"},
    };
    HostCloud<> h;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // No cloud is expected, so this bypasses process() and does not raise `clouds`.
        h.node->inSync.send(k.group);
        auto cloud = h.process(groupOf({{"depth", good}}));
        // The bad frames carry 1 and 2, so 100 shows that the cloud was made from the good one.
        EXPECT_EQ(cloud->getSequenceNum(), 100);
        // Reliable at this point because process() has waited for the timing line of the later
        // group, by which time earlier warnings are in the log.
        EXPECT_EQ(h.node->count(k.warning), k.times);
    }
}

// Points end up as M p for the 4x4 M the target asks for.
std::vector<Point3f> transformed(const std::vector<Point3f>& points, const tavk::Extrinsics::Matrix4& m) {
    // Moves every point it is given, an empty one at the origin too, so callers pass lists that
    // went through valid(). The last row of the matrix is taken to be (0, 0, 0, 1).
    std::vector<Point3f> out;
    for (const auto& p : points)
        out.push_back({m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                       m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                       m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]});
    return out;
}

tavk::CalibrationHandler twoCameraCalibration() {
    tavk::CalibrationHandler calib;
    for (auto socket : {CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B})
        calib.setCameraIntrinsics(socket, {{400, 0, 320}, {0, 400, 200}, {0, 0, 1}}, 640, 400);
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    // CAM_A to CAM_B: a turn about y and 7.5 cm to the side.
    calib.setCameraExtrinsics(CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B, {{c, 0, s}, {0, 1, 0}, {-s, 0, c}},
                              {-7.5f, 0.5f, 1.0f});
    return calib;
}

TEST(PointCloudNode, TargetCoordinateSystemsMatchDirectTransforms) {
    auto frame = sceneFrame(Scene::Tilted);
    auto e = frame->getTransformation().getExtrinsics();
    e.toDeviceId = "rig-a";
    // Depth camera CAM_C sits 3 cm right of its reference CAM_A.
    e.toCameraSocket = CameraBoardSocket::CAM_A;
    // Centimetres here, but T is asked for in millimetres, so it shifts x by 30.
    e.translation = {3.0f, 0.0f, 0.0f};
    frame->transformation.setExtrinsics(e);
    const auto T = e.getTransformationMatrix(false, tavk::LengthUnit::MILLIMETER);
    const auto base = valid(direct(*frame));

    {
        SCOPED_TRACE("frame extrinsics only");
        HostCloud<> h;
        // Without any target set, the points still move into the reference camera named by the
        // frame's extrinsics.
        expectPoints(h.process(groupOf({{"depth", frame}}))->getPoints(), transformed(base, T), 2e-2f);
    }
    {
        SCOPED_TRACE("custom matrix");
        const tavk::PointCloudConfig::Matrix4 U{{{0, -1, 0, 5}, {1, 0, 0, -4}, {0, 0, 1, 100}, {0, 0, 0, 1}}};
        HostCloud<> h([&](PointCloud& n) { n.initialConfig->setTransformationMatrix(U); });
        auto cloud = h.process(groupOf({{"depth", frame}}));
        tavk::Extrinsics::Matrix4 UT{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k) UT[r][c] += U[r][k] * T[k][c];
        expectPoints(cloud->getPoints(), transformed(base, UT), 2e-2f);
        // The custom matrix moves the points but does not change the camera socket named in the
        // metadata.
        EXPECT_EQ(cloud->getTransformation().getExtrinsics().toCameraSocket, CameraBoardSocket::CAM_A);
    }
    {
        SCOPED_TRACE("camera socket");
        const auto calib = twoCameraCalibration();
        HostCloud<> h([&](PointCloud& n) {
            n.setTargetCoordinateSystem(CameraBoardSocket::CAM_B);
            n.setDeviceCalibration("rig-a", calib);
        });
        auto cloud = h.process(groupOf({{"depth", frame}}));
        // From the frame's reference camera, not from the depth camera itself; T covers that first
        // step.
        const auto C = calib.getCameraExtrinsics(CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B, false,
                                                 tavk::LengthUnit::MILLIMETER);
        tavk::Extrinsics::Matrix4 CT{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k) CT[r][c] += C[r][k] * T[k][c];
        expectPoints(cloud->getPoints(), transformed(base, CT), 5e-2f);
        const auto ex = cloud->getTransformation().getExtrinsics();
        // The metadata has to name the system the points are now in, or a consumer would apply the
        // step to CAM_B a second time.
        EXPECT_EQ(ex.toCameraSocket, CameraBoardSocket::CAM_B);
        EXPECT_EQ(ex.toDeviceId, "rig-a");
        EXPECT_TRUE(h.node->count("Using CAMERA_SOCKET transformation to CAM_B of device 'rig-a', via ref camera "
                                  "CAM_A of device 'rig-a'") == 1u);
    }
    {
        SCOPED_TRACE("another device without a rig calibration");
        HostCloud<> h([&](PointCloud& n) { n.setTargetCoordinateSystem("rig-b", CameraBoardSocket::CAM_A); });
        h.node->inSync.send(groupOf({{"depth", frame}}));
        // Sent twice on purpose: the message is expected once, so a stream that failed to
        // initialise does not report again with the next group.
        h.node->inSync.send(groupOf({{"depth", frame}}));
        auto plain = sceneFrame(Scene::Tilted, W, H, 55);
        // A frame whose reference device is the target device itself needs no rig calibration.
        auto same = plain->getTransformation().getExtrinsics();
        same.toDeviceId = "rig-b";
        plain->transformation.setExtrinsics(same);
        // Given while the node is running; the stream that first appears in the next group is
        // initialised with it.
        h.node->setDeviceCalibration("rig-b", twoCameraCalibration());
        // A new stream name, since the default stream has already failed to initialise on this
        // node.
        auto cloud = h.process(groupOf({{"depth/x", plain}}));
        EXPECT_EQ(cloud->getSequenceNum(), 55);
        EXPECT_EQ(h.node->count("PointCloud: cannot initialize depth stream '': PointCloud: the target coordinate "
                                "system lives on device 'rig-b' while the depth frame is expressed relative to "
                                "device 'rig-a'"),
                  1u);
    }
}

// a times b, so b acts on a point first. The types are free because calibration matrices and
// Matrix4 need not be the same type, and indexing with [r][c] is all that is used.
template <class A, class B>
tavk::Extrinsics::Matrix4 product(const A& a, const B& b) {
    tavk::Extrinsics::Matrix4 m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) m[r][c] += a[r][k] * b[k][c];
    return m;
}

// A depth camera (CAM_C) of device rig-a, its reference CAM_A, and a rig edge from rig-a's CAM_A
// into rig-b's CAM_A: a camera of rig-b is reached through the edge whichever camera the rig
// makes its origin. Calibrations are set offline on the node; the rig on the pipeline.
TEST(PointCloudNode, CrossDeviceTargets) {
    auto frame = sceneFrame(Scene::Tilted);
    auto e = frame->getTransformation().getExtrinsics();
    e.toDeviceId = "rig-a";
    // The rotation and translation stay identity, so the points are in CAM_C's own system and
    // `base` needs no first step.
    e.toCameraSocket = CameraBoardSocket::CAM_C;
    frame->transformation.setExtrinsics(e);
    const auto mm = tavk::LengthUnit::MILLIMETER;
    const auto base = valid(direct(*frame));
    auto calibA = twoCameraCalibration();
    calibA.setCameraIntrinsics(CameraBoardSocket::CAM_C, {{400, 0, 320}, {0, 400, 200}, {0, 0, 1}}, 640, 400);
    calibA.setCameraExtrinsics(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_A, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                               {2.0f, -1.0f, 0.5f});
    const auto calibB = [] {
        // Goes through the EEPROM data to reach the housing extrinsics and the design
        // translations, then builds a handler from the changed copy.
        auto eeprom = twoCameraCalibration().getEepromData();
        eeprom.housingExtrinsics =
            tavk::Extrinsics({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {1.0f, -2.0f, 3.0f}, CameraBoardSocket::CAM_A);
        // Housings are reached with the design translations.
        eeprom.housingExtrinsics.specTranslation = {1.5f, -2.0f, 3.0f};
        eeprom.cameraData.at(CameraBoardSocket::CAM_A).extrinsics.specTranslation = {-7.0f, 0.0f, 1.0f};
        return tavk::CalibrationHandler(eeprom);
    }();
    // The edge turns about z and moves by 50, 10 and -20 cm, i.e. 500, 100 and -200 mm in E.
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    tavk::MultiDeviceExtrinsics edge;
    edge.fromDeviceId = "rig-a";
    edge.fromSocket = CameraBoardSocket::CAM_A;
    edge.extrinsics = tavk::Extrinsics({{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, {50.0f, 10.0f, -20.0f},
                                       CameraBoardSocket::CAM_A, tavk::LengthUnit::CENTIMETER);
    edge.extrinsics.toDeviceId = "rig-b";
    const auto E = edge.extrinsics.getTransformationMatrix(false, mm);
    const auto Mcam = calibA.getCameraExtrinsics(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_A, false, mm);

    struct Case {
        const char* what;
        std::function<void(PointCloud&)> target;
        // The full chain from the depth camera, worked out in the test and compared with where the
        // node puts the points.
        tavk::Extrinsics::Matrix4 toTarget;  ///< from rig-a's CAM_C
        CameraBoardSocket socket;
        std::string line;
    };
    // Each product reads from right to left: CAM_C to CAM_A inside rig-a, across the edge into
    // CAM_A of rig-b, then on to the target inside rig-b. The housing case names no camera, hence
    // socket AUTO in its metadata.
    const std::vector<Case> cases = {
        {"camera of the other device",
         [](PointCloud& n) { n.setTargetCoordinateSystem("rig-b", CameraBoardSocket::CAM_B); },
         product(calibB.getCameraExtrinsics(CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B, false, mm),
                 product(E, Mcam)),
         CameraBoardSocket::CAM_B,
         "Using CAMERA_SOCKET transformation to CAM_B of device 'rig-b', via ref camera CAM_C of device 'rig-a'"},
        {"housing of the other device",
         [](PointCloud& n) { n.setTargetCoordinateSystem("rig-b", tavk::HousingCoordinateSystem::CAM_A); },
         product(calibB.getHousingCalibration(CameraBoardSocket::CAM_A, tavk::HousingCoordinateSystem::CAM_A, true, mm),
                 product(E, Mcam)),
         CameraBoardSocket::AUTO,
         "Using HOUSING transformation to housing CAM_A of device 'rig-b', via ref camera CAM_C of device 'rig-a'"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        HostCloud<> h([&](PointCloud& n) {
            k.target(n);
            n.setDeviceCalibration("rig-a", calibA);
            n.setDeviceCalibration("rig-b", calibB);
        });
        // The pipeline is already running, but no group has been sent, and streams are initialised
        // when their first group arrives, so the rig is there in time.
        h.p.setMultiDeviceCalibration({edge});
        auto cloud = h.process(groupOf({{"depth", frame}}));
        expectPoints(cloud->getPoints(), transformed(base, k.toTarget), 5e-2f);
        const auto ex = cloud->getTransformation().getExtrinsics();
        EXPECT_EQ(ex.toCameraSocket, k.socket);
        EXPECT_EQ(ex.toDeviceId, "rig-b");
        EXPECT_EQ(h.node->count(k.line), 1u);
    }
    // Devices the rig does not connect.
    tavk::MultiDeviceExtrinsics other = edge;
    other.fromDeviceId = "rig-c";
    other.extrinsics.toDeviceId = "rig-d";
    // Two ways to have no path: in the first rig the source device does not occur at all; in the
    // second both devices occur, but a-b and c-d are separate pieces.
    const std::vector<std::pair<std::vector<tavk::MultiDeviceExtrinsics>, std::string>> refusals = {
        {{other},
         "PointCloud: device 'rig-a' is not part of the multi-device calibration of the pipeline, so the point "
         "cloud cannot be transformed from device 'rig-a' to device 'rig-b'."},
        {{edge, other},
         "PointCloud: devices 'rig-a' and 'rig-d' are not connected by the multi-device calibration of "
         "the pipeline, so the point cloud cannot be transformed between them."},
    };
    for (const auto& [rig, text] : refusals) {
        SCOPED_TRACE(text);
        // The init-capture gives the lambda an ordinary reference, since capturing a structured
        // binding directly is not accepted by every compiler.
        HostCloud<> h([&, &rig = rig](PointCloud& n) {
            // One edge means the first case, with target rig-b; two edges mean the second, with
            // target rig-d.
            n.setTargetCoordinateSystem(rig.size() == 1 ? "rig-b" : "rig-d", CameraBoardSocket::CAM_A);
            n.setDeviceCalibration("rig-a", calibA);
        });
        h.p.setMultiDeviceCalibration(rig);
        h.node->inSync.send(groupOf({{"depth", frame}}));
        // Waits for the text and not for a cloud, because a refused stream sends none.
        EXPECT_TRUE(h.node->waitFor(text));
    }
}

// A newer calibration re-initialises the streams; an older id is no news.
TEST(PointCloudNode, CalibrationIdUpReinitialisesDownDoesNot) {
    HostCloud<> h;
    auto frame = sceneFrame(Scene::Plane);
    const std::string init = "PointCloud::initialize() called";
    h.process(groupOf({{"depth", frame}}));
    EXPECT_EQ(h.node->count(init), 1u);
    const auto first = h.p.getEepromId();
    h.p.setCalibrationData(twoCameraCalibration());
    // Setting calibration data raises the id by exactly one, which the log text below relies on.
    ASSERT_EQ(h.p.getEepromId(), first + 1);
    h.process(groupOf({{"depth", frame}}));
    EXPECT_EQ(h.node->count("Calibration data changed (ID: " + std::to_string(first) + " -> " +
                            std::to_string(first + 1) + "), reinitializing..."),
              1u);
    EXPECT_EQ(h.node->count(init), 2u);
    // A copy of the current properties with just the id set back, so a reinitialisation could have
    // no other trigger than the id.
    auto older = *h.p.getDefaultDeviceProperties();
    older.eepromId = first;
    h.p.setDefaultDeviceProperties(older);
    ASSERT_EQ(h.p.getEepromId(), first);
    h.process(groupOf({{"depth", frame}}));
    // Still 2 after the third group: the id is compared by order, not merely for being different.
    EXPECT_EQ(h.node->count(init), 2u);
    EXPECT_EQ(h.node->count("Calibration data changed"), 1u);
}

TEST(PointCloudNode, ColourFramesColourTheCloudOrAreSkipped) {
    HostCloud<> h([](PointCloud& n) { n.initialConfig->setOrganized(true); });
    auto frame = sceneFrame(Scene::Box);
    auto rgb = renderColor(W, H);
    auto cloud = h.process(groupOf({{"depth", frame}, {"color", colorFrame(rgb, *frame)}}));
    ASSERT_TRUE(cloud->isColor());
    const auto points = cloud->getPointsRGB();
    ASSERT_EQ(points.size(), std::size_t(W * H));
    // The first pixel, row 1 column 3, and the last pixel. The last lies in the empty corner, so
    // it shows that a point without depth keeps its colour, (31 * 3, 23 * 5, 77) = (93, 115, 77).
    for (int i : {0, W + 3, W * H - 1}) {
        const auto c = rgb.at<cv::Vec3b>(i / W, i % W);
        EXPECT_EQ(points[i].r, c[0]);
        EXPECT_EQ(points[i].g, c[1]);
        EXPECT_EQ(points[i].b, c[2]);
        EXPECT_EQ(points[i].a, 255);
    }
    // A colour frame of another size is not used; a short colour payload is not read.
    auto small = colorFrame(renderColor(W / 2, H), *frame);
    // The mismatch costs the colour and not the cloud: process() still gets one, without colour.
    EXPECT_FALSE(h.process(groupOf({{"depth", frame}, {"color", small}}))->isColor());
    EXPECT_EQ(h.node->count("PointCloud: color frame size (16x24) does not match depth (32x24) -- skipping "
                            "colorization"),
              1u);
    auto truncated = colorFrame(rgb, *frame);
    // Ten bytes where 32 * 24 RGB pixels take 2304, while the size fields still match the depth
    // frame; the payload length has to be checked as well.
    truncated->setData(std::vector<std::uint8_t>(10, 1));
    EXPECT_FALSE(h.process(groupOf({{"depth", frame}, {"color", truncated}}))->isColor());
}

// Gives every pixel the point (1, 2, 3), which the rendered scenes cannot produce, so a test can
// tell at once whether a cloud came from here or from the CPU.
struct FakeGpu : tavk::node::PointCloudGpuBackend {
    std::vector<Point3f> points;
    const Point3f* computeDense(const Geometry& g, std::span<const std::uint8_t>,
                                const std::shared_ptr<tavk::Memory>&) override {
        points.assign(std::size_t(g.width) * g.height, Point3f{1, 2, 3});
        return points.data();
    }
    const tavk::Point3fRGBA* computeDenseColored(const Geometry&, std::span<const std::uint8_t>,
                                                 const std::shared_ptr<tavk::Memory>&, std::span<const std::uint8_t>,
                                                 const std::shared_ptr<tavk::Memory>&) override {
        return nullptr;
    }
};

struct GpuCloud : PointCloud {
    using PointCloud::PointCloud;
    // Static because HostCloud constructs the node itself and a test has no instance to configure
    // beforehand. The value outlives a test block, so each block sets it before building its
    // HostCloud.
    static inline bool supply = true;
    std::shared_ptr<tavk::node::PointCloudGpuBackend> createGpuBackend(std::uint32_t,
                                                                       std::shared_ptr<spdlog::logger>) override {
        return supply ? std::make_shared<FakeGpu>() : nullptr;
    }
};

TEST(PointCloudNode, GpuBackendOfADerivedNodeOrTheCpu) {
    auto frame = sceneFrame(Scene::Plane);
    {
        GpuCloud::supply = true;
        HostCloud<GpuCloud> h([](PointCloud& n) { n.useGPU(3); });
        auto cloud = h.process(groupOf({{"depth", frame}}));
        const auto points = cloud->getPoints();
        // All points have z = 3 and count as valid, so the unorganized cloud keeps one for each
        // pixel.
        ASSERT_EQ(points.size(), std::size_t(W * H));
        EXPECT_EQ(points[5].x, 1.0f);
        EXPECT_EQ(h.node->count("PointCloud: computing on GPU device 3"), 1u);
    }
    {
        GpuCloud::supply = false;
        HostCloud<GpuCloud> h([](PointCloud& n) { n.useGPU(0); });
        auto cloud = h.process(groupOf({{"depth", frame}}));
        // A hook that returns null leads to the result of a node that never asked for a GPU, with
        // the log line as the trace of it.
        expectPoints(cloud->getPoints(), valid(direct(*frame)));
        EXPECT_EQ(h.node->count("PointCloud: GPU compute requested but not available (GPU point cloud computation is "
                                "not available in this build (no Kompute support and no platform GPU backend)) -- "
                                "falling back to CPU"),
                  1u);
    }
}

TEST(PointCloudNode, ComputeSettingsAndStreamKeys) {
    using Backend = tavk::ImageManipProperties::Backend;
    using Method = tavk::PointCloudProperties::ComputeMethod;
    tavk::Pipeline p{false};
    auto n = p.create<PointCloud>();
    EXPECT_TRUE(n->runOnHost());
    EXPECT_EQ(n->getNumThreads(), 1u);
    // More than one thread also selects the multi-thread method; no separate call is needed.
    n->setNumThreads(4);
    EXPECT_EQ(n->getProperties().computeMethod, Method::CPU_MT);
    n->setBackend(Backend::CPU);  // no change from CPU_MT
    EXPECT_EQ(n->getProperties().computeMethod, Method::CPU_MT);
    EXPECT_EQ(n->getNumThreads(), 4u);
    // 0 is stored as 1, and with one thread the method goes back to plain CPU.
    n->setNumThreads(0);
    EXPECT_EQ(n->getProperties().numThreads, 1u);
    EXPECT_EQ(n->getProperties().computeMethod, Method::CPU);
    n->setBackend(Backend::DEFAULT);
    EXPECT_EQ(n->getBackend(), Backend::GPU);
    // With the GPU chosen, the thread count no longer decides the method.
    n->setNumThreads(0);
    EXPECT_EQ(n->getProperties().computeMethod, Method::GPU);
    // Unlike setNumThreads(), this does leave the GPU.
    n->useCPUMT(3);
    n->setBackend(Backend::GPU);
    n->setBackend(Backend::CPU);  // back to what the thread count chooses
    EXPECT_EQ(n->getProperties().computeMethod, Method::CPU_MT);
    try {
        n->setBackend(Backend::HW);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "PointCloud does not support the HW backend");
    }
    // A value given as a bare number is refused in the same way, not mapped to some default.
    EXPECT_THROW(n->setBackend(static_cast<Backend>(9)), std::invalid_argument);

    EXPECT_EQ(PointCloud::getDepthInputKey(""), "depth");
    EXPECT_EQ(PointCloud::getDepthInputKey("left"), "depth/left");
    EXPECT_EQ(PointCloud::getColorInputKey("left"), "color/left");
    n->getDepthInput("zeta");
    n->getDepthInput("alpha");
    n->getColorInput("alpha");
    // Sorted by name and not by request, since "zeta" was asked for first. Asking for the colour
    // input of "alpha" adds no second entry.
    EXPECT_EQ(n->getDepthInputNames(), (std::vector<std::string>{"", "alpha", "zeta"}));
    n->setTargetCoordinateSystem(tavk::HousingCoordinateSystem::AUTO);
    EXPECT_EQ(n->getProperties().initialConfig.coordSystemType, tavk::PointCloudConfig::CoordinateSystemType::HOUSING);
    using HCS = tavk::HousingCoordinateSystem;
    // The values at the edges of the runs: -1, then 0 to 9 for CAM_A to CAM_J, the next run from
    // 10, 29 and 30 at the end, and 31 past it. An enumerator inserted in between would shift the
    // later names and fail here.
    for (const auto& [value, text] : std::vector<std::pair<int, std::string>>{{-1, "AUTO"},
                                                                              {0, "CAM_A"},
                                                                              {9, "CAM_J"},
                                                                              {10, "FRONT_CAM_A"},
                                                                              {29, "VESA_J"},
                                                                              {30, "IMU"},
                                                                              {31, "UNKNOWN"}})
        EXPECT_EQ(tavk::toString(static_cast<HCS>(value)), text) << value;
}

}  // namespace
