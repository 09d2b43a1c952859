#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/utility/PipelineEventDispatcherInterface.hpp"

namespace tavk {

class PipelineImpl;
class Pipeline;
class Device;
class InputQueue;
class Capability;
template <class T>
class Subnode;

namespace node::internal {
class ZiprailInBridge;
class ZiprailOutBridge;
}  // namespace node::internal
namespace utility {
class PipelineImplHelper;
}  // namespace utility

/// What a recordable source node reports for recording and replay.
struct TAVK_API NodeRecordParams {
    bool video = true;
    std::string name;
};

/// Base of every pipeline node. Ports are members of the concrete class, which registers them
/// here so generic code (building, linking, lookups) can enumerate them.
class TAVK_API Node : public std::enable_shared_from_this<Node> {
public:
    using Id = std::int64_t;

    /// One message kind a port accepts or produces; `descendants`: derived kinds count too.
    struct DatatypeHierarchy {
        DatatypeEnum datatype = DatatypeEnum::Buffer;
        bool descendants = true;
    };

    struct InputDescription {
        std::string name;  ///< empty: a generated name
        std::string group;
        bool blocking = true;
        std::int32_t queueSize = 3;
        std::vector<DatatypeHierarchy> types{{DatatypeEnum::Buffer, true}};
        bool waitForMessage = false;
    };

    struct OutputDescription {
        std::string name;  ///< empty: a generated name
        std::string group;
        std::vector<DatatypeHierarchy> types{{DatatypeEnum::Buffer, true}};
    };

    class Output;
    struct ConnectionInternal;

    /// A node input: a message queue with its owning node and accepted kinds.
    class Input : public MessageQueue {
    public:
        /// Port kind read by the link rule: kinds 0 and 1 never link to each other.
        enum class Type : std::int32_t { Default = 0, Alternate = 1 };

        Input(Node& parent, InputDescription description, bool ref = true);
        Input(const Input& other);
        ~Input() override;

        Node& getParent() { return *parent; }
        const Node& getParent() const { return *parent; }
        std::string getGroup() const { return group; }
        void setGroup(std::string value) { group = std::move(value); }
        bool getWaitForMessage() const { return waitForMessage; }
        void setWaitForMessage(bool value) { waitForMessage = value; }
        bool getReusePreviousMessage() const { return !waitForMessage; }
        void setReusePreviousMessage(bool value) { waitForMessage = !value; }
        std::vector<DatatypeHierarchy> getPossibleDatatypes() const { return possibleDatatypes; }
        void setPossibleDatatypes(std::vector<DatatypeHierarchy> types) { possibleDatatypes = std::move(types); }
        std::shared_ptr<node::internal::ZiprailInBridge> getZiprailBridge() const { return bridge; }
        bool isConnected() const { return !connectedOutputs.empty(); }
        Type getType() const { return type; }
        /// The name, or group["name"] when the group is not empty.
        std::string toString() const;
        /// The device that feeds this input, or null.
        std::shared_ptr<Device> getSourceDevice() const;

        /// Creates an application queue feeding this input through a host node; only before the
        /// pipeline is built.
        std::shared_ptr<InputQueue> createInputQueue(unsigned maxSize = 16, bool blocking = false);

    private:
        friend class Node;
        friend class Output;
        friend class PipelineImpl;

        std::vector<Output*> connectedOutputs;
        Node* parent;
        bool waitForMessage;
        std::string group;
        Type type = Type::Default;
        std::shared_ptr<node::internal::ZiprailInBridge> bridge;
        std::vector<DatatypeHierarchy> possibleDatatypes;
    };

    /// A node output: sends each message to every linked input and host queue, in order.
    class Output {
    public:
        enum class Type : std::int32_t { Default = 0, Alternate = 1 };

        struct QueueConnection {
            Output* output = nullptr;
            std::shared_ptr<MessageQueue> queue;
        };

        Output(Node& parent, OutputDescription description, bool ref = true);
        Output(const Output&) = default;
        virtual ~Output();

        Node& getParent() { return *parent; }
        const Node& getParent() const { return *parent; }
        std::string getName() const { return name; }
        std::string getGroup() const { return group; }
        std::vector<DatatypeHierarchy> getPossibleDatatypes() const { return possibleDatatypes; }
        void setPossibleDatatypes(std::vector<DatatypeHierarchy> types) { possibleDatatypes = std::move(types); }
        std::shared_ptr<node::internal::ZiprailOutBridge> getZiprailBridge() const { return bridge; }
        std::vector<QueueConnection> getQueueConnections() const { return queueConnections; }
        Type getType() const { return type; }
        std::string toString() const;

        /// The port-kind and datatype rules only.
        bool canConnect(const Input& input) const;
        bool isSamePipeline(const Input& input) const;
        std::vector<ConnectionInternal> getConnections() const;

        /// Throws on different pipelines, incompatible ports or kinds, and duplicates.
        void link(Input& input);
        /// Links to every input `node` requires that this output can feed.
        virtual void link(const std::shared_ptr<Node>& node);
        void unlink(Input& input);

        /// Delivers to every target in order; the first failure ends the loop.
        void send(const std::shared_ptr<ADatatype>& msg);
        /// Tries every target without waiting; true only when all accepted.
        bool trySend(const std::shared_ptr<ADatatype>& msg);

        /// Hangs an application queue on this output; only before the pipeline is built.
        std::shared_ptr<MessageQueue> createOutputQueue(unsigned maxSize = 16, bool blocking = true);

    private:
        friend class Node;
        friend class PipelineImpl;

        Node* parent;
        std::vector<MessageQueue*> targets;
        std::vector<QueueConnection> queueConnections;
        Type type = Type::Default;
        std::string name;
        std::string group;
        std::vector<DatatypeHierarchy> possibleDatatypes;
        utility::PipelineEventDispatcherInterface* eventDispatcher;
        std::shared_ptr<node::internal::ZiprailOutBridge> bridge;
    };

    /// FNV-1a of both strings, combined by XOR.
    struct PairHash {
        std::size_t operator()(const std::pair<std::string, std::string>& key) const;
    };

    /// Input group: entries are created on first use by key.
    class InputMap {
    public:
        InputMap(Node& parent, InputDescription defaultInput);
        InputMap(Node& parent, std::string name, InputDescription defaultInput);

        /// The entry keyed (map name, key); its group is the map's name.
        Input& operator[](const std::string& key);
        /// The entry keyed by the pair unchanged; its group is "<map name>\t<first>".
        Input& operator[](const std::pair<std::string, std::string>& key);
        bool has(const std::string& key) const;
        std::string getName() const { return name; }
        /// For every entry, the device that feeds it, keyed by name (or "group/name").
        std::map<std::string, std::shared_ptr<Device>> getSourceDevices() const;

        using Entries = std::unordered_map<std::pair<std::string, std::string>, Input, PairHash>;
        /// Takes the entry keyed (map name, key) out, so the node no longer has that port; the
        /// input keeps its address, its links and its description. Empty when there is none.
        Entries::node_type take(const std::string& key);
        /// Puts back an entry taken out of this map.
        void putBack(Entries::node_type entry);

    private:
        friend class Node;
        Input& create(const std::pair<std::string, std::string>& key, std::string group, std::string portName);

        Entries entries;
        Node* parent;
        InputDescription defaultInput;
        std::string name;
    };

    /// Output group: entries are created on first use by key.
    class OutputMap {
    public:
        OutputMap(Node& parent, OutputDescription defaultOutput, bool ref = true);
        OutputMap(Node& parent, std::string name, OutputDescription defaultOutput, bool ref = true);

        Output& operator[](const std::string& key);
        Output& operator[](const std::pair<std::string, std::string>& key);
        bool has(const std::string& key) const;
        std::string getName() const { return name; }

    private:
        friend class Node;
        Output& create(const std::pair<std::string, std::string>& key, std::string group, std::string portName);

        std::unordered_map<std::pair<std::string, std::string>, Output, PairHash> entries;
        Node* parent;
        OutputDescription defaultOutput;
        std::string name;
    };

    /// One link, kept at the output's node.
    struct ConnectionInternal {
        ConnectionInternal(Output& output, Input& input);

        std::weak_ptr<Node> outputNode;
        std::string outputName;
        std::string outputGroup;
        std::weak_ptr<Node> inputNode;
        std::string inputName;
        std::string inputGroup;
        Output* output;
        Input* input;

        bool operator==(const ConnectionInternal& other) const;
        struct Hash {
            std::size_t operator()(const ConnectionInternal& connection) const;
        };
    };

    /// Public copy of a link, with node ids.
    struct Connection {
        explicit Connection(const ConnectionInternal& connection);
        Connection(Output output, Input input);

        Id outputId = -1;
        std::string outputName;
        std::string outputGroup;
        Id inputId = -1;
        std::string inputName;
        std::string inputGroup;

        bool operator==(const Connection& other) const = default;
    };

    using ConnectionSet = std::unordered_set<ConnectionInternal, ConnectionInternal::Hash>;
    using ConnectionMap = std::unordered_map<std::shared_ptr<Node>, ConnectionSet>;

    Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    virtual const char* getName() const = 0;
    virtual void start() {}
    virtual void wait() {}
    virtual void stop() {}
    virtual void buildStage1() {}
    virtual void buildStage2() {}
    virtual void buildStage3() {}
    virtual void postBuildStage() {}
    virtual bool isSourceNode() const { return false; }
    /// Asks this node for one output per input `node` requires, and links each.
    virtual void link(const std::shared_ptr<Node>& node);
    virtual Output* requestOutput(const Capability& capability, bool onHost);
    virtual std::vector<std::pair<std::reference_wrapper<Input>, std::shared_ptr<Capability>>> getRequiredInputs();
    virtual bool runOnHost() const = 0;
    virtual bool isBuiltInNode() const { return false; }
    virtual void buildInternal() {}

    Id id = -1;
    std::string alias;

    std::string createUniqueInputName();
    std::string createUniqueOutputName();

    std::vector<Input*> getInputRefs() const;
    std::vector<Output*> getOutputRefs() const;
    std::vector<Input> getInputs() const;
    std::vector<Output> getOutputs() const;
    Input* getInputRef(const std::string& group, const std::string& name) const;
    Input* getInputRef(const std::string& name) const;
    Output* getOutputRef(const std::string& group, const std::string& name) const;
    Output* getOutputRef(const std::string& name) const;
    InputMap* getInputMapRef(const std::string& name) const;
    OutputMap* getOutputMapRef(const std::string& name) const;
    std::vector<InputMap*> getInputMapRefs() const { return inputMapRefs; }
    std::vector<OutputMap*> getOutputMapRefs() const { return outputMapRefs; }

    /// Makes `child` a subnode; adopted at once when this node is in a live pipeline.
    void add(const std::shared_ptr<Node>& child);
    /// Drops `child` and every link to it; only before the pipeline is built.
    void remove(const std::shared_ptr<Node>& child);
    std::vector<std::shared_ptr<Node>> getAllNodes() const;
    std::shared_ptr<const Node> getNode(Id nodeId) const;
    std::shared_ptr<Node> getNode(Id nodeId);
    const std::vector<std::shared_ptr<Node>>& getChildren() const { return children; }
    ConnectionMap getConnectionMap();

    std::int32_t getParentId() const { return parentId; }
    /// Throws std::runtime_error "Pipeline is null" when the node is in no live pipeline.
    Pipeline getParentPipeline() const;
    /// Asks the node's pipeline to stop in the background; nothing without a pipeline.
    void stopPipeline();

    std::vector<std::uint8_t> loadResource(const std::string& uri);
    std::vector<std::uint8_t> moveResource(const std::string& uri);
    AssetManager& getAssetManager() { return assetManager; }
    const AssetManager& getAssetManager() const { return assetManager; }

protected:
    virtual bool needsBuild() { return false; }

    void setInputRefs(Input* input);
    void setInputRefs(std::initializer_list<Input*> inputs);
    void setOutputRefs(Output* output);
    void setOutputRefs(std::initializer_list<Output*> outputs);
    void setInputMapRefs(InputMap* map);
    void setInputMapRefs(std::initializer_list<InputMap*> maps);
    void setOutputMapRefs(OutputMap* map);
    void setOutputMapRefs(std::initializer_list<OutputMap*> maps);
    void setNodeRefs(const std::string& name, std::shared_ptr<Node>* slot);
    void setNodeRefs(std::pair<std::string, std::shared_ptr<Node>*> ref);
    void setNodeRefs(std::initializer_list<std::pair<std::string, std::shared_ptr<Node>*>> refs);

    /// Erases every link of this node and its descendants that starts or ends at `node`.
    void removeConnectionToNode(const std::shared_ptr<Node>& node);

    std::vector<Output*> outputRefs;
    std::vector<Input*> inputRefs;
    std::vector<OutputMap*> outputMapRefs;
    std::vector<InputMap*> inputMapRefs;
    std::vector<std::shared_ptr<Node>*> nodeRefs;
    std::unique_ptr<utility::PipelineEventDispatcherInterface> eventDispatcher;
    std::vector<std::string> stringList;
    bool fromProperties = false;
    std::weak_ptr<PipelineImpl> pipeline;
    std::int32_t parentId = -1;

private:
    friend class PipelineImpl;
    friend class utility::PipelineImplHelper;
    template <class T>
    friend class Subnode;

    std::uint64_t inputNameCounter = 0;
    std::uint64_t outputNameCounter = 0;
    AssetManager assetManager;
    std::vector<std::shared_ptr<Node>> children;
    ConnectionSet connections;
};

/// Second base of the nodes that can be recorded and replayed.
class TAVK_API SourceNode {
public:
    virtual ~SourceNode() = default;
    virtual NodeRecordParams getNodeRecordParams() const;
    virtual Node::Output& getRecordOutput();
    virtual Node::Input& getReplayInput();
};

}  // namespace tavk
