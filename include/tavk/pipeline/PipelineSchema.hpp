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
    std::int64_t node1Id = -1;     ///< the sending node
    std::string node1OutputGroup;  ///< its output's group ("" outside a group)
    std::string node1Output;       ///< its output's name
    std::int64_t node2Id = -1;     ///< the receiving node
    std::string node2InputGroup;   ///< its input's group ("" outside a group)
    std::string node2Input;        ///< its input's name

    /// Member-wise equality.
    bool operator==(const NodeConnectionSchema&) const = default;
    TAVK_MEMBER_LIST(NodeConnectionSchema, node1Id, node1OutputGroup, node1Output, node2Id, node2InputGroup, node2Input)
};

/// One port of a node.
struct TAVK_API NodeIoInfo {
    /// Outputs carry their own port kind (0 or 1); inputs of kind 0 are 3, of kind 1 are 2.
    enum class Type : std::int32_t {
        MSender = 0,    ///< an output of kind 0 (Default)
        SSender = 1,    ///< an output of kind 1 (Alternate)
        MReceiver = 2,  ///< an input of kind 1 (Alternate)
        SReceiver = 3,  ///< an input of kind 0 (Default)
    };

    std::string group;            ///< the port's group ("" outside a group)
    std::string name;             ///< the port's name
    Type type = Type::SReceiver;  ///< sender or receiver, and its kind
    bool blocking = true;         ///< inputs: whether senders wait while the queue is full
    std::int32_t queueSize = 8;   ///< inputs: messages the queue holds
    bool waitForMessage = false;  ///< inputs: whether the node waits for a new message here
    std::uint32_t id = 0;         ///< the port's number within its node

    /// Member-wise equality.
    bool operator==(const NodeIoInfo&) const = default;
    TAVK_MEMBER_LIST(NodeIoInfo, group, name, type, blocking, queueSize, waitForMessage, id)
};

/// One node of a schema.
struct TAVK_API NodeObjInfo {
    /// Ports are keyed by (group, name); inputs and outputs share one key space.
    using IoInfoKey = std::pair<std::string, std::string>;

    std::int64_t id = -1;                    ///< the node's id
    std::int64_t parentId = -1;              ///< the id of the node it is a subnode of; -1 for none
    std::string name;                        ///< the node's type name (Node::getName)
    std::string alias;                       ///< the application's name for it
    std::string deviceId;                    ///< the device it runs on; empty for host nodes
    bool deviceNode = true;                  ///< whether it runs on a device
    bool builtInNode = false;                ///< whether it is one of the library's nodes
    std::vector<std::uint8_t> properties;    ///< its properties record in the schema's serialization
    LogLevel logLevel = LogLevel::WARN;      ///< the level of its device-side log
    std::map<IoInfoKey, NodeIoInfo> ioInfo;  ///< its ports

    /// Member-wise equality.
    bool operator==(const NodeObjInfo&) const = default;
    TAVK_MEMBER_LIST(NodeObjInfo, id, parentId, name, alias, deviceId, deviceNode, builtInNode, properties, logLevel,
                     ioInfo)
};

/// A pipeline, or the part of it that one device runs.
struct TAVK_API PipelineSchema {
    std::vector<NodeConnectionSchema> connections;  ///< every link
    GlobalProperties globalProperties;              ///< the device-level settings
    std::map<std::int64_t, NodeObjInfo> nodes;      ///< the nodes by id
    /// Link bridges as (writer node id, reader node id), in the order they were made.
    std::vector<std::pair<std::int64_t, std::int64_t>> bridges;

    /// Member-wise equality.
    bool operator==(const PipelineSchema& other) const;
    TAVK_MEMBER_LIST(PipelineSchema, connections, globalProperties, nodes, bridges)
};

class Assets;
/// JSON form of the asset table: {"map": {key: {"alignment", "offset", "size"}}}.
TAVK_API void to_json(nlohmann::json& j, const Assets& assets);
/// Reads that JSON form.
TAVK_API void from_json(const nlohmann::json& j, Assets& assets);

}  // namespace tavk
