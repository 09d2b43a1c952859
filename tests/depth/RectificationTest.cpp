// Rectification on the host against the plain OpenCV pipeline (stereoRectify,
// initUndistortRectifyMap, remap), its sizes, the switched-off form, colour inputs, table reuse,
// pairing by sequence number and refused pairs.
#include <gtest/gtest.h>

#include "CalibratedPair.hpp"
#include "depth/RectificationProcessor.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Rectification.hpp"

namespace {

using namespace depthtest;
using namespace std::chrono_literals;
using tavk::MessageQueue;
using tavk::Pipeline;
using tavk::node::Rectification;
using Type = ImgFrame::Type;

// Runs one host-side Rectification node for the length of a scope: the constructor configures and
// starts the pipeline, the destructor stops it. Tests either send a pair and read the result with
// rectify(), or send to node->input1 and input2 themselves and collect with next().
struct HostRectification {
    explicit HostRectification(std::function<void(Rectification&)> edit = {})
        : node(std::make_shared<Logged<Rectification>>()) {
        node->setRunOnHost(true);
        // An empty std::function tests false, so the default argument leaves the node's properties
        // alone. The edit runs before the node is added and started, so the first pair already
        // sees it.
        if (edit) edit(*node);
        p.add(node);
        out1 = node->output1.createOutputQueue(8, false);
        out2 = node->output2.createOutputQueue(8, false);
        p.start();
    }
    ~HostRectification() { p.stop(); }

    // Takes the oldest waiting frame of each output and returns null for one that timed out. The
    // two numbers are not compared here; tests that care about pairing do it themselves.
    std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> next() {
        bool t1 = false, t2 = false;
        auto a = out1->get<ImgFrame>(20s, t1);
        auto b = out2->get<ImgFrame>(20s, t2);
        EXPECT_FALSE(t1 || t2);
        return {a, b};
    }
    // The result belongs to f1 and f2 just when no earlier output is still queued, since next()
    // returns the oldest frames.
    std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> rectify(const std::shared_ptr<ImgFrame>& f1,
                                                                            const std::shared_ptr<ImgFrame>& f2) {
        node->input1.send(f1);
        node->input2.send(f2);
        return next();
    }

    // Declared first, so it is destroyed last, after the node and the queues. The destructor body
    // has stopped it before any member goes.
    Pipeline p{false};
    std::shared_ptr<Logged<Rectification>> node;
    std::shared_ptr<MessageQueue> out1, out2;
};

cv::Mat toMat(const ImgTransformation::Matrix3& m) {
    cv::Mat out(3, 3, CV_64F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.at<double>(i, j) = m[i][j];
    // Widened to double, so the reference computation adds no single-precision rounding beyond
    // what the frame's calibration already has.
    return out;
}

cv::Mat toMat(const std::vector<float>& v) {
    cv::Mat out(1, static_cast<int>(v.size()), CV_64F);
    for (std::size_t i = 0; i < v.size(); ++i) out.at<double>(0, static_cast<int>(i)) = v[i];
    return out;
}

// The plain OpenCV pipeline on the frames' own calibration.
std::pair<cv::Mat, cv::Mat> peer(const cv::Mat& grey1, const ImgTransformation& t1, const cv::Mat& grey2,
                                 const ImgTransformation& t2, cv::Size out = {}) {
    const cv::Mat K1 = toMat(t1.getIntrinsicMatrix()), K2 = toMat(t2.getIntrinsicMatrix());
    const cv::Mat D1 = toMat(t1.getDistortionCoefficients()), D2 = toMat(t2.getDistortionCoefficients());
    // X maps camera 1 to camera 2: its upper left 3x3 part is the rotation and its fourth column
    // the translation. The length unit does not influence the images, since the rectifying
    // rotations depend on the direction of T and not on its length.
    const auto X = t1.getExtrinsicsTransformationMatrixTo(t2, false, tavk::LengthUnit::CENTIMETER);
    cv::Mat R(3, 3, CV_64F), T(3, 1, CV_64F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) R.at<double>(i, j) = X[i][j];
        T.at<double>(i) = X[i][3];
    }
    cv::Mat R1, R2, P1, P2, Q;
    // Just R1 and R2 are used further on. P1 and P2 are ignored because both views are drawn into
    // the target matrix built from K1.
    cv::stereoRectify(K1, D1, K2, D2, grey1.size(), R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, -1);
    // A deep copy: the rows are scaled in place below, and K1 must keep its values for the first
    // undistortion map.
    cv::Mat target = K1.clone();
    cv::Size size1 = grey1.size(), size2 = grey2.size();
    if (!out.empty()) {
        // Scaling the whole row covers the focal length and the principal point together. From 640
        // to 320 columns the factor is 0.5, so a focal length of 500 becomes 250.
        target.row(0) *= static_cast<double>(out.width) / grey1.cols;
        target.row(1) *= static_cast<double>(out.height) / grey1.rows;
        size1 = size2 = out;
    }
    cv::Mat m1x, m1y, m2x, m2y, r1, r2;
    cv::initUndistortRectifyMap(K1, D1, R1, target, size1, CV_32FC1, m1x, m1y);
    // Camera 2 is drawn with camera 1's target matrix as well; with a common matrix and parallel
    // axes, matching points fall on the same row.
    cv::initUndistortRectifyMap(K2, D2, R2, target, size2, CV_32FC1, m2x, m2y);
    cv::remap(grey1, r1, m1x, m1y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::remap(grey2, r2, m2x, m2y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    return {r1, r2};
}

// Equal up to the single-precision rounding of the frames' calibration and of the rotations:
// rarely one level apart, a few levels at most on the sharpest texture.
void expectSame(const cv::Mat& ours, const cv::Mat& theirs) {
    // The sizes must agree first, as cv::absdiff throws on different ones.
    ASSERT_EQ(ours.size(), theirs.size());
    cv::Mat diff;
    cv::absdiff(ours, theirs, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 4.0);
    // For a 640x400 image of 256000 pixels this allows fewer than 2560 differing pixels, and the
    // next line fewer than 256 that differ by more than one level.
    EXPECT_LT(cv::countNonZero(diff), static_cast<int>(diff.total() / 100));
    EXPECT_LT(cv::countNonZero(diff > 1), static_cast<int>(diff.total() / 1000));
}

struct Pair {
    // Keep it first: the transformations and images below are computed from it during
    // initialisation.
    CalibratedPair pair;
    ImgTransformation ta = CalibratedPair::transformation(pair.a);
    ImgTransformation tb = CalibratedPair::transformation(pair.b);
    cv::Mat greyA = CalibratedPair::grey(pair.a);
    cv::Mat greyB = CalibratedPair::grey(pair.b);

    explicit Pair(PairSetup setup = same()) : pair(setup) {}
    // Gives camera b the intrinsics of camera a. Tests that need two different cameras pass their
    // own PairSetup.
    static PairSetup same() {
        PairSetup s;
        s.kB = s.kA;
        return s;
    }
    std::shared_ptr<ImgFrame> first(std::int64_t seq = 1, Type type = Type::GRAY8) const {
        return makeFrame(greyA, type, ta, pair.a.socket, seq);
    }
    std::shared_ptr<ImgFrame> second(std::int64_t seq = 1, Type type = Type::GRAY8) const {
        return makeFrame(greyB, type, tb, pair.b.socket, seq);
    }
};

TEST(RectificationHost, EqualsThePlainOpenCvPipeline) {
    const Pair s;
    HostRectification run;
    const auto in1 = s.first(4);
    const auto [o1, o2] = run.rectify(in1, s.second(4));
    ASSERT_TRUE(o1 && o2);
    const auto [p1, p2] = peer(s.greyA, s.ta, s.greyB, s.tb);
    // o1 and o2 are compared with references made from the raw images, so undistortion, rotation
    // and the common matrix are all checked at once.
    expectSame(pixels(*o1), p1);
    expectSame(pixels(*o2), p2);

    // Output metadata: RAW8, the input's numbers, stride = width, undistorted target matrix.
    EXPECT_EQ(o1->getType(), Type::RAW8);
    EXPECT_EQ(o1->getStride(), 640u);
    EXPECT_EQ(o1->getSequenceNum(), 4);
    EXPECT_EQ(o1->getTimestamp(), in1->getTimestamp());
    EXPECT_EQ(o1->getTimestampDevice(), in1->getTimestampDevice());
    EXPECT_EQ(o1->getInstanceNum(), in1->getInstanceNum());
    EXPECT_EQ(o2->getInstanceNum(), static_cast<std::uint32_t>(s.pair.b.socket));
    EXPECT_TRUE(o1->getTransformation().getDistortionCoefficients().empty());
    EXPECT_EQ(o1->getTransformation().getIntrinsicMatrix(), s.ta.getIntrinsicMatrix());
    // Output 2 also carries camera 1's matrix, because both images were drawn into it.
    EXPECT_EQ(o2->getTransformation().getIntrinsicMatrix(), s.ta.getIntrinsicMatrix());
    // Both outputs now look along one axis: no rotation between them.
    const auto r = o1->getTransformation().getRotationMatrixTo(o2->getTransformation());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
}

TEST(RectificationHost, OutputSizeNeedsBothValues) {
    const Pair s;
    {
        HostRectification run([](Rectification& n) { n.setOutputSize(320, 200); });
        const auto [o1, o2] = run.rectify(s.first(), s.second());
        const auto [p1, p2] = peer(s.greyA, s.ta, s.greyB, s.tb, {320, 200});
        expectSame(pixels(*o1), p1);
        expectSame(pixels(*o2), p2);
        // 500 * 320 / 640 = 250 has an exact float value, so plain equality is enough.
        EXPECT_EQ(o1->getTransformation().getIntrinsicMatrix()[0][0], 250.0f);
    }
    // With the height left unset, the width alone is ignored and the outputs keep the input's
    // 640x400.
    HostRectification widthOnly([](Rectification& n) { n.properties.outputWidth = 320; });
    const auto [o1, o2] = widthOnly.rectify(s.first(), s.second());
    EXPECT_EQ(o1->getWidth(), 640u);
    EXPECT_EQ(o2->getHeight(), 400u);
}

TEST(RectificationHost, SwitchedOffOnlyRescalesIntoTheTargetMatrix) {
    const Pair s;
    HostRectification run([](Rectification& n) { n.properties.enableRectification = false; });
    const auto [o1, o2] = run.rectify(s.first(), s.second());
    // Camera 1 into its own matrix without undistortion: the same pixels.
    EXPECT_EQ(cv::countNonZero(pixels(*o1) != s.greyA), 0);
    EXPECT_EQ(cv::countNonZero(pixels(*o2) != s.greyB), 0);  // same matrix here too
    // No rotation is applied in this mode, so each output must keep the extrinsics of its own
    // input.
    EXPECT_TRUE(o1->getTransformation().getExtrinsics().isEqualExtrinsics(s.ta.getExtrinsics(), 1e-6f));
    EXPECT_TRUE(o2->getTransformation().getExtrinsics().isEqualExtrinsics(s.tb.getExtrinsics(), 1e-6f));
}

TEST(RectificationHost, ColourInputsBecomeGreyAndOutsidePixelsAreZero) {
    const Pair s;
    HostRectification run;
    for (const Type type : {Type::NV12, Type::BGR888i}) {
        const auto f1 = s.first(1, type);
        const auto f2 = s.second(1, type);
        const auto [o1, o2] = run.rectify(f1, f2);
        cv::Mat g1, g2;
        // The reference converts to grey here and sends the result through the same node as GRAY8.
        // Both routes then use the same remap, so the outputs must agree exactly, without the
        // tolerance of expectSame.
        cv::cvtColor(f1->getCvFrame(), g1, cv::COLOR_BGR2GRAY);
        cv::cvtColor(f2->getCvFrame(), g2, cv::COLOR_BGR2GRAY);
        const auto [r1, r2] = run.rectify(makeFrame(g1, Type::GRAY8, s.ta, s.pair.a.socket),
                                          makeFrame(g2, Type::GRAY8, s.tb, s.pair.b.socket));
        EXPECT_EQ(cv::countNonZero(pixels(*o1) != pixels(*r1)), 0);
        EXPECT_EQ(cv::countNonZero(pixels(*o2) != pixels(*r2)), 0);
    }
    // Camera 2 sees less than the common matrix of camera 1 shows: its border stays 0.
    PairSetup narrow;
    // With focal length 400 and centre 320, the common matrix reaches 320 / 400 = 0.8 to each side
    // of the axis, in units of depth. A longer focal length in camera 2 leaves the outer part of
    // that view without source pixels.
    narrow.kA = cv::Matx33d(400, 0, 320, 0, 400, 200, 0, 0, 1);
    const Pair w(narrow);
    // The input has no dark pixel, so a zero in the output can come just from outside the source
    // image.
    const cv::Mat white(400, 640, CV_8UC1, cv::Scalar(255));
    const auto [w1, w2] = run.rectify(makeFrame(white, Type::RAW8, w.ta, w.pair.a.socket, 9),
                                      makeFrame(white, Type::RAW8, w.tb, w.pair.b.socket, 9));
    const auto [p1, p2] = peer(white, w.ta, white, w.tb);
    const int zeros = cv::countNonZero(pixels(*w2) == 0);
    EXPECT_GT(zeros, 1000);
    // The counts are compared, not the positions. The slack of 400 pixels absorbs rounding along
    // the edge of the covered area.
    EXPECT_NEAR(zeros, cv::countNonZero(p2 == 0), 400);
}

TEST(RectificationHost, TablesAreReusedUntilATransformationChanges) {
    const Pair s;
    HostRectification run;
    run.rectify(s.first(1), s.second(1));
    run.rectify(s.first(2), s.second(2));
    // This log line serves as the sign that the tables were built. Two pairs with unchanged
    // calibration have gone through, and it was written once.
    EXPECT_EQ(run.node->count("TARGET_MATRIX1 = "), 1u);
    // A copy, so the calibration in `s` stays as it was for the last step. Moving camera 2 by 0.5
    // along x is enough to require new tables.
    auto moved = s.tb;
    moved.extrinsics.translation.x += 0.5f;
    run.rectify(s.first(3), makeFrame(s.greyB, Type::GRAY8, moved, s.pair.b.socket, 3));
    EXPECT_TRUE(run.node->waitFor("TARGET_MATRIX1 = ", 2));
    // A new size with the same calibration rebuilds too, never remaps with the old tables.
    cv::Mat small;
    cv::resize(s.greyA, small, {320, 200});
    // The two inputs now differ in size, 320x200 against 640x400. Without a configured size,
    // output 1 follows its own input. Going back to the unmoved calibration of camera 2 is a
    // change as well.
    const auto [o1, o2] = run.rectify(makeFrame(small, Type::GRAY8, s.ta, s.pair.a.socket, 4), s.second(4));
    EXPECT_EQ(o1->getWidth(), 320u);
    EXPECT_TRUE(run.node->waitFor("TARGET_MATRIX1 = ", 3));
}

// The emulated device's still views: frames in the payload last rectified get that output's
// payload without a remap, only when the caller says its payloads never change; new bytes are
// always remapped.
TEST(RectificationProcessor, AFrameInTheLastPayloadSharesTheLastOutputOnlyWhenAllowed) {
    const Pair s;
    const tavk::RectificationProperties properties;
    const auto a1 = s.first(1), b1 = s.second(1);
    const auto again = [](const std::shared_ptr<ImgFrame>& frame, std::int64_t seq) {
        // Copying the ImgFrame copies its `data` pointer, so the new frame can have another number
        // and still refer to the same payload.
        auto copy = std::make_shared<ImgFrame>(*frame);  // the same payload
        copy->setSequenceNum(seq);
        return copy;
    };
    const auto bytes = [](const std::shared_ptr<ImgFrame>& f) {
        const auto span = f->getData();
        return std::vector<std::uint8_t>(span.begin(), span.end());
    };
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        // A new processor for each setting, so the remembered payloads and the count of reused
        // outputs start from nothing.
        tavk::impl::RectificationProcessor processor(nullptr);
        processor.reuseSharedPayloads(reuse);
        const auto [x1, y1] = processor.process(*a1, *b1, properties);
        const auto [x2, y2] = processor.process(*again(a1, 2), *again(b1, 2), properties);
        // Compares the payload pointers, not the contents: equal pointers mean the earlier output
        // was handed out again. The contents must match in both settings, as checked below.
        EXPECT_EQ(x2->data == x1->data, reuse);
        EXPECT_EQ(y2->data == y1->data, reuse);
        EXPECT_EQ(bytes(x2), bytes(x1));
        // Even when the payload is shared, the output takes its number from the new input frame
        // and not from the earlier output.
        EXPECT_EQ(x2->getSequenceNum(), 2);
        // Input1 shows input2's image, in a payload of its own.
        const auto [x3, y3] = processor.process(*makeFrame(s.greyB, Type::GRAY8, s.ta, s.pair.a.socket, 3),
                                                *again(b1, 3), properties);
        EXPECT_NE(bytes(x3), bytes(x1));
        EXPECT_EQ(bytes(y3), bytes(y1));
        // With reuse on, the second call shares both outputs and the third shares just that of
        // input2, since input1 has new bytes: 2 + 1 = 3.
        EXPECT_EQ(processor.reusedOutputs(), reuse ? 3 : 0);
    }
}

TEST(RectificationHost, PairsBySequenceNumberAndDropsTheUnmatched) {
    const Pair s;
    HostRectification run;
    run.node->input1.send(s.first(1));  // its partner was lost
    run.node->input1.send(s.first(2));
    run.node->input2.send(s.second(2));
    run.node->input1.send(s.first(3));
    run.node->input2.send(s.second(3));
    // The first pair to come out is number 2, so frame 1 of input1 neither produced an output nor
    // was matched with frame 2 of input2.
    for (const std::int64_t seq : {2, 3}) {
        const auto [o1, o2] = run.next();
        EXPECT_EQ(o1->getSequenceNum(), seq);
        EXPECT_EQ(o2->getSequenceNum(), seq);
    }
    EXPECT_EQ(run.node->count("Rectification dropped frame 1 of input1"), 1u);
}

TEST(RectificationHost, ANonEightBitPairIsDroppedAndTheNextGoesThrough) {
    const Pair s;
    HostRectification run;
    cv::Mat depth(400, 640, CV_16UC1, cv::Scalar(1000));
    // Two pairs in a row are refused, which lets the last check tell one message per streak from
    // one per pair.
    run.node->input1.send(makeFrame(depth, Type::RAW16, s.ta, s.pair.a.socket, 1));
    run.node->input2.send(makeFrame(depth, Type::RAW16, s.tb, s.pair.b.socket, 1));
    run.node->input1.send(makeFrame(depth, Type::RAW16, s.ta, s.pair.a.socket, 2));
    run.node->input2.send(makeFrame(depth, Type::RAW16, s.tb, s.pair.b.socket, 2));
    const auto [o1, o2] = run.rectify(s.first(3), s.second(3));
    ASSERT_TRUE(o1 && o2);
    // The first output to appear has number 3, so the refused pairs left nothing in the queues and
    // did not stop the node.
    EXPECT_EQ(o1->getSequenceNum(), 3);
    EXPECT_EQ(run.node->count("Rectification needs 8-bit frames; input1 has frame type 14"), 1u);  // once per streak
}

}  // namespace
