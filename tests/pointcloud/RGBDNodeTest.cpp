// The RGBD node on the host: coloured clouds of analytic scenes against OpenCV's depthTo3d for
// every colour type it converts, depth units and row chunks, and groups it must drop one by one
// (each with one warning per streak of bad groups) while the node goes on.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/rgbd.hpp>

#include <chrono>
#include <cmath>
#include <cstring>

#include "AnalyticDepth.hpp"
#include "support/NodeLog.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/pipeline/node/RGBD.hpp"

namespace {

using namespace pctest;
using namespace std::chrono_literals;
using tavk::ImgFrame;
using tavk::LengthUnit;
using tavk::Point3fRGBA;
using tavk::PointCloudData;
using tavk::RGBDData;
using tavk::node::RGBD;
using testsupport::Logged;

constexpr int W = 32, H = 24;

// The shared log helper makes its nodes from a (null) device; this host node takes none.
struct TestRGBD : RGBD {
    explicit TestRGBD(std::shared_ptr<tavk::Device>) {}
};

struct HostRGBD {
    explicit HostRGBD(std::function<void(RGBD&)> edit = {}, bool wantCloud = true, bool wantRgbd = true)
        : node(std::make_shared<Logged<TestRGBD>>()) {
        node->buildInternal();
        node->sync->setRunOnHost(true);
        if (edit) edit(*node);
        p.add(node);
        colorIn = node->inColor.createInputQueue(8, true);
        depthIn = node->inDepth.createInputQueue(8, true);
        if (wantCloud) clouds = node->pcl.createOutputQueue(8, false);
        if (wantRgbd) pairs = node->rgbd.createOutputQueue(8, false);
        p.start();
    }
    ~HostRGBD() { p.stop(); }

    struct Sent {
        std::shared_ptr<ImgFrame> color, depth;
    };
    // Frames of one moment; moments lie far beyond the Sync child's threshold. Each send stamps
    // objects of its own (sharing the given frames' payloads) and returns them: a frame once sent
    // is read by the node's threads, so no later send may stamp it again.
    Sent send(const std::shared_ptr<ImgFrame>& color, const std::shared_ptr<ImgFrame>& depth) {
        const tavk::Buffer::SteadyTime t(std::chrono::seconds(++moment));
        const Sent sent{std::make_shared<ImgFrame>(*color), std::make_shared<ImgFrame>(*depth)};
        for (const auto& f : {sent.color, sent.depth}) {
            f->setTimestamp(t);
            f->setTimestampDevice(t);
        }
        colorIn->send(sent.color);
        depthIn->send(sent.depth);
        return sent;
    }
    template <class T>
    static std::shared_ptr<T> next(tavk::MessageQueue& q) {
        bool timedOut = false;
        auto m = q.get<T>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return m;
    }
    std::shared_ptr<PointCloudData> cloud(const std::shared_ptr<ImgFrame>& color,
                                          const std::shared_ptr<ImgFrame>& depth) {
        send(color, depth);
        return next<PointCloudData>(*clouds);
    }

    tavk::Pipeline p{false};
    std::shared_ptr<Logged<TestRGBD>> node;
    std::shared_ptr<tavk::InputQueue> colorIn, depthIn;
    std::shared_ptr<tavk::MessageQueue> clouds, pairs;
    int moment = 0;
};

Lens centred(int w = W, int h = H) {
    Lens lens;
    lens.cx = (w - 1) / 2.0;
    lens.cy = (h - 1) / 2.0;
    return lens;
}

std::shared_ptr<ImgFrame> depthOf(Scene scene, int w = W, int h = H, std::int64_t seq = 0) {
    auto f = depthFrame(renderDepth(scene, centred(w, h), w, h), centred(w, h));
    f->setSequenceNum(seq);
    return f;
}

std::shared_ptr<ImgFrame> rgbOf(const cv::Mat& rgb, const ImgFrame& depth, std::int64_t seq = 0) {
    auto f = colorFrame(rgb, depth);
    f->setSequenceNum(seq);
    return f;
}

cv::Mat depthMat(const ImgFrame& f) {
    return cv::Mat(int(f.getHeight()), int(f.getWidth()), CV_16UC1, const_cast<std::uint8_t*>(f.getData().data()),
                   f.getStride());
}

// The peer's points (metres) scaled to the node's unit, with each pixel's expected colour.
void expectCloud(const PointCloudData& cloud, const ImgFrame& depth, const cv::Mat& rgb, float toUnit,
                 int colourTolerance = 0) {
    ASSERT_TRUE(cloud.isColor());
    ASSERT_EQ(cloud.getWidth(), depth.getWidth());
    ASSERT_EQ(cloud.getHeight(), depth.getHeight());
    const auto points = cloud.getPointsRGB();
    ASSERT_EQ(points.size(), std::size_t(depth.getWidth()) * depth.getHeight());
    cv::Mat peer;
    cv::rgbd::depthTo3d(depthMat(depth), cv::Mat(centred(int(depth.getWidth()), int(depth.getHeight())).K()), peer);
    for (int v = 0; v < peer.rows; ++v)
        for (int u = 0; u < peer.cols; ++u) {
            const auto& p = points[std::size_t(v) * depth.getWidth() + u];
            const auto want = peer.at<cv::Vec3f>(v, u);
            if (std::isnan(want[2])) {  // no depth: the point sits at the origin, coloured
                ASSERT_EQ(p.z, 0.0f);
                ASSERT_EQ(p.x, 0.0f);
            } else {
                for (int k = 0; k < 3; ++k) ASSERT_NEAR((&p.x)[k], want[k] * toUnit, 1e-4f * toUnit) << u << "," << v;
            }
            const auto c = rgb.at<cv::Vec3b>(v, u);
            ASSERT_NEAR(p.r, c[0], colourTolerance) << u << "," << v;
            ASSERT_NEAR(p.g, c[1], colourTolerance);
            ASSERT_NEAR(p.b, c[2], colourTolerance);
            ASSERT_EQ(p.a, 255);
        }
}

// RGB888i is taken as it arrives; other colour types are converted, and the RGBD message
// carries the frame the points were coloured from.
TEST(RGBDNode, ColourTypesGiveTheScenesColouredCloud) {
    HostRGBD h([](RGBD& n) { n.setDepthUnit(LengthUnit::MILLIMETER); });
    const cv::Mat rgb = renderColor(W, H);
    auto depth = depthOf(Scene::Tilted);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    struct Case {
        ImgFrame::Type type;
        int tolerance;
    };
    for (const auto& k : {Case{ImgFrame::Type::RGB888i, 0}, Case{ImgFrame::Type::BGR888i, 0},
                          Case{ImgFrame::Type::NV12, 2}, Case{ImgFrame::Type::RGB161616, 0}}) {
        SCOPED_TRACE(ImgFrame::typeToString(k.type));
        std::shared_ptr<ImgFrame> colour;
        cv::Mat want = rgb;
        if (k.type == ImgFrame::Type::RGB888i) {
            colour = rgbOf(rgb, *depth);
        } else if (k.type == ImgFrame::Type::RGB161616) {
            // Copied in channel order, values above 255 saturate.
            cv::Mat wide;
            rgb.convertTo(wide, CV_16UC3, 2.0);
            colour = std::make_shared<ImgFrame>();
            colour->setType(k.type);
            colour->setSize(W, H);
            colour->setData(bytesOf(wide));
            wide.convertTo(want, CV_8UC3);
        } else {
            colour = std::make_shared<ImgFrame>();
            colour->setCvFrame(bgr, k.type);
            if (k.type == ImgFrame::Type::NV12) {  // OpenCV's own reading of the NV12 bytes
                const cv::Mat yuv(H * 3 / 2, W, CV_8UC1, colour->getData().data());
                cv::cvtColor(yuv, want, cv::COLOR_YUV2RGB_NV12);
            }
        }
        colour->transformation = depth->transformation;
        const auto sent = h.send(colour, depth);
        auto cloud = HostRGBD::next<PointCloudData>(*h.clouds);
        auto pair = HostRGBD::next<RGBDData>(*h.pairs);
        ASSERT_TRUE(cloud && pair);
        expectCloud(*cloud, *depth, want, 1.0f, k.tolerance);
        const auto paired = std::get<std::shared_ptr<ImgFrame>>(*pair->getRGBFrame());
        EXPECT_EQ(paired->getType(), ImgFrame::Type::RGB888i);
        if (k.type == ImgFrame::Type::RGB888i) {
            EXPECT_EQ(paired, sent.color);  // no copy
        }
        EXPECT_EQ(std::get<std::shared_ptr<ImgFrame>>(*pair->getDepthFrame()), sent.depth);
    }
}

// Depth units, row chunks and the bounds: points in metres from millimetres, raw values by
// default; every chunk count gives the single-thread cloud byte for byte.
TEST(RGBDNode, UnitsChunksAndBounds) {
    auto depth = depthOf(Scene::Box);
    const cv::Mat rgb = renderColor(W, H);
    std::vector<std::uint8_t> reference;
    {
        HostRGBD h;  // scale 1.0: z is the raw value
        auto cloud = h.cloud(rgbOf(rgb, *depth), depth);
        expectCloud(*cloud, *depth, rgb, 1000.0f);
        reference.assign(cloud->getData().begin(), cloud->getData().end());
        // The box scene leaves a corner empty: those points sit at the origin but the bounds
        // cover the seen points only.
        EXPECT_FLOAT_EQ(cloud->getMinZ(), 800.0f);
        EXPECT_FLOAT_EQ(cloud->getMaxZ(), 2000.0f);
        EXPECT_LT(cloud->getMaxX(), cloud->getMaxZ());
        float minY = 1e9f;
        for (const auto& p : cloud->getPointsRGB())
            if (p.z > 0) minY = std::min(minY, p.y);
        EXPECT_FLOAT_EQ(cloud->getMinY(), minY);
    }
    struct Case {
        const char* what;
        std::function<void(RGBD&)> edit;
        LengthUnit unit;
        float toUnit;
    };
    const std::vector<Case> cases = {
        {"metres from millimetres", [](RGBD& n) { n.setDepthUnit(LengthUnit::MILLIMETER); }, LengthUnit::MILLIMETER, 1},
        {"centimetre unit", [](RGBD& n) { n.setDepthUnit(LengthUnit::CENTIMETER); }, LengthUnit::CENTIMETER, 10},
        {"zero chunks: one in the node's thread", [](RGBD& n) { n.useCPUMT(0); }, LengthUnit::METER, 1000},
        {"three chunks", [](RGBD& n) { n.useCPUMT(3); }, LengthUnit::METER, 1000},
        {"more chunks than rows", [](RGBD& n) { n.useCPUMT(H + 5); }, LengthUnit::METER, 1000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        HostRGBD h(k.edit);
        auto cloud = h.cloud(rgbOf(rgb, *depth), depth);
        expectCloud(*cloud, *depth, rgb, k.toUnit);
        if (k.unit == LengthUnit::METER) {
            EXPECT_TRUE(
                std::equal(reference.begin(), reference.end(), cloud->getData().begin(), cloud->getData().end()));
        }
    }
}

TEST(RGBDNode, GpuModeIsRefused) {
    RGBD node;
    try {
        node.useGPU(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Kompute not enabled in this build");
    }
}

// After a good first group, bad groups are dropped one by one with one warning per streak; the
// good group after them is computed from its own frames.
TEST(RGBDNode, BadGroupsAreDroppedAndTheNodeGoesOn) {
    const cv::Mat rgb = renderColor(W, H);
    auto depth = depthOf(Scene::Plane);
    auto colour = rgbOf(rgb, *depth);
    const auto bad = [&](std::function<void(std::shared_ptr<ImgFrame>&, std::shared_ptr<ImgFrame>&)> spoil) {
        auto d = depthOf(Scene::Plane);  // frames of their own: copies would share the payload
        auto c = rgbOf(rgb, *d);
        spoil(c, d);
        return std::make_pair(c, d);
    };
    cv::Mat gray(H, W, CV_8UC1, cv::Scalar(9));
    struct Case {
        const char* what;
        std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> frames;
        std::string warning;
        std::string detail = "";  ///< also in the warning's line
    };
    const std::vector<Case> cases = {
        {"GRAY8 colour", bad([&](auto& c, auto&) {
             c->setType(ImgFrame::Type::GRAY8);
             c->setStride(W);
             c->setData(bytesOf(gray));
         }),
         "RGBD: Color space conversion to RGB888i failed: ",
         "(-215:Assertion failed) source.channels() == 3 in function 'tavk::node::RGBD::run'"},
        {"both frames larger than the first group's", bad([&](auto& c, auto& d) {
             d = depthOf(Scene::Plane, W * 2, H);
             c = rgbOf(renderColor(W * 2, H), *d);
         }),
         "RGBD: frames of 64x24 differ from the first group's 32x24"},
        {"colour of another size", bad([&](auto& c, auto& d) { c = rgbOf(renderColor(W, H / 2), *d); }),
         "RGBD: Color and depth frame sizes do not match"},
        {"depth not RAW16", bad([](auto&, auto& d) { d->setType(ImgFrame::Type::GRAY8); }),
         "RGBD: depth frame of type " + std::to_string(int(ImgFrame::Type::GRAY8)) + " is not RAW16"},
        {"depth one byte short", bad([](auto&, auto& d) {
             std::vector<std::uint8_t> bytes(d->getData().begin(), d->getData().end() - 1);
             d->setData(bytes);
         }),
         "RGBD: depth frame has stride 64 and 1535 bytes, expected rows of 64 bytes in at least 1536 bytes"},
        {"depth stride beyond the payload", bad([](auto&, auto& d) { d->setStride(W * 2 + 8); }),
         "RGBD: depth frame has stride 72 and 1536 bytes"},
        {"colour stride narrower than a row", bad([](auto& c, auto&) { c->setStride(W * 3 - 3); }),
         "RGBD: color frame has stride 93"},
    };
    HostRGBD h;
    std::int64_t seq = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Two bad groups in a row: one warning.
        h.send(k.frames.first, k.frames.second);
        h.send(k.frames.first, k.frames.second);
        auto good = rgbOf(rgb, *depth, ++seq);
        auto cloud = h.cloud(good, depth);
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->getSequenceNum(), seq);
        expectCloud(*cloud, *depth, rgb, 1000.0f);
        // The node logs through a background pool: once the line that ends the streak is in,
        // the streak's warning is too.
        ASSERT_TRUE(h.node->waitFor("RGBD: valid groups again", std::size_t(&k - cases.data()) + 1));
        EXPECT_EQ(h.node->count(k.warning), 1u);
        if (!k.detail.empty()) {
            EXPECT_EQ(h.node->count(k.detail), 1u);
        }
    }
}

// Depth rows are read at their stride: a padded depth frame gives the packed frame's cloud, and
// the first group of mismatched sizes is dropped without ending the node.
TEST(RGBDNode, PaddedDepthAndAMismatchedFirstGroup) {
    const cv::Mat rgb = renderColor(W, H);
    auto depth = depthOf(Scene::Tilted);
    HostRGBD h;
    h.send(rgbOf(renderColor(W, H / 2), *depth), depth);
    auto padded = depthOf(Scene::Tilted);  // its own payload
    cv::Mat wide(H, W + 4, CV_16UC1, cv::Scalar(7));
    depthMat(*depth).copyTo(wide(cv::Rect(0, 0, W, H)));
    padded->setData(bytesOf(wide));
    padded->setStride((W + 4) * 2);
    auto cloud = h.cloud(rgbOf(rgb, *depth, 3), padded);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->getSequenceNum(), 3);
    expectCloud(*cloud, *depth, rgb, 1000.0f);
    ASSERT_TRUE(h.node->waitFor("RGBD: valid groups again"));
    EXPECT_EQ(h.node->count("RGBD: Color and depth frame sizes do not match"), 1u);
}

// Only "rgbd" consumed: the cloud is not sent, the pair carries the converted colour frame.
TEST(RGBDNode, OnlyTheRgbdOutputConsumed) {
    HostRGBD h({}, false, true);
    auto depth = depthOf(Scene::Plane);
    cv::Mat bgr;
    cv::cvtColor(renderColor(W, H), bgr, cv::COLOR_RGB2BGR);
    auto colour = std::make_shared<ImgFrame>();
    colour->setCvFrame(bgr, ImgFrame::Type::BGR888i);
    colour->transformation = depth->transformation;
    colour->setSequenceNum(12);
    h.send(colour, depth);
    auto pair = HostRGBD::next<RGBDData>(*h.pairs);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->getSequenceNum(), 12);
    const auto sent = std::get<std::shared_ptr<ImgFrame>>(*pair->getRGBFrame());
    EXPECT_EQ(sent->getType(), ImgFrame::Type::RGB888i);
    EXPECT_EQ(sent->getSequenceNum(), 12);
    const cv::Mat rgb = renderColor(W, H);
    EXPECT_EQ(std::memcmp(sent->getData().data(), rgb.data, std::size_t(W) * H * 3), 0);
}

}  // namespace
