// ImageAlign's results against the way they were first computed, byte for byte: cv::remap on
// the float maps and, for depth, the plain per-pixel shift loop, on frames where depths land on
// each other (the nearer one stays).
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include "CalibratedPair.hpp"
#include "depth/ImageAlignProcessor.hpp"
#include "depth/Reprojection.hpp"

namespace {

using namespace depthtest;
namespace rp = tavk::impl::reprojection;
using Type = ImgFrame::Type;

// Every depth visited in turn and each write tested against the row. Returns how many writes
// replaced a different depth, so that a fixture can show it has occlusions at all.
int plainLoopShift(const cv::Mat& canvas, const std::vector<std::int32_t>& table, bool positiveShift, cv::Mat& result) {
    result = cv::Mat::zeros(canvas.size(), CV_16UC1);
    const int w = canvas.cols;
    const int dir = positiveShift ? 1 : -1;
    int replaced = 0;
    for (int row = 0; row < canvas.rows; ++row) {
        const auto* src = canvas.ptr<std::uint16_t>(row);
        auto* dst = result.ptr<std::uint16_t>(row);
        const auto put = [&](std::int64_t at, std::uint16_t d) {
            if (at < 0 || at >= w) return;
            replaced += dst[at] != 0 && dst[at] != d;
            dst[at] = d;
        };
        for (int i = 0; i < w; ++i) {
            const int c = positiveShift ? w - 1 - i : i;
            const std::uint16_t d = src[c];
            if (d == 0) continue;
            const std::int64_t s = table[d];
            if (s == 0) {
                put(c, d);
                continue;
            }
            put(c + s, d);
            put(c + s + dir, d);
        }
    }
    return replaced;
}

// Sets OpenCV's thread count for one scope. Under ThreadSanitizer every loop stays on its
// caller: TBB's workers are not instrumented, so the runtime would see their hand-over as races
// (once a test here had set several threads, the later tests' loops ran on those workers too).
struct Threads {
#if defined(__SANITIZE_THREAD__)
    explicit Threads(int) : before(cv::getNumThreads()) { cv::setNumThreads(1); }
#else
    explicit Threads(int n) : before(cv::getNumThreads()) { cv::setNumThreads(n); }
#endif
    ~Threads() { cv::setNumThreads(before); }
    int before;
};

TEST(DepthShift, OfTwoDepthsLandingOnOneColumnTheNearerStays) {
    const std::uint16_t nearest = 1000, middle = 2000, far = 3000, tooNear = 1;
    // Positive shifts move depth right; the negative case is the same row mirrored. The far
    // depth is covered by the nearer ones whether it stays where it is or is thrown out.
    const cv::Mat right = (cv::Mat_<std::uint16_t>(1, 8) << 0, nearest, middle, 0, far, 0, 0, tooNear);
    const cv::Mat expected = (cv::Mat_<std::uint16_t>(1, 8) << 0, 0, 0, nearest, nearest, 0, 0, 0);
    // Depths that do not move are written once; where every depth moves, its two writes are
    // neighbours and the plan makes them with one store.
    for (const std::int32_t otherShift : {0, 100000}) {
        std::vector<std::int32_t> table(65536, otherShift);
        table[0] = 0;
        table[tooNear] = 100000;  // thrown past the end of the row
        table[nearest] = 2;
        table[middle] = 1;
        for (const bool positive : {true, false}) {
            SCOPED_TRACE(testing::Message() << "other depths shift " << otherShift << ", positive " << positive);
            std::vector<std::int32_t> signedTable = table;
            if (!positive)
                for (auto& s : signedTable) s = -s;
            cv::Mat row = right.clone(), want = expected.clone(), out;
            if (!positive) {
                cv::flip(right, row, 1);
                cv::flip(expected, want, 1);
            }
            const auto plan = rp::planDepthShift(signedTable, 8, positive);
            EXPECT_EQ(plan.neighbourWrites, otherShift != 0);
            rp::applyDepthShift(row, plan, out);
            EXPECT_EQ(cv::countNonZero(out != want), 0) << out;
        }
    }
}

// ImageAlign of a RAW16 frame the way it was first computed: cv::remap on the float maps, the
// plain loop, cv::remap again.
cv::Mat plainAlign(const tavk::impl::ImageAlignProcessor& align, const cv::Mat& depth, float fx, bool withShift,
                   int& replaced) {
    const auto& g = *align.geometry();
    cv::Mat canvas, shifted, out;
    cv::remap(depth, canvas, g.stage1X, g.stage1Y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
    const float tx = g.newT.at<float>(0);
    if (withShift) {
        replaced = plainLoopShift(canvas, rp::depthShiftTable(tx, fx), tx > 0.0f, shifted);
        canvas = shifted;
    }
    cv::remap(canvas, out, g.stage2X, g.stage2Y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
    return out;
}

// The scene's depth with near specks over far surfaces, holes, a column too near to land in the
// row at all, and depths at both edges.
cv::Mat speckled(const cv::Mat& truth) {
    cv::Mat depth = truth.clone();
    cv::RNG rng(117);
    for (int i = 0; i < depth.rows * depth.cols / 8; ++i) {
        const int r = rng.uniform(0, depth.rows), c = rng.uniform(0, depth.cols);
        depth.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(rng.uniform(0, 5) == 0 ? 0 : rng.uniform(300, 6000));
    }
    depth.col(100).setTo(1);
    depth.colRange(0, 3).setTo(650);
    depth.colRange(depth.cols - 3, depth.cols).setTo(650);
    return depth;
}

TEST(DepthShift, ImageAlignGivesThePlainLoopsDepthByteForByte) {
    const CalibratedPair pair;
    const ImgTransformation ta = CalibratedPair::transformation(pair.a);
    const ImgTransformation tb = CalibratedPair::transformation(pair.b);
    struct Way {
        const PairCamera& from;
        const ImgTransformation& fromT;
        const PairCamera& to;
        const ImgTransformation& toT;
    };
    std::vector<float> signs;
    for (const Way way : {Way{pair.a, ta, pair.b, tb}, Way{pair.b, tb, pair.a, ta}}) {
        const cv::Mat depth = speckled(CalibratedPair::depthMm(way.from));
        const auto input = makeFrame(depth, Type::RAW16, way.fromT, way.from.socket);
        const auto alignTo =
            makeFrame(cv::Mat::zeros(way.to.camera.size, CV_8UC1), Type::GRAY8, way.toT, way.to.socket);
        const float fx = way.fromT.getIntrinsicMatrix()[0][0];
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "from socket " << static_cast<int>(way.from.socket) << ", " << threads << " threads");
            const Threads scope(threads);
            tavk::impl::ImageAlignProcessor align(nullptr);
            tavk::ImageAlignConfig config;
            // Twice (the second frame reuses the buffers), through a static plane and back.
            for (const std::uint16_t plane : {0, 0, 1000, 0}) {
                config.staticDepthPlane = plane;
                const auto out = align.process(*input, *alignTo, config);
                ASSERT_TRUE(out);
                int replaced = 0;
                const cv::Mat want = plainAlign(align, depth, fx, plane == 0, replaced);
                EXPECT_EQ(cv::countNonZero(pixels(*out) != want), 0) << "plane " << plane;
                if (plane == 0) {
                    EXPECT_GT(replaced, 1000);
                    // This pair's depths all move: the single-store path is the one compared.
                    const float tx = align.geometry()->newT.at<float>(0);
                    EXPECT_TRUE(rp::planDepthShift(rp::depthShiftTable(tx, fx), 8, tx > 0.0f).neighbourWrites);
                }
            }
            signs.push_back(align.geometry()->newT.at<float>(0));
        }
    }
    // Both directions of the shift were taken.
    EXPECT_LT(signs.front() * signs.back(), 0.0f);
}

TEST(ImageAlignExact, GreyIsTheFloatMapsRemapsByteForByte) {
    const CalibratedPair pair;
    const ImgTransformation ta = CalibratedPair::transformation(pair.a);
    const ImgTransformation tb = CalibratedPair::transformation(pair.b);
    cv::Mat grey(pair.a.camera.size, CV_8UC1);
    cv::randu(grey, 0, 256);
    const auto alignTo = makeFrame(cv::Mat::zeros(pair.b.camera.size, CV_8UC1), Type::GRAY8, tb, pair.b.socket);
    for (const Type type : {Type::GRAY8, Type::RAW8}) {
        tavk::impl::ImageAlignProcessor align(nullptr);
        tavk::ImageAlignConfig config;
        // The static plane moves the stage-one maps, and back.
        for (const std::uint16_t plane : {0, 1800, 0}) {
            config.staticDepthPlane = plane;
            const auto out = align.process(*makeFrame(grey, type, ta, pair.a.socket), *alignTo, config);
            ASSERT_TRUE(out);
            const auto& g = *align.geometry();
            cv::Mat canvas, want;
            cv::remap(grey, canvas, g.stage1X, g.stage1Y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
            cv::remap(canvas, want, g.stage2X, g.stage2Y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
            EXPECT_EQ(cv::countNonZero(pixels(*out) != want), 0)
                << "type " << static_cast<int>(type) << ", plane " << plane;
        }
    }
}

}  // namespace
