#pragma once

#include "core/InternalApi.hpp"
// The pieces the facade's multi-sensor calls share: the tree of sensor pairs they work along,
// the checks of their inputs and the coverage records they combine.

#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "core/model/ParameterRecords.hpp"
#include "core/model/World.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

/// A candidate pair of sensor positions weighted by its matches.
struct VRNF_INTERNAL_API WeightedEdge {
    std::size_t a = 0;
    std::size_t b = 0;
    std::size_t weight = 0;
};

/// The matches of a set of measurement pairs: each pair's match indices over the three kinds,
/// or its matched points when it holds no indices.
VRNF_INTERNAL_API std::size_t countPairMatches(const std::set<MeasurementPairPtr>& pairs);

/// Kruskal on the heaviest edges first; ties go to the smaller first, then second position.
/// Edges in acceptance order.
VRNF_INTERNAL_API std::vector<PairwiseTreeEdge> maximumSpanningTree(std::size_t count, std::vector<WeightedEdge> candidates);

/// The maximum spanning tree of the sensors weighted by their stored matches; 0xE9008 when the
/// stored measurement pairs do not join every sensor.
VRNF_INTERNAL_API Result<std::vector<PairwiseTreeEdge>> buildSensorSpanningTree(World& world, const std::vector<SensorPtr>& sensors);

/// 0xE9004 for a position out of range or a baseline that is not finite and positive, 0xE9005
/// for a sensor joined to itself or a pair given twice.
VRNF_INTERNAL_API Result<std::vector<EdgeBaseline>> validateKeptBaselineEdges(const std::vector<EdgeBaseline>& edges, std::size_t count);

/// Zero grids for `count` sensors, as when nothing joins them.
VRNF_INTERNAL_API CoverageData emptyCoverage(std::size_t count, const CoverageSettings& settings);

enum class CoverageRule { PAIR, MINIMUM };

/// One coverage record of several sensors' own records.
VRNF_INTERNAL_API CoverageData combineCoverage(const std::vector<CoverageData>& perSensor, const std::vector<std::size_t>& pointCounts,
                             const CoverageSettings& settings, CoverageRule rule);

/// A new storage with `storage`'s points followed by `appended`'s, kind by kind.
VRNF_INTERNAL_API std::shared_ptr<PointStorage> appendPointStorage(const PointStorage& storage, const PointStorage& appended);

/// The sensor a handle names; empty for an empty handle.
VRNF_INTERNAL_API SensorPtr sensorOf(const std::shared_ptr<const CameraSensorHandle>& handle);
VRNF_INTERNAL_API std::shared_ptr<const CameraCalibration> calibrationOf(const std::shared_ptr<const CameraCalibrationHandle>& handle);

}  // namespace vrnf
