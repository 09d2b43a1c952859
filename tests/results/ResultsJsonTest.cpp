// JSON key sets of the result messages and the strict reader's failures.
#include <gtest/gtest.h>

#include <set>

#include "results/ResultSamples.hpp"
#include "results/ResultsTestSupport.hpp"
#include "tavk/serialization/Json.hpp"

using namespace results_test;
using nlohmann::json;
using Keys = std::set<std::string>;

namespace {

// Collects the top-level keys only; nested objects are not entered. A set makes the later
// comparison independent of key order.
Keys keysOf(const json& j) {
    Keys keys;
    for (const auto& item : j.items()) keys.insert(item.key());
    return keys;
}

// Messages write their Buffer fields under one of two spellings, bare or prefixed with "Buffer::".
// The case table records which message uses which, and the two are not interchangeable when
// reading.
const Keys PLAIN{"sequenceNum", "ts", "tsDevice", "tsSystem"};
const Keys QUALIFIED{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem"};

// Takes the base set by value, so PLAIN and QUALIFIED stay unchanged however often they are
// extended.
Keys with(Keys base, std::initializer_list<const char*> more) {
    for (const auto* k : more) base.insert(k);
    return base;
}

}  // namespace

TEST(ResultsJson, KeySetsOfMessagesAndRecords) {
    struct Case {
        const char* name;
        json value;
        Keys keys;
    };
    // Keys are compared as whole sets, so an added key fails a case just as a missing one does.
    // Default-constructed values suffice because unset optional fields are still written, as null.
    // Records have no Buffer keys, and neither does FeatureTrackerConfig, although it is stamped
    // as a Buffer elsewhere. The messages with a mask list its size but no key for its bytes.
    const std::vector<Case> cases{
        {"ImgDetections", json(tavk::ImgDetections()),
         with(PLAIN, {"detections", "transformation", "segmentationMaskWidth", "segmentationMaskHeight"})},
        {"SpatialImgDetections", json(tavk::SpatialImgDetections()),
         with(PLAIN, {"detections", "transformation", "segmentationMaskWidth", "segmentationMaskHeight", "unit"})},
        {"ImgDetection",
         json(tavk::ImgDetection()),
         {"label", "labelName", "confidence", "xmin", "ymin", "xmax", "ymax", "boundingBox", "keypoints"}},
        {"SpatialImgDetection",
         json(tavk::SpatialImgDetection()),
         {"label", "labelName", "confidence", "xmin", "ymin", "xmax", "ymax", "boundingBox", "keypoints",
          "spatialCoordinates", "boundingBoxMapping"}},
        {"Tracklets", json(tavk::Tracklets()), with(PLAIN, {"tracklets", "transformation", "unit"})},
        {"Tracklet",
         json(tavk::Tracklet()),
         {"roi", "id", "label", "age", "status", "srcImgDetection", "spatialCoordinates", "velocity", "speed"}},
        {"TrackedFeatures", json(tavk::TrackedFeatures()), with(QUALIFIED, {"trackedFeatures"})},
        {"TrackedFeature",
         json(tavk::TrackedFeature()),
         {"position", "id", "age", "harrisScore", "trackingError", "descriptor"}},
        {"IMUData", json(tavk::IMUData()), with(QUALIFIED, {"packets"})},
        {"IMUPacket", json(tavk::IMUPacket()), {"acceleroMeter", "gyroscope", "magneticField", "rotationVector"}},
        {"IMUReportGyroscope",
         json(tavk::IMUReportGyroscope()),
         {"x", "y", "z", "sequence", "accuracy", "timestamp", "tsDevice", "tsSystem"}},
        {"IMUReportRotationVectorWAcc",
         json(tavk::IMUReportRotationVectorWAcc()),
         {"i", "j", "k", "real", "rotationVectorAccuracy", "sequence", "accuracy", "timestamp", "tsDevice",
          "tsSystem"}},
        {"SpatialLocationCalculatorData", json(tavk::SpatialLocationCalculatorData()),
         with(QUALIFIED, {"spatialLocations"})},
        {"SpatialLocations",
         json(tavk::SpatialLocations()),
         {"config", "depthAverage", "depthMode", "depthMedian", "depthMin", "depthMax", "depthAveragePixelCount",
          "spatialCoordinates"}},
        {"SpatialLocationCalculatorConfig", json(tavk::SpatialLocationCalculatorConfig()),
         with(QUALIFIED, {"globalStepSize", "globalLowerThreshold", "globalUpperThreshold",
                          "globalCalculationAlgorithm", "globalKeypointRadius", "calculateSpatialKeypoints",
                          "useSegmentation", "segmentationPassthrough", "bBoxScaleFactor", "config"})},
        {"SpatialLocationCalculatorConfigData",
         json(tavk::SpatialLocationCalculatorConfigData()),
         {"roi", "depthThresholds", "calculationAlgorithm", "stepSize"}},
        {"AprilTags", json(tavk::AprilTags()), with(PLAIN, {"transformation", "aprilTags"})},
        {"AprilTag",
         json(tavk::AprilTag()),
         {"id", "hamming", "decisionMargin", "topLeft", "topRight", "bottomRight", "bottomLeft"}},
        {"AprilTagConfig", json(tavk::AprilTagConfig()),
         with(QUALIFIED, {"family", "quadDecimate", "quadSigma", "refineEdges", "decodeSharpening",
                          "maxHammingDistance", "quadThresholds"})},
        {"ObjectTrackerConfig", json(tavk::ObjectTrackerConfig()), with(QUALIFIED, {"trackletIdsToRemove"})},
        {"FeatureTrackerConfig",
         json(tavk::FeatureTrackerConfig()),
         {"cornerDetector", "motionEstimator", "featureMaintainer"}},
        {"SegmentationMask", json(tavk::SegmentationMask()),
         with(PLAIN, {"transformation", "width", "height", "labels"})},
        {"Classifications", json(tavk::beta::Classifications()), with(PLAIN, {"transformation", "classes", "scores"})},
        {"Keypoints", json(tavk::beta::Keypoints()), with(PLAIN, {"transformation", "keypointsList"})},
        {"Lines", json(tavk::beta::Lines()), with(PLAIN, {"transformation", "lines"})},
        {"Line", json(tavk::beta::Line()), {"startPoint", "endPoint", "confidence"}},
        {"Predictions", json(tavk::beta::Predictions()), with(PLAIN, {"transformation", "predictions"})},
        {"Clusters", json(tavk::beta::Clusters()), with(PLAIN, {"transformation", "clusters"})},
        {"Cluster", json(tavk::beta::Cluster()), {"label", "points"}},
        {"Map2D", json(tavk::beta::Map2D()), with(PLAIN, {"transformation", "width", "height"})},
    };
    // The name is appended to a failure, since the loop would otherwise not show which type
    // differs.
    for (const auto& c : cases) EXPECT_EQ(keysOf(c.value), c.keys) << c.name;
}

TEST(ResultsJson, ValuesAndKinds) {
    const json detection = tavk::ImgDetection();
    // An unset box or keypoint list is written as null, not left out, so at() finds the key.
    EXPECT_TRUE(detection.at("boundingBox").is_null());
    EXPECT_TRUE(detection.at("keypoints").is_null());

    tavk::Tracklet tracklet;
    tracklet.label = -1;
    const json t = tracklet;
    EXPECT_EQ(t.at("label").get<int>(), -1);
    EXPECT_TRUE(t.at("velocity").is_null());
    EXPECT_TRUE(t.at("speed").is_null());
    // The status is written as a number. A default tracklet is LOST, which becomes 2, so
    // renumbering the enum would change the JSON form.
    EXPECT_EQ(t.at("status").get<int>(), 2);
    // Unlike velocity and speed, the source detection is written as an object even when nobody has
    // set it.
    EXPECT_TRUE(t.at("srcImgDetection").is_object());

    const json feature = tavk::TrackedFeature();
    // Stops the test here if the descriptor is not an array, as its size would then mean something
    // else.
    ASSERT_TRUE(feature.at("descriptor").is_array());
    EXPECT_EQ(feature.at("descriptor").size(), 32u);

    tavk::IMUReportAccelerometer accel;
    accel.accuracy = tavk::IMUReport::Accuracy::HIGH;
    // HIGH is written as the number 3, not as a name.
    EXPECT_EQ(json(accel).at("accuracy"), 3);
}

TEST(ResultsJson, StrictReaderFailures) {
    // A detection form lacking "keypoints" is rejected.
    json detection = tavk::ImgDetection();
    // The default detection writes this key as null, so erasing it tests a missing key, which is
    // rejected even though the value was empty.
    detection.erase("keypoints");
    tavk::ImgDetection d;
    EXPECT_THROW(detection.get_to(d), json::out_of_range);

    // Descriptor: 31 elements fail, 33 read their first 32.
    json feature = tavk::TrackedFeature();
    // Removes the last of 32 elements, index 31, so the reader fails when it asks for that index.
    feature["descriptor"].erase(feature["descriptor"].size() - 1);
    tavk::TrackedFeature f;
    EXPECT_THROW(feature.get_to(f), json::out_of_range);
    feature["descriptor"] = json::array();
    // Fills in 0 to 32. Element 31 must read as 31, and the extra value 32 at the end is ignored
    // without an error.
    for (int i = 0; i < 33; ++i) feature["descriptor"].push_back(i);
    feature.get_to(f);
    EXPECT_EQ(f.descriptor[31], 31);

    // The other set of Buffer keys does not read.
    json imu = tavk::IMUData();
    // The value is copied before the old key is erased, so only the spelling of the key is wrong.
    // Erasing first would make operator[] insert a null instead.
    imu["ts"] = imu["Buffer::ts"];
    imu.erase("Buffer::ts");
    tavk::IMUData data;
    EXPECT_THROW(imu.get_to(data), json::out_of_range);

    // "accelerometer" with a small m does not read as a packet.
    json packet = tavk::IMUPacket();
    // The same copy-then-erase order keeps the report itself valid, leaving the key name as the
    // sole cause of failure.
    packet["accelerometer"] = packet["acceleroMeter"];
    packet.erase("acceleroMeter");
    tavk::IMUPacket p;
    EXPECT_THROW(packet.get_to(p), json::out_of_range);

    // accuracy is narrowed to 8 bits: 300 becomes 44.
    json report = tavk::IMUReportGyroscope();
    // Only the low 8 bits survive: 300 - 256 = 44. The reader does not check that the result is a
    // named accuracy, hence the cast to int for the comparison.
    report["accuracy"] = 300;
    tavk::IMUReportGyroscope g;
    report.get_to(g);
    EXPECT_EQ(static_cast<int>(g.accuracy), 44);

    // "tracklets" must be an array; an empty array replaces what the message held.
    auto tracklets = sample<tavk::Tracklets>();
    json empty = tavk::Tracklets();
    // Reads into a message that already holds two tracklets. They must be gone afterwards, which
    // shows that reading replaces the list and does not append to it.
    empty.get_to(*tracklets);
    EXPECT_TRUE(tracklets->tracklets.empty());
    // Even an empty object is refused in place of an array. The key is present but of the wrong
    // kind, so the exception is type_error and not out_of_range.
    empty["tracklets"] = json::object();
    EXPECT_THROW(empty.get_to(*tracklets), json::type_error);
}

TEST(ResultsJson, ReadingDetectionsUpdatesMaskSizeButNotBytes) {
    auto message = sample<tavk::ImgDetections>();
    json j = *message;
    // The sample mask is 3 by 2. The new size, 6 by 1, differs in both dimensions but still covers
    // 6 bytes, so it agrees with the data the message holds.
    j["segmentationMaskWidth"] = 6;
    j["segmentationMaskHeight"] = 1;
    // Reads back into the same message, not a new one. The JSON form has no mask bytes, so the
    // ones already there stay while width and height are overwritten.
    j.get_to(*message);
    EXPECT_EQ(message->getSegmentationMaskWidth(), 6u);
    EXPECT_EQ(message->getMaskData(), (std::vector<std::uint8_t>{0, 1, 255, 1, 0, 255}));
}
