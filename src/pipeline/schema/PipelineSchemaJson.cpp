// JSON forms of the schema records and of the asset table.

#include "tavk/pipeline/PipelineSchema.hpp"

#include "pipeline/schema/NodePropertiesJson.hpp"
#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {

// The global properties are compared through their JSON form, so only fields written to JSON
// count.
bool PipelineSchema::operator==(const PipelineSchema& other) const {
    return connections == other.connections && nodes == other.nodes && bridges == other.bridges &&
           nlohmann::json(globalProperties) == nlohmann::json(other.globalProperties);
}

void expandNodeProperties(nlohmann::json& schema, bool emptyAsNull) {
    for (auto& entry : schema.at("nodes")) {
        // The node map is written as an array of key and value pairs, so index 1 is the node
        // record.
        auto& properties = entry.at(1).at("properties");
        // A copy, because the assignment below overwrites the value the bytes come from. If one
        // text fails to parse, the entries before it are already expanded.
        const auto bytes = properties.get<std::vector<std::uint8_t>>();
        properties = bytes.empty() && emptyAsNull ? nlohmann::json(nullptr)
                                                  : nlohmann::json::parse(bytes.begin(), bytes.end());
    }
}

void to_json(nlohmann::json& j, const Assets& assets) {
    j = nlohmann::json::object();
    j["map"] = assets.map;
}

// A missing "map" throws instead of leaving an empty table.
void from_json(const nlohmann::json& j, Assets& assets) {
    j.at("map").get_to(assets.map);
}

std::string Assets::str() const {
    nlohmann::json j;
    to_json(j, *this);
    return utility::jsonDisplay(j, 0, 4);
}

}  // namespace tavk
