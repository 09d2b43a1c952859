/*
 * Stores devices, sensors and the measurements taken by them, joined into pairs that carry feature
 * matches. Measurements are kept twice, in a set and in an index by sensor and timestamp, and both
 * have to change together. A measurement lists its pairs and a pair holds its two measurements, so
 * removal must cut these links explicitly. Pairs are stored in one canonical sensor order, which
 * lets a search start from one sensor only. Devices, calibrations and measurements each have their
 * own recursive mutex; the public operations take it, and the internal steps rely on their caller
 * holding it.
 */
#include "core/model/World.hpp"

#include <functional>
#include <stdexcept>
#include <vector>

namespace vrnf {

namespace {

// Sensors are compared by object identity, not by content: two sensors with equal calibration and
// resolution are still different.
bool belongsTo(const MeasurementPtr& measurement, const SensorPtr& sensor) { return measurement->sensor == sensor; }

/// The rows of `storage` whose entry in `keep` is true, kind by kind.
template <class T>
std::shared_ptr<const FeatureDependentStorage<T, T, T>> keepRows(const FeatureDependentStorage<T, T, T>& storage,
                                                                 const std::vector<std::vector<bool>>& keep) {
    const auto select = [](const std::vector<T>& items, const std::vector<bool>& rows) {
        std::vector<T> kept;
        for(std::size_t i = 0; i < items.size(); ++i) {
            if(rows[i]) kept.push_back(items[i]);
        }
        return kept;
    };
    return std::make_shared<const FeatureDependentStorage<T, T, T>>(
        select(*storage.point, keep[0]), select(*storage.sift, keep[1]), select(*storage.charuco, keep[2]));
}

// keepRows indexes the masks without a bounds check, so this test has to pass before it is called.
template <class T>
bool hasShape(const FeatureDependentStorage<T, T, T>& storage, const std::vector<std::vector<bool>>& keep) {
    return storage.point->size() == keep[0].size() && storage.sift->size() == keep[1].size() &&
           storage.charuco->size() == keep[2].size();
}

/// The same matches cut down to `limit` rows spread evenly over all rows (kind 0, 1, then 2).
std::shared_ptr<const MatchStorage> subsampleMatches(const MatchStorage& matches, uint64_t limit) {
    // The index tables set the row counts if they hold anything, otherwise the points do.
    const bool byIndices = matches.indices1->totalSize() != 0;
    std::vector<std::vector<bool>> keep(3);
    for(std::size_t kind = 0; kind < 3; ++kind) {
        keep[kind].assign(byIndices ? matches.indices1->kindSize(kind) : matches.points1->kindSize(kind), false);
    }
    const uint64_t total = keep[0].size() + keep[1].size() + keep[2].size();
    for(uint64_t j = 0; j < limit && j < total; ++j) {
        // Takes every (total / limit)-th row, rounded down: 10 rows with a limit of 4 give
        // positions 0, 2, 5 and 7. With the limit below the total the step exceeds one, so no row
        // is picked twice. The long double product avoids wrapping a 64-bit integer.
        auto position = static_cast<uint64_t>(static_cast<long double>(j) * static_cast<long double>(total) / static_cast<long double>(limit));
        // Turns the overall position into a kind and a row within it. With kind sizes 3, 4 and 3,
        // position 5 passes kind 0, becomes 2, and marks row 2 of kind 1.
        for(std::size_t kind = 0; kind < 3; ++kind) {
            if(position < keep[kind].size()) {
                keep[kind][position] = true;
                break;
            }
            position -= keep[kind].size();
        }
    }
    const auto cut = [&](const auto& storage) {
        using Storage = std::remove_cvref_t<decltype(*storage)>;
        // A table of another shape, such as an empty index table beside filled points, is shared
        // unchanged, since the masks do not describe its rows.
        return hasShape(*storage, keep) ? keepRows(*storage, keep) : std::shared_ptr<const Storage>(storage);
    };
    return std::make_shared<const MatchStorage>(matches.features1, matches.features2, cut(matches.points1),
                                                cut(matches.points2), cut(matches.indices1), cut(matches.indices2));
}

}  // namespace

// ---- records ----

Measurement::Measurement(std::shared_ptr<const FeatureStorage> features, std::shared_ptr<const CameraSensor> sensor,
                         uint32_t timestamp)
    : timestamp(timestamp),
      sensor(std::move(sensor)),
      features(features ? std::move(features) : std::make_shared<const FeatureStorage>()) {}

// Null matches become an empty storage, so readers of a new pair need no null test.
MeasurementPair::MeasurementPair(std::shared_ptr<const Measurement> first, std::shared_ptr<const Measurement> second,
                                 std::shared_ptr<const MatchStorage> matches)
    : first(std::move(first)),
      second(std::move(second)),
      matches(matches ? std::move(matches) : std::make_shared<const MatchStorage>()) {}

std::size_t MeasurementPair::matchCount() const { return matches ? matches->matchCount() : 0; }

// Orders by object address; std::less is used because a plain < on unrelated pointers has no
// guaranteed order. The result is the same for either argument order, but it can differ between
// program runs and must not be saved.
std::pair<SensorPtr, SensorPtr> canonicalOrder(const SensorPtr& a, const SensorPtr& b) {
    if(std::less<const CameraSensor*>()(b.get(), a.get())) return {b, a};
    return {a, b};
}

// ---- world ----

World::~World() {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    // Measurements and pairs own each other through shared pointers. Without this clearing the
    // cycle would keep them alive after the world is gone.
    for(const auto& measurement : measurements) measurement->pairs.clear();
    measurements.clear();
    measurementIndex.clear();
}

std::shared_ptr<Device> World::addDevice() {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex);
    auto device = std::make_shared<Device>();
    devices.insert(device);
    return device;
}

SensorPtr World::addSensor(const std::shared_ptr<Device>& device, const SensorPtr& sensor) {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex);
    if(devices.count(device) == 0) throw std::runtime_error("Device not found!");
    device->sensors.insert(sensor);
    return sensor;
}

// Using an id again makes it name the new sensor, while the earlier one remains in the device's
// sensor set.
SensorPtr World::addSensor(const std::shared_ptr<Device>& device, const SensorPtr& sensor, uint16_t id) {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex);
    if(devices.count(device) == 0) throw std::runtime_error("Device not found!");
    device->sensors.insert(sensor);
    device->sensorsById[id] = sensor;
    return sensor;
}

// Searches the devices one by one and gives null if none holds the sensor.
std::shared_ptr<Device> World::findDeviceOfSensor(const SensorPtr& sensor) {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex);
    for(const auto& device : devices) {
        if(device->sensors.count(sensor) != 0) return device;
    }
    return nullptr;
}

// Returns a copy, so the caller can walk it without the lock. An unknown device gives an empty set
// here, whereas addSensor throws.
std::set<SensorPtr> World::getDeviceSensors(const std::shared_ptr<Device>& device) {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex);
    if(devices.count(device) == 0) return {};
    return device->sensors;
}

std::shared_ptr<const CameraCalibration> World::getSensorCalibration(const SensorPtr& sensor) {
    std::lock_guard<std::recursive_mutex> lock(calibrationMutex);
    return getSensorCalibrationUnlocked(sensor);
}

// The caller must hold calibrationMutex, because setSensorCalibration may replace the pointer at
// the same time.
std::shared_ptr<const CameraCalibration> World::getSensorCalibrationUnlocked(const SensorPtr& sensor) const {
    return sensor ? sensor->calibration : nullptr;
}

void World::setSensorCalibration(const SensorPtr& sensor, std::shared_ptr<const CameraCalibration> calibration) {
    if(!sensor) return;
    std::lock_guard<std::recursive_mutex> lock(calibrationMutex);
    // Only the pointer is replaced. Whoever fetched the previous calibration keeps a valid,
    // unchanged object.
    sensor->calibration = std::move(calibration);
}

MeasurementPairPtr World::addMeasurementPair(const MeasurementPtr& a, const MeasurementPtr& b,
                                             std::shared_ptr<const MatchStorage> matches) {
    if(!a || !b) throw std::invalid_argument("A measurement pair needs two measurements.");
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    // Check both before changing anything.
    const auto collides = [this](const MeasurementPtr& m) { return !containsMeasurement(m) && hasMeasurement(m); };
    // Two new measurements that clash only with each other are not in the index yet, so collides
    // cannot notice them.
    const bool sameSlot = a != b && a->sensor == b->sensor && a->timestamp == b->timestamp;
    if(collides(a) || collides(b) || sameSlot) {
        throw std::runtime_error("Measurement with the same sensor and timestamp already in the World.");
    }
    if(!matches) matches = std::make_shared<const MatchStorage>();
    MeasurementPairPtr pair;
    const auto [lo, hi] = canonicalOrder(a->sensor, b->sensor);
    if(a->sensor == lo) {
        pair = std::make_shared<const MeasurementPair>(a, b, std::move(matches));
    } else {
        // When the measurements change places, the two sides of the matches must change too, or
        // points would be credited to the wrong camera.
        pair = std::make_shared<const MeasurementPair>(b, a, matches->swappedSides());
    }
    a->pairs.insert(pair);
    b->pairs.insert(pair);
    addMeasurement(a);
    addMeasurement(b);
    return pair;
}

// Takes no lock itself; the caller holds measurementMutex. Adding the same object again does
// nothing, but another object in an occupied slot throws.
void World::addMeasurement(const MeasurementPtr& measurement) {
    if(containsMeasurement(measurement)) return;
    if(hasMeasurement(measurement)) {
        throw std::runtime_error("Measurement with the same sensor and timestamp already in the World.");
    }
    measurementIndex[measurement->sensor][measurement->timestamp] = measurement;
    measurements.insert(measurement);
}

bool World::hasMeasurement(const MeasurementPtr& measurement) const {
    const auto sensorEntry = measurementIndex.find(measurement->sensor);
    return sensorEntry != measurementIndex.end() && sensorEntry->second.count(measurement->timestamp) != 0;
}

bool World::containsMeasurement(const MeasurementPtr& measurement) const {
    return measurements.count(measurement) != 0;
}

// The arguments must already be in canonical order. Stored pairs have their first measurement on
// the lower sensor, so walking that sensor's measurements finds them all; swapped arguments would
// find none.
std::set<MeasurementPairPtr> World::pairsBetween(const SensorPtr& lo, const SensorPtr& hi) const {
    std::set<MeasurementPairPtr> found;
    const auto sensorEntry = measurementIndex.find(lo);
    if(sensorEntry == measurementIndex.end()) return found;
    for(const auto& [timestamp, measurement] : sensorEntry->second) {
        for(const auto& pair : measurement->pairs) {
            if(belongsTo(pair->first, lo) && belongsTo(pair->second, hi)) found.insert(pair);
        }
    }
    return found;
}

std::set<MeasurementPairPtr> World::measurementPairs(const SensorPtr& sensorA, const SensorPtr& sensorB) {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    const auto [lo, hi] = canonicalOrder(sensorA, sensorB);
    return pairsBetween(lo, hi);
}

MeasurementPairPtr World::firstPairBetween(const SensorPtr& sensorA, const SensorPtr& sensorB) {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    const auto [lo, hi] = canonicalOrder(sensorA, sensorB);
    const auto sensorEntry = measurementIndex.find(lo);
    if(sensorEntry == measurementIndex.end()) return nullptr;
    for(const auto& [timestamp, measurement] : sensorEntry->second) {
        for(const auto& pair : measurement->pairs) {
            // The walk already fixes one side to lo, so for two different sensors it is enough to
            // find hi on either side.
            if(belongsTo(pair->first, hi) || belongsTo(pair->second, hi)) return pair;
        }
    }
    return nullptr;
}

void World::limitPairMatches(const SensorPtr& sensorA, const SensorPtr& sensorB, uint64_t maxMatches) {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    const auto [lo, hi] = canonicalOrder(sensorA, sensorB);
    const auto sensorEntry = measurementIndex.find(lo);
    if(sensorEntry == measurementIndex.end()) return;
    // Oldest first, by the timestamp of lo's measurement.
    std::vector<std::pair<MeasurementPairPtr, uint64_t>> ordered;
    std::set<MeasurementPairPtr> seen;
    uint64_t total = 0;
    for(const auto& [timestamp, measurement] : sensorEntry->second) {
        for(const auto& pair : measurement->pairs) {
            // If both sensors are the same, a pair is met through each of its measurements; the
            // seen set keeps it from being counted twice.
            if(!belongsTo(pair->first, lo) || !belongsTo(pair->second, hi) || !seen.insert(pair).second) continue;
            const uint64_t count = pair->matchCount();
            ordered.emplace_back(pair, count);
            total += count;
        }
    }
    // Zero is handled apart because the loop below never removes the newest pair. The pairs were
    // collected beforehand, since detaching can erase the index entry that was being walked.
    if(maxMatches == 0) {
        for(const auto& entry : ordered) detachPair(entry.first);
        return;
    }
    std::size_t next = 0;
    // Drops whole pairs, so the result may land well below the budget. With counts 400, 300 and
    // 500 and a budget of 700, the total falls from 1200 to 800 to 500, and only the last pair
    // stays.
    while(total > maxMatches && next + 1 < ordered.size()) {
        detachPair(ordered[next].first);
        total -= std::min(total, ordered[next].second);
        ++next;
    }
    if(total > maxMatches && next < ordered.size()) {
        // The newest pair alone is over the budget: keep it, cut down to the budget.
        const MeasurementPairPtr& newest = ordered[next].first;
        replacePair(newest, std::make_shared<const MeasurementPair>(newest->first, newest->second,
                                                                    subsampleMatches(*newest->matches, maxMatches)));
    }
}

// Swaps the links without erasing measurements. Going through detachPair would drop a measurement
// whose only pair this was. The replacement must use measurements already in the world, as the
// index is not touched.
void World::replacePair(const MeasurementPairPtr& old, const MeasurementPairPtr& replacement) {
    old->first->pairs.erase(old);
    old->second->pairs.erase(old);
    replacement->first->pairs.insert(replacement);
    replacement->second->pairs.insert(replacement);
}

// The argument must not refer to an element of either pairs set, because the first erase would
// destroy it while it is still needed.
void World::detachPair(const MeasurementPairPtr& pair) {
    pair->first->pairs.erase(pair);
    pair->second->pairs.erase(pair);
    // A measurement left without pairs leaves the world too. The list holds its own shared
    // pointers, so both objects survive the erasing.
    for(const auto& measurement : {pair->first, pair->second}) {
        if(measurement->pairs.empty() && containsMeasurement(measurement)) eraseMeasurement(measurement);
    }
}

void World::removeMeasurementPair(const MeasurementPairPtr& pair) {
    if(!pair) return;
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    // A pair that was already removed or replaced is linked from neither side and is ignored.
    if(pair->first->pairs.count(pair) == 0 && pair->second->pairs.count(pair) == 0) return;
    detachPair(pair);
}

void World::removeMeasurement(const MeasurementPtr& measurement) {
    if(!containsMeasurement(measurement)) return;
    // Works on a copy because detachPair erases from the original set. Partners can go as well: if
    // A is paired with B and C, and only B has another pair, removing A also erases C.
    const auto pairs = measurement->pairs;
    for(const auto& pair : pairs) detachPair(pair);
    // A measurement without pairs has gone with its last one; one still here had none.
    if(containsMeasurement(measurement)) eraseMeasurement(measurement);
}

void World::eraseMeasurement(const MeasurementPtr& measurement) {
    const auto sensorEntry = measurementIndex.find(measurement->sensor);
    if(sensorEntry != measurementIndex.end()) {
        const auto stored = sensorEntry->second.find(measurement->timestamp);
        // Clears the slot only if it holds this very object, so a different measurement with the
        // same key is left alone.
        if(stored != sensorEntry->second.end() && stored->second == measurement) sensorEntry->second.erase(stored);
        // An empty sensor entry is dropped, so finding a sensor in the index means it has
        // measurements.
        if(sensorEntry->second.empty()) measurementIndex.erase(sensorEntry);
    }
    measurements.erase(measurement);
}

void World::removeAllData(const SensorPtr& sensorA, const SensorPtr& sensorB) {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    const auto [lo, hi] = canonicalOrder(sensorA, sensorB);
    // Measurements that still have pairs with other sensors stay in the world.
    for(const auto& pair : pairsBetween(lo, hi)) detachPair(pair);
}

void World::removeSensorMeasurements(const SensorPtr& sensor) {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    const auto sensorEntry = measurementIndex.find(sensor);
    if(sensorEntry == measurementIndex.end()) return;
    // The copy keeps the loop and its measurement references valid while removeMeasurement shrinks
    // or erases the original map.
    const TimestampMap own = sensorEntry->second;
    for(const auto& [timestamp, measurement] : own) removeMeasurement(measurement);
}

void World::removeMeasurementsUpTo(uint32_t timestamp) {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    std::set<MeasurementPtr> old;
    for(const auto& [sensor, byTime] : measurementIndex) {
        // The limit is inclusive and the early stop relies on ascending timestamps: with 10, 20
        // and 30 and a limit of 20, the first two are taken. A later partner goes too if it loses
        // its last pair.
        for(auto it = byTime.begin(); it != byTime.end() && it->first <= timestamp; ++it) old.insert(it->second);
    }
    // Some of these may already have gone as partners of earlier ones; removeMeasurement returns
    // at once for them.
    for(const auto& measurement : old) removeMeasurement(measurement);
}

std::size_t World::measurementCount() {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex);
    return measurements.size();
}

// ---- matched points ----

std::pair<std::shared_ptr<PointStorage>, std::shared_ptr<PointStorage>> collectMatchedPoints(
    const SensorPtr& sensorA, const SensorPtr& sensorB, const std::set<MeasurementPairPtr>& pairs) {
    auto p1 = std::make_shared<PointStorage>();
    auto p2 = std::make_shared<PointStorage>();
    const auto [lo, hi] = canonicalOrder(sensorA, sensorB);
    // The set is ordered by pair address, so the points do not come out in time order.
    for(const auto& pair : pairs) {
        if(!belongsTo(pair->first, lo) || !belongsTo(pair->second, hi)) continue;
        const auto& matches = pair->matches;
        if(!matches || !matches->points1 || !matches->points2) continue;
        const auto append = [](PointStorage& to, const PointStorage& from) {
            to.point->insert(to.point->end(), from.point->begin(), from.point->end());
            to.sift->insert(to.sift->end(), from.sift->begin(), from.sift->end());
            to.charuco->insert(to.charuco->end(), from.charuco->begin(), from.charuco->end());
        };
        // Both sides are appended in the same pair order and kind by kind, so equal positions
        // within a kind still belong to one match.
        append(*p1, *matches->points1);
        append(*p2, *matches->points2);
    }
    // The first storage was filled from the lower sensor; swapping here returns the points in the
    // order the caller named the sensors.
    if(sensorA == lo) return {p1, p2};
    return {p2, p1};
}

}  // namespace vrnf
