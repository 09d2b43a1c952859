/*
 * Aligns an image to another camera's view in two remaps: stage one brings the input onto an
 * intermediate canvas, including any shift for depth, and stage two carries the canvas to the
 * output. The process method drives this: it compares both frames with the cached state, refreshes
 * the align-to side and the maps when something differs, runs the stages and fills in the output's
 * metadata. Maps, canvas and the applied static shift persist between calls, so each call builds
 * on the ones before. Frames it declines give a null result, while a payload too small for its
 * header or a failed map build throws.
 */
#include "depth/ImageAlignProcessor.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "depth/FrameRemap.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;
namespace rp = reprojection;

// The types ImageAlign moves (a subset of what the re-projection can).
bool supported(Type type) {
    return type == Type::YUV420p || type == Type::NV12 || type == Type::GRAY8 || type == Type::RAW8 ||
           type == Type::RAW16;
}

// Replaces the zero offsets of blankFrame with explicit ones. At 640x400 with stride 640, chroma
// starts at 256000, and for YUV420p the third plane starts at 256000 + 320 x 200 = 320000.
void setPlaneOffsets(ImgFrame& frame) {
    const std::uint32_t h = frame.getHeight();
    const std::uint32_t stride = frame.getStride();
    frame.fb.p1Offset = 0;
    frame.fb.p2Offset = frame.fb.p3Offset = 0;
    if (frame.getType() == Type::NV12) {
        frame.fb.p2Offset = frame.fb.p3Offset = h * stride;
    } else if (frame.getType() == Type::YUV420p) {
        frame.fb.p2Offset = h * stride;
        frame.fb.p3Offset = h * stride + (stride / 2) * (h / 2);
    }
}

}  // namespace

void ImageAlignProcessor::rebuildAlignToSide(const ImgFrame& input, const ImgFrame& alignTo) {
    const auto& target = alignTo.getTransformation();
    const auto coefficients = target.getDistortionCoefficients();
    if (logger && std::any_of(coefficients.begin(), coefficients.end(), [](float c) { return c != 0.0f; }))
        logger->warn(
            "The input connected to inputAlignTo is distorted. The aligned image will still be undistorted, meaning it "
            "won't be perfectly aligned.");
    alignToSocket = alignTo.getInstanceNum();
    // Both configured dimensions must be non-zero to take effect; with just one set, the align-to
    // frame's size is used.
    if (alignWidth != 0 && alignHeight != 0) {
        outWidth = alignWidth;
        outHeight = alignHeight;
    } else {
        outWidth = static_cast<int>(alignTo.getWidth());
        outHeight = static_cast<int>(alignTo.getHeight());
    }
    outputTransformation = target;
    const auto [tw, th] = outputTransformation.getSize();
    if (tw != static_cast<std::uint64_t>(outWidth) || th != static_cast<std::uint64_t>(outHeight)) {
        if (tw == 0 || th == 0) throw std::runtime_error("The align-to frame's transformation has no size");
        // The transformation must describe the output's pixels: one of 1280x800 with a 640x400
        // output is scaled by 0.5 on both axes. A zero size is refused first because it would be
        // the divisor.
        outputTransformation.addScale(static_cast<float>(outWidth) / static_cast<float>(tw),
                                      static_cast<float>(outHeight) / static_cast<float>(th));
        outputTransformation.setSize(static_cast<std::uint64_t>(outWidth), static_cast<std::uint64_t>(outHeight));
    }
    alignToSourceFb = alignTo.sourceFb;
    InputState next;
    next.inputTransformation = input.getTransformation();
    // The unscaled transformation is stored because process compares it with the one on the next
    // align-to frame; a scaled copy would differ and force needless rebuilds.
    next.alignToTransformation = target;
    next.inputWidth = static_cast<std::int32_t>(input.getWidth());
    next.inputHeight = static_cast<std::int32_t>(input.getHeight());
    next.alignToWidth = static_cast<std::int32_t>(alignTo.getWidth());
    next.alignToHeight = static_cast<std::int32_t>(alignTo.getHeight());
    next.inputType = input.getType();
    // Assigned last, so an exception above leaves the state empty and the next frame starts over.
    state = std::move(next);
}

void ImageAlignProcessor::buildMaps(const ImgFrame& input) {
    const auto& from = input.getTransformation();
    const auto& to = outputTransformation;
    const rp::ReprojectionRequest request =
        rp::requestBetween(from, to, cv::Size(static_cast<int>(input.getWidth()), static_cast<int>(input.getHeight())),
                           cv::Size(outWidth, outHeight), rp::isYuv420(input.getType()));
    maps = rp::prepareReprojection(request, logger);
    const float tx = maps.newT.at<float>(0);
    const float fx = request.Kin.at<float>(0, 0);
    depthShift = rp::planDepthShift(rp::depthShiftTable(tx, fx), maps.canvas.width, tx > 0.0f);
    // 4:2:0 frames are interpolated linearly and need the fractional float maps; the other types
    // are read nearest, so whole coordinates are enough.
    fixedMaps = !rp::isYuv420(input.getType());
    stage1Fixed.release();
    stage2Fixed.release();
    if (fixedMaps) {
        cv::Mat unused;
        // With the nearest flag set, both coordinates are rounded into one two-channel short map
        // (10.6 becomes 11) and the second output is not needed.
        cv::convertMaps(maps.stage2X, maps.stage2Y, stage2Fixed, unused, CV_16SC2, true);
        fixStageOne();
    }
    if (logger) {
        cv::Mat combined = cv::Mat::eye(4, 4, CV_32F);
        maps.newR.copyTo(combined(cv::Rect(0, 0, 3, 3)));
        maps.newT.copyTo(combined(cv::Rect(3, 0, 1, 3)));
        logger->debug("R = {}", rp::matrixToString(maps.R));
        logger->debug("T = {}", rp::matrixToString(maps.T));
        logger->debug("M1 = {}", rp::matrixToString(request.Kin));
        logger->debug("M2 = {}", rp::matrixToString(request.Kto));
        logger->debug("R1 = {}", rp::matrixToString(maps.R1));
        logger->debug("R2 = {}", rp::matrixToString(maps.R2));
        logger->debug("TARGET_MATRIX = {}", rp::matrixToString(maps.targetMatrix));
        logger->debug("newT = {}", rp::matrixToString(maps.newT));
        logger->debug("newR = {}", rp::matrixToString(maps.newR));
        logger->debug("combinedExtrinsics = {}", rp::matrixToString(combined));
        logger->debug("R_back = {}", rp::matrixToString(maps.Rback));
    }
    // Reached only when nothing above threw; otherwise the next frame that gets this far tries the
    // build again.
    mapsReady = true;
}

// The fixed map is derived from stage1X, so this must run again after each shift of that map, or
// nearest reads would keep using the old coordinates.
void ImageAlignProcessor::fixStageOne() {
    cv::Mat unused;
    cv::convertMaps(maps.stage1X, maps.stage1Y, stage1Fixed, unused, CV_16SC2, true);
}

void ImageAlignProcessor::remapStage(const ImgFrame& from, ImgFrame& to, const cv::Mat& fixedXY, const cv::Mat& mapX,
                                     const cv::Mat& mapY, int interpolation) const {
    if (!fixedMaps) {
        rp::remapFrame(from, to, mapX, mapY, interpolation, cv::Scalar::all(0));
        return;
    }
    // Fixed maps are made for the one-plane types only, each read nearest.
    cv::Mat out = rp::singlePlane(to);
    const std::uint8_t* target = out.data;
    rp::remapNearest(rp::singlePlane(from), fixedXY, out);
    CV_Assert(out.data == target);  // written in place, never reallocated
}

std::shared_ptr<ImgFrame> ImageAlignProcessor::process(const ImgFrame& input, const ImgFrame& alignTo,
                                                       const ImageAlignConfig& config) {
    const bool same = state && state->inputWidth == static_cast<std::int32_t>(input.getWidth()) &&
                      state->inputHeight == static_cast<std::int32_t>(input.getHeight()) &&
                      state->inputType == input.getType() &&
                      state->alignToWidth == static_cast<std::int32_t>(alignTo.getWidth()) &&
                      state->alignToHeight == static_cast<std::int32_t>(alignTo.getHeight()) &&
                      state->inputTransformation.isEqualTransformation(input.getTransformation()) &&
                      state->alignToTransformation.isEqualTransformation(alignTo.getTransformation());
    if (!same) {
        // New maps carry no shift, so the recorded one returns to 0 with them. Clearing the state
        // before the rebuild keeps a throw there from leaving the old geometry looking current.
        mapsReady = false;
        staticShift = 0;
        state.reset();
        rebuildAlignToSide(input, alignTo);
    }
    if (input.getInstanceNum() == alignToSocket) {
        if (logger)
            logger->error("Cannot align image to itself (camera socket {}), possible misconfiguration, skipping frame!",
                          input.getInstanceNum());
        return nullptr;
    }
    if (!supported(input.getType())) {
        if (logger)
            logger->error("Frame type '{}' is not supported in ImageAlign.", static_cast<int>(input.getType()));
        return nullptr;
    }
    // The maps and buffers are sized from the header: it must be one the payload holds.
    rp::checkPayload(input);
    if (!mapsReady) {
        try {
            buildMaps(input);
        } catch (const std::exception& e) {
            // Other exception types, such as cv::Exception, reach the caller as std::runtime_error
            // with the same text.
            throw std::runtime_error(e.what());
        }
    }

    const std::uint16_t plane = config.staticDepthPlane;
    const float tx = maps.newT.at<float>(0);
    const float fx = input.getTransformation().getIntrinsicMatrix()[0][0];
    // Plane 0 means no fixed plane: the static shift is zero, and RAW16 frames are instead shifted
    // by their own depth values further down.
    const std::int32_t shift = plane == 0 ? 0 : rp::disparityShift(tx, fx, plane);
    if (shift != staticShift) {
        // The map already contains the previous shift, so just the difference is passed. Going
        // from 0 to 12 and then to 5 passes -12 and then 7, which adds up to -5, the negated
        // current shift.
        rp::shiftMap(maps.stage1X, static_cast<float>(staticShift - shift));
        staticShift = shift;
        if (fixedMaps) fixStageOne();
    }

    const Type type = input.getType();
    // Nearest sampling invents no RAW16 values: blending 1000 and 3000 across an edge could give
    // 2000, which neither pixel holds.
    const int interpolation = rp::isYuv420(type) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
    // Stage one writes every canvas pixel, so the canvas of the last frame is reused as it is.
    if (!canvas || canvas->getType() != type || static_cast<int>(canvas->getWidth()) != maps.canvas.width ||
        static_cast<int>(canvas->getHeight()) != maps.canvas.height)
        canvas = rp::blankFrame(type, maps.canvas.width, maps.canvas.height);
    if (type == Type::RAW16 && plane == 0 && !maps.noTranslation) {
        // Stage one and the shift in one pass (the time logged covers both).
        const auto start = std::chrono::steady_clock::now();
        cv::Mat shifted = canvas->getFrame();
        const std::uint8_t* target = shifted.data;
        rp::remapShiftedDepth(rp::singlePlane(input), stage1Fixed, depthShift, shifted);
        CV_Assert(shifted.data == target);  // written in place, never reallocated
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (logger) logger->debug("ImageAlign depth shift took {} ms.", static_cast<float>(micros) / 1000.0f);
    } else {
        remapStage(input, *canvas, stage1Fixed, maps.stage1X, maps.stage1Y, interpolation);
    }

    auto output = rp::blankFrame(type, outWidth, outHeight);
    // The layout from blankFrame is saved around setMetadata and put back, so that the header
    // keeps describing the output's own payload and not the input's size and stride.
    const ImgFrame::Specs layout = output->fb;
    output->setMetadata(input);
    output->fb = layout;
    output->sourceFb = alignToSourceFb;
    setPlaneOffsets(*output);
    remapStage(*canvas, *output, stage2Fixed, maps.stage2X, maps.stage2Y, interpolation);

    output->setInstanceNum(alignToSocket);
    output->setBufferMetadataFrom(&input);
    // The remapped image is undistorted, so its coefficients become zeros, keeping their count.
    // This is done on a copy, and outputTransformation remains the one the maps were built from.
    ImgTransformation transformation = outputTransformation;
    transformation.setDistortionCoefficients(
        std::vector<float>(outputTransformation.getDistortionCoefficients().size(), 0.0f));
    output->setTransformation(transformation);
    return output;
}

}  // namespace tavk::impl
