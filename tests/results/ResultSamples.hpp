/*
 * Builds filled messages on request through sample<M>(), which has one explicit specialisation per
 * message type. Each specialisation allocates a new message, stamps the common Buffer fields, then
 * sets a few fields of its own to values that differ from one another. Because every call returns
 * a fresh object, a test may change its copy without affecting other tests. Tests assert some of
 * these values directly, such as the 640 width, the two keypoints and the top class "cat", so
 * changing a sample can break a test elsewhere.
 */
#pragma once
// One well-filled sample of every result message, for the round-trip tests.

#include <memory>

#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace results_test {

// Gives each sample the same Buffer header. The three times differ from one another, so a reader
// that swaps them is noticed, and tsDevice starts with a negative number to cover signed times.
inline void stamp(tavk::Buffer& buffer) {
    buffer.sequenceNum = 1234567;
    buffer.ts = {10, 20};
    buffer.tsDevice = {-3, 40};
    buffer.tsSystem = tavk::Timestamp{50, 60};
}

// The horizontal and vertical ratios differ (640/1920 is 1/3, 480/1080 is 4/9), so the two axes
// cannot be confused unnoticed.
inline tavk::ImgTransformation sampleTransformation() {
    tavk::ImgTransformation t;
    t.width = 640;
    t.height = 480;
    t.srcWidth = 1920;
    t.srcHeight = 1080;
    t.distortionCoefficients = {0.1f, -0.2f};
    return t;
}

inline tavk::ImgDetection sampleDetection() {
    tavk::ImgDetection d(tavk::RotatedRect({0.5f, 0.5f, true}, {0.2f, 0.1f, true}, 30.0f), "person", 0.9f, 3);
    // The edge {0, 1} refers to keypoints by position in this list, not by their labels 7 and 8.
    d.setKeypoints({tavk::Keypoint{{1, 2, 3}, 0.5f, 7, "nose"}, tavk::Keypoint{{4, 5, 6}, 0.25f, 8, "eye"}}, {{0, 1}});
    return d;
}

inline tavk::SpatialImgDetection sampleSpatialDetection() {
    // Reuses the plain detection, so both kinds of detection sample share the same box, label and
    // keypoints.
    auto d = tavk::createSpatialDetection(sampleDetection(), {100, 200, 1500});
    d.boundingBoxMapping.stepSize = 3;
    d.boundingBoxMapping.calculationAlgorithm = tavk::SpatialLocationCalculatorAlgorithm::MODE;
    return d;
}

// Declared without a body on purpose of specialisation: asking for a type that has none compiles
// but fails to link. M cannot be deduced, so callers must name it. The specialisations are full
// functions in a header and need inline to be included from several source files.
template <class M>
std::shared_ptr<M> sample();

template <>
inline std::shared_ptr<tavk::ImgDetections> sample() {
    auto m = std::make_shared<tavk::ImgDetections>();
    stamp(*m);
    // The filled detection is followed by a default one, so optional parts appear both set and
    // unset in a single list.
    m->detections = {sampleDetection(), tavk::ImgDetection()};
    m->setTransformation(sampleTransformation());
    // The byte count must match the size: 6 bytes for 3 by 2.
    m->setSegmentationMask({0, 1, 255, 1, 0, 255}, 3, 2);
    return m;
}

template <>
inline std::shared_ptr<tavk::SpatialImgDetections> sample() {
    auto m = std::make_shared<tavk::SpatialImgDetections>();
    stamp(*m);
    m->detections = {sampleSpatialDetection()};
    m->unit = tavk::LengthUnit::METER;
    // Four bytes for a 2 by 2 mask. No transformation is set here, so this sample covers its
    // absence.
    m->setSegmentationMask({0, 0, 0, 255}, 2, 2);
    return m;
}

template <>
inline std::shared_ptr<tavk::SpatialLocationCalculatorConfig> sample() {
    auto m = std::make_shared<tavk::SpatialLocationCalculatorConfig>();
    stamp(*m);
    m->setDepthThresholds(200, 9000);
    m->setStepSize(4);
    m->setCalculateSpatialKeypoints(false);
    m->setBoundingBoxScaleFactor(0.5f);
    tavk::SpatialLocationCalculatorConfigData roi;
    roi.roi = tavk::Rect(0.1f, 0.2f, 0.3f, 0.4f, true);
    m->addROI(roi);
    return m;
}

template <>
inline std::shared_ptr<tavk::SpatialLocationCalculatorData> sample() {
    auto m = std::make_shared<tavk::SpatialLocationCalculatorData>();
    stamp(*m);
    tavk::SpatialLocations location;
    location.depthAverage = 1500.5f;
    // 65535 is the largest value that 16 unsigned bits can hold.
    location.depthMin = 65535;
    location.depthAveragePixelCount = 99;
    location.spatialCoordinates = {1, -2, 3};
    // The same entry is stored twice, so a list that merged equal entries would show up.
    m->spatialLocations = {location, location};
    return m;
}

template <>
inline std::shared_ptr<tavk::AprilTags> sample() {
    auto m = std::make_shared<tavk::AprilTags>();
    stamp(*m);
    tavk::AprilTag tag;
    tag.id = 17;
    tag.hamming = 1;
    tag.decisionMargin = 40.5f;
    tag.topLeft = {1, 2};
    // This corner passes the third argument and topLeft does not, so one tag carries both forms of
    // point; the remaining two corners keep their defaults.
    tag.bottomLeft = {0.5f, 0.25f, true};
    m->aprilTags = {tag};
    m->setTransformation(sampleTransformation());
    return m;
}

template <>
inline std::shared_ptr<tavk::AprilTagConfig> sample() {
    auto m = std::make_shared<tavk::AprilTagConfig>();
    stamp(*m);
    m->setFamily(tavk::AprilTagConfig::Family::TAG_16H5);
    m->quadThresholds.deglitch = true;
    return m;
}

template <>
inline std::shared_ptr<tavk::Tracklets> sample() {
    auto m = std::make_shared<tavk::Tracklets>();
    stamp(*m);
    tavk::Tracklet t;
    t.roi = tavk::Rect(10, 20, 30, 40, false);
    t.id = 5;
    t.label = -1;
    t.status = tavk::Tracklet::TrackingStatus::TRACKED;
    t.srcImgDetection = sampleDetection();
    t.velocity = tavk::Point3f{1, 2, 3};
    t.speed = 3.5f;
    // The default second tracklet has no velocity or speed, while the first has both.
    m->tracklets = {t, tavk::Tracklet()};
    m->unit = tavk::LengthUnit::CENTIMETER;
    return m;
}

template <>
inline std::shared_ptr<tavk::ObjectTrackerConfig> sample() {
    auto m = std::make_shared<tavk::ObjectTrackerConfig>();
    stamp(*m);
    // The ids include a negative number and one too large for 16 bits, so a narrower or unsigned
    // type would alter them.
    m->forceRemoveIDs({3, -1, 70000});
    return m;
}

template <>
inline std::shared_ptr<tavk::IMUData> sample() {
    auto m = std::make_shared<tavk::IMUData>();
    stamp(*m);
    tavk::IMUPacket packet;
    packet.acceleroMeter.x = 9.81f;
    packet.acceleroMeter.accuracy = tavk::IMUReport::Accuracy::HIGH;
    packet.gyroscope.tsSystem = tavk::Timestamp{1, 2};
    packet.magneticField.sequence = 77;
    packet.rotationVector.real = 1.0f;
    packet.rotationVector.rotationVectorAccuracy = 0.1f;
    // Each report in the first packet has a different field filled, and the second packet is all
    // defaults, so mixed-up reports can be told apart.
    m->packets = {packet, tavk::IMUPacket()};
    return m;
}

template <>
inline std::shared_ptr<tavk::TrackedFeatures> sample() {
    auto m = std::make_shared<tavk::TrackedFeatures>();
    stamp(*m);
    tavk::TrackedFeature f;
    f.position = {3.5f, 4.5f};
    // Above 2147483647, the signed 32-bit limit, but within the unsigned range.
    f.id = 4000000000u;
    f.age = 3;
    f.harrisScore = 0.75f;
    f.descriptor[5] = 255;
    m->trackedFeatures = {f};
    return m;
}

template <>
inline std::shared_ptr<tavk::FeatureTrackerConfig> sample() {
    auto m = std::make_shared<tavk::FeatureTrackerConfig>();
    stamp(*m);
    m->setHwMotionEstimation().setNumTargetFeatures(100).setFeatureMaintainer(false);
    m->cornerDetector.thresholds.max = 3.0f;
    return m;
}

template <>
inline std::shared_ptr<tavk::SegmentationMask> sample() {
    auto m = std::make_shared<tavk::SegmentationMask>(std::vector<std::uint8_t>{0, 1, 2, 255, 2, 1}, 3, 2);
    stamp(*m);
    // The labels cover mask values 0, 1 and 2 by position; the value 255 in the mask has no entry.
    m->setLabels({"background", "cat", "dog"});
    m->setTransformation(sampleTransformation());
    return m;
}

template <>
inline std::shared_ptr<tavk::beta::Classifications> sample() {
    auto m = std::make_shared<tavk::beta::Classifications>();
    stamp(*m);
    m->classes = {"cat", "dog"};
    // Scores pair with classes by position: 0.75 belongs to "cat", 0.25 to "dog".
    m->scores = {0.75f, 0.25f};
    m->setTransformation(sampleTransformation());
    return m;
}

template <>
inline std::shared_ptr<tavk::beta::Keypoints> sample() {
    auto m = std::make_shared<tavk::beta::Keypoints>();
    stamp(*m);
    m->setKeypoints({tavk::Keypoint{{1, 2, 0}, 0.5f, 1, "a"}, tavk::Keypoint{{3, 4, 0}, 0.5f, 2, "b"}}, {{0, 1}});
    return m;
}

template <>
inline std::shared_ptr<tavk::beta::Lines> sample() {
    auto m = std::make_shared<tavk::beta::Lines>();
    stamp(*m);
    // The start point passes the third argument with fractions, the end point omits it with whole
    // numbers, so both forms occur in one line.
    m->lines = {tavk::beta::Line{{0.1f, 0.2f, true}, {30, 40}, 0.5f}};
    return m;
}

template <>
inline std::shared_ptr<tavk::beta::Predictions> sample() {
    auto m = std::make_shared<tavk::beta::Predictions>();
    stamp(*m);
    m->predictions = {{0.5f}, {-1.234f}};
    return m;
}

template <>
inline std::shared_ptr<tavk::beta::Clusters> sample() {
    auto m = std::make_shared<tavk::beta::Clusters>();
    stamp(*m);
    m->clusters = {tavk::beta::Cluster{-2, {{1, 2}, {3, 4}}}};
    return m;
}

template <>
inline std::shared_ptr<tavk::beta::Map2D> sample() {
    auto m = std::make_shared<tavk::beta::Map2D>();
    stamp(*m);
    m->width = 2;
    m->height = 1;
    // Two cells with 8 bytes give four bytes per cell. All bytes are equal, so their order does
    // not affect the content.
    m->setData(std::vector<std::uint8_t>(8, 0x3F));
    return m;
}

}  // namespace results_test
