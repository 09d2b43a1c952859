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
enum class TrackerType : std::int32_t {
    SHORT_TERM_KCF = 1,  ///< a device tracker kind (correlation filter); the host runs SHORT_TERM_IMAGELESS instead
    SHORT_TERM_IMAGELESS = 3,  ///< follows boxes without looking at the image (the host tracker's kind)
    ZERO_TERM_IMAGELESS = 5,   ///< a device tracker kind; the host runs SHORT_TERM_IMAGELESS instead, with a warning
};

/// How a new tracklet gets its id. The host tracker's own names for the two policies are
/// UNIQUE_ID and SMALLEST_ID.
enum class TrackerIdAssignmentPolicy : std::int32_t {
    INCREMENTING_ID = 0,             ///< the next value of a counter that starts at 0
    SMALLEST_FREE_ID = 1,            ///< the smallest non-negative id no current tracklet holds
    UNIQUE_ID = INCREMENTING_ID,     ///< another name of INCREMENTING_ID
    SMALLEST_ID = SMALLEST_FREE_ID,  ///< another name of SMALLEST_FREE_ID
};

/// Properties of the ObjectTracker node.
struct TAVK_API ObjectTrackerProperties : PropertiesSerializable<Properties, ObjectTrackerProperties> {
    float trackerThreshold = 0.0f;                      ///< detections less confident than this are not tracked
    std::int32_t maxObjectsToTrack = 60;                ///< most objects tracked at once
    std::vector<std::uint32_t> detectionLabelsToTrack;  ///< empty: every label
    TrackerType trackerType = TrackerType::SHORT_TERM_IMAGELESS;  ///< the tracker kind
    TrackerIdAssignmentPolicy trackerIdAssignmentPolicy = TrackerIdAssignmentPolicy::INCREMENTING_ID;  ///< new ids
    bool trackingPerClass = true;              ///< a separate set of tracklets per detection label
    float occlusionRatioThreshold = 0.4f;      ///< occlusion-ratio threshold of the association step
    std::uint32_t trackletMaxLifespan = 120;   ///< frames a tracklet is kept while it is not detected
    std::uint32_t trackletBirthThreshold = 3;  ///< detections a new tracklet needs before it counts as tracked
    bool spatialAssociation = false;           ///< also associate by the detections' 3-D positions
    float spatialAssociationWeight = 0.5f;  ///< within [0, 1]
    float spatialDistanceThreshold = 0.5f;  ///< metres
    float spatialDepthAwareScale = 0.0f;    ///< depth-aware scale of the spatial association, at least 0

    TAVK_MEMBER_LIST(ObjectTrackerProperties, trackerThreshold, maxObjectsToTrack, detectionLabelsToTrack, trackerType,
                     trackerIdAssignmentPolicy, trackingPerClass, occlusionRatioThreshold, trackletMaxLifespan,
                     trackletBirthThreshold, spatialAssociation, spatialAssociationWeight, spatialDistanceThreshold,
                     spatialDepthAwareScale)
};

/// Properties of the Stitching node.
struct TAVK_API StitchingProperties : PropertiesSerializable<Properties, StitchingProperties> {
    /// What the node makes of its inputs.
    enum class Mode : std::uint8_t {
        PANORAMA = 0,           ///< registers and blends the inputs into one panorama
        PLANAR_PROJECTION = 1,  ///< projects the calibrated inputs onto `plane`, rendered through `view`
    };
    /// Seam search; values outside the table behave as GRAPH_CUT_COLOR.
    enum class SeamFinder : std::uint8_t {
        NONE = 0,                  ///< no seam search
        VORONOI = 1,               ///< Voronoi seams
        DP_COLOR = 2,              ///< dynamic-programming seams on a colour cost
        DP_COLOR_GRAD = 3,         ///< dynamic-programming seams on a colour-and-gradient cost
        GRAPH_CUT_COLOR = 4,       ///< graph-cut seams on a colour cost
        GRAPH_CUT_COLOR_GRAD = 5,  ///< graph-cut seams on a colour-and-gradient cost
    };

    /// Plane onto which PLANAR_PROJECTION projects the inputs.
    struct Plane {
        Point3f point;                             ///< a point on the plane
        Point3f normal;                            ///< not the zero vector when set
        LengthUnit unit = LengthUnit::CENTIMETER;  ///< the unit of `point`

        TAVK_MEMBER_LIST(Plane, point, normal, unit)
    };

    /// Virtual camera that renders the projected plane.
    struct VirtualCamera {
        /// The virtual camera's pose, rows first.
        std::array<std::array<float, 4>, 4> pose{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        LengthUnit unit = LengthUnit::CENTIMETER;  ///< the unit of the pose's translation
        /// Camera matrix, pixels; both focal lengths positive when the view is set.
        std::array<std::array<float, 3>, 3> intrinsics{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        std::uint32_t width = 0;   ///< the rendered view's width, pixels; not 0 when set
        std::uint32_t height = 0;  ///< the rendered view's height, pixels; not 0 when set

        TAVK_MEMBER_LIST(VirtualCamera, pose, unit, intrinsics, width, height)
    };

    Mode mode = Mode::PANORAMA;  ///< the stitching mode
    /// The panorama's surface: Perspective, Equirectangular or Cylindrical.
    CameraModel cameraModel = CameraModel::Equirectangular;
    std::uint32_t numInputs = 0;  ///< travels 15th, see the member list
    bool continuous = false;      ///< estimate again for every group; false: keep the best of estimationFrames
    std::uint32_t estimationFrames = 10;                  ///< valid estimates gathered before the geometry is fixed
    std::uint32_t maxPanoramaWidth = 4294967295u;         ///< widest panorama accepted, pixels
    std::uint32_t maxPanoramaHeight = 4294967295u;        ///< tallest panorama accepted, pixels
    double panoConfidenceThreshold = 1.0;                 ///< least match confidence for an input to join
    SeamFinder seamFinder = SeamFinder::GRAPH_CUT_COLOR;  ///< seam search between overlapping inputs
    std::optional<Plane> plane;                           ///< the projection plane (PLANAR_PROJECTION needs it)
    std::optional<VirtualCamera> view;                    ///< the rendering camera; empty: derived from the inputs
    std::uint32_t maxViewWidth = 1920;                    ///< widest planar view, pixels
    std::uint32_t maxViewHeight = 1920;                   ///< tallest planar view, pixels
    float maxRange = 1000.0f;        ///< centimetres
    float minIncidenceAngle = 5.0f;  ///< degrees
    bool useInputCalibration = true;  ///< register the inputs from their calibration, not image features

    TAVK_MEMBER_LIST(StitchingProperties, mode, cameraModel, continuous, estimationFrames, maxPanoramaWidth,
                     maxPanoramaHeight, panoConfidenceThreshold, seamFinder, plane, view, maxViewWidth, maxViewHeight,
                     maxRange, minIncidenceAngle, numInputs, useInputCalibration)
};

}  // namespace tavk
