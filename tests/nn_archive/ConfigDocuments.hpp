/*
 * Builds the JSON configuration that the tests start from, with the model path filled in by the
 * caller. The document is parsed from literal text and the path is then swapped in by a JSON
 * patch, so callers get a value of their own to edit.
 */
#pragma once
// Configuration documents shared by the NN archive tests.

#include <nlohmann/json.hpp>
#include <string>

namespace nnarchive_test {

/// A complete version-1 document: one NCHW image input, one output and one head.
inline nlohmann::json sampleConfig(const std::string& modelPath) {
    // The replace operation needs the path key to be present already, which is why the literal
    // carries the text MODEL there. modelPath is joined into JSON text unescaped, so pass names
    // without quotes or backslashes.
    return nlohmann::json::parse(R"({
      "config_version": "1.0",
      "model": {
        "metadata": {"name": "sample-net", "path": "MODEL", "precision": "float16"},
        "inputs": [{
          "name": "image", "dtype": "uint8", "input_type": "image", "layout": "NCHW",
          "shape": [1, 3, 480, 640],
          "preprocessing": {"mean": [0, 127.5, 255], "scale": [1, 2.5, 3], "reverse_channels": true,
                            "interleaved_to_planar": false, "tavk_type": "BGR888p", "resize_mode": "LETTERBOX"}
        }],
        "outputs": [{"name": "detections", "dtype": "float32", "layout": "NCD", "shape": [1, 100, 7]}],
        "heads": [{
          "name": "yolo", "parser": "YOLO", "outputs": ["detections"],
          "metadata": {"classes": ["person", "car"], "n_classes": 2, "conf_threshold": 0.5,
                       "iou_threshold": 0.45, "max_det": 300, "anchors": [[[10, 13], [16, 30.5]]],
                       "yolo_outputs": ["detections"], "strides": [8, 16], "is_softmax": false,
                       "subtype": "yolov6", "custom_key": {"deep": [1, 2]}}
        }]
      }
    })")
        .patch(nlohmann::json::parse(R"([{"op": "replace", "path": "/model/metadata/path", "value": ")" + modelPath +
                                     R"("}])"));
}

}  // namespace nnarchive_test
