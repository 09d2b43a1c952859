/*
 * Measures spatial positions in a depth frame, for configured regions and, if a detections input
 * is linked, for detections. The loop in run picks up a configuration, then a depth frame, then
 * detections, and passes them to computeSpatialRound, which fills two fresh messages that are sent
 * along with the depth frame. The current configuration lives on from round to round, with the one
 * before it kept as a fallback for a round that throws std::invalid_argument.
 */
#include "tavk/pipeline/node/SpatialLocationCalculator.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <stdexcept>

#include "tavk/nn/SpatialUtils.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"

namespace tavk::node {

using Clock = std::chrono::steady_clock;
namespace su = utilities::SpatialUtils;

namespace {

// Whole microseconds, with the rest cut off: 2999 ns gives 2.
std::int64_t microsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1000;
}

}  // namespace

void computeSpatialRound(const std::shared_ptr<ImgFrame>& depth, const SpatialLocationCalculatorConfig& config,
                         const ImgDetections* detections, SpatialLocationCalculatorData& data,
                         SpatialImgDetections& spatial, const std::shared_ptr<spdlog::logger>& logger) {
    // The location data follows the depth frame's metadata, even when no region is configured and
    // nothing else is filled in.
    data.setBufferMetadataFrom(depth.get());
    const auto rois = config.getConfigData();
    if (!rois.empty()) {
        const auto t = Clock::now();
        su::computeSpatialData(depth, rois, data.spatialLocations, logger);
        logger->trace("Time to compute spatial data: {} us", microsSince(t));
    }
    if (!detections) return;
    const auto t = Clock::now();
    su::computeSpatialDetections(*depth, config, *detections, spatial, logger);
    logger->trace("Time to compute spatial detections: {} us", microsSince(t));
    // A missing or empty mask is not passed on. Otherwise width and height go with the data, since
    // the bytes alone do not tell the row length.
    if (config.segmentationPassthrough && detections->data && !detections->getData().empty()) {
        spatial.data = detections->data;
        spatial.segmentationMaskWidth = detections->segmentationMaskWidth;
        spatial.segmentationMaskHeight = detections->segmentationMaskHeight;
    }
    // Unlike the location data, this message takes its metadata and transformation from the
    // detections, so it can be matched to them rather than to the depth frame.
    spatial.setBufferMetadataFrom(detections);
    spatial.transformation = detections->transformation;
}

SpatialLocationCalculator::~SpatialLocationCalculator() = default;

SpatialLocationCalculatorProperties& SpatialLocationCalculator::getProperties() {
    properties.roiConfig = *initialConfig;
    return properties;
}

void SpatialLocationCalculator::run() {
    const auto& sharedLogger = getLogger();
    auto& logger = *sharedLogger;
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    // previousConfig stays null until a configuration is received, so the initial one has nothing
    // to fall back on.
    if (!currentConfig) currentConfig = initialConfig;
    // The configuration before the last received one: a received configuration that the depth
    // frame cannot serve (a step too large for it) is dropped for this one instead of stopping.
    std::shared_ptr<SpatialLocationCalculatorConfig> previousConfig;

    while (mainLoop()) {
        auto spatial = std::make_shared<SpatialImgDetections>();
        const auto start = Clock::now();
        std::shared_ptr<ImgFrame> depth;
        std::shared_ptr<ImgDetections> detections;
        {
            auto event = inputBlockEvent();
            std::shared_ptr<SpatialLocationCalculatorConfig> received;
            if (waitForConfig) {
                received = inputConfig.get<SpatialLocationCalculatorConfig>();
                if (!received) logger.critical("Invalid input config.");
            } else {
                // Does not wait: a round without a new configuration goes on with the current one.
                received = inputConfig.tryGet<SpatialLocationCalculatorConfig>();
            }
            if (received) {
                previousConfig = currentConfig;
                currentConfig = received;
            }
            depth = inputDepth.get<ImgFrame>();
            if (!depth) {
                logger.warn("Invalid input depth. Skipping frame.");
                continue;
            }
            if (depth->getType() != ImgFrame::Type::RAW16) {
                logger.warn("Invalid frame type for depth image. Depth image must be RAW16 type, got {}",
                            static_cast<int>(depth->getType()));
                continue;
            }
            // An unlinked input is not read, as nothing would arrive on it. detections then stays
            // null and computeSpatialRound ends after the regions.
            if (inputDetections.isConnected()) detections = inputDetections.get<ImgDetections>();
        }
        const auto afterInput = Clock::now();

        auto data = std::make_shared<SpatialLocationCalculatorData>();
        try {
            computeSpatialRound(depth, *currentConfig, detections.get(), *data, *spatial, sharedLogger);
        } catch (const std::invalid_argument& e) {
            // With no fallback, the error leaves run and ends the loop.
            if (!previousConfig) throw;
            logger.error("Spatial location configuration rejected, keeping the previous one: {}", e.what());
            currentConfig = previousConfig;
            previousConfig.reset();
            // The failed round may have filled part of either message, so the retry starts with
            // new ones. An exception from the retry is not caught here and leaves run.
            data = std::make_shared<SpatialLocationCalculatorData>();
            spatial = std::make_shared<SpatialImgDetections>();
            computeSpatialRound(depth, *currentConfig, detections.get(), *data, *spatial, sharedLogger);
        }
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            // Sent in a round without detections too, then as it was constructed.
            outputDetections.send(spatial);
            out.send(data);
            passthroughDepth.send(depth);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::node
