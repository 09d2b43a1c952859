// What a pipeline tells usage telemetry: one event per node, the start with a cleaned schema,
// and the stop with the run's duration. Nothing identifying leaves: application nodes and
// model-specific parsers are redacted, device ids, aliases and every free text are dropped.

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/NodeNames.hpp"
#include "tavk/utility/Telemetry.hpp"

namespace tavk {
namespace {

using nlohmann::json;

constexpr const char* kRedacted = "REDACTED";

// Texts in properties are paths, script sources, names and labels the application chose.
void stripTexts(json& value) {
    if (value.is_string()) {
        value = kRedacted;
    } else if (value.is_structured()) {
        for (auto& element : value) stripTexts(element);
    }
}

bool redactedName(const std::string& name) {
    return name == "CUSTOM" || name == "DetectionParser" || name == "SegmentationParser";
}

// The properties of a kept node with its texts stripped, as the bytes of their JSON text.
json strippedPropertyBytes(const json& bytes) {
    const auto raw = bytes.get<std::vector<std::uint8_t>>();
    if (raw.empty()) return bytes;
    auto properties = json::parse(raw.begin(), raw.end());
    stripTexts(properties);
    const auto text = properties.dump();
    return json(std::vector<std::uint8_t>(text.begin(), text.end()));
}

json nodeProperties(const json& record) {
    const auto found = record.find("properties");
    if (found == record.end()) return json::object();
    const json& properties = *found;
    if (properties.is_string() && properties.get<std::string>() == kRedacted) return json{{"redacted", true}};
    if (properties.is_object()) return properties;
    if (properties.is_array() && !properties.empty()) {
        try {
            const auto bytes = properties.get<std::vector<std::uint8_t>>();
            auto parsed = json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
            return parsed.is_object() ? parsed : json::object();
        } catch (const std::exception& e) {
            logger::debug("Failed to parse node telemetry properties as JSON: {}", e.what());
        }
    }
    return json::object();
}

}  // namespace

json PipelineImpl::getTelemetrySchema() const {
    auto schema = getPipelineSchema(SerializationType::JSON_TEXT, false);
    for (auto& [id, node] : schema.nodes) {
        node.name = utility::reportedNodeName(node.name, node.builtInNode);
        node.deviceId.clear();
        node.alias.clear();
    }
    json result = schema;
    stripTexts(result["globalProperties"]);
    for (auto& element : result["nodes"]) {
        auto& record = element.at(1);
        const std::string name = record.value("name", std::string());
        if (redactedName(name)) {
            record["properties"] = kRedacted;
            continue;
        }
        try {
            record["properties"] = strippedPropertyBytes(record["properties"]);
        } catch (const std::exception&) {
            // Properties that are not JSON text cannot be checked for texts: none are sent.
            record["properties"] = kRedacted;
        }
    }
    return result;
}

std::optional<json> PipelineImpl::startTelemetrySchema() const {
    if (!utility::Telemetry::isTelemetryEnabled()) return std::nullopt;
    return getTelemetrySchema();
}

void PipelineImpl::reportStartTelemetry(const json& schema) {
    auto& telemetry = utility::Telemetry::getInstance();
    for (const auto& element : schema.at("nodes")) {
        const auto& record = element.at(1);
        telemetry.event(*this, "tarvik_node_created",
                        json{{"name", record.value("name", std::string())}, {"properties", nodeProperties(record)}});
    }
    telemetry.event(*this, "tarvik_pipeline_start", json{{"host_only", isHostOnly()}, {"pipeline_schema", schema}});
}

void PipelineImpl::reportStopTelemetry() {
    // Off, the stop must not even resolve the device's temporary id (a file lock and a write).
    if (!utility::Telemetry::isTelemetryEnabled()) return;
    try {
        const auto elapsed = std::chrono::steady_clock::now() - *startTime;
        json properties{{"host_only", isHostOnly()},
                        {"pipeline_id", telemetryPipelineId},
                        {"duration_ms", static_cast<std::int64_t>(
                                            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() /
                                            1000000)}};
        if (defaultDevice) properties["device_id"] = defaultDevice->getTemporaryTelemetryDeviceId();
        utility::Telemetry::getInstance().event("tarvik_pipeline_stop", std::move(properties));
    } catch (const std::exception& e) {
        logger::debug("Failed to emit pipeline stop telemetry: {}", e.what());
    }
}

}  // namespace tavk
