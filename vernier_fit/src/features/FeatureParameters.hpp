#pragma once

#include <cstdint>
#include <memory>

namespace vrnf {

/// Arguments of the SIFT detector.
struct DetectAndComputeSIFTParameters {
    /// Number of best features to keep; 0 keeps all.
    int32_t nfeatures = 0;
    int32_t nOctaveLayers = 3;
    double contrastThreshold = 0.02;
    double edgeThreshold = 8.0;
    double sigma = 1.4;
};

struct MatchSIFTFeaturesParameters {
    /// Ratio-test threshold: a match is kept when best < ratio * second best.
    float ratio = 0.75f;
};

/// What the image loading steps need: the SIFT and matching settings (either may be missing).
struct ImageLoadingSettings {
    /// Read by the facade, not by the loading processes.
    int32_t maxFeatures = 20000;
    std::shared_ptr<DetectAndComputeSIFTParameters> siftParameters;
    std::shared_ptr<MatchSIFTFeaturesParameters> matchParameters;
};

/// The predefined ArUco dictionaries; each value is OpenCV's number of the dictionary.
enum class ArucoDictionary : int32_t {
    DICT_4X4_50 = 0, DICT_4X4_100, DICT_4X4_250, DICT_4X4_1000,
    DICT_5X5_50, DICT_5X5_100, DICT_5X5_250, DICT_5X5_1000,
    DICT_6X6_50, DICT_6X6_100, DICT_6X6_250, DICT_6X6_1000,
    DICT_7X7_50, DICT_7X7_100, DICT_7X7_250, DICT_7X7_1000,
    DICT_ARUCO_ORIGINAL, DICT_APRILTAG_16h5, DICT_APRILTAG_25h9, DICT_APRILTAG_36h10, DICT_APRILTAG_36h11
};

/// A ChArUco board: squares across and down, side lengths in board units, marker dictionary.
struct CharucoBoardParameters {
    int32_t squaresX = 0;
    int32_t squaresY = 0;
    float squareLength = 0.0f;
    float markerLength = 0.0f;
    ArucoDictionary dictionary = ArucoDictionary::DICT_4X4_50;
};

struct UndistortPointsParameters {
    /// true: normalized image coordinates; false: pixels of the same camera matrix.
    bool normalizedOutput = true;
    int32_t maxIterations = 15;
    double epsilon = 1e-6;
};

}  // namespace vrnf
