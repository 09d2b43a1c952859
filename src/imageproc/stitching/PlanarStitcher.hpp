#pragma once

#include "utility/InternalApi.hpp"
// Projection of calibrated inputs onto one physical plane (a floor, a table, a conveyor), seen
// by a virtual camera that looks straight at it. Preparation does all the geometry once; each
// frame is then a remap per input, exposure compensation and multi-band blending.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace cv::detail {
class ExposureCompensator;
}  // namespace cv::detail

namespace tavk::utilities {

/// A length in `unit` in centimetres; CUSTOM and unknown units count as metres.
TAVK_INTERNAL_API double lengthToCentimeters(double value, LengthUnit unit);

class TAVK_INTERNAL_API PlanarStitcher {
public:
    struct Config {
        std::optional<StitchingProperties::Plane> plane;
        /// Absent: the view is computed to cover every input's footprint.
        std::optional<StitchingProperties::VirtualCamera> view;
        std::uint32_t maxViewWidth = 1920;
        std::uint32_t maxViewHeight = 1920;
        /// Centimetres from an input camera to a plane point it may supply.
        float maxRange = 1000.0f;
        /// Degrees between an input's viewing ray and the plane.
        float minIncidenceAngle = 5.0f;
        StitchingProperties::SeamFinder seamFinder = StitchingProperties::SeamFinder::GRAPH_CUT_COLOR;
    };

    /// Input camera to origin: rotation row-major, centre in centimetres.
    struct SourcePose {
        std::array<double, 9> rotation{};
        std::array<double, 3> translation{};
    };

    struct Source {
        std::size_t inputIndex = 0;
        cv::Mat map1;
        cv::Mat map2;
        cv::Mat mask;
        cv::Mat blendMask;
        cv::Rect roi;
        cv::Size inputSize;
    };

    PlanarStitcher();
    ~PlanarStitcher();
    PlanarStitcher(const PlanarStitcher&) = delete;
    PlanarStitcher& operator=(const PlanarStitcher&) = delete;

    /// Rejects an invalid configuration and keeps the stored one.
    void setConfig(const Config& value);
    const Config& getConfig() const { return config; }
    void reset();
    void prepare(const std::vector<ImgTransformation>& transformations);
    void validateTransformations(const std::vector<ImgTransformation>& transformations) const;
    /// Exactly the resolved view's size, 8 bits per channel.
    cv::Mat compose(const std::vector<cv::Mat>& images);
    CameraBoardSocket getOrigin() const;
    const StitchingProperties::VirtualCamera& getResolvedView() const;
    bool isPrepared() const { return prepared; }
    const std::vector<Source>& getSources() const { return sources; }

private:
    StitchingProperties::VirtualCamera computeView(const std::vector<ImgTransformation>& transformations,
                                                   const std::vector<SourcePose>& poses) const;
    void prepareCompositing(const std::vector<cv::Mat>& remapped);
    void requirePrepared() const;

    Config config;
    bool prepared = false;
    bool compositingPrepared = false;
    std::size_t inputCount = 0;
    std::vector<ImgTransformation> transformations;
    CameraBoardSocket origin = CameraBoardSocket::AUTO;
    StitchingProperties::VirtualCamera resolvedView;
    std::array<double, 3> planePoint{};
    std::array<double, 3> planeNormal{};
    std::vector<Source> sources;
    cv::Ptr<cv::detail::ExposureCompensator> compensator;
};

}  // namespace tavk::utilities
