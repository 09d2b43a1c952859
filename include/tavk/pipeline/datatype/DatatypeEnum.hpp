#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

namespace tavk {

/// The tag of each message class: carried in every stream packet's trailer and used by node
/// ports to declare what they produce and accept.
enum class DatatypeEnum : std::int32_t {
    ADatatype = 0,
    Buffer,
    ImgFrame,
    EncodedFrame,
    SegmentationMask,
    GateControl,
    NNData,
    ImageManipConfig,
    CameraControl,
    ImgDetections,
    SpatialImgDetections,
    SystemInformation,
    SystemInformationQRNC4,
    SpatialLocationCalculatorConfig,
    SpatialLocationCalculatorData,
    EdgeDetectorConfig,
    AprilTagConfig,
    AprilTags,
    Tracklets,
    IMUData,
    StereoDepthConfig,
    NeuralDepthConfig,
    GPUStereoConfig,
    FeatureTrackerConfig,
    ThermalConfig,
    ToFConfig,
    TrackedFeatures,
    BenchmarkReport,
    MessageGroup,
    MapData,
    TransformData,
    PointCloudConfig,
    PointCloudData,
    RGBDData,
    ImageAlignConfig,
    ImgAnnotations,
    ImageFiltersConfig,
    ToFDepthConfidenceFilterConfig,
    ObjectTrackerConfig,
    VernierFitControl,
    VernierFitResult,
    AutoCalibrationConfig,
    AutoCalibrationResult,
    CalibrationQuality,
    CalibrationMetrics,
    CoverageData,
    SegmentationParserConfig,
    PipelineEvent,
    PipelineState,
    PipelineEventAggregationConfig,
    VppConfig,
    PacketizedData,
    TransformableBuffer,
    AlignConfig,
    ImgDetectionsFilterConfig,
    Classifications,
    Keypoints,
    Clusters,
    Map2D,
    Lines,
    Predictions,
    FastSAMParserConfig,
    HRNetParserConfig,
    MLSDParserConfig,
    MPPalmDetectionParserConfig,
    PPTextDetectionParserConfig,
    RFDETRParserConfig,
    SCRFDParserConfig,
    SuperAnimalParserConfig,
    YuNetParserConfig,
    ClassificationSequenceParserConfig,
    MapOutputParserConfig,
    XFeatMonoParserConfig,
    XFeatStereoParserConfig,
    DetectionParserConfig,
    Odometry,
    MultiDeviceCalibrationControl,
    MultiDeviceCalibrationResult,
};

/// Number of tags (0 to 77).
inline constexpr std::int32_t DATATYPE_COUNT = 78;
static_assert(static_cast<std::int32_t>(DatatypeEnum::MultiDeviceCalibrationResult) == DATATYPE_COUNT - 1);

/// True when `child` lies below `parent` in the datatype hierarchy (never for parent == child).
/// Throws std::invalid_argument "Parent datatype not found in hierarchy" for an unknown parent.
TAVK_API bool isDatatypeSubclassOf(DatatypeEnum parent, DatatypeEnum child);

}  // namespace tavk
