#include "depth/ImageAlignProcessor.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "depth/FrameRemap.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;
namespace rp = reprojection;

std::optional<float> supportedFactor(Type type) {
    switch (type) {
        case Type::YUV420p:
        case Type::NV12:
            return 1.5f;
        case Type::GRAY8:
        case Type::RAW8:
            return 1.0f;
        case Type::RAW16:
            return 2.0f;
        default:
            return std::nullopt;
    }
}

cv::Mat distortionRow(const std::vector<float>& coefficients) {
    if (coefficients.empty()) return {};
    return cv::Mat(1, static_cast<int>(coefficients.size()), CV_32F, const_cast<float*>(coefficients.data())).clone();
}

// A frame of the given type and size with a zeroed payload laid out plane after plane.
std::shared_ptr<ImgFrame> blankFrame(Type type, int width, int height, float factor) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(type);
    frame->setSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const auto stride = static_cast<std::uint32_t>(frame->getBytesPerPixel() * static_cast<float>(width));
    frame->setStride(stride);
    const float bytes = static_cast<float>(width) * static_cast<float>(height) * factor;
    frame->setData(std::vector<std::uint8_t>(static_cast<std::uint64_t>(bytes), 0));
    return frame;
}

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
        outputTransformation.addScale(static_cast<float>(outWidth) / static_cast<float>(tw),
                                      static_cast<float>(outHeight) / static_cast<float>(th));
        outputTransformation.setSize(static_cast<std::uint64_t>(outWidth), static_cast<std::uint64_t>(outHeight));
    }
    alignToSourceFb = alignTo.sourceFb;
    InputState next;
    next.inputTransformation = input.getTransformation();
    next.alignToTransformation = target;
    next.inputWidth = static_cast<std::int32_t>(input.getWidth());
    next.inputHeight = static_cast<std::int32_t>(input.getHeight());
    next.alignToWidth = static_cast<std::int32_t>(alignTo.getWidth());
    next.alignToHeight = static_cast<std::int32_t>(alignTo.getHeight());
    next.inputType = input.getType();
    state = std::move(next);
}

void ImageAlignProcessor::buildMaps(const ImgFrame& input) {
    const auto& from = input.getTransformation();
    const auto& to = outputTransformation;
    rp::ReprojectionRequest request;
    request.Kin = matrix::matrix3x3ToCvMat(from.getIntrinsicMatrix());
    request.Din = distortionRow(from.getDistortionCoefficients());
    request.Kto = matrix::matrix3x3ToCvMat(to.getIntrinsicMatrix());
    request.R = matrix::matrix3x3ToCvMat(from.getRotationMatrixTo(to));
    const auto t = from.getTranslationVectorTo(to, false, LengthUnit::MILLIMETER);
    request.T = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
    request.inputSize = cv::Size(static_cast<int>(input.getWidth()), static_cast<int>(input.getHeight()));
    request.outputSize = cv::Size(outWidth, outHeight);
    request.evenCanvas = rp::isYuv420(input.getType());
    maps = rp::prepareReprojection(request, logger);
    const float tx = maps.newT.at<float>(0);
    const float fx = request.Kin.at<float>(0, 0);
    depthShiftTable = rp::depthShiftTable(tx, fx);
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
    mapsReady = true;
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
    const auto factor = supportedFactor(input.getType());
    if (!factor) {
        if (logger)
            logger->error("Frame type '{}' is not supported in ImageAlign.", static_cast<int>(input.getType()));
        return nullptr;
    }
    if (!mapsReady) {
        try {
            buildMaps(input);
        } catch (const std::exception& e) {
            throw std::runtime_error(e.what());
        }
    }

    const std::uint16_t plane = config.staticDepthPlane;
    const float tx = maps.newT.at<float>(0);
    const float fx = input.getTransformation().getIntrinsicMatrix()[0][0];
    const std::int32_t shift = plane == 0 ? 0 : rp::disparityShift(tx, fx, plane);
    if (shift != staticShift) {
        rp::shiftMap(maps.stage1X, static_cast<float>(staticShift - shift));
        staticShift = shift;
    }

    const Type type = input.getType();
    const int interpolation = rp::isYuv420(type) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
    auto canvas = blankFrame(type, maps.canvas.width, maps.canvas.height, *factor);
    rp::remapFrame(input, *canvas, maps.stage1X, maps.stage1Y, interpolation, cv::Scalar::all(0));
    if (type == Type::RAW16 && plane == 0 && !maps.noTranslation) {
        const auto start = std::chrono::steady_clock::now();
        cv::Mat view = canvas->getFrame();
        rp::applyDepthShift(view, depthShiftTable, tx > 0.0f).copyTo(view);
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (logger) logger->debug("ImageAlign depth shift took {} ms.", static_cast<float>(micros) / 1000.0f);
    }

    auto output = std::make_shared<ImgFrame>();
    output->setMetadata(input);
    output->sourceFb = alignToSourceFb;
    output->setType(type);
    output->setSize(static_cast<std::uint32_t>(outWidth), static_cast<std::uint32_t>(outHeight));
    output->setStride(static_cast<std::uint32_t>(output->getBytesPerPixel() * static_cast<float>(outWidth)));
    setPlaneOffsets(*output);
    const float bytes = static_cast<float>(outWidth) * static_cast<float>(outHeight) * *factor;
    output->setData(std::vector<std::uint8_t>(static_cast<std::uint64_t>(bytes), 0));
    rp::remapFrame(*canvas, *output, maps.stage2X, maps.stage2Y, interpolation, cv::Scalar::all(0));

    output->setInstanceNum(alignToSocket);
    output->setBufferMetadataFrom(&input);
    ImgTransformation transformation = outputTransformation;
    transformation.setDistortionCoefficients(
        std::vector<float>(outputTransformation.getDistortionCoefficients().size(), 0.0f));
    output->setTransformation(transformation);
    return output;
}

}  // namespace tavk::impl
