#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Detector configuration of the AprilTag node (DatatypeEnum 16).
class TAVK_API AprilTagConfig : public Buffer {
public:
    /// The tag family to detect.
    enum class Family : std::int32_t {
        TAG_36H11 = 0,  ///< tag36h11 (the default)
        TAG_36H10,      ///< tag36h10
        TAG_25H9,       ///< tag25h9
        TAG_16H5,       ///< tag16h5
        TAG_CIR21H7,    ///< tagCircle21h7
        TAG_STAND41H12  ///< tagStandard41h12
    };

    /// Thresholds of the quad (candidate outline) detection.
    struct QuadThresholds {
        std::int32_t minClusterPixels = 5;   ///< fewest pixels in a cluster that may become a quad
        std::int32_t maxNmaxima = 10;        ///< most corner candidates tried per cluster
        float criticalDegree = 10.0f;        ///< smallest corner angle of a quad, degrees
        float maxLineFitMse = 10.0f;         ///< largest mean squared error of a fitted edge line
        std::int32_t minWhiteBlackDiff = 5;  ///< smallest brightness difference between a tag's light and dark parts
        bool deglitch = false;               ///< extra filtering of the thresholded image for noisy input
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(QuadThresholds, minClusterPixels, maxNmaxima, criticalDegree, maxLineFitMse, minWhiteBlackDiff,
                         deglitch)
    };

    Family family = Family::TAG_36H11;  ///< the tag family to detect
    /// Quads are found in an image decimated by this factor (faster, less range); decoding uses full resolution.
    std::int32_t quadDecimate = 4;
    float quadSigma = 0.0f;               ///< Gaussian blur sigma of the quad search image; 0 is no blur
    bool refineEdges = true;              ///< snap quad edges to strong gradients
    float decodeSharpening = 0.25f;       ///< sharpening applied to the decoded image
    std::int32_t maxHammingDistance = 1;  ///< most corrected bits a detection may have
    QuadThresholds quadThresholds;        ///< quad detection thresholds

    /// The defaults above: tag36h11, decimation 4.
    AprilTagConfig() = default;
    ~AprilTagConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::AprilTagConfig; }

    /// Sets the tag family; returns this configuration.
    AprilTagConfig& setFamily(Family value) {
        family = value;
        return *this;
    }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(AprilTagConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, family,
                     quadDecimate, quadSigma, refineEdges, decodeSharpening, maxHammingDistance, quadThresholds)
};

}  // namespace tavk
