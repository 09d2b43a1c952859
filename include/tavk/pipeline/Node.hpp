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
    bool video = true;  ///< true: recorded as a video file; false: as metadata only
    std::string name;   ///< the record name, such as "Camera" then the socket name
};

/// Base of every pipeline node. Ports are members of the concrete class, which registers them
/// here so generic code (building, linking, lookups) can enumerate them.
class TAVK_API Node : public std::enable_shared_from_this<Node> {
public:
    /// A node's id in its pipeline: from 0 in the order nodes are adopted; -1 before.
    using Id = std::int64_t;

    /// One message kind a port accepts or produces; `descendants`: derived kinds count too.
    struct DatatypeHierarchy {
        DatatypeEnum datatype = DatatypeEnum::Buffer;  ///< the message kind
        bool descendants = true;                       ///< whether kinds derived from it count too
    };

    /// How an input is made: its name, queue and accepted kinds.
    struct InputDescription {
        std::string name;  ///< empty: a generated name
        std::string group;           ///< the port group (the InputMap's name); empty outside a group
        bool blocking = true;        ///< whether a sender waits while the queue is full (else the oldest is dropped)
        std::int32_t queueSize = 3;  ///< messages the queue holds
        std::vector<DatatypeHierarchy> types{{DatatypeEnum::Buffer, true}};  ///< the kinds accepted
        bool waitForMessage = false;  ///< whether the node waits for a new message here on every step
    };

    /// How an output is made: its name and produced kinds.
    struct OutputDescription {
        std::string name;  ///< empty: a generated name
        std::string group;  ///< the port group (the OutputMap's name); empty outside a group
        std::vector<DatatypeHierarchy> types{{DatatypeEnum::Buffer, true}};  ///< the kinds produced
    };

    class Output;
    struct ConnectionInternal;

    /// A node input: a message queue with its owning node and accepted kinds.
    class Input : public MessageQueue {
    public:
        /// Port kind read by the link rule: kinds 0 and 1 never link to each other.
        enum class Type : std::int32_t {
            Default = 0,    ///< an ordinary port
            Alternate = 1,  ///< a port of the other kind: links only to Alternate outputs
        };

        /// A port of `parent`; with `ref` it is registered among the node's inputs (built and linked).
        Input(Node& parent, InputDescription description, bool ref = true);
        /// A copy of the port's description and state; the copy is not registered.
        Input(const Input& other);
        ~Input() override;

        /// The node that owns the port.
        Node& getParent() { return *parent; }
        /// The node that owns the port.
        const Node& getParent() const { return *parent; }
        /// The port group; empty outside a group.
        std::string getGroup() const { return group; }
        /// Moves the port into another group.
        void setGroup(std::string value) { group = std::move(value); }
        /// Whether the node waits for a new message here on every step.
        bool getWaitForMessage() const { return waitForMessage; }
        /// Sets whether the node waits for a new message here on every step.
        void setWaitForMessage(bool value) { waitForMessage = value; }
        /// The opposite of getWaitForMessage: the last message is used again.
        bool getReusePreviousMessage() const { return !waitForMessage; }
        /// Sets the opposite of setWaitForMessage.
        void setReusePreviousMessage(bool value) { waitForMessage = !value; }
        /// The kinds the input accepts.
        std::vector<DatatypeHierarchy> getPossibleDatatypes() const { return possibleDatatypes; }
        /// Replaces the accepted kinds; links already made are not checked again.
        void setPossibleDatatypes(std::vector<DatatypeHierarchy> types) { possibleDatatypes = std::move(types); }
        /// The host-side bridge that feeds this input from a device stream, once the pipeline is built; else null.
        std::shared_ptr<node::internal::ZiprailInBridge> getZiprailBridge() const { return bridge; }
        /// True when an output is linked to this input.
        bool isConnected() const { return !connectedOutputs.empty(); }
        /// The port kind.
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
        /// Port kind read by the link rule: kinds 0 and 1 never link to each other.
        enum class Type : std::int32_t {
            Default = 0,    ///< an ordinary port
            Alternate = 1,  ///< a port of the other kind: links only to Alternate inputs
        };

        /// An application queue hung on this output.
        struct QueueConnection {
            Output* output = nullptr;             ///< the output
            std::shared_ptr<MessageQueue> queue;  ///< the queue it feeds
        };

        /// A port of `parent`; with `ref` it is registered among the node's outputs.
        Output(Node& parent, OutputDescription description, bool ref = true);
        /// A copy of the port's description and targets; the copy is not registered.
        Output(const Output&) = default;
        virtual ~Output();

        /// The node that owns the port.
        Node& getParent() { return *parent; }
        /// The node that owns the port.
        const Node& getParent() const { return *parent; }
        /// The port's name.
        std::string getName() const { return name; }
        /// The port group; empty outside a group.
        std::string getGroup() const { return group; }
        /// The kinds the output produces.
        std::vector<DatatypeHierarchy> getPossibleDatatypes() const { return possibleDatatypes; }
        /// Replaces the produced kinds; links already made are not checked again.
        void setPossibleDatatypes(std::vector<DatatypeHierarchy> types) { possibleDatatypes = std::move(types); }
        /// The host-side bridge that carries this output to a device stream, once built; else null.
        std::shared_ptr<node::internal::ZiprailOutBridge> getZiprailBridge() const { return bridge; }
        /// A copy of the application queues hung on this output.
        std::vector<QueueConnection> getQueueConnections() const { return queueConnections; }
        /// The port kind.
        Type getType() const { return type; }
        /// The name, or group["name"] when the group is not empty.
        std::string toString() const;

        /// The port-kind and datatype rules only.
        bool canConnect(const Input& input) const;
        /// True when both ports' nodes belong to the same live pipeline.
        bool isSamePipeline(const Input& input) const;
        /// The links that start at this output.
        std::vector<ConnectionInternal> getConnections() const;

        /// Throws on different pipelines, incompatible ports or kinds, and duplicates.
        void link(Input& input);
        /// Links to every input `node` requires that this output can feed.
        virtual void link(const std::shared_ptr<Node>& node);
        /// Removes the link to `input`; throws std::logic_error when there is none.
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
        /// The hash of a (group, name) key.
        std::size_t operator()(const std::pair<std::string, std::string>& key) const;
    };

    /// Input group: entries are created on first use by key.
    class InputMap {
    public:
        /// A group named after the description, whose entries are made from it.
        InputMap(Node& parent, InputDescription defaultInput);
        /// A group called `name`, whose entries are made from `defaultInput`.
        InputMap(Node& parent, std::string name, InputDescription defaultInput);

        /// The entry keyed (map name, key); its group is the map's name.
        Input& operator[](const std::string& key);
        /// The entry keyed by the pair unchanged; its group is "<map name>\t<first>".
        Input& operator[](const std::pair<std::string, std::string>& key);
        /// True when the entry exists (operator[] would create it).
        bool has(const std::string& key) const;
        /// The group's name.
        std::string getName() const { return name; }
        /// For every entry, the device that feeds it, keyed by name (or "group/name").
        std::map<std::string, std::shared_ptr<Device>> getSourceDevices() const;

        /// The entries, keyed (group, name).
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
        /// A group named after the description, whose entries are made from it.
        OutputMap(Node& parent, OutputDescription defaultOutput, bool ref = true);
        /// A group called `name`, whose entries are made from `defaultOutput`.
        OutputMap(Node& parent, std::string name, OutputDescription defaultOutput, bool ref = true);

        /// The entry keyed (map name, key), created on first use.
        Output& operator[](const std::string& key);
        /// The entry keyed by the pair unchanged, created on first use.
        Output& operator[](const std::pair<std::string, std::string>& key);
        /// True when the entry exists.
        bool has(const std::string& key) const;
        /// The group's name.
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
        /// The link from `output` to `input`.
        ConnectionInternal(Output& output, Input& input);

        std::weak_ptr<Node> outputNode;  ///< the sending node
        std::string outputName;          ///< the output's name
        std::string outputGroup;         ///< the output's group
        std::weak_ptr<Node> inputNode;   ///< the receiving node
        std::string inputName;           ///< the input's name
        std::string inputGroup;          ///< the input's group
        Output* output;                  ///< the output port
        Input* input;                    ///< the input port

        /// Same nodes and port names.
        bool operator==(const ConnectionInternal& other) const;
        /// Hash of a link, for ConnectionSet.
        struct Hash {
            /// The hash of the link's nodes and port names.
            std::size_t operator()(const ConnectionInternal& connection) const;
        };
    };

    /// Public copy of a link, with node ids.
    struct Connection {
        /// The copy of a link, with its nodes' ids.
        explicit Connection(const ConnectionInternal& connection);
        /// The link between two ports, with their nodes' ids.
        Connection(Output output, Input input);

        Id outputId = -1;         ///< the sending node's id
        std::string outputName;   ///< the output's name
        std::string outputGroup;  ///< the output's group
        Id inputId = -1;          ///< the receiving node's id
        std::string inputName;    ///< the input's name
        std::string inputGroup;   ///< the input's group

        /// Member-wise equality.
        bool operator==(const Connection& other) const = default;
    };

    /// The links of one node.
    using ConnectionSet = std::unordered_set<ConnectionInternal, ConnectionInternal::Hash>;
    /// The links of a node and its descendants, by node.
    using ConnectionMap = std::unordered_map<std::shared_ptr<Node>, ConnectionSet>;

    /// A node outside any pipeline; Pipeline::create makes, builds and adopts nodes.
    Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    /// The node's type name, as pipeline schemas and logs name it.
    virtual const char* getName() const = 0;
    /// Starts the node's work (a host node its thread); called by Pipeline::start.
    virtual void start() {}
    /// Blocks until the node's work has ended.
    virtual void wait() {}
    /// Asks the node's work to end; called by Pipeline::stop.
    virtual void stop() {}
    /// First build step, on every node before buildStage2 on any.
    virtual void buildStage1() {}
    /// Second build step, after buildStage1 of every node.
    virtual void buildStage2() {}
    /// Third build step, after buildStage2 of every node.
    virtual void buildStage3() {}
    /// Runs once the pipeline is built, before it starts.
    virtual void postBuildStage() {}
    /// True for nodes that produce messages without inputs (cameras, replay).
    virtual bool isSourceNode() const { return false; }
    /// Asks this node for one output per input `node` requires, and links each.
    virtual void link(const std::shared_ptr<Node>& node);
    /// An output that satisfies `capability`, for node-to-node linking; throws std::runtime_error on nodes that cannot.
    virtual Output* requestOutput(const Capability& capability, bool onHost);
    /// The inputs node-to-node linking feeds and what each needs; throws on nodes that cannot.
    virtual std::vector<std::pair<std::reference_wrapper<Input>, std::shared_ptr<Capability>>> getRequiredInputs();
    /// True when the node runs in a host thread, false when it runs on a device.
    virtual bool runOnHost() const = 0;
    /// True for the library's own nodes; false for nodes an application defines.
    virtual bool isBuiltInNode() const { return false; }
    /// The node's one-time internal build (its subnodes and their links), run by create.
    virtual void buildInternal() {}

    Id id = -1;         ///< the id in the pipeline
    std::string alias;  ///< a name the application gives the node, shown in schemas and logs

    /// A new input name "_<node name>_input_<n>".
    std::string createUniqueInputName();
    /// A new output name "_<node name>_output_<n>".
    std::string createUniqueOutputName();

    /// The registered inputs, then every entry of the input groups.
    std::vector<Input*> getInputRefs() const;
    /// The registered outputs, then every entry of the output groups.
    std::vector<Output*> getOutputRefs() const;
    /// Copies of getInputRefs' ports.
    std::vector<Input> getInputs() const;
    /// Copies of getOutputRefs' ports.
    std::vector<Output> getOutputs() const;
    /// The input of that group and name; null when there is none.
    Input* getInputRef(const std::string& group, const std::string& name) const;
    /// The input of that name outside any group; null when there is none.
    Input* getInputRef(const std::string& name) const;
    /// The output of that group and name; null when there is none.
    Output* getOutputRef(const std::string& group, const std::string& name) const;
    /// The output of that name outside any group; null when there is none.
    Output* getOutputRef(const std::string& name) const;
    /// The input group of that name; null when there is none.
    InputMap* getInputMapRef(const std::string& name) const;
    /// The output group of that name; null when there is none.
    OutputMap* getOutputMapRef(const std::string& name) const;
    /// The registered input groups.
    std::vector<InputMap*> getInputMapRefs() const { return inputMapRefs; }
    /// The registered output groups.
    std::vector<OutputMap*> getOutputMapRefs() const { return outputMapRefs; }

    /// Makes `child` a subnode; adopted at once when this node is in a live pipeline.
    void add(const std::shared_ptr<Node>& child);
    /// Drops `child` and every link to it; only before the pipeline is built.
    void remove(const std::shared_ptr<Node>& child);
    /// Every descendant, depth first, parents before their children.
    std::vector<std::shared_ptr<Node>> getAllNodes() const;
    /// This node or the descendant with that id; null when there is none.
    std::shared_ptr<const Node> getNode(Id nodeId) const;
    /// This node or the descendant with that id; null when there is none.
    std::shared_ptr<Node> getNode(Id nodeId);
    /// The direct subnodes.
    const std::vector<std::shared_ptr<Node>>& getChildren() const { return children; }
    /// The links of this node and of every descendant.
    ConnectionMap getConnectionMap();

    /// The id of the node this one is a subnode of; -1 for a top-level node.
    std::int32_t getParentId() const { return parentId; }
    /// Throws std::runtime_error "Pipeline is null" when the node is in no live pipeline.
    Pipeline getParentPipeline() const;
    /// Asks the node's pipeline to stop in the background; nothing without a pipeline.
    void stopPipeline();

    /// A copy of the pipeline asset named by an "asset:" URI (relative names are the node's own);
    /// std::invalid_argument for another scheme.
    std::vector<std::uint8_t> loadResource(const std::string& uri);
    /// The same, moving the bytes out of the pipeline's asset store.
    std::vector<std::uint8_t> moveResource(const std::string& uri);
    /// The node's own assets, sent to the device with the pipeline.
    AssetManager& getAssetManager() { return assetManager; }
    /// The node's own assets.
    const AssetManager& getAssetManager() const { return assetManager; }

protected:
    /// Kept for nodes that override it; the pipeline does not ask it.
    virtual bool needsBuild() { return false; }

    /// Registers an input (ports made with `ref` register themselves).
    void setInputRefs(Input* input);
    /// Registers several inputs.
    void setInputRefs(std::initializer_list<Input*> inputs);
    /// Registers an output.
    void setOutputRefs(Output* output);
    /// Registers several outputs.
    void setOutputRefs(std::initializer_list<Output*> outputs);
    /// Registers an input group.
    void setInputMapRefs(InputMap* map);
    /// Registers several input groups.
    void setInputMapRefs(std::initializer_list<InputMap*> maps);
    /// Registers an output group.
    void setOutputMapRefs(OutputMap* map);
    /// Registers several output groups.
    void setOutputMapRefs(std::initializer_list<OutputMap*> maps);
    /// Registers a subnode slot; the name is not kept.
    void setNodeRefs(const std::string& name, std::shared_ptr<Node>* slot);
    /// Registers a subnode slot.
    void setNodeRefs(std::pair<std::string, std::shared_ptr<Node>*> ref);
    /// Registers several subnode slots.
    void setNodeRefs(std::initializer_list<std::pair<std::string, std::shared_ptr<Node>*>> refs);

    /// Erases every link of this node and its descendants that starts or ends at `node`.
    void removeConnectionToNode(const std::shared_ptr<Node>& node);

    std::vector<Output*> outputRefs;                                             ///< registered outputs
    std::vector<Input*> inputRefs;                                               ///< registered inputs
    std::vector<OutputMap*> outputMapRefs;                                       ///< registered output groups
    std::vector<InputMap*> inputMapRefs;                                         ///< registered input groups
    std::vector<std::shared_ptr<Node>*> nodeRefs;                                ///< registered subnode slots
    std::unique_ptr<utility::PipelineEventDispatcherInterface> eventDispatcher;  ///< reports the node's pipeline events
    std::vector<std::string> stringList;                                         ///< texts kept for the node's own use
    bool fromProperties = false;  ///< true when the node was made from a properties record (no subnodes are built)
    std::weak_ptr<PipelineImpl> pipeline;  ///< the pipeline that adopted the node
    std::int32_t parentId = -1;            ///< see getParentId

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
    /// How the node's output is recorded; throws std::runtime_error unless the node overrides it.
    virtual NodeRecordParams getNodeRecordParams() const;
    /// The output that is recorded; throws std::runtime_error unless overridden.
    virtual Node::Output& getRecordOutput();
    /// The input replayed messages are sent to; throws std::runtime_error unless overridden.
    virtual Node::Input& getReplayInput();
};

}  // namespace tavk
