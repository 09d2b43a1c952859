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

/// Settings of the neural network node (node::NeuralNetwork): the model and its inference resources.
struct TAVK_API NeuralNetworkProperties : PropertiesSerializable<Properties, NeuralNetworkProperties> {
    /// BLOB: a compiled blob named by blobUri/blobSize; OTHER_MODEL_FORMAT: a model file by modelUri.
    enum class ModelSource : std::int32_t {
        BLOB = 0,               ///< a compiled blob (blobUri, blobSize)
        OTHER_MODEL_FORMAT = 1  ///< a model file of another format (modelUri)
    };

    ModelSource modelSource = ModelSource::BLOB;           ///< which model reference is in use
    std::optional<std::uint32_t> blobSize;                 ///< size in bytes of the blob asset; set with blobUri
    std::string blobUri;                                   ///< asset URI of the compiled blob
    std::string modelUri;                                  ///< asset URI of a model in another format
    std::uint32_t numFrames = 8;                           ///< messages in the output pool
    std::uint32_t numThreads = 0;                          ///< inference threads
    std::uint32_t numNCEPerThread = 0;                     ///< NCE units per inference thread
    std::uint32_t numShavesPerThread = 0;                  ///< SHAVE units per inference thread
    std::string backend;                                   ///< name of the inference back-end
    std::map<std::string, std::string> backendProperties;  ///< options handed to the back-end
    std::optional<DeviceModelZoo> deviceModel;             ///< a built-in model of the device; empty: none

    TAVK_MEMBER_LIST(NeuralNetworkProperties, modelSource, blobSize, blobUri, modelUri, numFrames, numThreads,
                     numNCEPerThread, numShavesPerThread, backend, backendProperties, deviceModel)
};

/// Settings of the detection parser node (node::DetectionParser).
struct TAVK_API DetectionParserProperties : PropertiesSerializable<Properties, DetectionParserProperties> {
    std::int32_t numFramesPool = 8;  ///< messages in the output pool
    /// Input tensors by name: from the model blob, or one entry "input" when only the input
    /// image size is given.
    std::unordered_map<std::string, TensorInfo> networkInputs;
    DetectionParserOptions parser;  ///< how the network output is decoded

    TAVK_MEMBER_LIST(DetectionParserProperties, numFramesPool, networkInputs, parser)
};

/// Settings of the spatial detection network node (node::SpatialDetectionNetwork): how depth is
/// sampled inside each detection.
struct TAVK_API SpatialDetectionNetworkProperties : PropertiesSerializable<Properties, SpatialDetectionNetworkProperties> {
    /// Factor applied to each detection's box before depth is sampled inside it.
    float detectedBBScaleFactor = 1.0f;
    /// Depth values outside (lower, upper) are ignored; in the depth frame's unit.
    SpatialLocationCalculatorConfigThresholds depthThresholds{100, 65535};
    /// Statistic taken over the sampled depth values.
    SpatialLocationCalculatorAlgorithm calculationAlgorithm = SpatialLocationCalculatorAlgorithm::MEDIAN;
    std::int32_t stepSize = -1;  ///< sampling step in pixels; -1: automatic

    TAVK_MEMBER_LIST(SpatialDetectionNetworkProperties, detectedBBScaleFactor, depthThresholds, calculationAlgorithm,
                     stepSize)
};

/// Settings of the spatial location calculator node (node::SpatialLocationCalculator).
struct TAVK_API SpatialLocationCalculatorProperties : PropertiesSerializable<Properties, SpatialLocationCalculatorProperties> {
    /// The initial regions and settings; travels with its message header.
    SpatialLocationCalculatorConfig roiConfig;

    TAVK_MEMBER_LIST(SpatialLocationCalculatorProperties, roiConfig)
};

/// Settings of the segmentation parser node.
struct TAVK_API SegmentationParserProperties : PropertiesSerializable<Properties, SegmentationParserProperties> {
    /// One label per output channel; with backgroundClass the first names the background.
    std::vector<std::string> labels;
    std::string networkOutputName;  ///< name of the output tensor to parse
    /// The output is one layer of class indexes instead of one score channel per class.
    bool classesInOneLayer = false;
    bool backgroundClass = false;  ///< channel 0 is the background (ignored for a one-channel output)

    TAVK_MEMBER_LIST(SegmentationParserProperties, labels, networkOutputName, classesInOneLayer, backgroundClass)
};

}  // namespace tavk
