#pragma once
// The stand-in for a detection network: a model file of our own (JSON) naming a detection head
// (a YOLO decoding family or SSD), its classes, strides and anchors. It "infers" by encoding the
// boxes the scene drew in the frame into that head's output tensors, so the parsers' decoding
// must give back exactly the scene's boxes. The encoding inverts the published decoding
// formulas; it shares no code with the library's decoders.
//
// Model file: {"sceneOracle": {"head": "YOLO" | "SSD", "family": "TLBR" | "R1AF" | "v5AB" |
// "v3AB" | "YOLO26", "classes": N, "strides": [...], "anchors": [[[w, h], ...], ...],
// "outputs": ["name_yolo", ...], "slots": N}}. Scene box i has label i.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tavk/emulator/Scene.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk::emulator {

/// One object the scene drew: its label and its box in pixels of the frame (clipped to it).
struct DrawnObject {
    std::uint32_t label = 0;
    std::array<float, 4> box{};  ///< xmin, ymin, xmax, ymax
};

/// The boxes of `scene` in `frame` (its transformation's intrinsics, scene time sequence / fps),
/// nearest last; boxes wholly outside the frame are left out.
std::vector<DrawnObject> drawnObjects(const Scene& scene, const ImgFrame& frame);

/// On depth-scene devices: the upright panels "near" (label 0) and "mid" (label 1) in a frame
/// whose view saw `surfaces` (surface index per pixel), each the box around its visible pixels,
/// pixel centres at whole coordinates.
std::vector<DrawnObject> drawnPanels(const cv::Mat& surfaces);

class SceneOracle {
public:
    /// Empty when `model` is not a scene-oracle file.
    static std::optional<SceneOracle> parse(const std::vector<std::uint8_t>& model);

    /// The head's tensors for these objects in an input of width x height.
    std::shared_ptr<NNData> encode(const std::vector<DrawnObject>& objects, std::uint32_t width, std::uint32_t height) const;

private:
    std::string head;
    std::string family;
    std::uint32_t classes = 1;
    std::vector<std::uint32_t> strides;
    std::vector<std::vector<std::array<float, 2>>> anchors;
    std::vector<std::string> outputs;
    std::uint32_t slots = 100;
};

/// Appends a dense FP32 tensor (or FP16 when `half`) of `dims` in `order` holding `values`.
void appendTensor(NNData& data, const std::string& name, TensorInfo::StorageOrder order,
                  const std::vector<std::uint32_t>& dims, const std::vector<float>& values, bool half = false);

}  // namespace tavk::emulator
