/*
 * Helpers for work on several sensors: choosing which pairs to solve, checking kept baselines,
 * merging coverage records and unwrapping handles. buildSensorSpanningTree weighs each sensor pair
 * by its stored matches and lets maximumSpanningTree pick the strongest links that join all
 * sensors without a loop. Sensors are referred to by their index in the caller's list, so that
 * list must keep its order while the results are in use.
 */
#include "facade/SensorTree.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <opencv2/core/types.hpp>

namespace vrnf {

std::size_t countPairMatches(const std::set<MeasurementPairPtr>& pairs) {
    std::size_t total = 0;
    for(const MeasurementPairPtr& pair : pairs) {
        if(pair) total += pair->matchCount();
    }
    return total;
}

std::vector<PairwiseTreeEdge> maximumSpanningTree(std::size_t count, std::vector<WeightedEdge> candidates) {
    std::vector<PairwiseTreeEdge> tree;
    if(count == 0) return tree;
    // Heaviest first, with ties settled by the indices, so equal weights give the same tree
    // whatever order the candidates came in.
    std::stable_sort(candidates.begin(), candidates.end(), [](const WeightedEdge& x, const WeightedEdge& y) {
        if(x.weight != y.weight) return x.weight > y.weight;
        if(x.a != y.a) return x.a < y.a;
        return x.b < y.b;
    });
    // Every node starts as its own group; two nodes are connected when root gives the same answer
    // for both. The lookup shortens the chains it walks, which keeps later lookups quick.
    std::vector<std::size_t> parent(count);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto root = [&](std::size_t node) {
        while(parent[node] != node) node = parent[node] = parent[parent[node]];
        return node;
    };
    for(const WeightedEdge& edge : candidates) {
        // The early return for zero nodes keeps count - 1 from wrapping around.
        if(tree.size() == count - 1) break;
        if(edge.a >= count || edge.b >= count) continue;
        const std::size_t ra = root(edge.a);
        const std::size_t rb = root(edge.b);
        // Both ends are already connected, so this edge would close a loop. With weights 0-1: 90,
        // 1-2: 50 and 0-2: 40, the last edge is never taken.
        if(ra == rb) continue;
        parent[rb] = ra;
        tree.push_back({edge.a, edge.b});
    }
    return tree;
}

Result<std::vector<PairwiseTreeEdge>> buildSensorSpanningTree(World& world, const std::vector<SensorPtr>& sensors) {
    const std::size_t count = sensors.size();
    std::vector<WeightedEdge> candidates;
    for(std::size_t i = 0; i < count; ++i) {
        for(std::size_t j = i + 1; j < count; ++j) {
            const auto pairs = world.measurementPairs(sensors[i], sensors[j]);
            // A pair that has measurements but no matches still enters with weight 0, so it is
            // used only where nothing heavier connects its sensors.
            if(!pairs.empty()) candidates.push_back({i, j, countPairMatches(pairs)});
        }
    }
    std::vector<PairwiseTreeEdge> tree = maximumSpanningTree(count, std::move(candidates));
    // Fewer than count - 1 edges means some sensor is linked to none of the others or the sensors
    // fall into separate groups. A single sensor passes with an empty tree.
    if(count == 0 || tree.size() != count - 1) return Result<std::vector<PairwiseTreeEdge>>::error(0xE9008);
    return Result<std::vector<PairwiseTreeEdge>>::ok(std::move(tree));
}

Result<std::vector<EdgeBaseline>> validateKeptBaselineEdges(const std::vector<EdgeBaseline>& edges, std::size_t count) {
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for(const EdgeBaseline& edge : edges) {
        if(edge.a >= count || edge.b >= count || !std::isfinite(edge.baseline) || !(edge.baseline > 0.0)) {
            return Result<std::vector<EdgeBaseline>>::error(0xE9004);
        }
        // The smaller index goes first in the key, so 0-2 and 2-0 count as the same edge and the
        // second is refused.
        if(edge.a == edge.b || !seen.insert(std::minmax(edge.a, edge.b)).second) {
            return Result<std::vector<EdgeBaseline>>::error(0xE9005);
        }
    }
    return Result<std::vector<EdgeBaseline>>::ok(edges);
}

CoverageData emptyCoverage(std::size_t count, const CoverageSettings& settings) {
    CoverageData data;
    data.coveragePerCell.assign(
        count, std::vector<std::vector<float>>(settings.gridRows, std::vector<float>(settings.gridColumns, 0.0f)));
    // Where no coverage is required, the goal is met before any data arrives.
    data.coverageAcquired = settings.requiredCoverage > 0.0f ? 0.0 : 100.0;
    return data;
}

CoverageData combineCoverage(const std::vector<CoverageData>& perSensor, const std::vector<std::size_t>& pointCounts,
                             const CoverageSettings& settings, CoverageRule rule) {
    CoverageData data;
    double meanSum = 0.0;
    for(const CoverageData& record : perSensor) {
        // A record without cells still adds an empty grid, so position i keeps meaning sensor i.
        data.coveragePerCell.push_back(record.coveragePerCell.empty() ? std::vector<std::vector<float>>{}
                                                                      : record.coveragePerCell.front());
        meanSum += record.meanCoverage;
    }
    data.meanCoverage = perSensor.empty() ? 0.0 : meanSum / static_cast<double>(perSensor.size());
    if(rule == CoverageRule::PAIR) {
        const double required = settings.requiredCoverage;
        // Gives progress towards the requirement, not the raw coverage: a mean of 35 with 70
        // required gives 50, and 84 gives 120, cut to 100. Without a requirement the division is
        // skipped.
        data.coverageAcquired = required > 0.0 ? std::clamp(data.meanCoverage / required * 100.0, 0.0, 100.0) : 100.0;
        // The pair is judged by its largest point count: 500 points with 2000 required give 25
        // percent.
        const std::size_t largest =
            pointCounts.empty() ? 0 : *std::max_element(pointCounts.begin(), pointCounts.end());
        data.dataAcquired = settings.requiredPoints != 0
                                ? std::min(1.0, static_cast<double>(largest) / settings.requiredPoints) * 100.0
                                : 0.0;
    } else {
        // Starting at 100, the minimum leaves the weakest record in charge: 80 and 45 give 45. An
        // empty list stays at 100.
        data.coverageAcquired = 100.0;
        data.dataAcquired = 100.0;
        for(const CoverageData& record : perSensor) {
            data.coverageAcquired = std::min(data.coverageAcquired, record.coverageAcquired);
            data.dataAcquired = std::min(data.dataAcquired, record.dataAcquired);
        }
    }
    return data;
}

std::shared_ptr<PointStorage> appendPointStorage(const PointStorage& storage, const PointStorage& appended) {
    // Joins into a copy, so neither input changes, and the appended entries follow the existing
    // ones. All three lists must be set in both storages, because they are dereferenced without a
    // test.
    const auto join = [](const auto& first, const auto& second) {
        auto joined = first;
        joined.insert(joined.end(), second.begin(), second.end());
        return joined;
    };
    return std::make_shared<PointStorage>(join(*storage.point, *appended.point), join(*storage.sift, *appended.sift),
                                          join(*storage.charuco, *appended.charuco));
}

// A null handle gives a null sensor, so callers can test the result alone.
SensorPtr sensorOf(const std::shared_ptr<const CameraSensorHandle>& handle) {
    return handle ? detail::HandleAccess::sensor(*handle) : nullptr;
}

std::shared_ptr<const CameraCalibration> calibrationOf(const std::shared_ptr<const CameraCalibrationHandle>& handle) {
    return handle ? detail::HandleAccess::calibration(*handle) : nullptr;
}

}  // namespace vrnf
