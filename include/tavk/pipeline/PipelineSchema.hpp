#pragma once

#include "tavk/utility/Export.hpp"
// The description of a pipeline that a device receives and tools read: nodes with their
// serialized properties and ports, links, global properties and link bridges.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/properties/GlobalProperties.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk {

/// One link from an output of one node to an input of another.
struct TAVK_API NodeConnectionSchema {
    std::int64_t node1Id = -1;
    std::string node1OutputGroup;
    std::string node1Output;
    std::int64_t node2Id = -1;
    std::string node2InputGroup;
    std::string node2Input;

    bool operator==(const NodeConnectionSchema&) const = default;
    TAVK_MEMBER_LIST(NodeConnectionSchema, node1Id, node1OutputGroup, node1Output, node2Id, node2InputGroup, node2Input)
};

/// One port of a node.
struct TAVK_API NodeIoInfo {
    /// Outputs carry their own port kind (0 or 1); inputs of kind 0 are 3, of kind 1 are 2.
    enum class Type : std::int32_t { MSender = 0, SSender = 1, MReceiver = 2, SReceiver = 3 };

    std::string group;
    std::string name;
    Type type = Type::SReceiver;
    bool blocking = true;
    std::int32_t queueSize = 8;
    bool waitForMessage = false;
    std::uint32_t id = 0;

    bool operator==(const NodeIoInfo&) const = default;
    TAVK_MEMBER_LIST(NodeIoInfo, group, name, type, blocking, queueSize, waitForMessage, id)
};

/// One node of a schema.
struct TAVK_API NodeObjInfo {
    /// Ports are keyed by (group, name); inputs and outputs share one key space.
    using IoInfoKey = std::pair<std::string, std::string>;

    std::int64_t id = -1;
    std::int64_t parentId = -1;
    std::string name;
    std::string alias;
    std::string deviceId;
    bool deviceNode = true;
    bool builtInNode = false;
    std::vector<std::uint8_t> properties;
    LogLevel logLevel = LogLevel::WARN;
    std::map<IoInfoKey, NodeIoInfo> ioInfo;

    bool operator==(const NodeObjInfo&) const = default;
    TAVK_MEMBER_LIST(NodeObjInfo, id, parentId, name, alias, deviceId, deviceNode, builtInNode, properties, logLevel,
                     ioInfo)
};

/// A pipeline, or the part of it that one device runs.
struct TAVK_API PipelineSchema {
    std::vector<NodeConnectionSchema> connections;
    GlobalProperties globalProperties;
    std::map<std::int64_t, NodeObjInfo> nodes;
    /// Link bridges as (writer node id, reader node id), in the order they were made.
    std::vector<std::pair<std::int64_t, std::int64_t>> bridges;

    bool operator==(const PipelineSchema& other) const;
    TAVK_MEMBER_LIST(PipelineSchema, connections, globalProperties, nodes, bridges)
};

class Assets;
/// JSON form of the asset table: {"map": {key: {"alignment", "offset", "size"}}}.
TAVK_API void to_json(nlohmann::json& j, const Assets& assets);
TAVK_API void from_json(const nlohmann::json& j, Assets& assets);

}  // namespace tavk
