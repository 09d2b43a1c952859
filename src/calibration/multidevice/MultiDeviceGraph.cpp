/*
 * Turns a list of device-to-device extrinsics into a checked forest and answers where a device
 * sits relative to the origin of its group. Edges are first validated and converted to metres,
 * then sorted, then resolved by walking each connected group from its smallest node. The
 * constructor that takes edges runs all of this, so a bad edge or a cycle throws there; queries
 * read the stored result. The resolved graph is immutable once published, which lets copies of a
 * handler share it.
 */
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "calibration/multidevice/MultiDeviceGraphImpl.hpp"
#include "tavk/common/EepromData.hpp"

namespace tavk::beta {

namespace graph {

namespace {

// Both ends of the range count: 0 and 10 pass, while -1 and 11 make checkEdge reject the edge.
bool isConcrete(CameraBoardSocket socket) {
    const auto value = static_cast<std::int32_t>(socket);
    return value >= 0 && value <= 10;
}

// A closed list, so a unit value outside it, such as one cast from a bad integer, is refused
// before any conversion uses it.
bool isSupportedUnit(LengthUnit unit) {
    switch (unit) {
        case LengthUnit::METER:
        case LengthUnit::CENTIMETER:
        case LengthUnit::MILLIMETER:
        case LengthUnit::INCH:
        case LengthUnit::FOOT:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void reject(const char* message) {
    throw std::invalid_argument(message);
}

// The first failed test throws, so the order of the tests decides which message a caller sees for
// an edge with several problems.
void checkEdge(const MultiDeviceExtrinsics& edge) {
    const auto& e = edge.extrinsics;
    if (edge.fromDeviceId.empty()) reject("Multi-device extrinsics source device ID cannot be empty.");
    if (!isConcrete(edge.fromSocket)) reject("Multi-device extrinsics source socket must be concrete.");
    if (e.toDeviceId.empty()) reject("Multi-device extrinsics destination device ID cannot be empty.");
    if (!isConcrete(e.toCameraSocket)) reject("Multi-device extrinsics destination socket must be concrete.");
    if (!isSupportedUnit(e.lengthUnit)) reject("Multi-device extrinsics length unit is not supported.");
    // The matrix check reports with a runtime_error; it is turned into invalid_argument so that
    // bad edges raise one exception type.
    try {
        matrix::validateRotationMatrix3x3(e.rotationMatrix);
    } catch (const std::runtime_error&) {
        reject("Multi-device extrinsics rotation matrix must be a finite proper 3x3 rotation.");
    }
    if (!matrix::isFinitePoint3f(e.translation)) reject("Multi-device extrinsics translation must be finite.");
    if (!matrix::isFinitePoint3f(e.specTranslation))
        reject("Multi-device extrinsics specification translation must be finite.");
}

// The first edge that names a device fixes its socket. Later edges may repeat that socket, but
// device A on socket 0 in one edge and on socket 1 in another is rejected.
void registerSocket(std::map<std::string, CameraBoardSocket>& sockets, const GraphNodeKey& node) {
    const auto [it, added] = sockets.emplace(node.first, node.second);
    if (!added && it->second != node.second)
        reject("A device cannot use multiple local calibration-origin sockets in the multi-device graph.");
}

}  // namespace

// Works in place, so a throw midway leaves the earlier edges already converted. Both callers here
// pass a vector of their own, which is dropped in that case.
void normalizeEdges(std::vector<MultiDeviceExtrinsics>& edges) {
    std::set<std::pair<GraphNodeKey, GraphNodeKey>> pairs;
    std::map<std::string, CameraBoardSocket> sockets;
    for (auto& edge : edges) {
        checkEdge(edge);
        // Must follow checkEdge, which has made sure that the unit is one of the supported ones.
        edge.extrinsics = edge.extrinsics.withLengthUnit(LengthUnit::METER);
        if (edge.fromDeviceId == edge.extrinsics.toDeviceId)
            reject("Multi-device extrinsics edges must connect different devices.");
        GraphNodeKey a{edge.fromDeviceId, edge.fromSocket};
        GraphNodeKey b{edge.extrinsics.toDeviceId, edge.extrinsics.toCameraSocket};
        // Putting the smaller node first gives A to B and B to A the same key, so the set catches
        // an edge stated in both directions.
        if (b < a) std::swap(a, b);
        if (!pairs.emplace(a, b).second) reject("Duplicate or reverse-duplicate multi-device extrinsics edge.");
        registerSocket(sockets, a);
        registerSocket(sockets, b);
    }
}

// Normalized edges have distinct keys, so the result doesn't depend on the input order even though
// std::sort isn't stable. The tie holds references and is used only within one comparison.
void sortEdges(std::vector<MultiDeviceExtrinsics>& edges) {
    const auto key = [](const MultiDeviceExtrinsics& e) {
        return std::tie(e.fromDeviceId, e.fromSocket, e.extrinsics.toDeviceId, e.extrinsics.toCameraSocket);
    };
    std::sort(edges.begin(), edges.end(), [&](const auto& l, const auto& r) { return key(l) < key(r); });
}

// Enters an edge at both of its nodes, the second time inverted, so the walk can cross it either
// way. Expects normalized edges: one socket per device and no duplicates.
std::shared_ptr<const ResolvedGraph> resolve(const std::vector<MultiDeviceExtrinsics>& edges) {
    auto graph = std::make_shared<ResolvedGraph>();
    for (const auto& edge : edges) {
        const GraphNodeKey a{edge.fromDeviceId, edge.fromSocket};
        const GraphNodeKey b{edge.extrinsics.toDeviceId, edge.extrinsics.toCameraSocket};
        const auto m = edge.extrinsics.getTransformationMatrix(false, LengthUnit::METER);
        graph->adjacency[a].push_back({b, m});
        graph->adjacency[b].push_back({a, matrix::invertSe3Matrix4x4(m)});
        graph->deviceSockets[a.first] = a.second;
        graph->deviceSockets[b.first] = b.second;
    }

    const matrix::Matrix4x4 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    std::map<GraphNodeKey, matrix::Matrix4x4> toOrigin;
    std::map<GraphNodeKey, GraphNodeKey> parent;
    std::set<GraphNodeKey> visited;
    // The map is ordered, so the first unvisited node is the smallest of its group and becomes the
    // origin. Edges C-B and B-A give origin A, whichever way they point.
    for (const auto& [origin, unused] : graph->adjacency) {
        if (visited.count(origin) != 0) continue;
        std::vector<GraphNodeKey> group;
        std::vector<GraphNodeKey> stack{origin};
        visited.insert(origin);
        toOrigin[origin] = identity;
        while (!stack.empty()) {
            const GraphNodeKey u = stack.back();
            stack.pop_back();
            group.push_back(u);
            const auto up = parent.find(u);
            for (const auto& [v, t] : graph->adjacency.at(u)) {
                if (visited.count(v) == 0) {
                    // t leads from u to v, so its inverse brings v back to u, and u's own
                    // transform goes on to the origin. With shifts along x, if u to origin is +1
                    // and t is +3, v to origin is -3 + 1 = -2.
                    toOrigin[v] = matrix::matMul(toOrigin[u], matrix::invertSe3Matrix4x4(t));
                    parent[v] = u;
                    visited.insert(v);
                    stack.push_back(v);
                } else if (up == parent.end() || up->second != v) {
                    // In a tree the only visited neighbour is the parent, and duplicate edges are
                    // already ruled out. With A-B, B-C and C-A, the walk from A marks B and C; C
                    // then meets B, which is visited but not its parent.
                    reject("Multi-device calibration graph must be a forest; a cycle was detected.");
                }
            }
        }
        std::sort(group.begin(), group.end());
        for (const auto& node : group) {
            Extrinsics extrinsics(toOrigin[node], origin.second, LengthUnit::METER);
            // The origin gets an entry too: the identity, pointing at itself.
            extrinsics.toDeviceId = origin.first;
            graph->extrinsicsToOrigin.emplace(node, std::move(extrinsics));
        }
    }
    return graph;
}

}  // namespace graph

// Returns the published graph if there is one, otherwise builds it from a copy, since this const
// method must leave the edges alone.
std::shared_ptr<const ResolvedGraph> MultiDeviceCalibrationHandler::Impl::getResolvedGraph() const {
    if (auto graph = std::atomic_load(&resolvedGraph)) return graph;
    auto copy = edges;
    graph::normalizeEdges(copy);
    graph::sortEdges(copy);
    // Two threads may both get here; they build equal graphs and the later store wins.
    std::atomic_store(&resolvedGraph, graph::resolve(copy));
    return std::atomic_load(&resolvedGraph);
}

// Normalizes and sorts before storing, so the edges kept by the handler are in metres and in a
// fixed order.
MultiDeviceCalibrationHandler::MultiDeviceCalibrationHandler(std::vector<MultiDeviceExtrinsics> edges)
    : impl(std::make_unique<Impl>()) {
    graph::normalizeEdges(edges);
    graph::sortEdges(edges);
    impl->edges = std::move(edges);
    // Resolved at once so that a cycle throws from the constructor and not from a later query.
    impl->getResolvedGraph();
}

// Edges are copied, but the resolved graph is shared, as it is const. The atomic load is needed
// because another thread may be publishing it in the source.
MultiDeviceCalibrationHandler::MultiDeviceCalibrationHandler(const MultiDeviceCalibrationHandler& other)
    : impl(std::make_unique<Impl>()) {
    impl->edges = other.impl->edges;
    std::atomic_store(&impl->resolvedGraph, std::atomic_load(&other.impl->resolvedGraph));
}

// Moving hands over the state, so a moved-from handler may only be destroyed or assigned to.
MultiDeviceCalibrationHandler::MultiDeviceCalibrationHandler(MultiDeviceCalibrationHandler&& other) noexcept = default;

MultiDeviceCalibrationHandler& MultiDeviceCalibrationHandler::operator=(const MultiDeviceCalibrationHandler& other) {
    // The copy is made first and then moved in, so if copying throws, this handler keeps its old
    // state.
    if (this != &other) *this = MultiDeviceCalibrationHandler(other);
    return *this;
}

MultiDeviceCalibrationHandler& MultiDeviceCalibrationHandler::operator=(MultiDeviceCalibrationHandler&& other) noexcept =
    default;

// Defaulted here because deleting the state needs the complete Impl type.
MultiDeviceCalibrationHandler::~MultiDeviceCalibrationHandler() = default;

// The reference is valid only as long as this handler lives and isn't assigned to.
const std::vector<MultiDeviceExtrinsics>& MultiDeviceCalibrationHandler::getGraph() const {
    return impl->edges;
}

std::optional<CameraBoardSocket> MultiDeviceCalibrationHandler::getDeviceSocket(const std::string& deviceId) const {
    const auto graph = impl->getResolvedGraph();
    const auto it = graph->deviceSockets.find(deviceId);
    if (it == graph->deviceSockets.end()) return std::nullopt;
    return it->second;
}

// A device in no edge gives nullopt, which is a normal answer; a known device with the wrong
// socket is a caller's mistake and throws.
std::optional<Extrinsics> MultiDeviceCalibrationHandler::getExtrinsicsToOrigin(const std::string& deviceId,
                                                                              CameraBoardSocket socket) const {
    const auto graph = impl->getResolvedGraph();
    const auto it = graph->deviceSockets.find(deviceId);
    if (it == graph->deviceSockets.end()) return std::nullopt;
    if (it->second != socket)
        throw std::invalid_argument("Multi-device calibration local origin socket does not match the graph for device '" +
                                    deviceId + "'.");
    // The lookup finds an entry, because deviceSockets and the resolved nodes come from the same
    // edges.
    return graph->extrinsicsToOrigin.at({deviceId, socket});
}

// Checks that a device's local calibration uses the origin socket the graph expects. A device
// outside the graph has nothing to match and passes.
void MultiDeviceCalibrationHandler::validateLocalOrigin(const std::string& deviceId,
                                                        const LocalCalibrationOrigin& origin) const {
    const auto graph = impl->getResolvedGraph();
    const auto it = graph->deviceSockets.find(deviceId);
    if (it == graph->deviceSockets.end()) return;
    const CameraBoardSocket expected = it->second;
    if (!origin.available)
        throw std::runtime_error("Multi-device calibration requires local calibration data for device '" + deviceId +
                                 "'.");
    // An unset hasSocket callback counts as a missing socket; testing it first avoids calling an
    // empty function.
    if (!origin.hasSocket || !origin.hasSocket(expected))
        throw std::runtime_error("Multi-device calibration requires local calibration socket " + toString(expected) +
                                 " on device '" + deviceId + "'.");
    // Without a resolveOrigin callback the answer is AUTO, which is then compared like any other
    // socket.
    const CameraBoardSocket resolved = origin.resolveOrigin ? origin.resolveOrigin(expected) : CameraBoardSocket::AUTO;
    if (resolved == expected) return;
    const std::string rule = origin.description != nullptr ? std::string(" (") + origin.description + ")" : "";
    throw std::runtime_error("Multi-device calibration local origin mismatch for device '" + deviceId +
                             "': graph expects socket " + toString(expected) + ", local calibration resolves to " +
                             toString(resolved) + rule + ".");
}

}  // namespace tavk::beta
