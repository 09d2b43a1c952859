#pragma once
// Base of every emulated device node: its schema entry, its input queues (made from the
// schema's port descriptions), the inputs its outputs feed, and one thread that runs it.
//
// A node class decodes its properties record in its constructor (a bad record refuses the
// schema), checks them in build() (a failure is the device's build failure) and does its work
// in run(), which returns once stopping() turns true.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/MessageQueue.hpp"
#include "tavk/pipeline/PipelineSchema.hpp"
#include "tavk/serialization/Serialize.hpp"
#include "tavk/serialization/Wire.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk::emulator {

class Firmware;
class PipelineRuntime;

/// What a node may use of the device around it.
struct NodeContext {
    Firmware& firmware;
    PipelineRuntime& runtime;
    /// The profile's "firmware" object.
    const nlohmann::json& profile;
    /// The link that sent the pipeline (device streams are opened on it).
    int linkId = -1;
    /// While the runtime builds (and holds its lock): its asset table and storage.
    const nlohmann::json* buildAssets = nullptr;
    const std::vector<std::uint8_t>* buildStorage = nullptr;
};

class EmulatedNode {
public:
    using PortKey = std::pair<std::string, std::string>;  // (group, name)

    EmulatedNode(const NodeObjInfo& info, NodeContext& context);
    virtual ~EmulatedNode();
    EmulatedNode(const EmulatedNode&) = delete;
    EmulatedNode& operator=(const EmulatedNode&) = delete;

    std::int64_t id() const { return info.id; }
    const std::string& name() const { return info.name; }
    const NodeObjInfo& schema() const { return info; }

    /// Checks the node against the device; throws std::runtime_error with the build failure.
    virtual void build() {}
    /// Work a node's first output must not wait for (a calibration rig's views). Run once the
    /// pipeline starts, on the runtime's own thread beside the node's (PipelineRuntime::waitPrepared).
    virtual void prepare() {}

    /// The queue of an input port; made on first use with the schema's size and blocking flag.
    std::shared_ptr<MessageQueue> input(const PortKey& port);
    std::shared_ptr<MessageQueue> input(const std::string& name) { return input({"", name}); }
    /// Whether the queue of an input exists yet; once the pipeline is built, whether it is linked.
    bool hasInput(const PortKey& port);
    /// Links an output of this node to an input queue of another.
    void connect(const PortKey& output, std::shared_ptr<MessageQueue> target);

    void start();
    /// Asks the thread to end and closes the inputs, so blocked senders and readers return.
    void requestStop();
    void join();

protected:
    virtual void run() = 0;
    bool stopping() const { return stopRequested; }
    const std::atomic<bool>& stoppingFlag() const { return stopRequested; }
    /// Sends a message on every link of an output; false when nothing is linked to it.
    bool send(const PortKey& output, const std::shared_ptr<ADatatype>& message);
    bool send(const std::string& output, const std::shared_ptr<ADatatype>& message) { return send({"", output}, message); }
    /// Sends to the links of an output once every one has room, waiting up to `deadline` (a
    /// free-running source that cannot wait longer); false, and nothing sent, when one had none
    /// in time. `beforeSend` runs once there is room, before the message goes.
    bool sendUntil(const PortKey& output, const std::shared_ptr<ADatatype>& message,
                   std::chrono::steady_clock::time_point deadline, const std::function<void()>& beforeSend = {});
    /// Waits up to `deadline` until every link of an output has room; false when one had none by
    /// then or is closed. True at once for an output with no links.
    bool waitForRoom(const PortKey& output, std::chrono::steady_clock::time_point deadline);
    bool hasLinks(const PortKey& output) const;
    /// The bytes of one of this node's own assets by its relative URI ("asset:key"); empty
    /// when the device holds no such asset. Usable in build() only, while the runtime holds
    /// its asset table for the build.
    std::optional<std::vector<std::uint8_t>> nodeAsset(const std::string& uri) const;
    /// Sends one record on the device log under this node's name ("Name(id)"), when the device's
    /// log level lets its level through.
    void deviceLog(LogLevel level, const std::string& text) const;
    std::vector<PortKey> linkedOutputs() const;

    /// The node's properties record, read from its libnop bytes with the bounded reader.
    template <class Record>
    Record decodeProperties() const {
        Record record;
        try {
            utility::deserialize<SerializationType::LIBNOP_BYTES>(info.properties, record);
        } catch (const std::exception& e) {
            throw std::runtime_error("Node " + info.name + " (id " + std::to_string(info.id) +
                                     "): bad properties: " + e.what());
        }
        return record;
    }

    /// Reports the node's properties record, in its JSON form, to the runtime.
    template <class Record>
    void reportProperties(const Record& record) const {
        std::vector<std::uint8_t> text;
        utility::serialize(record, text, SerializationType::JSON_TEXT);
        reportPropertiesJson(nlohmann::json::parse(text.begin(), text.end()));
    }

    const NodeObjInfo info;
    NodeContext& context;

private:
    void reportPropertiesJson(nlohmann::json properties) const;

    std::atomic<bool> stopRequested{false};
    std::thread thread;
    std::mutex inputsMutex;  // a stop may come from another thread while run() makes an input
    std::map<PortKey, std::shared_ptr<MessageQueue>> inputs;
    std::map<PortKey, std::vector<std::shared_ptr<MessageQueue>>> outputs;
};

}  // namespace tavk::emulator
