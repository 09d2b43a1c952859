// Reads the version-1 "config.json" of an NN archive into its records. Keys are read in the
// order the records declare them; the first failure ends the read.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavk/nn_archive/v1/Config.hpp"
#include "tavk/serialization/JsonInteger.hpp"
#include "tavk/serialization/JsonReadPlace.hpp"

namespace tavk::nn_archive::v1 {
namespace {

constexpr const char* SCHEMA_ERROR = "Input JSON does not conform to schema!";

template <typename T>
struct IsList : std::false_type {};
template <typename T, typename A>
struct IsList<std::vector<T, A>> : std::true_type {};

// A value into its field. Lists are read element by element so that a failure names its index;
// integers are the archive's 64-bit integers, a real is cut toward zero as the JSON library does,
// and a number beyond the integer is refused (out_of_range 406) instead of converted.
template <typename T>
void readValue(const nlohmann::json& value, T& field) {
    if constexpr (IsList<T>::value) {
        if (!value.is_array()) {
            field = value.get<T>();  // the library's type error 302
            return;
        }
        T elements;
        elements.reserve(value.size());
        std::size_t index = 0;
        for (const auto& element : value) {
            const utility::serialization::JsonReadStep step(index++, &element);
            readValue(element, elements.emplace_back());
        }
        field = std::move(elements);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        field = utility::serialization::readInteger<T>(
            value, utility::serialization::Fraction::truncated, [&](const std::string& why) {
                throw nlohmann::json::out_of_range::create(406, why, &value);
            });
    } else {
        field = value.get<T>();
    }
}

// A required key: the JSON library's at() reports a missing key (403) or a value that is not an
// object (304); the value's reader a value of the wrong type (302).
template <typename T>
void required(const nlohmann::json& j, const char* key, T& field) {
    const auto& value = j.at(key);
    const utility::serialization::JsonReadStep step(key, &value);
    readValue(value, field);
}

// An optional key: absent, null, or a holder that is no object leave the field empty.
template <typename T>
void optional(const nlohmann::json& j, const char* key, std::optional<T>& field) {
    field.reset();
    if (!j.is_object()) return;
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    const utility::serialization::JsonReadStep step(key, &*it);
    T value{};
    readValue(*it, value);
    field = std::move(value);
}

template <typename Enum, std::size_t N>
Enum readEnum(const nlohmann::json& j, const std::array<std::pair<std::string_view, Enum>, N>& names) {
    if (j.is_string()) {
        const auto& text = j.get_ref<const std::string&>();
        for (const auto& [name, value] : names) {
            if (text == name) return value;
        }
    }
    throw std::runtime_error(SCHEMA_ERROR);
}

}  // namespace

void from_json(const nlohmann::json& j, DataType& x) {
    static constexpr std::array<std::pair<std::string_view, DataType>, 15> NAMES{{
        {"boolean", DataType::BOOLEAN},
        {"float16", DataType::FLOAT16},
        {"float32", DataType::FLOAT32},
        {"float64", DataType::FLOAT64},
        {"int16", DataType::INT16},
        {"int32", DataType::INT32},
        {"int4", DataType::INT4},
        {"int64", DataType::INT64},
        {"int8", DataType::INT8},
        {"string", DataType::STRING},
        {"uint16", DataType::UINT16},
        {"uint32", DataType::UINT32},
        {"uint4", DataType::UINT4},
        {"uint64", DataType::UINT64},
        {"uint8", DataType::UINT8},
    }};
    x = readEnum(j, NAMES);
}

void from_json(const nlohmann::json& j, InputType& x) {
    static constexpr std::array<std::pair<std::string_view, InputType>, 2> NAMES{{
        {"image", InputType::IMAGE},
        {"raw", InputType::RAW},
    }};
    x = readEnum(j, NAMES);
}

void from_json(const nlohmann::json& j, Metadata& x) {
    optional(j, "anchors", x.anchors);
    optional(j, "classes", x.classes);
    optional(j, "conf_threshold", x.confThreshold);
    optional(j, "iou_threshold", x.iouThreshold);
    optional(j, "max_det", x.maxDet);
    optional(j, "n_classes", x.nClasses);
    optional(j, "postprocessor_path", x.postprocessorPath);
    optional(j, "is_softmax", x.isSoftmax);
    optional(j, "background_class", x.backgroundClass);
    optional(j, "boxes_outputs", x.boxesOutputs);
    optional(j, "scores_outputs", x.scoresOutputs);
    optional(j, "angles_outputs", x.anglesOutputs);
    optional(j, "keypoints_outputs", x.keypointsOutputs);
    optional(j, "mask_outputs", x.maskOutputs);
    optional(j, "n_keypoints", x.nKeypoints);
    optional(j, "n_prototypes", x.nPrototypes);
    optional(j, "protos_outputs", x.protosOutputs);
    optional(j, "subtype", x.subtype);
    optional(j, "yolo_outputs", x.yoloOutputs);
    optional(j, "strides", x.strides);
    // Parser families read keys of their own from the whole object.
    x.metadataJson = j;
}

void from_json(const nlohmann::json& j, Head& x) {
    required(j, "metadata", x.metadata);
    optional(j, "name", x.name);
    optional(j, "outputs", x.outputs);
    required(j, "parser", x.parser);
}

void from_json(const nlohmann::json& j, PreprocessingBlock& x) {
    optional(j, "tavk_type", x.tavkType);
    optional(j, "interleaved_to_planar", x.interleavedToPlanar);
    optional(j, "mean", x.mean);
    optional(j, "reverse_channels", x.reverseChannels);
    optional(j, "scale", x.scale);
    optional(j, "resize_mode", x.resizeMode);
    if (x.resizeMode && *x.resizeMode != "CROP" && *x.resizeMode != "STRETCH" && *x.resizeMode != "LETTERBOX") {
        throw std::runtime_error("Invalid preprocessing resize_mode: " + *x.resizeMode);
    }
}

void from_json(const nlohmann::json& j, Input& x) {
    required(j, "dtype", x.dtype);
    required(j, "input_type", x.inputType);
    optional(j, "layout", x.layout);
    required(j, "name", x.name);
    required(j, "preprocessing", x.preprocessing);
    required(j, "shape", x.shape);
}

void from_json(const nlohmann::json& j, Output& x) {
    required(j, "dtype", x.dtype);
    optional(j, "layout", x.layout);
    required(j, "name", x.name);
    optional(j, "shape", x.shape);
}

void from_json(const nlohmann::json& j, MetadataClass& x) {
    required(j, "name", x.name);
    required(j, "path", x.path);
    optional(j, "precision", x.precision);
}

void from_json(const nlohmann::json& j, Model& x) {
    optional(j, "heads", x.heads);
    required(j, "inputs", x.inputs);
    required(j, "metadata", x.metadata);
    required(j, "outputs", x.outputs);
}

void from_json(const nlohmann::json& j, Config& x) {
    optional(j, "config_version", x.configVersion);
    required(j, "model", x.model);
}

}  // namespace tavk::nn_archive::v1
