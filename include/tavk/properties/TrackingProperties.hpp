#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the object tracker and of the stitching node.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavk/common/CameraModel.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Tracker kind; the host tracker implements SHORT_TERM_IMAGELESS, the others are the device's.
enum class TrackerType : std::int32_t { SHORT_TERM_KCF = 1, SHORT_TERM_IMAGELESS = 3, ZERO_TERM_IMAGELESS = 5 };

/// How a new tracklet gets its id. The host tracker's own names for the two policies are
/// UNIQUE_ID and SMALLEST_ID.
enum class TrackerIdAssignmentPolicy : std::int32_t {
    INCREMENTING_ID = 0,
    SMALLEST_FREE_ID = 1,
    UNIQUE_ID = INCREMENTING_ID,
    SMALLEST_ID = SMALLEST_FREE_ID,
};

struct TAVK_API ObjectTrackerProperties : PropertiesSerializable<Properties, ObjectTrackerProperties> {
    float trackerThreshold = 0.0f;
    std::int32_t maxObjectsToTrack = 60;
    std::vector<std::uint32_t> detectionLabelsToTrack;  ///< empty: every label
    TrackerType trackerType = TrackerType::SHORT_TERM_IMAGELESS;
    TrackerIdAssignmentPolicy trackerIdAssignmentPolicy = TrackerIdAssignmentPolicy::INCREMENTING_ID;
    bool trackingPerClass = true;
    float occlusionRatioThreshold = 0.4f;
    std::uint32_t trackletMaxLifespan = 120;
    std::uint32_t trackletBirthThreshold = 3;
    bool spatialAssociation = false;
    float spatialAssociationWeight = 0.5f;  ///< within [0, 1]
    float spatialDistanceThreshold = 0.5f;  ///< metres
    float spatialDepthAwareScale = 0.0f;

    TAVK_MEMBER_LIST(ObjectTrackerProperties, trackerThreshold, maxObjectsToTrack, detectionLabelsToTrack, trackerType,
                     trackerIdAssignmentPolicy, trackingPerClass, occlusionRatioThreshold, trackletMaxLifespan,
                     trackletBirthThreshold, spatialAssociation, spatialAssociationWeight, spatialDistanceThreshold,
                     spatialDepthAwareScale)
};

struct TAVK_API StitchingProperties : PropertiesSerializable<Properties, StitchingProperties> {
    enum class Mode : std::uint8_t { PANORAMA = 0, PLANAR_PROJECTION = 1 };
    /// Seam search; values outside the table behave as GRAPH_CUT_COLOR.
    enum class SeamFinder : std::uint8_t {
        NONE = 0,
        VORONOI = 1,
        DP_COLOR = 2,
        DP_COLOR_GRAD = 3,
        GRAPH_CUT_COLOR = 4,
        GRAPH_CUT_COLOR_GRAD = 5,
    };

    /// Plane onto which PLANAR_PROJECTION projects the inputs.
    struct Plane {
        Point3f point;
        Point3f normal;  ///< not the zero vector when set
        LengthUnit unit = LengthUnit::CENTIMETER;

        TAVK_MEMBER_LIST(Plane, point, normal, unit)
    };

    /// Virtual camera that renders the projected plane.
    struct VirtualCamera {
        std::array<std::array<float, 4>, 4> pose{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        LengthUnit unit = LengthUnit::CENTIMETER;
        std::array<std::array<float, 3>, 3> intrinsics{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        std::uint32_t width = 0;
        std::uint32_t height = 0;

        TAVK_MEMBER_LIST(VirtualCamera, pose, unit, intrinsics, width, height)
    };

    Mode mode = Mode::PANORAMA;
    CameraModel cameraModel = CameraModel::Equirectangular;
    std::uint32_t numInputs = 0;  ///< travels 15th, see the member list
    bool continuous = false;
    std::uint32_t estimationFrames = 10;
    std::uint32_t maxPanoramaWidth = 4294967295u;
    std::uint32_t maxPanoramaHeight = 4294967295u;
    double panoConfidenceThreshold = 1.0;
    SeamFinder seamFinder = SeamFinder::GRAPH_CUT_COLOR;
    std::optional<Plane> plane;
    std::optional<VirtualCamera> view;
    std::uint32_t maxViewWidth = 1920;
    std::uint32_t maxViewHeight = 1920;
    float maxRange = 1000.0f;        ///< centimetres
    float minIncidenceAngle = 5.0f;  ///< degrees
    bool useInputCalibration = true;

    TAVK_MEMBER_LIST(StitchingProperties, mode, cameraModel, continuous, estimationFrames, maxPanoramaWidth,
                     maxPanoramaHeight, panoConfidenceThreshold, seamFinder, plane, view, maxViewWidth, maxViewHeight,
                     maxRange, minIncidenceAngle, numInputs, useInputCalibration)
};

}  // namespace tavk
