// The emulated device's pipeline: schema, assets, nodes and their links.
#include "tavk/emulator/PipelineRuntime.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "LinkSockets.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/serialization/Json.hpp"

namespace tavk::emulator {

// State behind the runtime's methods. A pipeline goes through setSchema, then the assets, then
// build and start, and stop tears it down. The mutex guards the pipeline's state and what nodes
// record, and prepareMutex guards only preparedAt. Node threads can take the mutex through calls
// such as recordReceived and count, so a running node must not be joined while it is held.
struct PipelineRuntime::Impl {
    Firmware& firmware;
    nlohmann::json profile;

    mutable std::mutex mutex;
    // Mutable like the mutex, because the const waitForReceived waits on it.
    mutable std::condition_variable receivedChanged;
    std::optional<PipelineSchema> schema;
    nlohmann::json assets = nlohmann::json::object();
    std::vector<std::uint8_t> storage;
    std::vector<std::uint32_t> packets;
    int linkId = -1;
    bool running = false;
    bool built = false;
    // Atomic so that a node can read it without the mutex, which start() holds until every node
    // thread is launched.
    std::atomic<std::chrono::steady_clock::time_point> startedAt{std::chrono::steady_clock::time_point{}};
    std::map<std::int64_t, std::vector<std::shared_ptr<ADatatype>>> received;
    // Unlike received and injected, this is not cleared by setSchema, so counts carry on from one
    // schema to the next.
    std::map<std::string, std::int64_t> counters;
    std::map<std::int64_t, nlohmann::json> reportedProperties;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> injected;

    // Stops the nodes once the link that started them is gone, as the device resets when its
    // host leaves; the nodes are joined by the next stop or schema.
    std::thread monitor;
    std::condition_variable monitorWake;
    bool monitorStop = false;

    // Runs the nodes' prepare() one after another from the start on, beside their threads (each
    // prepare may use every processor); a stop waits for it before the nodes go.
    std::thread preparer;
    std::mutex prepareMutex;
    std::condition_variable prepareChanged;
    std::optional<std::chrono::steady_clock::time_point> preparedAt;
    std::atomic<bool> prepareStop{false};

    void startPreparer() {
        {
            std::lock_guard<std::mutex> lock(prepareMutex);
            // Forgets the time of an earlier run before any node thread starts, so waitPrepared
            // cannot return at once with a stale value.
            preparedAt.reset();
        }
        prepareStop = false;
        // Plain pointers: the nodes must outlive this thread, which is why joinPreparer comes
        // before the nodes are destroyed.
        std::vector<EmulatedNode*> toPrepare;
        for (auto& node : nodes) toPrepare.push_back(node.get());
        preparer = std::thread([this, toPrepare] {
            for (auto* node : toPrepare) {
                // Checked between nodes only. A prepare() already under way runs to its end, and a
                // stop waits for it.
                if (prepareStop) break;
                node->prepare();
            }
            {
                std::lock_guard<std::mutex> lock(prepareMutex);
                // Set even when the loop was cut short, so a value here means the thread has
                // finished, not that every node was prepared.
                preparedAt = std::chrono::steady_clock::now();
            }
            prepareChanged.notify_all();
        });
    }
    void joinPreparer() {
        prepareStop = true;
        if (preparer.joinable()) preparer.join();
    }

    // Nodes live outside the mutex's reach while they run: only start/stop touch them.
    std::unique_ptr<NodeContext> context;
    // Each node keeps a reference to *context, so the nodes must be destroyed before it is reset.
    std::vector<std::unique_ptr<EmulatedNode>> nodes;
    std::vector<std::string> unknownNames;

    Impl(Firmware& firmware, const nlohmann::json& profile) : firmware(firmware), profile(profile) {}

    void startMonitor() {
        monitorStop = false;
        monitor = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!monitorStop) {
                // Nothing signals the loss of a link, so it is polled every 100 ms; the condition
                // variable only lets stopMonitor cut the wait short.
                monitorWake.wait_for(lock, std::chrono::milliseconds(100));
                if (monitorStop || !running) continue;
                if (!linkPresent(linkId)) {
                    // Only asks the nodes to stop. Joining them here, with the mutex held, would
                    // deadlock with a node waiting for that mutex. The loop then idles until
                    // stopMonitor, as running is false.
                    for (auto& node : nodes) node->requestStop();
                    running = false;
                }
            }
        });
    }
    // Call without the mutex: the monitor needs it to wake and leave its loop, so joining while
    // holding it would never end.
    void stopMonitor() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex so that the change cannot fall between the monitor's check of
            // the flag and its wait, where the wake-up would be lost.
            monitorStop = true;
        }
        monitorWake.notify_all();
        if (monitor.joinable()) monitor.join();
    }

    void stopNodes() {
        // Every node is asked before the first is joined, since a node may be blocked sending to
        // another's input until that input is closed.
        for (auto& node : nodes) node->requestStop();
        joinPreparer();
        for (auto& node : nodes) node->join();
        nodes.clear();
        unknownNames.clear();
        context.reset();
        running = false;
        built = false;
    }
};

PipelineRuntime::PipelineRuntime(Firmware& firmware, const nlohmann::json& profile)
    : impl(std::make_unique<Impl>(firmware, profile.is_object() ? profile : nlohmann::json::object())) {}

PipelineRuntime::~PipelineRuntime() {
    stop();
}

// Replaces the whole pipeline and refuses while one runs. It also empties the asset table and
// storage, so assets have to be sent after the schema they belong to.
void PipelineRuntime::setSchema(const nlohmann::json& schemaJson, int linkId) {
    if (refreshRunning()) throw std::runtime_error("A pipeline is already running");
    PipelineSchema decoded;
    try {
        // Decoded into a local first, so a malformed schema throws before the stored schema and
        // assets are touched.
        decoded = schemaJson.get<PipelineSchema>();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Couldn't decode the pipeline schema: ") + e.what());
    }
    impl->stopNodes();
    impl->context = std::make_unique<NodeContext>(NodeContext{impl->firmware, *this, impl->profile, linkId});
    std::vector<std::unique_ptr<EmulatedNode>> nodes;
    std::vector<std::string> unknown;
    for (const auto& [id, node] : decoded.nodes) {
        if (!node.deviceNode) continue;
        const auto factory = emulatedNodeFactory(node.name);
        if (!factory) {
            // An unknown name does not fail this call; it is kept for build(), which reports all
            // such names together.
            unknown.push_back(node.name);
            continue;
        }
        nodes.push_back(factory(node, *impl->context));  // decodes the properties; throws on bad bytes
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->nodes = std::move(nodes);
    impl->unknownNames = std::move(unknown);
    impl->schema = std::move(decoded);
    impl->linkId = linkId;
    impl->storage.clear();
    impl->packets.clear();
    impl->assets = nlohmann::json::object();
    impl->received.clear();
    impl->injected.clear();
}

void PipelineRuntime::setAssets(const nlohmann::json& assets) {
    // ready() iterates over the map's items, so a table of another shape is refused here.
    if (!assets.is_object() || !assets.contains("map") || !assets.at("map").is_object())
        throw std::runtime_error("Asset table without a map");
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->assets = assets;
}

// Collects packets until exactly size bytes have arrived. With size 100, packets of 64 and 36
// bytes succeed and are recorded as [64, 36]. The time-out applies to the opening of the stream
// and to each read separately, not to the whole transfer. The mutex is taken only at the end, so
// other calls go on during the transfer, and a failed one leaves the earlier storage as it was.
void PipelineRuntime::readAssetStorage(int linkId, const std::string& name, std::uint64_t size, int timeoutMs) {
    // Bytes the host wrote before this call wait in the stream; reading starts with them.
    const streamId_t id = waitForHostStream(linkId, name, timeoutMs);
    if (id == INVALID_STREAM_ID) throw std::runtime_error("Asset stream " + name + " did not open");
    std::vector<std::uint8_t> storage;
    std::vector<std::uint32_t> packets;
    storage.reserve(size);
    while (storage.size() < size) {
        // Moved out of the link, so the host's closing it cannot free the bytes being copied.
        streamPacketDesc_t packet{};
        if (ZiprailReadMoveDataWithTimeout(id, &packet, timeoutMs) != ZIP_RAIL_SUCCESS)
            throw std::runtime_error("Asset stream " + name + " ended after " + std::to_string(storage.size()) +
                                     " of " + std::to_string(size) + " bytes");
        const std::uint64_t wanted = size - storage.size();
        packets.push_back(packet.length);
        // With 64 of 100 bytes read, 36 are wanted, so a packet of 40 is refused. The moved packet
        // belongs to this function and has to be freed on this path too.
        if (packet.length > wanted) {
            ZiprailFreeMovedPacket(packet.data, packet.length);
            throw std::runtime_error("Asset stream " + name + " carried more than the announced " +
                                     std::to_string(size) + " bytes");
        }
        storage.insert(storage.end(), packet.data, packet.data + packet.length);
        ZiprailFreeMovedPacket(packet.data, packet.length);
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->storage = std::move(storage);
    impl->packets = std::move(packets);
}

std::pair<bool, std::string> PipelineRuntime::ready() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->schema) return {false, "no pipeline schema was set"};
    // After setSchema the table is an empty object with no map, and a pipeline without assets
    // counts as ready.
    if (impl->assets.contains("map")) {
        for (const auto& [key, entry] : impl->assets.at("map").items()) {
            // An asset may end exactly at the end of the storage: offset 100 and size 50 give 150,
            // which fits 150 bytes but not 149. A missing offset or size counts as 0.
            const auto end = entry.value("offset", std::uint64_t(0)) + entry.value("size", std::uint64_t(0));
            if (end > impl->storage.size())
                return {false, "asset '" + key + "' lies outside the " + std::to_string(impl->storage.size()) +
                                   " bytes of asset storage received"};
        }
    }
    return {true, ""};
}

std::pair<bool, std::string> PipelineRuntime::build() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->schema) return {false, "no pipeline schema was set"};
    if (impl->running) return {false, "the pipeline is already running"};
    if (!impl->unknownNames.empty()) {
        std::string names;
        // Joins the names with commas: A and B give "A, B".
        for (const auto& name : impl->unknownNames) names += (names.empty() ? "" : ", ") + name;
        return {false, "Couldn't create node(s) " + names + ": no such node on this device"};
    }
    std::map<std::int64_t, EmulatedNode*> byId;
    for (auto& node : impl->nodes) byId[node->id()] = node.get();
    try {
        // Nodes may look at their assets while they build; the lock is held here.
        impl->context->buildAssets = &impl->assets;
        impl->context->buildStorage = &impl->storage;
        // Clears both pointers on every way out, including a build() that throws, so nodes cannot
        // reach the tables once the lock is released.
        struct Clear {
            NodeContext& context;
            ~Clear() { context.buildAssets = nullptr, context.buildStorage = nullptr; }
        } clear{*impl->context};
        // Runs with the non-recursive mutex held, so a node's build() must not call a runtime
        // method that locks it, such as count() or running().
        for (auto& node : impl->nodes) node->build();
        for (const auto& link : impl->schema->connections) {
            const auto from = byId.find(link.node1Id);
            const auto to = byId.find(link.node2Id);
            // Links to nodes the device does not run (host nodes) carry nothing here.
            if (from == byId.end() || to == byId.end()) continue;
            // input() makes the target's queue on first use, so several links into one input share
            // a single queue. Its size and blocking flag come from the target node's schema.
            from->second->connect({link.node1OutputGroup, link.node1Output},
                                  to->second->input({link.node2InputGroup, link.node2Input}));
        }
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    impl->built = true;
    return {true, ""};
}

void PipelineRuntime::start() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->built) throw std::runtime_error("The pipeline is not built");
    if (impl->running) throw std::runtime_error("The pipeline is already running");
    impl->startedAt = std::chrono::steady_clock::now();
    // Assigning to a std::thread that is still joinable ends the process, so any earlier preparer
    // is joined first.
    impl->joinPreparer();
    impl->startPreparer();
    for (auto& node : impl->nodes) node->start();
    impl->running = true;
    if (!impl->monitor.joinable()) impl->startMonitor();
}

// Works in two stages, since nodes cannot be joined under the mutex. The monitor goes first
// because it walks the node list. The nodes are then moved out under the lock and stopped and
// joined outside it. The final stopNodes() finds an empty list and just resets the context and
// flags. A second call finds nothing left to stop.
void PipelineRuntime::stop() {
    impl->stopMonitor();
    std::vector<std::unique_ptr<EmulatedNode>> nodes;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        nodes.swap(impl->nodes);
    }
    for (auto& node : nodes) node->requestStop();
    impl->joinPreparer();
    for (auto& node : nodes) node->join();
    // Destroys the nodes while the context they refer to still exists; stopNodes() resets it
    // below.
    nodes.clear();
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->stopNodes();
}

// Returns when the preparer has finished, or empty when stop turns true first. The caller's stop
// flag does not notify prepareChanged, so the wait wakes every 20 ms to look at it.
std::optional<std::chrono::steady_clock::time_point> PipelineRuntime::waitPrepared(
    const std::atomic<bool>& stop) const {
    std::unique_lock<std::mutex> lock(impl->prepareMutex);
    while (!impl->preparedAt && !stop) impl->prepareChanged.wait_for(lock, std::chrono::milliseconds(20));
    return impl->preparedAt;
}

std::chrono::steady_clock::time_point PipelineRuntime::startedAt() const { return impl->startedAt; }

bool PipelineRuntime::running() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->running;
}

// Unlike running(), which only reads the flag, this checks the link as well and tears down a
// pipeline whose host has left before it answers.
bool PipelineRuntime::refreshRunning() {
    bool stale = false;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        stale = !impl->running && !impl->nodes.empty() && impl->built;  // stopped by the monitor
        // A host that closed its end is gone even while the link library is still winding
        // the link down: a new host asking then must not find the old pipeline running.
        stale = stale || (impl->running && (!linkPresent(impl->linkId) || linkHostClosed(impl->linkId)));
    }
    // Called after the lock is released, because stop() takes the same mutex and joins the
    // monitor, which needs it.
    if (stale) stop();
    return running();
}

std::optional<PipelineSchema> PipelineRuntime::schema() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->schema;
}

nlohmann::json PipelineRuntime::assets() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->assets;
}

std::vector<std::uint8_t> PipelineRuntime::assetStorage() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->storage;
}

std::vector<std::uint32_t> PipelineRuntime::assetPackets() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->packets;
}

std::vector<std::pair<std::int64_t, std::string>> PipelineRuntime::nodes() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::vector<std::pair<std::int64_t, std::string>> all;
    for (const auto& node : impl->nodes) all.emplace_back(node->id(), node->name());
    return all;
}

void PipelineRuntime::recordReceived(std::int64_t nodeId, std::shared_ptr<ADatatype> message) {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->received[nodeId].push_back(std::move(message));
    }
    // Wakes all waiters, as each may wait for a different node or count.
    impl->receivedChanged.notify_all();
}

std::vector<std::shared_ptr<ADatatype>> PipelineRuntime::received(std::int64_t nodeId) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto found = impl->received.find(nodeId);
    return found == impl->received.end() ? std::vector<std::shared_ptr<ADatatype>>() : found->second;
}

// Counts all messages since the last setSchema, not just those that arrive during the wait: with 3
// already recorded, a wait for 2 returns true at once. False means the time ran out first.
bool PipelineRuntime::waitForReceived(std::int64_t nodeId, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl->mutex);
    return impl->receivedChanged.wait_for(lock, timeout, [&] {
        const auto found = impl->received.find(nodeId);
        return found != impl->received.end() && found->second.size() >= count;
    });
}

void PipelineRuntime::injectPackets(const std::string& streamName, std::vector<std::vector<std::uint8_t>> packets) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    auto& queued = impl->injected[streamName];
    // Appends, so packets from several calls come out in the order they were injected.
    for (auto& packet : packets) queued.push_back(std::move(packet));
}

std::vector<std::vector<std::uint8_t>> PipelineRuntime::takeInjectedPackets(const std::string& streamName) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::vector<std::vector<std::uint8_t>> packets;
    const auto found = impl->injected.find(streamName);
    // The swap leaves an empty list behind, so each packet is handed out once.
    if (found != impl->injected.end()) packets.swap(found->second);
    return packets;
}

void PipelineRuntime::count(const std::string& key, std::int64_t amount) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // A new key starts at 0, so adding 3 and then 2 gives 5; counter() also reads an unknown key
    // as 0.
    impl->counters[key] += amount;
}

std::int64_t PipelineRuntime::counter(const std::string& key) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto found = impl->counters.find(key);
    return found == impl->counters.end() ? 0 : found->second;
}

void PipelineRuntime::reportProperties(std::int64_t nodeId, nlohmann::json properties) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // A later report for the same node replaces the earlier one.
    impl->reportedProperties[nodeId] = std::move(properties);
}

std::optional<nlohmann::json> PipelineRuntime::reportedProperties(std::int64_t nodeId) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto found = impl->reportedProperties.find(nodeId);
    if (found == impl->reportedProperties.end()) return std::nullopt;
    return found->second;
}

}  // namespace tavk::emulator
