#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the network-inference and detection nodes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/pipeline/datatype/TensorInfo.hpp"
#include "tavk/properties/DetectionParserOptions.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

struct TAVK_API NeuralNetworkProperties : PropertiesSerializable<Properties, NeuralNetworkProperties> {
    /// BLOB: a compiled blob named by blobUri/blobSize; OTHER_MODEL_FORMAT: a model file by modelUri.
    enum class ModelSource : std::int32_t { BLOB = 0, OTHER_MODEL_FORMAT = 1 };

    ModelSource modelSource = ModelSource::BLOB;
    std::optional<std::uint32_t> blobSize;
    std::string blobUri;
    std::string modelUri;
    std::uint32_t numFrames = 8;
    std::uint32_t numThreads = 0;
    std::uint32_t numNCEPerThread = 0;
    std::uint32_t numShavesPerThread = 0;
    std::string backend;
    std::map<std::string, std::string> backendProperties;
    std::optional<DeviceModelZoo> deviceModel;

    TAVK_MEMBER_LIST(NeuralNetworkProperties, modelSource, blobSize, blobUri, modelUri, numFrames, numThreads,
                     numNCEPerThread, numShavesPerThread, backend, backendProperties, deviceModel)
};

struct TAVK_API DetectionParserProperties : PropertiesSerializable<Properties, DetectionParserProperties> {
    std::int32_t numFramesPool = 8;
    std::unordered_map<std::string, TensorInfo> networkInputs;  ///< input tensors by name
    DetectionParserOptions parser;

    TAVK_MEMBER_LIST(DetectionParserProperties, numFramesPool, networkInputs, parser)
};

struct TAVK_API SpatialDetectionNetworkProperties : PropertiesSerializable<Properties, SpatialDetectionNetworkProperties> {
    float detectedBBScaleFactor = 1.0f;
    SpatialLocationCalculatorConfigThresholds depthThresholds{100, 65535};
    SpatialLocationCalculatorAlgorithm calculationAlgorithm = SpatialLocationCalculatorAlgorithm::MEDIAN;
    std::int32_t stepSize = -1;  ///< -1: automatic

    TAVK_MEMBER_LIST(SpatialDetectionNetworkProperties, detectedBBScaleFactor, depthThresholds, calculationAlgorithm,
                     stepSize)
};

struct TAVK_API SpatialLocationCalculatorProperties : PropertiesSerializable<Properties, SpatialLocationCalculatorProperties> {
    SpatialLocationCalculatorConfig roiConfig;  ///< travels with its message header

    TAVK_MEMBER_LIST(SpatialLocationCalculatorProperties, roiConfig)
};

struct TAVK_API SegmentationParserProperties : PropertiesSerializable<Properties, SegmentationParserProperties> {
    std::vector<std::string> labels;  ///< one per output channel
    std::string networkOutputName;
    bool classesInOneLayer = false;
    bool backgroundClass = false;

    TAVK_MEMBER_LIST(SegmentationParserProperties, labels, networkOutputName, classesInOneLayer, backgroundClass)
};

}  // namespace tavk
