// What a device receives: its schema, the asset table and the asset storage; and the JSON export
// of a whole pipeline built on the same serialization.

#include <fmt/format.h>

#include <cstdint>
#include <mutex>

#include "pipeline/PipelineImpl.hpp"
#include "pipeline/schema/NodePropertiesJson.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/serialization/Json.hpp"
#include "utility/system/HugePages.hpp"

namespace tavk {

namespace {

std::vector<std::shared_ptr<Node>> selectedNodes(const std::vector<std::shared_ptr<Node>>& all,
                                                 const std::optional<std::string>& deviceId) {
    if (!deviceId) return all;
    std::vector<std::shared_ptr<Node>> selected;
    for (const auto& node : all) {
        if (node->runOnHost()) continue;
        const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(node);
        if (!deviceNode || !deviceNode->getDevice()) continue;
        if (deviceNode->getDevice()->getDeviceInfo().getDeviceId() == *deviceId) selected.push_back(node);
    }
    return selected;
}

}  // namespace

void PipelineImpl::serialize(PipelineSchema& schema, Assets& assets, std::vector<std::uint8_t>& storage,
                             SerializationType type, const std::optional<std::string>& deviceId) const {
    std::lock_guard<std::mutex> lock(serializationMutex);
    // Everything is made in locals and handed out only when all of it succeeded.
    auto newSchema = getDevicePipelineSchema(type, true, deviceId);
    const auto nodesToSerialize = selectedNodes(getAllNodes(), deviceId);

    auto total = assetManager.getSerializedSize(0);
    for (const auto& node : nodesToSerialize) total = node->getAssetManager().getSerializedSize(total);
    if (total >= (std::uint64_t{1} << 32)) throw std::runtime_error("Asset storage cannot exceed 4 GiB");

    // An empty storage is written in place: a caller that clears and reuses its buffer has the
    // assets copied once into memory already mapped, where a fresh blob has every page zeroed by
    // the system first. On failure it is handed back empty, as it came. Storage with content is
    // kept intact until the new blob is complete.
    std::vector<std::uint8_t> newStorage;
    const bool inPlace = storage.empty();
    if (inPlace) newStorage.swap(storage);
    AssetsMutable table;
    try {
        if (newStorage.capacity() < total) {
            newStorage.reserve(total);
            utility::preferHugePages(newStorage);
        }
        assetManager.serialize(table, newStorage, "/pipeline/");
        for (const auto& node : nodesToSerialize) {
            node->getAssetManager().serialize(table, newStorage, fmt::format("/node/{}/", node->id));
        }
    } catch (...) {
        if (inPlace) {
            newStorage.clear();
            storage.swap(newStorage);
        }
        throw;
    }

    schema = std::move(newSchema);
    storage = std::move(newStorage);
    assets.map = std::move(table.map);
}

nlohmann::json PipelineImpl::serializeToJson(bool includeAssets) const {
    PipelineSchema schema;
    Assets assets;
    std::vector<std::uint8_t> storage;
    serialize(schema, assets, storage, SerializationType::JSON_TEXT, std::nullopt);

    nlohmann::json pipeline = schema;
    expandNodeProperties(pipeline, true);
    nlohmann::json result;
    result["pipeline"] = std::move(pipeline);
    if (includeAssets) {
        result["assets"] = assets;
        result["assetStorage"] = storage;
    }
    return result;
}

std::vector<std::uint8_t> PipelineImpl::loadResource(const std::string& uri) {
    return loadResourceCwd(uri, "/pipeline/", false);
}

}  // namespace tavk
