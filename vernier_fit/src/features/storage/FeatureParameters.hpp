#pragma once

#include "core/InternalApi.hpp"

#include <cstdint>
#include <memory>

#include "vrnf/ArucoDictionary.hpp"

namespace vrnf {

/// Arguments of the SIFT detector.
struct VRNF_INTERNAL_API DetectAndComputeSIFTParameters {
    /// Number of best features to keep; 0 keeps all.
    int32_t nfeatures = 0;
    int32_t nOctaveLayers = 3;
    double contrastThreshold = 0.02;
    double edgeThreshold = 8.0;
    double sigma = 1.4;
};

struct VRNF_INTERNAL_API MatchSIFTFeaturesParameters {
    /// Ratio-test threshold: a match is kept when best < ratio * second best.
    float ratio = 0.75f;
};

/// What the image loading steps need: the SIFT and matching settings (either may be missing).
struct VRNF_INTERNAL_API ImageLoadingSettings {
    /// Read by the facade, not by the loading processes.
    int32_t maxFeatures = 20000;
    std::shared_ptr<DetectAndComputeSIFTParameters> siftParameters;
    std::shared_ptr<MatchSIFTFeaturesParameters> matchParameters;
};

/// A ChArUco board: squares across and down, side lengths in board units, marker dictionary.
struct VRNF_INTERNAL_API CharucoBoardParameters {
    int32_t squaresX = 0;
    int32_t squaresY = 0;
    float squareLength = 0.0f;
    float markerLength = 0.0f;
    ArucoDictionary dictionary = ArucoDictionary::DICT_4X4_50;
};

struct VRNF_INTERNAL_API UndistortPointsParameters {
    /// true: normalized image coordinates; false: pixels of the same camera matrix.
    bool normalizedOutput = true;
    int32_t maxIterations = 15;
    double epsilon = 1e-6;
};

}  // namespace vrnf
