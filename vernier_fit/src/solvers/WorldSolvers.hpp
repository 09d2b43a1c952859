#pragma once

#include "core/InternalApi.hpp"

// Corrections of several sensors' calibrations against metric knowledge that matches cannot
// give: kept baselines (each tree edge's translation scaled) and known world distances (each
// non-reference sensor turned about its centre by a vergence angle).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/model/Calibration.hpp"
#include "vrnf/Result.hpp"
#include "vrnf/WorldConstraints.hpp"

namespace vrnf {

struct BaselineTreeEdge;

using CalibrationList = std::vector<std::shared_ptr<const CameraCalibration>>;
/// Sensor-index pairs; pair k owns parameter k of the baseline problem.
using EdgePairs = std::vector<std::pair<uint64_t, uint64_t>>;

struct VRNF_INTERNAL_API SpanningTreeNode {
    uint64_t parent = 0;
    /// The pair that reached the node.
    uint64_t pairIndex = 0;
    bool hasParent = false;
};

struct VRNF_INTERNAL_API SpanningTree {
    std::vector<SpanningTreeNode> nodes;
    /// The non-root nodes in breadth-first visit order, each after its parent.
    std::vector<uint64_t> order;
    bool valid = false;
};

/// Breadth-first tree from node 0 over n nodes; valid only when the n-1 distinct pairs reach
/// every node.
VRNF_INTERNAL_API SpanningTree buildSpanningTree(uint64_t n, const EdgePairs& pairs);

/// Scales each tree edge's translation so that the camera centres meet the baselines.
/// Codes 0xE5006 (input), 0xE5003, 0xE5002 (also for a non-finite solution).
VRNF_INTERNAL_API Result<CalibrationList> solveBaselineAdjustment(const CalibrationList& calibrations,
                                                const std::vector<EdgeBaseline>& baselines, const EdgePairs& pairs);

/// Turns the non-root sensors about their centres so that the known distances are met.
/// Codes 0xE5009 (input), 0xE500A (a constraint no angle moves), 0xE5007, 0xE5003, 0xE5002.
VRNF_INTERNAL_API Result<CalibrationList> solveWorldConstraints(const CalibrationList& calibrations, const EdgePairs& pairs,
                                              const ResolvedWorldConstraints& constraints);

/// New calibrations along the chain of edges with each edge's translation scaled by
/// exp(logScales[scaleIndex]); the root keeps its pose.
VRNF_INTERNAL_API CalibrationList applyBaselineScales(const std::vector<BaselineTreeEdge>& edges, const CalibrationList& calibrations,
                                    const std::vector<double>& logScales);

}  // namespace vrnf
