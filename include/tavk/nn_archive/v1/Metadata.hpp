#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavk::nn_archive::v1 {

/// Decoding parameters of a head. Every key is optional; `metadataJson` keeps the whole object,
/// so a parser can read keys of its own that are not named here.
struct TAVK_API Metadata {
    std::optional<std::vector<std::vector<std::vector<double>>>> anchors;
    std::optional<std::vector<std::string>> classes;
    std::optional<double> confThreshold;
    std::optional<double> iouThreshold;
    std::optional<std::int64_t> maxDet;
    std::optional<std::int64_t> nClasses;
    std::optional<std::string> postprocessorPath;
    std::optional<bool> isSoftmax;
    std::optional<bool> backgroundClass;
    std::optional<std::string> boxesOutputs;
    std::optional<std::string> scoresOutputs;
    std::optional<std::vector<std::string>> anglesOutputs;
    std::optional<std::vector<std::string>> keypointsOutputs;
    std::optional<std::vector<std::string>> maskOutputs;
    std::optional<std::int64_t> nKeypoints;
    std::optional<std::int64_t> nPrototypes;
    std::optional<std::string> protosOutputs;
    std::optional<std::string> subtype;
    std::optional<std::vector<std::string>> yoloOutputs;
    std::optional<std::vector<std::int64_t>> strides;
    nlohmann::json metadataJson;
};

TAVK_API void from_json(const nlohmann::json& j, Metadata& x);

}  // namespace tavk::nn_archive::v1
