/*
 * Connects nodes into a graph and moves messages along it. A node records the addresses of its
 * ports and port maps, and an output delivers by calling send or trySend on the queues in its
 * target list, an input being one such queue. Linking writes three records: the connection set of
 * the node that owns the output, the output's targets and the input's connectedOutputs. Nodes form
 * a tree through children, and lookups, connection maps and removals walk it recursively. A node
 * reaches its pipeline through a weak reference, so code that needs the pipeline must lock it
 * first and cope with its absence.
 */
#include "tavk/pipeline/Node.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/build/version.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace tavk {

namespace {

using utility::PipelineEventType;

// The library's internal-error report; the firmware versions are not embedded in this build.
[[noreturn]] void reportInternalError(const char* file, int line) {
    // Only the commit comes from the build; the three version fields are the literal "unknown".
    // Because this never returns, callers such as Output::link can go on to use the pointer they
    // have just tested.
    throw std::runtime_error(fmt::format(
        "Internal error occurred. Please report. commit: {} | dev_v: {} | boot_v: {} | qrnc3_v: {} | file: {}:{}",
        build::COMMIT, "unknown", "unknown", "unknown", file, line));
}

// An ungrouped port prints as its bare name. Group "sync" with name "left" prints as sync["left"],
// the form that appears in the link errors.
std::string portText(const std::string& group, const std::string& name) {
    if (group.empty()) return name;
    return fmt::format("{}[\"{}\"]", group, name);
}

// The name must be passed to the MessageQueue base constructor, before the Input body runs, so an
// unnamed input gets its generated name here, inside the initializer list. Output holds its own
// name and fills it in later.
std::string inputPortName(Node& parent, const std::string& name) {
    return name.empty() ? parent.createUniqueInputName() : name;
}

// 64-bit FNV-1a: each byte is XORed in before the multiply, and the product wraps modulo 2^64. The
// result depends only on the bytes, so it is the same in every run, which std::hash does not
// promise. Empty text returns the starting value unchanged.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    // Reading unsigned bytes keeps values above 127 from being sign-extended, which would flip the
    // upper bits of the hash.
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// One compatible pair is enough. Equal datatypes match outright; otherwise the subclass test runs
// only for an entry whose descendants flag is set, once from the output's side and once from the
// input's. An empty list on either side never matches, so such a port cannot be linked.
bool datatypesMatch(const std::vector<Node::DatatypeHierarchy>& outputs,
                    const std::vector<Node::DatatypeHierarchy>& inputs) {
    for (const auto& out : outputs) {
        for (const auto& in : inputs) {
            if (out.datatype == in.datatype) return true;
            if (out.descendants && isDatatypeSubclassOf(out.datatype, in.datatype)) return true;
            if (in.descendants && isDatatypeSubclassOf(in.datatype, out.datatype)) return true;
        }
    }
    return false;
}

// The pattern arrives as a plain pointer, so fmt cannot check it at compile time and fmt::runtime
// is needed. A pattern may use up to four strings, in the order output node, output port, input
// node, input port.
std::string linkText(const char* format, const Node::Output& output, const Node::Input& input) {
    return fmt::format(fmt::runtime(format), output.getParent().getName(), output.toString(),
                       input.getParent().getName(), input.toString());
}

}  // namespace

// ---------------------------------------------------------------------------------------- Input

Node::Input::Input(Node& parent, InputDescription description, bool ref)
    : MessageQueue(inputPortName(parent, description.name), static_cast<unsigned>(description.queueSize),
                   description.blocking, parent.eventDispatcher.get()),
      parent(&parent),
      waitForMessage(description.waitForMessage),
      group(std::move(description.group)),
      possibleDatatypes(std::move(description.types)) {
    // Registration keeps the bare address of this object, so a registered input must stay in place
    // for as long as the node uses it.
    if (ref) parent.setInputRefs(this);
}

// A copy keeps the parent, group and name but is not registered with the node; getSourceDevice()
// has a fallback for such copies.
Node::Input::Input(const Input& other) = default;

Node::Input::~Input() = default;

std::string Node::Input::toString() const {
    return portText(group, getName());
}

// Finds the registered input that stands for this object and asks the pipeline about that one. The
// address decides; a matching group and name is remembered in case this is a copy, for instance
// one from getInputs(). Without a pipeline the answer is null.
std::shared_ptr<Device> Node::Input::getSourceDevice() const {
    const auto impl = parent->pipeline.lock();
    if (!impl) return nullptr;
    const Input* registered = nullptr;
    for (const auto* candidate : parent->getInputRefs()) {
        if (candidate == this) {
            registered = this;
            break;
        }
        // A name match does not end the loop, since the exact object may still follow. Among
        // several name matches the last one is kept.
        if (candidate->group == group && candidate->getName() == getName()) registered = candidate;
    }
    return impl->getInputSourceDevice(registered != nullptr ? registered : this);
}

// --------------------------------------------------------------------------------------- Output

Node::Output::Output(Node& parent, OutputDescription description, bool ref)
    : parent(&parent),
      name(std::move(description.name)),
      group(std::move(description.group)),
      possibleDatatypes(std::move(description.types)),
      eventDispatcher(parent.eventDispatcher.get()) {
    // Only the address is stored, so the name generated on the next line is seen through it.
    if (ref) parent.setOutputRefs(this);
    if (name.empty()) name = parent.createUniqueOutputName();
}

Node::Output::~Output() = default;

std::string Node::Output::toString() const {
    return portText(group, name);
}

// A Default port and an Alternate port are refused in either direction before datatypes are
// compared. Pipelines and existing links play no part here; link() checks those itself.
bool Node::Output::canConnect(const Input& input) const {
    if (type == Type::Default && input.type == Input::Type::Alternate) return false;
    if (type == Type::Alternate && input.type == Input::Type::Default) return false;
    return datatypesMatch(possibleDatatypes, input.possibleDatatypes);
}

// Two nodes that both lack a pipeline do not count as sharing one, because this side must have a
// live pipeline first.
bool Node::Output::isSamePipeline(const Input& input) const {
    const auto mine = parent->pipeline.lock();
    return mine && mine == input.parent->pipeline.lock();
}

// Compares addresses, so call it on the registered output; a copy from getOutputs() has a
// different address.
std::vector<Node::ConnectionInternal> Node::Output::getConnections() const {
    std::vector<ConnectionInternal> result;
    for (const auto& connection : parent->connections) {
        if (connection.output == this) result.push_back(connection);
    }
    return result;
}

// The checks run before the first write, so a refused link leaves both ports as they were. The
// pipeline test applies only when both nodes already belong to one, which lets nodes be linked
// before they are added.
void Node::Output::link(Input& input) {
    const auto mine = parent->pipeline.lock();
    const auto theirs = input.parent->pipeline.lock();
    if (mine && theirs && mine != theirs) {
        throw std::runtime_error(
            linkText("Cannot link '{}.{}' to '{}.{}' - nodes are part of different pipelines", *this, input));
    }
    if (!canConnect(input)) throw std::runtime_error(linkText("Cannot link '{}.{}' to '{}.{}'", *this, input));
    // Building the record calls shared_from_this() on both nodes, so each must already be owned by
    // a shared_ptr; otherwise std::bad_weak_ptr is thrown.
    ConnectionInternal connection(*this, input);
    if (parent->connections.count(connection) > 0) {
        throw std::logic_error(linkText("'{}.{}' already linked to '{}.{}'", *this, input));
    }
    // The record goes to the output's node only. The input's side learns of the link through
    // connectedOutputs.
    parent->connections.insert(std::move(connection));
    targets.push_back(&input);
    input.connectedOutputs.push_back(this);
}

// Offers this one output to each input the target requires and links those it can connect to,
// passing over the rest silently. Links are made one at a time, so if one throws, for example
// because it already exists, the earlier ones remain. A target that does not override
// getRequiredInputs() throws from there.
void Node::Output::link(const std::shared_ptr<Node>& node) {
    std::cout << "Output to node linking" << std::endl;
    if (!node) reportInternalError("src/pipeline/Node", 757);
    for (auto& [input, capability] : node->getRequiredInputs()) {
        if (canConnect(input.get())) link(input.get());
    }
}

// The record built here is just a search key: equality compares nodes, groups and names, so it
// finds the one link() stored. A missing link throws before anything is changed.
void Node::Output::unlink(Input& input) {
    const ConnectionInternal connection(*this, input);
    const auto found = parent->connections.find(connection);
    if (found == parent->connections.end()) {
        throw std::logic_error(linkText("'{}.{}' not linked to '{}.{}'", *this, input));
    }
    parent->connections.erase(found);
    // targets also lists queues from createOutputQueue(), so its elements are MessageQueue
    // pointers and the input is compared as its base class.
    std::erase(targets, static_cast<MessageQueue*>(&input));
    std::erase(input.connectedOutputs, this);
}

// Each target gets the same message pointer, in the order the targets were added. The optional
// keeps the event alive until the last target has returned, and stays empty when there is no
// dispatcher or it is disabled.
void Node::Output::send(const std::shared_ptr<ADatatype>& msg) {
    std::optional<utility::PipelineEventDispatcherInterface::BlockPipelineEvent> event;
    if (eventDispatcher != nullptr && eventDispatcher->isEnabled()) {
        event.emplace(eventDispatcher->blockEvent(PipelineEventType::OUTPUT, name, std::nullopt, true));
    }
    for (auto* target : targets) target->send(msg);
}

// True means that each target accepted the message, which also holds when there are no targets.
// After a refusal the event is cancelled, but targets that accepted the message keep it.
bool Node::Output::trySend(const std::shared_ptr<ADatatype>& msg) {
    std::optional<utility::PipelineEventDispatcherInterface::BlockPipelineEvent> event;
    if (eventDispatcher != nullptr && eventDispatcher->isEnabled()) {
        event.emplace(eventDispatcher->blockEvent(PipelineEventType::OUTPUT, name, std::nullopt, true));
    }
    bool result = true;
    // trySend stands to the left of && so that it runs even after a failure. With three targets
    // where the second refuses, the third is still offered the message and the result stays false.
    for (auto* target : targets) result = target->trySend(msg) && result;
    if (!result && event) event->cancel();
    return result;
}

// Call this on a node that is already in a pipeline, otherwise getParentPipeline() throws, and
// before that pipeline is built.
std::shared_ptr<MessageQueue> Node::Output::createOutputQueue(unsigned maxSize, bool blocking) {
    const auto impl = parent->getParentPipeline().impl();
    if (impl->isBuilt()) throw std::runtime_error("Cannot create queue after pipeline is built");
    auto queue = std::make_shared<MessageQueue>(maxSize, blocking);
    // targets keeps a bare pointer, so the queue must stay owned for as long as this output may
    // send to it.
    targets.push_back(queue.get());
    queueConnections.push_back({this, queue});
    impl->addOutputQueue(queue);
    return queue;
}

// ------------------------------------------------------------------------------------ Port maps

std::size_t Node::PairHash::operator()(const std::pair<std::string, std::string>& key) const {
    // XOR ignores order, so ("a", "b") and ("b", "a") hash alike, and a pair of equal strings
    // hashes to 0. The map's equality test still tells such keys apart.
    return static_cast<std::size_t>(fnv1a(key.first) ^ fnv1a(key.second));
}

Node::InputMap::InputMap(Node& parent, InputDescription defaultInput)
    : InputMap(parent, std::string(), std::move(defaultInput)) {}

Node::InputMap::InputMap(Node& parent, std::string name, InputDescription defaultInput)
    : parent(&parent), defaultInput(std::move(defaultInput)), name(std::move(name)) {
    // The node keeps this map's address, so the map must not move after construction. Input maps
    // register unconditionally, output maps only when ref is set.
    parent.setInputMapRefs(this);
}

// Looking up an unknown key creates a port for it; use has() to test without that effect. The
// map's name becomes the port's group.
Node::Input& Node::InputMap::operator[](const std::string& key) {
    return create({name, key}, name, key);
}

// The group joins the map name and the first key part with a tab: in a map named "in", the key
// ("a", "b") creates port "b" in group "in\ta". The entry itself is stored under ("a", "b").
Node::Input& Node::InputMap::operator[](const std::pair<std::string, std::string>& key) {
    return create(key, fmt::format("{}\t{}", name, key.first), key.second);
}

// Looks only under the map's own name, so an entry made with a pair key whose first part differs
// is not found.
bool Node::InputMap::has(const std::string& key) const {
    return entries.count({name, key}) > 0;
}

// Detaches the entry without copying or moving the Input, so pointers to it stay valid while the
// handle lives. Until putBack() the input is missing from getInputRefs() and getSourceDevices().
// An unknown key gives an empty handle.
Node::InputMap::Entries::node_type Node::InputMap::take(const std::string& key) {
    return entries.extract({name, key});
}

// An empty handle, from a take() that found nothing, is ignored. The key must not be created again
// between the two calls: insert would then refuse the handle, and the input in it would be
// destroyed.
void Node::InputMap::putBack(Entries::node_type entry) {
    if (!entry.empty()) entries.insert(std::move(entry));
}

Node::Input& Node::InputMap::create(const std::pair<std::string, std::string>& key, std::string group,
                                    std::string portName) {
    // The group and port name count only on creation; an existing entry keeps the ones it was made
    // with.
    if (const auto found = entries.find(key); found != entries.end()) return found->second;
    auto description = defaultInput;
    description.group = std::move(group);
    description.name = std::move(portName);
    // ref is false because getInputRefs() already walks the entries of registered maps;
    // registering the port too would list it twice.
    entries.try_emplace(key, *parent, std::move(description), false);
    return entries.at(key);
}

// Keys under the map's own name are labelled by the port alone, others by both parts: in a map
// named "in", ("in", "rgb") becomes "rgb" and ("left", "rgb") becomes "left/rgb". Without a
// pipeline each label maps to null.
std::map<std::string, std::shared_ptr<Device>> Node::InputMap::getSourceDevices() const {
    std::map<std::string, std::shared_ptr<Device>> result;
    for (const auto& [key, input] : entries) {
        const auto label = key.first == name ? key.second : key.first + "/" + key.second;
        result[label] = input.getSourceDevice();
    }
    return result;
}

Node::OutputMap::OutputMap(Node& parent, OutputDescription defaultOutput, bool ref)
    : OutputMap(parent, std::string(), std::move(defaultOutput), ref) {}

Node::OutputMap::OutputMap(Node& parent, std::string name, OutputDescription defaultOutput, bool ref)
    : parent(&parent), defaultOutput(std::move(defaultOutput)), name(std::move(name)) {
    // If the map is left unregistered, getOutputRefs() and getOutputMapRef() do not see it or its
    // ports.
    if (ref) parent.setOutputMapRefs(this);
}

Node::Output& Node::OutputMap::operator[](const std::string& key) {
    return create({name, key}, name, key);
}

Node::Output& Node::OutputMap::operator[](const std::pair<std::string, std::string>& key) {
    return create(key, fmt::format("{}\t{}", name, key.first), key.second);
}

bool Node::OutputMap::has(const std::string& key) const {
    return entries.count({name, key}) > 0;
}

// Works like InputMap::create: the default description is copied for each new port, so the
// template itself is never altered.
Node::Output& Node::OutputMap::create(const std::pair<std::string, std::string>& key, std::string group,
                                      std::string portName) {
    if (const auto found = entries.find(key); found != entries.end()) return found->second;
    auto description = defaultOutput;
    description.group = std::move(group);
    description.name = std::move(portName);
    entries.try_emplace(key, *parent, std::move(description), false);
    return entries.at(key);
}

// ---------------------------------------------------------------------------------- Connections

Node::ConnectionInternal::ConnectionInternal(Output& output, Input& input)
    : outputNode(output.getParent().shared_from_this()),
      outputName(output.getName()),
      outputGroup(output.getGroup()),
      inputNode(input.getParent().shared_from_this()),
      inputName(input.getName()),
      inputGroup(input.getGroup()),
      output(&output),
      input(&input) {}

// Identity is the two nodes plus the group and name at each end. The stored port pointers are left
// out, so a record built from a copy of a port equals one built from the port itself.
bool Node::ConnectionInternal::operator==(const ConnectionInternal& other) const {
    return outputNode.lock() == other.outputNode.lock() && inputNode.lock() == other.inputNode.lock() &&
           outputName == other.outputName && outputGroup == other.outputGroup && inputName == other.inputName &&
           inputGroup == other.inputGroup;
}

// Uses fewer fields than operator==, which is allowed: equal records still hash alike, and links
// that differ only in a group or the input name are separated by the equality test. The node
// addresses come from lock(), so the value holds only while both nodes are alive.
std::size_t Node::ConnectionInternal::Hash::operator()(const ConnectionInternal& connection) const {
    const std::hash<const Node*> nodeHash;
    std::size_t seed = nodeHash(connection.outputNode.lock().get());
    seed ^= std::hash<std::string>()(connection.outputName) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= nodeHash(connection.inputNode.lock().get()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

// Turns weak node references into plain ids and names. Both nodes must exist at this moment;
// afterwards the result no longer depends on them.
Node::Connection::Connection(const ConnectionInternal& connection) {
    const auto out = connection.outputNode.lock();
    const auto in = connection.inputNode.lock();
    if (!out || !in) throw std::invalid_argument("Connection points to non existing node");
    outputId = out->id;
    outputName = connection.outputName;
    outputGroup = connection.outputGroup;
    inputId = in->id;
    inputName = connection.inputName;
    inputGroup = connection.inputGroup;
}

Node::Connection::Connection(Output output, Input input)
    : outputId(output.getParent().id),
      outputName(output.getName()),
      outputGroup(output.getGroup()),
      inputId(input.getParent().id),
      inputName(input.getName()),
      inputGroup(input.getGroup()) {}

// ----------------------------------------------------------------------------------------- Node

Node::Node() = default;

Node::~Node() = default;

// With getName() returning "Sync" and the counter at 2, this gives "_Sync_input_2" and leaves 3
// for the next call. Inputs and outputs are counted separately.
std::string Node::createUniqueInputName() {
    return fmt::format("_{}_input_{}", getName(), inputNameCounter++);
}

std::string Node::createUniqueOutputName() {
    return fmt::format("_{}_output_{}", getName(), outputNameCounter++);
}

// The node's own ports come first, in registration order, then the entries of each registered map.
// The list is rebuilt on each call, so an older one lacks ports that a map has created since.
std::vector<Node::Input*> Node::getInputRefs() const {
    std::vector<Input*> result;
    // Five entries per map is just a capacity estimate; with larger maps the vector grows as
    // usual.
    result.reserve(inputRefs.size() + 5 * inputMapRefs.size());
    result.insert(result.end(), inputRefs.begin(), inputRefs.end());
    for (auto* map : inputMapRefs) {
        for (auto& entry : map->entries) result.push_back(&entry.second);
    }
    return result;
}

std::vector<Node::Output*> Node::getOutputRefs() const {
    std::vector<Output*> result;
    result.reserve(outputRefs.size() + 5 * outputMapRefs.size());
    result.insert(result.end(), outputRefs.begin(), outputRefs.end());
    for (auto* map : outputMapRefs) {
        for (auto& entry : map->entries) result.push_back(&entry.second);
    }
    return result;
}

// Returns copies that are not registered with the node. Take the pointers from getInputRefs() when
// the port itself is to be linked.
std::vector<Node::Input> Node::getInputs() const {
    std::vector<Input> result;
    for (const auto* input : getInputRefs()) result.push_back(*input);
    return result;
}

std::vector<Node::Output> Node::getOutputs() const {
    std::vector<Output> result;
    for (const auto* output : getOutputRefs()) result.push_back(*output);
    return result;
}

// The first match in getInputRefs() order wins, and null means none. For a port made through a
// pair key, the group must include the map name and the tab.
Node::Input* Node::getInputRef(const std::string& group, const std::string& name) const {
    for (auto* input : getInputRefs()) {
        if (input->getGroup() == group && input->getName() == name) return input;
    }
    return nullptr;
}

// Finds ungrouped ports only; a port with a group needs the two-argument form.
Node::Input* Node::getInputRef(const std::string& name) const {
    return getInputRef("", name);
}

Node::Output* Node::getOutputRef(const std::string& group, const std::string& name) const {
    for (auto* output : getOutputRefs()) {
        if (output->getGroup() == group && output->getName() == name) return output;
    }
    return nullptr;
}

Node::Output* Node::getOutputRef(const std::string& name) const {
    return getOutputRef("", name);
}

// If several maps share a name, the one registered first is returned.
Node::InputMap* Node::getInputMapRef(const std::string& name) const {
    for (auto* map : inputMapRefs) {
        if (map->name == name) return map;
    }
    return nullptr;
}

Node::OutputMap* Node::getOutputMapRef(const std::string& name) const {
    for (auto* map : outputMapRefs) {
        if (map->name == name) return map;
    }
    return nullptr;
}

// Appends the address without taking ownership or looking for duplicates, so register a port once
// and keep it alive as long as the node.
void Node::setInputRefs(Input* input) {
    inputRefs.push_back(input);
}
void Node::setInputRefs(std::initializer_list<Input*> inputs) {
    inputRefs.insert(inputRefs.end(), inputs);
}
void Node::setOutputRefs(Output* output) {
    outputRefs.push_back(output);
}
void Node::setOutputRefs(std::initializer_list<Output*> outputs) {
    outputRefs.insert(outputRefs.end(), outputs);
}
void Node::setInputMapRefs(InputMap* map) {
    inputMapRefs.push_back(map);
}
void Node::setInputMapRefs(std::initializer_list<InputMap*> maps) {
    inputMapRefs.insert(inputMapRefs.end(), maps);
}
void Node::setOutputMapRefs(OutputMap* map) {
    outputMapRefs.push_back(map);
}
void Node::setOutputMapRefs(std::initializer_list<OutputMap*> maps) {
    outputMapRefs.insert(outputMapRefs.end(), maps);
}
// Stores the address of the shared_ptr slot and not the node in it, so a node assigned to the slot
// later is still reached. The name is not kept.
void Node::setNodeRefs(const std::string& /*name*/, std::shared_ptr<Node>* slot) {
    nodeRefs.push_back(slot);
}
void Node::setNodeRefs(std::pair<std::string, std::shared_ptr<Node>*> ref) {
    nodeRefs.push_back(ref.second);
}
void Node::setNodeRefs(std::initializer_list<std::pair<std::string, std::shared_ptr<Node>*>> refs) {
    for (const auto& ref : refs) nodeRefs.push_back(ref.second);
}

// Without a pipeline the child is just recorded in children; with one, the pipeline adopts the
// child and its subtree at once.
void Node::add(const std::shared_ptr<Node>& child) {
    if (!child) throw std::invalid_argument("Given node pointer is null");
    child->parentId = static_cast<std::int32_t>(id);
    children.push_back(child);
    if (const auto impl = pipeline.lock()) impl->adoptSubtree(child);
}

void Node::remove(const std::shared_ptr<Node>& child) {
    const auto impl = pipeline.lock();
    if (!impl) throw std::runtime_error("Pipeline is null");
    if (impl->isBuilt()) throw std::runtime_error("Cannot remove node from pipeline once it is built.");
    // A connection is stored with the node that owns its output, so a link into the child may sit
    // in any branch. The search therefore starts from the pipeline's top-level nodes.
    for (const auto& node : impl->getTopLevelNodes()) {
        if (child) {
            for (const auto& grandchild : child->children) node->removeConnectionToNode(grandchild);
        }
        node->removeConnectionToNode(child);
    }
    std::erase(children, child);
}

void Node::removeConnectionToNode(const std::shared_ptr<Node>& node) {
    std::erase_if(connections, [&](const ConnectionInternal& connection) {
        return connection.inputNode.lock() == node || connection.outputNode.lock() == node;
    });
    for (const auto& child : children) child->removeConnectionToNode(node);
}

// Depth-first, each parent ahead of its descendants, and without the node itself. If A has
// children B and C, and B has child D, then A yields B, D, C.
std::vector<std::shared_ptr<Node>> Node::getAllNodes() const {
    std::vector<std::shared_ptr<Node>> result;
    for (const auto& child : children) {
        result.push_back(child);
        const auto below = child->getAllNodes();
        result.insert(result.end(), below.begin(), below.end());
    }
    return result;
}

// Tests itself first, then each child's subtree in turn, and gives null when the id occurs
// nowhere. as_const keeps the recursion on this overload.
std::shared_ptr<const Node> Node::getNode(Id nodeId) const {
    if (id == nodeId) return shared_from_this();
    for (const auto& child : children) {
        if (auto found = std::as_const(*child).getNode(nodeId)) return found;
    }
    return nullptr;
}

std::shared_ptr<Node> Node::getNode(Id nodeId) {
    if (id == nodeId) return shared_from_this();
    for (const auto& child : children) {
        if (auto found = child->getNode(nodeId)) return found;
    }
    return nullptr;
}

// Holds an entry for each node of the subtree, this one included, even if its set is empty. Child
// sets are moved out of a temporary map, while this node's own set is copied and stays intact.
Node::ConnectionMap Node::getConnectionMap() {
    ConnectionMap result;
    result[shared_from_this()] = connections;
    for (const auto& child : children) {
        for (auto& [node, set] : child->getConnectionMap()) result[node] = std::move(set);
    }
    return result;
}

// The returned Pipeline shares the implementation and keeps it alive, whereas the node holds only
// a weak reference.
Pipeline Node::getParentPipeline() const {
    auto impl = pipeline.lock();
    if (!impl) throw std::runtime_error("Pipeline is null");
    return Pipeline(std::move(impl));
}

// Does nothing when there is no pipeline, where getParentPipeline() would throw.
void Node::stopPipeline() {
    if (const auto impl = pipeline.lock()) impl->stopAsync();
}

// The directory passed along is the node's own, "/node/7/" for id 7. moveResource() differs only
// in the last flag.
std::vector<std::uint8_t> Node::loadResource(const std::string& uri) {
    return getParentPipeline().impl()->loadResourceCwd(uri, fmt::format("/node/{}/", id), false);
}

std::vector<std::uint8_t> Node::moveResource(const std::string& uri) {
    return getParentPipeline().impl()->loadResourceCwd(uri, fmt::format("/node/{}/", id), true);
}

// The target lists what it needs and this node answers with an output for each need, so the target
// must override getRequiredInputs() and this node requestOutput(); both defaults throw.
void Node::link(const std::shared_ptr<Node>& node) {
    std::cout << "Node to node linking" << std::endl;
    if (!node) reportInternalError("src/pipeline/Node", 769);
    for (auto& [input, capability] : node->getRequiredInputs()) {
        // A null output leaves that input unlinked without an error.
        if (auto* output = requestOutput(*capability, node->runOnHost())) output->link(input.get());
    }
}

Node::Output* Node::requestOutput(const Capability& /*capability*/, bool /*onHost*/) {
    throw std::runtime_error(fmt::format(
        "Node '{}' doesn't support node to node linking. Please link outputs <--> inputs manually.", getName()));
}

std::vector<std::pair<std::reference_wrapper<Node::Input>, std::shared_ptr<Capability>>> Node::getRequiredInputs() {
    throw std::runtime_error(fmt::format(
        "Node '{}' doesn't support node to node linking. Please link outputs <--> inputs manually.", getName()));
}

// ----------------------------------------------------------------------------------- SourceNode

NodeRecordParams SourceNode::getNodeRecordParams() const {
    // The three SourceNode defaults throw, so a source that is to be recorded or replayed has to
    // override them.
    throw std::runtime_error("Not implemented");
}

Node::Output& SourceNode::getRecordOutput() {
    throw std::runtime_error("Not implemented");
}

Node::Input& SourceNode::getReplayInput() {
    throw std::runtime_error("Not implemented");
}

}  // namespace tavk
