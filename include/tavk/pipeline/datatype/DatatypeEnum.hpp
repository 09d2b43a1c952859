#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

namespace tavk {

/// The tag of each message class: carried in every stream packet's trailer and used by node
/// ports to declare what they produce and accept.
enum class DatatypeEnum : std::int32_t {
    /// 0: `tavk::ADatatype`, the base of every message; a packet with this tag parses as a bare message.
    ADatatype = 0,
    Buffer,                              ///< 1: `tavk::Buffer`, a plain message of bytes and the base of most others
    ImgFrame,                            ///< 2: `tavk::ImgFrame`
    EncodedFrame,                        ///< 3: `tavk::EncodedFrame`
    SegmentationMask,                    ///< 4: `tavk::SegmentationMask`
    GateControl,                         ///< 5: `tavk::GateControl`
    NNData,                              ///< 6: `tavk::NNData`
    ImageManipConfig,                    ///< 7: `tavk::ImageManipConfig`
    CameraControl,                       ///< 8: `tavk::CameraControl`
    ImgDetections,                       ///< 9: `tavk::ImgDetections`
    SpatialImgDetections,                ///< 10: `tavk::SpatialImgDetections`
    SystemInformation,                   ///< 11: `tavk::SystemInformation`
    SystemInformationQRNC4,              ///< 12: `tavk::SystemInformationQRNC4`
    SpatialLocationCalculatorConfig,     ///< 13: `tavk::SpatialLocationCalculatorConfig`
    SpatialLocationCalculatorData,       ///< 14: `tavk::SpatialLocationCalculatorData`
    EdgeDetectorConfig,                  ///< 15: `tavk::EdgeDetectorConfig`
    AprilTagConfig,                      ///< 16: `tavk::AprilTagConfig`
    AprilTags,                           ///< 17: `tavk::AprilTags`
    Tracklets,                           ///< 18: `tavk::Tracklets`
    IMUData,                             ///< 19: `tavk::IMUData`
    StereoDepthConfig,                   ///< 20: `tavk::StereoDepthConfig`
    NeuralDepthConfig,                   ///< 21: `tavk::NeuralDepthConfig`
    GPUStereoConfig,                     ///< 22: `tavk::GPUStereoConfig`
    FeatureTrackerConfig,                ///< 23: `tavk::FeatureTrackerConfig`
    ThermalConfig,                       ///< 24: `tavk::ThermalConfig`
    ToFConfig,                           ///< 25: `tavk::ToFConfig`
    TrackedFeatures,                     ///< 26: `tavk::TrackedFeatures`
    BenchmarkReport,                     ///< 27: `tavk::BenchmarkReport`
    MessageGroup,                        ///< 28: `tavk::MessageGroup`
    MapData,                             ///< 29: `tavk::MapData`
    TransformData,                       ///< 30: `tavk::TransformData`
    PointCloudConfig,                    ///< 31: `tavk::PointCloudConfig`
    PointCloudData,                      ///< 32: `tavk::PointCloudData`
    RGBDData,                            ///< 33: `tavk::RGBDData`
    ImageAlignConfig,                    ///< 34: `tavk::ImageAlignConfig`
    ImgAnnotations,                      ///< 35: `tavk::ImgAnnotations`
    ImageFiltersConfig,                  ///< 36: `tavk::ImageFiltersConfig`
    ToFDepthConfidenceFilterConfig,      ///< 37: `tavk::ToFDepthConfidenceFilterConfig`
    ObjectTrackerConfig,                 ///< 38: `tavk::ObjectTrackerConfig`
    VernierFitControl,                   ///< 39: `tavk::VernierFitControl`
    VernierFitResult,                    ///< 40: `tavk::VernierFitResult`
    AutoCalibrationConfig,               ///< 41: `tavk::AutoCalibrationConfig`
    AutoCalibrationResult,               ///< 42: `tavk::AutoCalibrationResult`
    CalibrationQuality,                  ///< 43: `tavk::CalibrationQuality`
    CalibrationMetrics,                  ///< 44: `tavk::CalibrationMetrics`
    CoverageData,                        ///< 45: `tavk::CoverageData`
    SegmentationParserConfig,            ///< 46: `tavk::SegmentationParserConfig`
    PipelineEvent,                       ///< 47: `tavk::PipelineEvent`
    PipelineState,                       ///< 48: `tavk::PipelineState`
    PipelineEventAggregationConfig,      ///< 49: `tavk::PipelineEventAggregationConfig`
    VppConfig,                           ///< 50: `tavk::VppConfig`
    PacketizedData,                      ///< 51: `tavk::PacketizedData`
    TransformableBuffer,                 ///< 52: `tavk::TransformableBuffer`
    AlignConfig,                         ///< 53: `tavk::AlignConfig`
    ImgDetectionsFilterConfig,           ///< 54: `tavk::ImgDetectionsFilterConfig`
    Classifications,                     ///< 55: `tavk::beta::Classifications`
    Keypoints,                           ///< 56: `tavk::beta::Keypoints`
    Clusters,                            ///< 57: `tavk::beta::Clusters`
    Map2D,                               ///< 58: `tavk::beta::Map2D`
    Lines,                               ///< 59: `tavk::beta::Lines`
    Predictions,                         ///< 60: `tavk::beta::Predictions`
    FastSAMParserConfig,                 ///< 61: `tavk::beta::FastSAMParserConfig`
    HRNetParserConfig,                   ///< 62: `tavk::beta::HRNetParserConfig`
    MLSDParserConfig,                    ///< 63: `tavk::beta::MLSDParserConfig`
    MPPalmDetectionParserConfig,         ///< 64: `tavk::beta::MPPalmDetectionParserConfig`
    PPTextDetectionParserConfig,         ///< 65: `tavk::beta::PPTextDetectionParserConfig`
    RFDETRParserConfig,                  ///< 66: `tavk::beta::RFDETRParserConfig`
    SCRFDParserConfig,                   ///< 67: `tavk::beta::SCRFDParserConfig`
    SuperAnimalParserConfig,             ///< 68: `tavk::beta::SuperAnimalParserConfig`
    YuNetParserConfig,                   ///< 69: `tavk::beta::YuNetParserConfig`
    ClassificationSequenceParserConfig,  ///< 70: `tavk::beta::ClassificationSequenceParserConfig`
    MapOutputParserConfig,               ///< 71: `tavk::beta::MapOutputParserConfig`
    XFeatMonoParserConfig,               ///< 72: `tavk::beta::XFeatMonoParserConfig`
    XFeatStereoParserConfig,             ///< 73: `tavk::beta::XFeatStereoParserConfig`
    DetectionParserConfig,               ///< 74: `tavk::DetectionParserConfig`
    Odometry,                            ///< 75: `tavk::Odometry`
    MultiDeviceCalibrationControl,       ///< 76: `tavk::beta::MultiDeviceCalibrationControl`
    MultiDeviceCalibrationResult,        ///< 77: `tavk::beta::MultiDeviceCalibrationResult`
};

/// Number of tags (0 to 77).
inline constexpr std::int32_t DATATYPE_COUNT = 78;
static_assert(static_cast<std::int32_t>(DatatypeEnum::MultiDeviceCalibrationResult) == DATATYPE_COUNT - 1);

/// True when `child` lies below `parent` in the datatype hierarchy (never for parent == child).
/// Throws std::invalid_argument "Parent datatype not found in hierarchy" for an unknown parent.
TAVK_API bool isDatatypeSubclassOf(DatatypeEnum parent, DatatypeEnum child);

}  // namespace tavk
