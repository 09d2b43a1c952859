#pragma once
// The per-frame loop of the host ImageManip node: reads configurations (synchronous or
// polled) and frames, honours the skip and reuse flags, builds, sizes, processes and sends.
// A bad frame or a bad run-time configuration is logged once per streak and dropped; the
// loop goes on with the last configuration that worked.

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "imageproc/ImageManipFrameProcessor.hpp"
#include "pipeline/node/flow/ErrorStreak.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

template <class Node, class Timing, class Build, class NewFrame, class Process, class Finish>
void loop(Node& node, const ImageManipConfig& initialConfig, const std::shared_ptr<spdlog::logger>& logger,
          Timing&& timing, Build&& build, NewFrame&& newFrame, Process&& process, Finish&& finish) {
    using Clock = std::chrono::steady_clock;
    ImageManipConfig currentConfig = initialConfig;
    std::shared_ptr<ImgFrame> previousImage;
    ErrorStreak streak;

    while (node.mainLoop()) {
        const auto t0 = Clock::now();
        const bool synchronous = node.inputConfig.getWaitForMessage();
        std::shared_ptr<ImageManipConfig> received;
        std::shared_ptr<ImgFrame> frame;
        {
            auto blockEvent = node.inputBlockEvent();
            bool reuse = false;
            bool skip = false;
            if (synchronous) {
                received = node.inputConfig.template get<ImageManipConfig>();
                if (previousImage && received && received->getReusePreviousImage()) {
                    frame = previousImage;
                    reuse = true;
                } else {
                    skip = received && received->getSkipCurrentImage();
                }
            } else {
                received = node.inputConfig.template tryGet<ImageManipConfig>();
            }
            if (!reuse) {
                frame = std::dynamic_pointer_cast<ImgFrame>(node.inputImage.get());
                previousImage = frame;
                if (!frame) {
                    if (logger) logger->warn("No input image, skipping frame");
                    continue;
                }
                // A configuration sent while the loop waited for the frame applies to it.
                if (!synchronous && !received) received = node.inputConfig.template tryGet<ImageManipConfig>();
                if (skip) continue;
            }
        }

        const ImageManipConfig lastGood = currentConfig;
        if (received) currentConfig = *received;
        if (!synchronous && currentConfig.getReusePreviousImage() && logger)
            logger->warn("reusePreviousImage is only taken into account when inputConfig is synchronous");

        const auto t1 = Clock::now();
        std::uint64_t size = 0;
        try {
            size = build(currentConfig, *frame);
        } catch (const std::exception& e) {
            streak.fail(logger, e.what());
            if (!received) continue;
            // The new configuration is refused; the frame gets the one that worked before.
            currentConfig = lastGood;
            try {
                size = build(currentConfig, *frame);
            } catch (const std::exception& again) {
                streak.fail(logger, again.what());
                continue;
            }
        }

        if (size == 0) {
            streak.succeed();
            const auto t2 = Clock::now();
            node.out.send(frame);
            timing(t0, t1, t2, Clock::now());
            continue;
        }
        // 64-bit sizes against the limit: a negative limit lets nothing through.
        const std::int64_t limit = node.properties.outputFrameSize;
        if (size > static_cast<std::uint64_t>(limit < 0 ? 0 : limit)) {
            if (logger)
                logger->error(
                    "Output image is bigger ({}B) than maximum frame size specified in properties ({}B) - skipping "
                    "frame.\nPlease use the setMaxOutputFrameSize API to explicitly config the [maximum] output size.",
                    size, limit);
            continue;
        }

        auto output = newFrame(size);
        bool ok = false;
        try {
            ok = process(ImageManipFrameProcessor::asOffsetMemory(frame->data),
                         ImageManipFrameProcessor::asOffsetMemory(output->data));
            finish(*frame, *output);
        } catch (const std::exception& e) {
            streak.fail(logger, e.what());
            continue;
        }
        if (!ok) {
            // The frame was not fully written: it must not leave labelled as converted.
            if (logger) logger->error("Processing failed, potentially unsupported config");
            continue;
        }
        streak.succeed();
        const auto t2 = Clock::now();
        {
            auto blockEvent = node.outputBlockEvent();
            node.out.send(output);
        }
        timing(t0, t1, t2, Clock::now());
    }
}

}  // namespace tavk::impl
