/*
 * Turns two camera frames into a grey pair resampled through lookup tables, one table set per
 * side. A call to process first settles the sizes and obtains 8-bit pixels, then rebuilds the
 * tables if the stored key no longer fits the frames, and last remaps each side into a new RAW8
 * frame. The tables, the rectified transformations and the key belong together and are replaced
 * together in buildTables. The build counter ties each side's remembered output to the tables that
 * made it.
 */
#include "depth/RectificationProcessor.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/Reprojection.hpp"
#include "pipeline/datatype/UnfilledMemory.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/utility/CvFrameView.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;
namespace rp = reprojection;

cv::Size frameSize(const ImgFrame& frame) {
    return {static_cast<int>(frame.getWidth()), static_cast<int>(frame.getHeight())};
}

void checkSize(cv::Size size, const char* what) {
    if (!detail::isRectifiedSizeSupported(size.width, size.height))
        throw std::runtime_error(fmt::format("Rectification cannot use {} size {}x{}", what, size.width, size.height));
}

}  // namespace

// Without a key, before the first build, this is false and the tables get built. The
// transformations come last because the size comparisons are cheaper and can settle the answer
// first.
bool RectificationProcessor::matches(const ImgFrame& frame1, const ImgFrame& frame2, cv::Size out1,
                                     cv::Size out2) const {
    return key && key->in1 == frameSize(frame1) && key->in2 == frameSize(frame2) && key->out1 == out1 &&
           key->out2 == out2 && key->t1.isEqualTransformation(frame1.getTransformation()) &&
           key->t2.isEqualTransformation(frame2.getTransformation());
}

void RectificationProcessor::buildTables(const ImgFrame& frame1, const ImgFrame& frame2, cv::Size out1,
                                         cv::Size out2, bool rectify) {
    // These are working copies: addScale below alters them, while K1 and K2, read beforehand, keep
    // describing the input pixels. The checks that throw come before the member tables are
    // touched, so a refused calibration leaves the previous tables and key in force.
    ImgTransformation c1 = frame1.getTransformation();
    ImgTransformation c2 = frame2.getTransformation();
    const cv::Mat K1 = matrix::matrix3x3ToCvMat(c1.getIntrinsicMatrix());
    const cv::Mat K2 = matrix::matrix3x3ToCvMat(c2.getIntrinsicMatrix());
    cv::Mat D1 = rp::distortionRow(c1.getDistortionCoefficients());
    cv::Mat D2 = rp::distortionRow(c2.getDistortionCoefficients());
    if (!rp::allFinite(K1) || !rp::allFinite(K2) || !rp::allFinite(D1) || !rp::allFinite(D2))
        throw std::runtime_error("Rectification: the frames' calibration is not finite");
    // The fourth column of the 4x4 matrix holds the translation, here in centimetres. The unit
    // does not affect the rectifying rotations, which depend on the baseline's direction, but it
    // does set the scale of the 1e-6 baseline test below.
    const auto X = c1.getExtrinsicsTransformationMatrixTo(c2, false, LengthUnit::CENTIMETER);
    const cv::Mat R = matrix::matrix3x3ToCvMat(matrix::getRotationMatrixFromProjection4x4(X));
    const cv::Mat T = (cv::Mat_<float>(1, 3) << X[0][3], X[1][3], X[2][3]);
    if (!rp::allFinite(R) || !rp::allFinite(T)) throw std::runtime_error("Rectification: the extrinsics are not finite");

    cv::Mat R1 = cv::Mat::eye(3, 3, CV_32F);
    cv::Mat R2 = cv::Mat::eye(3, 3, CV_32F);
    if (rectify) {
        // Two cameras at one place have no epipolar geometry to rectify.
        if (cv::norm(T) <= 1e-6) throw std::runtime_error("Rectification: the two cameras have no baseline");
        const auto rotations = rp::rectifyPair(K1, D1, K2, D2, frameSize(frame1), R, T.t());
        R1 = rotations.R1;
        R2 = rotations.R2;
        if (!rp::allFinite(R1) || !rp::allFinite(R2))
            throw std::runtime_error("Rectification: the stereo rectification is not finite");
    } else {
        // With zero coefficients and identity rotations the tables only map between camera
        // matrices, so lens distortion stays in the picture. Side 2 is still resampled to the
        // target matrix, which comes from camera 1.
        if (!D1.empty()) D1 = cv::Mat::zeros(D1.size(), CV_32F);
        if (!D2.empty()) D2 = cv::Mat::zeros(D2.size(), CV_32F);
    }
    cv::Mat target;
    // The scale is output over input for each axis: 1280x800 to 640x400 gives 0.5 and 0.5. The
    // target is read from c1 after scaling so that it describes output pixels. Both sides use this
    // one matrix, because rows of a rectified pair correspond only under a common focal length and
    // centre.
    if (outputSizeSet) {
        c1.addScale(static_cast<float>(out1.width) / static_cast<float>(frame1.getWidth()),
                    static_cast<float>(out1.height) / static_cast<float>(frame1.getHeight()));
        c2.addScale(static_cast<float>(out2.width) / static_cast<float>(frame2.getWidth()),
                    static_cast<float>(out2.height) / static_cast<float>(frame2.getHeight()));
        target = matrix::matrix3x3ToCvMat(c1.getIntrinsicMatrix());
    } else {
        target = K1.clone();
    }
    Extrinsics e1 = c1.getExtrinsics();
    Extrinsics e2 = c2.getExtrinsics();
    // The rectifying rotation turns the camera's axes, so the output's extrinsics must carry it
    // too; otherwise later users of the frame would place its pixels along the wrong rays.
    e1.rotationMatrix = node::applyRectificationMatrix(e1, R1);
    e2.rotationMatrix = node::applyRectificationMatrix(e2, R2);

    cv::Mat m1x, m1y, m2x, m2y;
    // For each output pixel the tables hold the position to read in the input, hence K1 and D1 on
    // the source side, the target matrix on the other, and the output size as the table size.
    cv::initUndistortRectifyMap(K1, D1, R1, target, out1, CV_32FC1, m1x, m1y);
    cv::initUndistortRectifyMap(K2, D2, R2, target, out2, CV_32FC1, m2x, m2y);
    rectified1 = node::createRectifiedImgTransformation(e1, target, static_cast<std::uint32_t>(out1.width),
                                                        static_cast<std::uint32_t>(out1.height));
    rectified2 = node::createRectifiedImgTransformation(e2, target, static_cast<std::uint32_t>(out2.width),
                                                        static_cast<std::uint32_t>(out2.height));
    // Fixed-point tables: remap turns float tables into these for every row of every frame,
    // with the same rounding, so converting once gives the same pixels for less work.
    cv::convertMaps(m1x, m1y, map1, map1Fraction, CV_16SC2);
    cv::convertMaps(m2x, m2y, map2, map2Fraction, CV_16SC2);
    if (logger) {
        logger->debug("R = {}", rp::matrixToString(R));
        logger->debug("T = {}", rp::matrixToString(T));
        logger->debug("M1 = {}", rp::matrixToString(K1));
        logger->debug("M2 = {}", rp::matrixToString(K2));
        logger->debug("R1 = {}", rp::matrixToString(R1));
        logger->debug("R2 = {}", rp::matrixToString(R2));
        logger->debug("TARGET_MATRIX1 = {}", rp::matrixToString(target));
        logger->debug("TARGET_MATRIX2 = {}", rp::matrixToString(target));
    }
    // The key takes the frames' own transformations, not c1 and c2, which may be scaled by now and
    // would not match the next frame. It is set after the tables, and the raised counter makes
    // outputs remembered under the old tables stale.
    key = Key{frame1.getTransformation(), frame2.getTransformation(), frameSize(frame1), frameSize(frame2), out1, out2};
    ++builds;
}

std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> RectificationProcessor::process(
    const ImgFrame& frame1, const ImgFrame& frame2, const RectificationProperties& properties) {
    // One dimension alone does not count: each side then keeps its own input size.
    outputSizeSet = properties.outputWidth.has_value() && properties.outputHeight.has_value();
    const cv::Size in1 = frameSize(frame1);
    const cv::Size in2 = frameSize(frame2);
    checkSize(in1, "the input");
    checkSize(in2, "the input");
    cv::Size out1 = in1;
    cv::Size out2 = in2;
    if (outputSizeSet) {
        // Checked while still unsigned, since a value above the int range would change in the cast
        // and the message would show the wrong number. Zero passes here and is refused by
        // checkSize.
        if (*properties.outputWidth > 16384u || *properties.outputHeight > 16384u)
            throw std::runtime_error(fmt::format("Rectification cannot use the output size {}x{}",
                                                 *properties.outputWidth, *properties.outputHeight));
        out1 = out2 = cv::Size(static_cast<int>(*properties.outputWidth), static_cast<int>(*properties.outputHeight));
        checkSize(out1, "the output");
    }
    // Pixels first: a frame that cannot be rectified changes nothing.
    cv::Mat sources[2];
    const ImgFrame* frames[2] = {&frame1, &frame2};
    for (int k = 0; k < 2; ++k) {
        cv::Mat src = utility::getCvFrameView(*frames[k]);
        // The conversion changes the channel count, so OpenCV allocates a new buffer for src and
        // the input frame's bytes stay untouched.
        if (src.channels() == 3) cv::cvtColor(src, src, cv::COLOR_BGR2GRAY);
        if (src.type() != CV_8UC1)
            throw std::runtime_error(fmt::format("Rectification needs 8-bit frames; input{} has frame type {}", k + 1,
                                                 static_cast<int>(frames[k]->getType())));
        sources[k] = src;
    }
    if (!matches(frame1, frame2, out1, out2)) buildTables(frame1, frame2, out1, out2, properties.enableRectification);

    std::shared_ptr<ImgFrame> outputs[2];
    const cv::Size sizes[2] = {out1, out2};
    const cv::Mat* maps[2][2] = {{&map1, &map1Fraction}, {&map2, &map2Fraction}};
    const ImgTransformation* rectified[2] = {&rectified1, &rectified2};
    for (int k = 0; k < 2; ++k) {
        auto out = std::make_shared<ImgFrame>();
        // The metadata is copied first, so that the type, size, stride, offsets and transformation
        // set afterwards replace the input's. A stride equal to the width packs the rows, which
        // makes the payload exactly w * h bytes.
        out->setMetadata(*frames[k]);
        const auto w = static_cast<std::uint32_t>(sizes[k].width);
        const auto h = static_cast<std::uint32_t>(sizes[k].height);
        out->setType(ImgFrame::Type::RAW8);
        out->setSize(w, h);
        out->setStride(w);
        out->fb.p1Offset = out->fb.p2Offset = out->fb.p3Offset = 0;
        out->sourceFb = out->fb;
        auto& seen = last[k];
        const cv::Mat& src = sources[k];
        // Comparing payload pointers is sound because seen.source shares ownership: the old
        // payload stays alive, so a new one cannot appear at its address. The pixel address, step,
        // size and type tell apart different views into one payload.
        if (reuse && seen.output && seen.source == frames[k]->data && seen.pixels == src.data && seen.step == src.step &&
            seen.size == src.size() && seen.type == src.type() && seen.builds == builds) {
            out->data = seen.output;
            ++reused;
        } else {
            // cv::remap writes every pixel (the border constant outside the source).
            out->data = std::make_shared<UnfilledMemory>(static_cast<std::size_t>(w) * h);
            cv::Mat dst = out->getFrame();
            const std::uint8_t* before = dst.data;
            cv::remap(src, dst, *maps[k][0], *maps[k][1], cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
            // cv::remap reallocates a destination whose size or type does not fit. The pixels
            // would then land outside out->data and the frame would go out unfilled.
            CV_Assert(dst.data == before);
            if (reuse) seen = {frames[k]->data, src.data, src.step, src.size(), src.type(), builds, out->data};
        }
        out->setTransformation(*rectified[k]);
        outputs[k] = out;
    }
    return {outputs[0], outputs[1]};
}

}  // namespace tavk::impl
