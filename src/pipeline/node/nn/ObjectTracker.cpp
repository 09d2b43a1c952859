/*
 * Tracks detected objects from frame to frame. Each pass of run() reads a tracker frame, a
 * detections message and, when those detections carry no transformation, the frame they were made
 * on. It filters the detections, maps their boxes to pixels of the tracker frame and feeds them to
 * an OCSTracker, which is started by the first pass that has an accepted detection. Tracklets then
 * go out with normalized boxes, followed by the passthrough messages. The setters write to
 * properties; run() copies the threshold and label list before its loop, so later changes to those
 * two do not reach a running loop.
 */
#include "tavk/pipeline/node/ObjectTracker.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tracker/OCSTracker.hpp"

namespace tavk::node {

using Clock = std::chrono::steady_clock;

namespace {

// The detection's box in pixels of the tracker frame, clamped to it; empty when nothing is left.
// `sameFrame`: the detections were made on the tracker frame's own transformation, so their pixels
// are its pixels and the remap (per corner, then a minimum-area rectangle) would only give them back.
std::optional<Rect> trackerBox(const ImgDetection& detection, const ImgTransformation& from, const ImgFrame& trackerFrame,
                               bool sameFrame) {
    const auto outer = detection.getOuterBoundingBox();
    const bool normalized = detection.getBoundingBox().isNormalized();
    // The outer box is read as two corners in either order. Values of (50, 40, 10, 20) give x 10,
    // y 20, w 40 and h 20.
    const float x = std::min(outer[0], outer[2]);
    const float y = std::min(outer[1], outer[3]);
    const float w = std::max(outer[0], outer[2]) - x;
    const float h = std::max(outer[1], outer[3]) - y;
    RotatedRect rect(Point2f(x + w * 0.5f, y + h * 0.5f, normalized), Size2f(w, h, normalized), 0.0f);
    if (normalized) {
        // Normalized values are fractions of the frame the detections were made on, so they are
        // scaled by that size and not by the tracker frame's: a centre at 0.5 on a width of 640
        // becomes 320. This has to happen before the remap, which is given pixels.
        const auto [width, height] = from.getSize();
        if (width == 0 || height == 0) throw std::runtime_error("Width and height must be non-zero to denormalize RotatedRect");
        rect = rect.denormalize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    }
    const auto corners = sameFrame ? rect.getPoints() : from.remapRectTo(trackerFrame.transformation, rect).getPoints();
    // A remapped rectangle can be turned, so the upright bounds are gathered over its corners
    // instead of being read from two of them.
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    const float frameW = static_cast<float>(trackerFrame.getWidth());
    const float frameH = static_cast<float>(trackerFrame.getHeight());
    // Left and top are clamped first and the extent is measured from the clamped edge: corners
    // from x -20 to 30 give left 0 and width 30, not 50.
    const float left = std::max(minX, 0.0f);
    const float top = std::max(minY, 0.0f);
    const float width = std::min(maxX, frameW) - left;
    const float height = std::min(maxY, frameH) - top;
    // The negated form rejects a NaN extent as well as a box outside the frame. Corners from x 700
    // to 750 on a width of 640 give 640 - 700 = -60, hence no box.
    if (!(width > 0.0f && height > 0.0f)) return std::nullopt;
    return Rect(left, top, width, height);
}

// Turns a box into fractions of the frame. A box flagged as normalized is left alone and one
// flagged as pixels is divided, however small it is. Without a flag the far corner decides: right
// and bottom both at most 1 count as normalized. On a 640x480 frame the pixel box (64, 48, 128,
// 96) becomes (0.1, 0.1, 0.2, 0.2).
void normalizeRoi(Rect& roi, float width, float height) {
    if (roi.hasNormalized && roi.normalized) return;
    if (!roi.hasNormalized) {
        const float right = roi.x + roi.width, bottom = roi.y + roi.height;
        if (right <= 1.0f && bottom <= 1.0f) return;  // NaN sums fall through to the division
    }
    roi = Rect(roi.x / width, roi.y / height, roi.width / width, roi.height / height, true);
}

}  // namespace

ObjectTracker::~ObjectTracker() = default;

// A detection whose confidence equals the threshold is kept, since run() tests with >=.
void ObjectTracker::setTrackerThreshold(float threshold) {
    properties.trackerThreshold = threshold;
}
void ObjectTracker::setMaxObjectsToTrack(std::int32_t maxObjectsToTrack) {
    properties.maxObjectsToTrack = maxObjectsToTrack;
}
// An empty list turns the label filter in run() off, so detections of every label pass it. Each
// call replaces the former list.
void ObjectTracker::setDetectionLabelsToTrack(const std::vector<std::uint32_t>& labels) {
    properties.detectionLabelsToTrack = labels;
}
void ObjectTracker::setTrackerType(TrackerType type) {
    properties.trackerType = type;
}
void ObjectTracker::setTrackerIdAssignmentPolicy(TrackerIdAssignmentPolicy policy) {
    properties.trackerIdAssignmentPolicy = policy;
}
void ObjectTracker::setTrackingPerClass(bool trackingPerClass) {
    properties.trackingPerClass = trackingPerClass;
}
void ObjectTracker::setOcclusionRatioThreshold(float threshold) {
    properties.occlusionRatioThreshold = threshold;
}
void ObjectTracker::setTrackletMaxLifespan(std::uint32_t lifespan) {
    properties.trackletMaxLifespan = lifespan;
}
void ObjectTracker::setTrackletBirthThreshold(std::uint32_t threshold) {
    properties.trackletBirthThreshold = threshold;
}
void ObjectTracker::setSpatialAssociation(bool enabled) {
    properties.spatialAssociation = enabled;
}
// Values outside 0 to 1 are pulled to the nearer end: 1.5 is stored as 1 and -0.2 as 0.
void ObjectTracker::setSpatialAssociationWeight(float weight) {
    properties.spatialAssociationWeight = std::clamp(weight, 0.0f, 1.0f);
}
// The lower bound keeps the distance above zero: a call with 0 or a negative value stores 0.001.
void ObjectTracker::setSpatialDistanceThreshold(float metres) {
    properties.spatialDistanceThreshold = std::max(metres, 0.001f);
}
void ObjectTracker::setSpatialDepthAwareScale(float scale) {
    properties.spatialDepthAwareScale = std::max(scale, 0.0f);
}

void ObjectTracker::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    const float threshold = properties.trackerThreshold;
    const auto labels = properties.detectionLabelsToTrack;
    if (properties.trackerType != TrackerType::SHORT_TERM_IMAGELESS)
        logger.warn("Selected tracker type is not supported on QRNC4, using SHORT_TERM_IMAGELESS instead");
    impl::OCSTracker tracker(properties);
    const bool waitForConfig = inputConfig.getWaitForMessage();
    // Commands that came before the tracker had anything to track wait for its first frame.
    std::vector<std::shared_ptr<ObjectTrackerConfig>> pendingConfigs;

    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<ImgFrame> trackerFrame;
        std::shared_ptr<ImgFrame> detectionFrame;
        std::shared_ptr<Buffer> detectionsMessage;
        std::shared_ptr<ImgDetections> plain;
        std::shared_ptr<SpatialImgDetections> spatial;
        std::shared_ptr<ObjectTrackerConfig> config;
        {
            // The event object lives until the end of this block, so it spans the input reads and
            // not the tracking after them. The message pointers are declared outside for that
            // reason.
            auto event = inputBlockEvent();
            trackerFrame = inputTrackerFrame.get<ImgFrame>();
            detectionsMessage = inputDetections.get<Buffer>();
            // At most one of plain and spatial ends up set, and the rest of the pass uses them to
            // tell which kind of message arrived.
            plain = std::dynamic_pointer_cast<ImgDetections>(detectionsMessage);
            if (!plain) spatial = std::dynamic_pointer_cast<SpatialImgDetections>(detectionsMessage);
            if (!plain && !spatial) {
                logger.error("Input detection must be either ImgDetection or SpatialImgDetection type! Skipping.");
            } else {
                const auto& own = plain ? plain->transformation : spatial->transformation;
                // The detection frame is read just for detections without a transformation of
                // their own. A sender that leaves it out must therefore supply a frame on
                // inputDetectionFrame for each such message.
                if (!own) {
                    logger.debug("Transformation is not set for input detections, inputDetectionFrame is required");
                    detectionFrame = inputDetectionFrame.get<ImgFrame>();
                }
            }
            // At most one configuration is taken per pass in either mode.
            config = waitForConfig ? inputConfig.get<ObjectTrackerConfig>() : inputConfig.tryGet<ObjectTrackerConfig>();
        }
        // The frame supplies the pixel size, the metadata and the transformation of the result, so
        // without it the pass ends and sends nothing, passthroughs included.
        if (!trackerFrame) {
            logger.error("Tracker frame input must be an ImgFrame. Skipping.");
            continue;
        }
        const auto afterInput = Clock::now();
        if (config) pendingConfigs.push_back(config);
        // Applies held commands in order of arrival and then empties the list, so each reaches the
        // tracker once. It runs before the update, so that a running tracker sees new commands
        // first, and again after it, for commands that were waiting for init().
        auto applyPending = [&] {
            if (!tracker.isInitialized()) return;
            for (const auto& pending : pendingConfigs) tracker.configure(*pending);
            pendingConfigs.clear();
        };
        applyPending();

        if (plain || spatial) {
            std::optional<ImgTransformation> from = plain ? plain->transformation : spatial->transformation;
            if (!from && detectionFrame) from = detectionFrame->transformation;
            // Boxes cannot be mapped without a valid transformation. Unlike a message of the wrong
            // type, which is logged and passed over, this throws out of run().
            if (!from || !from->isValid())
                throw std::runtime_error("ImgTransformation must be set on either inputDetections or inputDetectionFrame");
            const std::size_t count = plain ? plain->detections.size() : spatial->detections.size();
            // accepted and points run in parallel: the same index in both means the same
            // detection, so a push to one needs a push to the other. Plain detections add a
            // default point to keep the lengths equal.
            std::vector<impl::TrackerDetection> accepted;
            std::vector<Point3f> points;
            accepted.reserve(count);
            points.reserve(count);
            const bool sameFrame = from->isEqualTransformation(trackerFrame->transformation);
            // Holds the converted spatial detection, so that the reference in the loop can bind to
            // either source without copying a plain one.
            ImgDetection fromSpatial;
            for (std::size_t i = 0; i < count; ++i) {
                if (spatial) fromSpatial = spatial->detections[i].getImgDetection();
                const ImgDetection& detection = plain ? plain->detections[i] : fromSpatial;
                // The negated comparison drops a NaN confidence too.
                if (!(detection.confidence >= threshold)) continue;
                if (!labels.empty() && std::find(labels.begin(), labels.end(), detection.label) == labels.end()) continue;
                const auto box = trackerBox(detection, *from, *trackerFrame, sameFrame);
                if (!box) continue;
                accepted.push_back({detection, *box});
                points.push_back(spatial ? spatial->detections[i].spatialCoordinates : Point3f());
            }
            if (!tracker.isInitialized()) {
                // An empty list does not start the tracker; until the first accepted detection,
                // passes send out an empty set of tracklets.
                if (!accepted.empty()) tracker.init(*trackerFrame, accepted, points);
            } else {
                // A running tracker is updated even when the filters left no detection, so it
                // learns that this pass found nothing.
                tracker.update(*trackerFrame, accepted, points);
            }
            applyPending();
        } else if (tracker.isInitialized()) {
            // Reached when the message was of neither detection type: the tracker goes on with the
            // frame alone.
            tracker.track(*trackerFrame);
        }

        auto tracklets = std::make_shared<Tracklets>();
        tracklets->setBufferMetadataFrom(trackerFrame.get());
        if (tracker.isInitialized()) tracklets->tracklets = tracker.getTracklets();
        const float width = static_cast<float>(trackerFrame->getWidth());
        const float height = static_cast<float>(trackerFrame->getHeight());
        for (auto& tracklet : tracklets->tracklets) normalizeRoi(tracklet.roi, width, height);
        tracklets->transformation = trackerFrame->transformation;
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(tracklets);
            passthroughTrackerFrame.send(trackerFrame);
            // The passthroughs mirror what the pass used: a message of the wrong type is not
            // forwarded, and the detection frame is sent when it had to be read.
            if (plain || spatial) passthroughDetections.send(detectionsMessage);
            if (detectionFrame) passthroughDetectionFrame.send(detectionFrame);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::node
