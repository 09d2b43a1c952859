/*
 * Pairs frames from two inputs by sequence number, hands each pair to a RectificationProcessor and
 * sends the two results together with the untouched input frames. The loop keeps one processor and
 * one error streak for its whole life, and a pair that fails is dropped without ending it. Two
 * free functions supply the geometry that describes a rectified image: its transformation and its
 * corrected extrinsic rotation.
 */
#include "tavk/pipeline/node/Rectification.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "depth/RectificationProcessor.hpp"
#include "pipeline/node/flow/ErrorStreak.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::node {

Rectification::~Rectification() = default;

Rectification& Rectification::setOutputSize(std::uint32_t width, std::uint32_t height) {
    properties.outputWidth = width;
    properties.outputHeight = height;
    return *this;
}

// The result is a perspective model with an empty distortion list, because a rectified image has
// no lens distortion left to describe.
ImgTransformation createRectifiedImgTransformation(const Extrinsics& extrinsics, const cv::Mat& cameraMatrix,
                                                   std::uint32_t width, std::uint32_t height) {
    ImgTransformation t(width, height, matrix::cvMatToMatrix3x3(cameraMatrix), CameraModel::Perspective, {}, extrinsics);
    t.setSize(width, height);
    return t;
}

std::vector<std::vector<float>> applyRectificationMatrix(const Extrinsics& extrinsics,
                                                         const cv::Mat& rectificationRotation) {
    cv::Mat rotation;
    rectificationRotation.convertTo(rotation, CV_32F);
    const cv::Mat inverse = rotation.inv(cv::DECOMP_LU);
    const auto rectInv = matrix::cvMatToMatrix3x3(inverse);
    const auto own = matrix::vectorMatrixToMatrix3x3(extrinsics.rotationMatrix);
    // The inverse takes a rectified direction back to the original camera axes, and the camera's
    // own rotation is applied after that, so the order of the product matters. About one shared
    // axis, an own rotation of 30 degrees and a rectification of 10 leave 20.
    return matrix::matrix3x3ToVectorMatrix(matrix::matMul(own, rectInv));
}

void Rectification::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    if (runOnHost()) {
        auto device = getDevice();
        if (!device) device = getParentPipeline().getDefaultDevice();
        // With no device known, the check is passed over and the node still runs.
        if (device && device->getPlatform() != Platform::QRNC4)
            throw std::runtime_error("Rectification node is only supported on QRNC4 platform");
    }
    impl::RectificationProcessor processor(logger.get());
    impl::ErrorStreak streak;
    while (mainLoop()) {
        const auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<ImgFrame> frame1, frame2;
        {
            auto event = inputBlockEvent();
            frame1 = input1.get<ImgFrame>();
            frame2 = input2.get<ImgFrame>();
            // One lost frame must not shift every later pair: the older frame of a mismatch
            // has no partner any more.
            while (!frame1 || !frame2 || frame1->getSequenceNum() != frame2->getSequenceNum()) {
                if (!frame1) {
                    frame1 = input1.get<ImgFrame>();
                } else if (!frame2) {
                    frame2 = input2.get<ImgFrame>();
                } else if (frame1->getSequenceNum() < frame2->getSequenceNum()) {
                    logger->warn("Rectification dropped frame {} of input1: input2 has no frame with that number",
                                 frame1->getSequenceNum());
                    frame1 = input1.get<ImgFrame>();
                } else {
                    logger->warn("Rectification dropped frame {} of input2: input1 has no frame with that number",
                                 frame2->getSequenceNum());
                    frame2 = input2.get<ImgFrame>();
                }
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> outputs;
        try {
            outputs = processor.process(*frame1, *frame2, properties);
        } catch (const std::exception& e) {
            // A pair that cannot be rectified is dropped; the next may be fine.
            streak.fail(logger.get(), e.what());
            // Skips the passthroughs too, so the four outputs stay in step.
            continue;
        }
        streak.succeed();
        const auto t2 = std::chrono::steady_clock::now();
        {
            auto event = outputBlockEvent();
            output1.send(outputs.first);
            output2.send(outputs.second);
            passthrough1.send(frame1);
            passthrough2.send(frame2);
        }
        // The time stamps split a pass into waiting for a pair (t0 to t1), processing (t1 to t2)
        // and sending; failed pairs are not logged.
        logTiming(*logger, t0, t1, t2, std::chrono::steady_clock::now());
    }
}

}  // namespace tavk::node
