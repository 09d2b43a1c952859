// The JSON form and file of a multi-device calibration: {"graph": [edges]} in centimetres.

#include <fstream>
#include <stdexcept>
#include <string>

#include "calibration/multidevice/MultiDeviceGraphImpl.hpp"
#include "platform/FileReplace.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::beta {

MultiDeviceCalibrationHandler::MultiDeviceCalibrationHandler(const std::filesystem::path& path)
    : MultiDeviceCalibrationHandler([&] {
          std::ifstream in(path);
          if (!in.is_open()) throw std::runtime_error("Multi-device calibration file does not exist at the provided path.");
          nlohmann::json value;
          in >> value;
          return fromJson(value);
      }()) {}

MultiDeviceCalibrationHandler MultiDeviceCalibrationHandler::fromJson(const nlohmann::json& value) {
    return MultiDeviceCalibrationHandler(value.at("graph").get<std::vector<MultiDeviceExtrinsics>>());
}

nlohmann::json MultiDeviceCalibrationHandler::toJson() const {
    nlohmann::json value;
    to_json(value, *this);
    return value;
}

void to_json(nlohmann::json& value, const MultiDeviceCalibrationHandler& handler) {
    auto edges = handler.getGraph();
    for (auto& edge : edges) edge.extrinsics = edge.extrinsics.withLengthUnit(LengthUnit::CENTIMETER);
    nlohmann::json graph = nlohmann::json::array();
    for (const auto& edge : edges) graph.push_back(edge);
    value["graph"] = std::move(graph);
}

bool MultiDeviceCalibrationHandler::toJsonFile(const std::filesystem::path& path) const {
    std::string text;
    try {
        text = toJson().dump(4) + "\n";
    } catch (const std::exception&) {
        return false;
    }
    // The text goes to a temporary file that replaces `path` only once it is complete and
    // closed: a failed write or a crash never leaves half a file there.
    return platform::writeFileReplacing(path.string(), text).empty();
}

}  // namespace tavk::beta
