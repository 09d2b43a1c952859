// str() of the messages and records whose display text is exactly their JSON form.
#include "serialization/MessageForms.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/pipeline/datatype/DetectionParserConfig.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/pipeline/datatype/GPUStereoConfig.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImageAlignConfig.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/ImageManipOps.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/NeuralDepthConfig.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/pipeline/datatype/ThermalConfig.hpp"
#include "tavk/pipeline/datatype/ToFConfig.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"
#include "tavk/pipeline/datatype/VppConfig.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk {

// Each entry supplies the str() of one class and has to be its only definition. GateControl,
// PipelineState, SystemInformation and MultiDeviceCalibrationResult write their own str() next to
// their serialize(), so adding one of them here would define the same member twice. Nested records
// carry their full scope, as in StereoDepthConfig::CostAggregation::P1Config, because the entries
// stand at namespace level, outside the classes. An outer record and its nested records are
// separate entries, and listing one does not cover the other. A class must be complete at this
// point, so a new entry also needs its header among the includes.
TAVK_DEFINE_STR(Buffer)
TAVK_DEFINE_STR(TransformableBuffer)
TAVK_DEFINE_STR(ImgFrame)
TAVK_DEFINE_STR(EncodedFrame)
TAVK_DEFINE_STR(ImgAnnotations)
TAVK_DEFINE_STR(NNData)
TAVK_DEFINE_STR(ImgDetection)
TAVK_DEFINE_STR(ImgDetections)
TAVK_DEFINE_STR(SpatialImgDetection)
TAVK_DEFINE_STR(SpatialImgDetections)
TAVK_DEFINE_STR(Tracklet)
TAVK_DEFINE_STR(Tracklets)
TAVK_DEFINE_STR(ObjectTrackerConfig)
TAVK_DEFINE_STR(TrackedFeatures)
TAVK_DEFINE_STR(IMUData)
TAVK_DEFINE_STR(SpatialLocationCalculatorData)
TAVK_DEFINE_STR(SpatialLocationCalculatorConfig)
TAVK_DEFINE_STR(AprilTags)
TAVK_DEFINE_STR(BenchmarkReport)
TAVK_DEFINE_STR(CameraControl::ManualExposureParams)
TAVK_DEFINE_STR(CameraControl::RegionParams)
TAVK_DEFINE_STR(CameraControl::StrobeConfig)
TAVK_DEFINE_STR(CameraControl::StrobeTimings)
TAVK_DEFINE_STR(CameraControl)
TAVK_DEFINE_STR(ImageManipConfig)
TAVK_DEFINE_STR(Translate)
TAVK_DEFINE_STR(Rotate)
TAVK_DEFINE_STR(Resize)
TAVK_DEFINE_STR(Flip)
TAVK_DEFINE_STR(Affine)
TAVK_DEFINE_STR(Perspective)
TAVK_DEFINE_STR(FourPoints)
TAVK_DEFINE_STR(Crop)
TAVK_DEFINE_STR(CropRotated)
TAVK_DEFINE_STR(ManipOp)
TAVK_DEFINE_STR(AlignConfig)
TAVK_DEFINE_STR(ImageAlignConfig)
TAVK_DEFINE_STR(ImageFiltersConfig)
TAVK_DEFINE_STR(ToFDepthConfidenceFilterConfig)
TAVK_DEFINE_STR(ToFConfig)
TAVK_DEFINE_STR(ThermalConfig::ThermalAmbientParams)
TAVK_DEFINE_STR(ThermalConfig::ThermalFFCParams)
TAVK_DEFINE_STR(ThermalConfig::ThermalImageParams)
TAVK_DEFINE_STR(ThermalConfig)
TAVK_DEFINE_STR(FeatureTrackerConfig::CornerDetector::Thresholds)
TAVK_DEFINE_STR(FeatureTrackerConfig::CornerDetector)
TAVK_DEFINE_STR(FeatureTrackerConfig::MotionEstimator::OpticalFlow)
TAVK_DEFINE_STR(FeatureTrackerConfig::MotionEstimator)
TAVK_DEFINE_STR(FeatureTrackerConfig::FeatureMaintainer)
TAVK_DEFINE_STR(FeatureTrackerConfig)
TAVK_DEFINE_STR(AprilTagConfig::QuadThresholds)
TAVK_DEFINE_STR(AprilTagConfig)
TAVK_DEFINE_STR(EdgeDetectorConfig::EdgeDetectorConfigData)
TAVK_DEFINE_STR(EdgeDetectorConfig)
TAVK_DEFINE_STR(StereoDepthConfig::AlgorithmControl)
TAVK_DEFINE_STR(StereoDepthConfig::PostProcessing::BrightnessFilter)
TAVK_DEFINE_STR(StereoDepthConfig::PostProcessing::DecimationFilter)
TAVK_DEFINE_STR(StereoDepthConfig::PostProcessing::HoleFilling)
TAVK_DEFINE_STR(StereoDepthConfig::PostProcessing::AdaptiveMedianFilter)
TAVK_DEFINE_STR(StereoDepthConfig::PostProcessing)
TAVK_DEFINE_STR(StereoDepthConfig::CensusTransform)
TAVK_DEFINE_STR(StereoDepthConfig::CostMatching::LinearEquationParameters)
TAVK_DEFINE_STR(StereoDepthConfig::CostMatching)
TAVK_DEFINE_STR(StereoDepthConfig::CostAggregation::P1Config)
TAVK_DEFINE_STR(StereoDepthConfig::CostAggregation::P2Config)
TAVK_DEFINE_STR(StereoDepthConfig::CostAggregation)
TAVK_DEFINE_STR(StereoDepthConfig::ConfidenceMetrics)
TAVK_DEFINE_STR(StereoDepthConfig)
TAVK_DEFINE_STR(NeuralDepthConfig::AlgorithmControl)
TAVK_DEFINE_STR(NeuralDepthConfig::PostProcessing)
TAVK_DEFINE_STR(NeuralDepthConfig)
TAVK_DEFINE_STR(GPUStereoConfig)
TAVK_DEFINE_STR(VppConfig::InjectionParameters)
TAVK_DEFINE_STR(VppConfig)
TAVK_DEFINE_STR(DetectionParserConfig)
TAVK_DEFINE_STR(filters::params::SpatialFilter)
TAVK_DEFINE_STR(filters::params::SpeckleFilter)
TAVK_DEFINE_STR(filters::params::TemporalFilter)
TAVK_DEFINE_STR(filters::params::ThresholdFilter)
TAVK_DEFINE_STR(Keypoint)
TAVK_DEFINE_STR(SpatialKeypoint)
TAVK_DEFINE_STR(KeypointsList)
TAVK_DEFINE_STR(SpatialKeypointsList)
TAVK_DEFINE_STR(ImgTransformation)

}  // namespace tavk

namespace tavk::beta {

// The beta classes need a block of their own, since a member function can be defined only in a
// namespace that encloses its class, and an unqualified Keypoints or Lines would not be found from
// tavk alone. Whole messages such as Predictions and Clusters stand beside records such as
// Prediction and Cluster, so that one element can be printed as well as the full message. The
// serialize() of the messages and parser configurations in this block is defined separately, with
// their other methods, so a new beta message needs an entry here and a serialization entry there.
TAVK_DEFINE_STR(Classifications)
TAVK_DEFINE_STR(Keypoints)
TAVK_DEFINE_STR(Line)
TAVK_DEFINE_STR(Lines)
TAVK_DEFINE_STR(Prediction)
TAVK_DEFINE_STR(Predictions)
TAVK_DEFINE_STR(Cluster)
TAVK_DEFINE_STR(Clusters)
TAVK_DEFINE_STR(Map2D)
TAVK_DEFINE_STR(FastSAMParserConfig)
TAVK_DEFINE_STR(HRNetParserConfig)
TAVK_DEFINE_STR(SuperAnimalParserConfig)
TAVK_DEFINE_STR(MLSDParserConfig)
TAVK_DEFINE_STR(PPTextDetectionParserConfig)
TAVK_DEFINE_STR(RFDETRParserConfig)
TAVK_DEFINE_STR(ClassificationSequenceParserConfig)
TAVK_DEFINE_STR(MapOutputParserConfig)
TAVK_DEFINE_STR(SCRFDParserConfig)
TAVK_DEFINE_STR(YuNetParserConfig)
TAVK_DEFINE_STR(MPPalmDetectionParserConfig)
TAVK_DEFINE_STR(XFeatMonoParserConfig)
TAVK_DEFINE_STR(XFeatStereoParserConfig)

}  // namespace tavk::beta
