#pragma once
// State of a multi-device calibration handler: the normalized edges and the graph resolved from
// them, published through atomic loads and stores of a shared pointer so that readers on other
// threads never see a half-built graph. (The free std::atomic_load/atomic_store functions lock
// through pthread mutexes, which ThreadSanitizer follows; std::atomic<std::shared_ptr> of
// libstdc++ 12 uses a lock bit it cannot see.)

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::beta {

/// (device id, socket); std::pair orders by device id (byte-wise) and then by socket value.
using GraphNodeKey = std::pair<std::string, CameraBoardSocket>;

struct ResolvedGraph {
    struct Neighbour {
        GraphNodeKey key;
        /// From this node's camera frame into the neighbour's.
        matrix::Matrix4x4 transform;
    };
    std::map<GraphNodeKey, std::vector<Neighbour>> adjacency;
    std::map<std::string, CameraBoardSocket> deviceSockets;
    std::map<GraphNodeKey, Extrinsics> extrinsicsToOrigin;
};

class MultiDeviceCalibrationHandler::Impl {
public:
    std::vector<MultiDeviceExtrinsics> edges;
    /// Read and written only with std::atomic_load and std::atomic_store.
    mutable std::shared_ptr<const ResolvedGraph> resolvedGraph;

    /// Built on first need from a copy of the edges; the built graph is stored and reused.
    std::shared_ptr<const ResolvedGraph> getResolvedGraph() const;
};

namespace graph {

/// Checks the edges in the order given and converts them to metres; throws
/// std::invalid_argument with the first problem.
void normalizeEdges(std::vector<MultiDeviceExtrinsics>& edges);
/// Sorted by (fromDeviceId, fromSocket, toDeviceId, toCameraSocket).
void sortEdges(std::vector<MultiDeviceExtrinsics>& edges);
/// Resolves normalized, sorted edges; a cycle throws std::invalid_argument.
std::shared_ptr<const ResolvedGraph> resolve(const std::vector<MultiDeviceExtrinsics>& edges);

}  // namespace graph

}  // namespace tavk::beta
