#pragma once
// Shared by the network-node tests: NN archives made by Debian
// tar holding a scene-oracle detector (the emulator encodes what its scene drew), the scene's
// boxes in a message's image computed here from the scene description, and box overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nn_archive/ArchiveFixtures.hpp"
#include "support/EmulatedSession.hpp"
#include "tavk/emulator/Scene.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"

namespace nntest {

using namespace std::chrono_literals;
using nlohmann::json;

using tavk::test::ProfileSession;

template <class T>
std::shared_ptr<T> next(tavk::MessageQueue& queue, std::chrono::seconds limit = 60s) {
    bool timedOut = false;
    auto message = queue.get<T>(limit, timedOut);
    EXPECT_FALSE(timedOut);
    return message;
}

/// One oracle head: the archive's head JSON and the oracle model's JSON.
struct OracleHead {
    std::string name;
    json head;
    json oracle;
};

inline const std::vector<std::string> kClasses{"green", "red"};

/// The heads of every decoding family (three YOLO scales where the family has them) and SSD.
inline std::vector<OracleHead> oracleHeads() {
    const json anchors = json::array({json::array({{10, 13}, {16, 30}, {33, 23}}),
                                      json::array({{30, 61}, {62, 45}, {59, 119}}),
                                      json::array({{116, 90}, {156, 198}, {373, 326}})});
    const json outputs = json::array({"output0_yolo", "output1_yolo", "output2_yolo"});
    auto yolo = [&](const std::string& subtype, const std::string& family, bool anchored) {
        json metadata = {{"subtype", subtype}, {"classes", kClasses}, {"n_classes", 2}, {"conf_threshold", 0.5},
                         {"iou_threshold", 0.5}, {"yolo_outputs", outputs}, {"strides", {8, 16, 32}}};
        json oracle = {{"head", "YOLO"}, {"family", family}, {"classes", 2}, {"strides", {8, 16, 32}}, {"outputs", outputs}};
        if (anchored) {
            metadata["anchors"] = anchors;
            oracle["anchors"] = anchors;
        }
        return OracleHead{family, {{"parser", "YOLO"}, {"outputs", outputs}, {"metadata", metadata}}, oracle};
    };
    std::vector<OracleHead> heads{yolo("yolov8", "TLBR", false), yolo("yolov6", "R1AF", false),
                                  yolo("yolov5", "v5AB", true), yolo("yolov3", "v3AB", true)};
    heads.push_back({"YOLO26",
                     {{"parser", "YOLO"},
                      {"outputs", {"output_yolo26"}},
                      {"metadata",
                       {{"subtype", "yolo26"}, {"classes", kClasses}, {"conf_threshold", 0.5}, {"yolo_outputs", {"output_yolo26"}}}}},
                     {{"head", "YOLO"}, {"family", "YOLO26"}, {"classes", 2}, {"outputs", {"output_yolo26"}}}});
    heads.push_back({"SSD",
                     {{"parser", "SSD"}, {"outputs", {"detection_out"}}, {"metadata", {{"classes", kClasses}, {"conf_threshold", 0.5}}}},
                     {{"head", "SSD"}, {"classes", 2}}});
    return heads;
}

/// An archive whose model is the oracle, named `modelName` (".dlc" runs on QRNC4 only, which
/// the camera builds check), for an input of width x height.
inline std::filesystem::path oracleArchive(const std::filesystem::path& dir, const OracleHead& head, int width, int height,
                                           const std::string& modelName = "oracle.dlc") {
    json config = {{"config_version", "1.0"},
                   {"model",
                    {{"metadata", {{"name", "oracle"}, {"path", modelName}, {"precision", "float32"}}},
                     {"inputs",
                      {{{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"layout", "NCHW"},
                        {"shape", {1, 3, height, width}}, {"preprocessing", json::object()}}}},
                     {"outputs", {{{"name", "out"}, {"dtype", "float32"}}}},
                     {"heads", {head.head}}}}};
    const auto path = dir / (head.name + "-" + modelName + ".tar");
    nnarchive_test::makeArchive(path, nnarchive_test::Container::TAR,
                                {{"config.json", nnarchive_test::toBytes(config.dump())},
                                 {modelName, nnarchive_test::toBytes(json{{"sceneOracle", head.oracle}}.dump())}},
                                dir);
    return path;
}

struct Expected {
    std::uint32_t label;
    std::array<float, 4> box;  ///< normalised xmin, ymin, xmax, ymax
};

/// The standard scene's boxes in an image with these intrinsics and size at scene time t,
/// clipped to the image and normalised (box i has label i).
inline std::vector<Expected> sceneBoxes(const std::array<float, 4>& k, float width, float height, double t) {
    const auto scene = tavk::emulator::Scene::standard();
    std::vector<Expected> boxes;
    for (std::size_t i = 0; i < scene.boxes.size(); ++i) {
        const auto& b = scene.boxes[i];
        const float x = b.xAt(t);
        const float x0 = std::clamp(k[0] * (x - b.halfWidth) / b.z + k[2], 0.0f, width);
        const float x1 = std::clamp(k[0] * (x + b.halfWidth) / b.z + k[2], 0.0f, width);
        const float y0 = std::clamp(k[1] * (b.y - b.halfHeight) / b.z + k[3], 0.0f, height);
        const float y1 = std::clamp(k[1] * (b.y + b.halfHeight) / b.z + k[3], 0.0f, height);
        if (x1 - x0 < 1.0f || y1 - y0 < 1.0f) continue;
        boxes.push_back({static_cast<std::uint32_t>(i), {x0 / width, y0 / height, x1 / width, y1 / height}});
    }
    return boxes;
}

inline float iou(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
    const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    if (w <= 0 || h <= 0) return 0.0f;
    const float inter = w * h;
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter);
}

/// Every drawn object found once with its label at IoU >= 0.9, nothing else.
inline void expectSceneDetections(const tavk::ImgDetections& found, float fps) {
    ASSERT_TRUE(found.transformation);
    const auto m = found.transformation->getIntrinsicMatrix();
    const auto [w, h] = found.transformation->getSize();
    const auto expected = sceneBoxes({m[0][0], m[1][1], m[0][2], m[1][2]}, static_cast<float>(w), static_cast<float>(h),
                                     static_cast<double>(found.getSequenceNum()) / fps);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(found.detections.size(), expected.size()) << "sequence " << found.getSequenceNum();
    for (const auto& e : expected) {
        const auto match = std::find_if(found.detections.begin(), found.detections.end(),
                                        [&](const tavk::ImgDetection& d) { return d.label == e.label; });
        ASSERT_NE(match, found.detections.end()) << "label " << e.label;
        EXPECT_GE(iou({match->xmin, match->ymin, match->xmax, match->ymax}, e.box), 0.9f) << "label " << e.label;
    }
}

}  // namespace nntest

namespace nntest {

/// A version-1 configuration for a model file `modelName` with these inputs and heads.
inline json modelConfig(const std::string& modelName, const json& inputs, const json& heads = nullptr) {
    json config = {{"config_version", "1.0"},
                   {"model",
                    {{"metadata", {{"name", "net"}, {"path", modelName}, {"precision", "float32"}}},
                     {"inputs", inputs},
                     {"outputs", {{{"name", "out"}, {"dtype", "float32"}}}}}}};
    if (!heads.is_null()) config["model"]["heads"] = heads;
    return config;
}

/// One image input of NCHW shape [1, 3, height, width] with this preprocessing.
inline json imageInput(int width, int height, const json& preprocessing = json::object(), const std::string& name = "image") {
    return {{"name", name}, {"dtype", "float32"}, {"input_type", "image"}, {"layout", "NCHW"},
            {"shape", {1, 3, height, width}}, {"preprocessing", preprocessing}};
}

/// Packs `config` and the model bytes into `dir`/`fileName` (tar, or tar.gz by the name) with Debian tar.
inline std::filesystem::path modelArchive(const std::filesystem::path& dir, const std::string& fileName,
                                          const std::string& modelName, const tavk::test::Bytes& model, const json& config) {
    const auto path = dir / fileName;
    const bool gz = fileName.size() > 7 && fileName.substr(fileName.size() - 7) == ".tar.gz";
    nnarchive_test::makeArchive(path, gz ? nnarchive_test::Container::TAR_GZ : nnarchive_test::Container::TAR,
                                {{"config.json", nnarchive_test::toBytes(config.dump())}, {modelName, model}}, dir);
    return path;
}

}  // namespace nntest
