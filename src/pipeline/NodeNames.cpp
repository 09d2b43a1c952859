/*
 * Decides under which name a node is reported, replacing names that are neither built in nor on a
 * fixed list with one common label.
 */
#include "tavk/utility/NodeNames.hpp"

#include <algorithm>

namespace tavk::utility {

// The search is linear and exact, so order has no effect but case does. The list is filled during
// static initialization, so static initializers elsewhere must not rely on it.
const std::vector<std::string> tarvikNodesNames = {
    "ApplyColormap",
    "ApplyDepthColormap",
    "BaseHostNode",
    "BaseParser",
    "BaseThreadedHostNode",
    "ClassificationParser",
    "ClassificationSequenceParser",
    "CoordinatesMapper",
    "DepthMerger",
    "DetectionParser",
    "EmbeddingsParser",
    "ExtendedNeuralNetwork",
    "FastSAMParser",
    "FrameCropper",
    "GatherData",
    "HRNetParser",
    "HostParsingNeuralNetwork",
    "ImageOutputParser",
    "ImgDetectionsFilter",
    "ImgFrameOverlay",
    "InstanceToSemanticMask",
    "KeypointParser",
    "LaneDetectionParser",
    "MLSDParser",
    "MPPalmDetectionParser",
    "MapOutputParser",
    "MessageCollector",
    "PPTextDetectionParser",
    "ParserGenerator",
    "ParsingNeuralNetwork",
    "RegressionParser",
    "SCRFDParser",
    "SegmentationParser",
    "SnapsUploader",
    "SuperAnimalParser",
    "Tiling",
    "XFeatBaseParser",
    "XFeatMonoParser",
    "XFeatStereoParser",
    "YOLOExtendedParser",
    "YuNetParser",
};

// builtIn wins without a look at the list: "MyNode" stays "MyNode" with it and becomes "CUSTOM"
// without it, while "Tiling" is kept either way.
std::string reportedNodeName(const std::string& name, bool builtIn) {
    if (builtIn || std::find(tarvikNodesNames.begin(), tarvikNodesNames.end(), name) != tarvikNodesNames.end())
        return name;
    return "CUSTOM";
}

}  // namespace tavk::utility
