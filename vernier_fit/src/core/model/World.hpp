#pragma once

#include "core/InternalApi.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/model/Calibration.hpp"
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {

class MeasurementPair;

/// A physical device with its camera sensors.
class VRNF_INTERNAL_API Device {
public:
    virtual ~Device() = default;

    std::set<std::shared_ptr<const CameraSensor>> sensors;
    std::map<uint16_t, std::shared_ptr<const CameraSensor>> sensorsById;
};

/// The features of one image of one sensor at one timestamp. Only `pairs` changes after
/// construction, and only under the World's measurement lock.
class VRNF_INTERNAL_API Measurement {
public:
    /// An empty `features` becomes a new empty feature storage.
    Measurement(std::shared_ptr<const FeatureStorage> features, std::shared_ptr<const CameraSensor> sensor,
                uint32_t timestamp);
    virtual ~Measurement() = default;

    const uint32_t timestamp;
    const std::shared_ptr<const CameraSensor> sensor;
    const std::shared_ptr<const FeatureStorage> features;
    mutable std::set<std::shared_ptr<const MeasurementPair>> pairs;
};

/// Two measurements with the matches between their features; `first` belongs to the sensor
/// that comes first in canonical (address) order. Never changed after construction.
class VRNF_INTERNAL_API MeasurementPair {
public:
    MeasurementPair(std::shared_ptr<const Measurement> first, std::shared_ptr<const Measurement> second,
                    std::shared_ptr<const MatchStorage> matches);
    virtual ~MeasurementPair() = default;

    /// The rows of indices1 over the three kinds, or of points1 when indices1 holds none.
    std::size_t matchCount() const;

    const std::shared_ptr<const Measurement> first;
    const std::shared_ptr<const Measurement> second;
    const std::shared_ptr<const MatchStorage> matches;
};

using SensorPtr = std::shared_ptr<const CameraSensor>;
using MeasurementPtr = std::shared_ptr<const Measurement>;
using MeasurementPairPtr = std::shared_ptr<const MeasurementPair>;

/// The store of devices, sensors, calibrations and measurements, safe to use from several
/// threads: three recursive mutexes guard its three groups of data and each public operation
/// takes exactly one of them.
///
/// Every stored measurement belongs to at least one stored pair: a measurement that loses its
/// last pair is removed with it, so no measurement is left behind unreachable.
class VRNF_INTERNAL_API World {
public:
    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    /// Removes every measurement, which breaks the measurement/pair reference cycles.
    virtual ~World();

    // ---- devices and sensors (deviceMutex) ----
    std::shared_ptr<Device> addDevice();
    /// Throws std::runtime_error "Device not found!" for a device of another World.
    SensorPtr addSensor(const std::shared_ptr<Device>& device, const SensorPtr& sensor);
    SensorPtr addSensor(const std::shared_ptr<Device>& device, const SensorPtr& sensor, uint16_t id);
    std::shared_ptr<Device> findDeviceOfSensor(const SensorPtr& sensor);
    std::set<SensorPtr> getDeviceSensors(const std::shared_ptr<Device>& device);

    // ---- calibrations (calibrationMutex) ----
    std::shared_ptr<const CameraCalibration> getSensorCalibration(const SensorPtr& sensor);
    /// For callers that hold calibrationMutex while they read several calibrations.
    std::shared_ptr<const CameraCalibration> getSensorCalibrationUnlocked(const SensorPtr& sensor) const;
    void setSensorCalibration(const SensorPtr& sensor, std::shared_ptr<const CameraCalibration> calibration);

    // ---- measurements (measurementMutex) ----
    /// Stores the pair and whichever of its measurements is not stored yet. Throws
    /// std::runtime_error, changing nothing, when a measurement collides with another stored
    /// one of the same sensor and timestamp.
    MeasurementPairPtr addMeasurementPair(const MeasurementPtr& a, const MeasurementPtr& b,
                                          std::shared_ptr<const MatchStorage> matches);
    /// Whether another or this measurement is stored under the measurement's sensor and timestamp.
    virtual bool hasMeasurement(const MeasurementPtr& measurement) const;
    /// Whether this very measurement is stored.
    virtual bool containsMeasurement(const MeasurementPtr& measurement) const;
    /// Every stored pair between the two sensors, whatever the argument order.
    virtual std::set<MeasurementPairPtr> measurementPairs(const SensorPtr& sensorA, const SensorPtr& sensorB);
    MeasurementPairPtr firstPairBetween(const SensorPtr& sensorA, const SensorPtr& sensorB);
    /// Removes the oldest pairs between the two sensors until their match counts add up to no
    /// more than `maxMatches`. The newest pair stays: when it alone exceeds the limit it is
    /// replaced by a copy subsampled to the limit. A limit of 0 removes every pair.
    void limitPairMatches(const SensorPtr& sensorA, const SensorPtr& sensorB, uint64_t maxMatches);
    /// Removes the pair; a measurement goes with its last pair.
    void removeMeasurementPair(const MeasurementPairPtr& pair);
    /// Removes every pair between the two sensors; a measurement goes with its last pair.
    virtual void removeAllData(const SensorPtr& sensorA, const SensorPtr& sensorB);
    /// Removes every measurement of the sensor, with its pairs.
    void removeSensorMeasurements(const SensorPtr& sensor);
    /// Removes every measurement whose timestamp is at most `timestamp`, with its pairs.
    void removeMeasurementsUpTo(uint32_t timestamp);

    /// The number of stored measurements.
    std::size_t measurementCount();

    std::recursive_mutex deviceMutex;
    std::recursive_mutex calibrationMutex;

private:
    using TimestampMap = std::map<uint32_t, MeasurementPtr>;

    void addMeasurement(const MeasurementPtr& measurement);
    /// Erases `pair` from both of its measurements and removes those left without a pair.
    void detachPair(const MeasurementPairPtr& pair);
    /// Removes the measurement, detaching its pairs; partners left without a pair go too.
    void removeMeasurement(const MeasurementPtr& measurement);
    void eraseMeasurement(const MeasurementPtr& measurement);
    std::set<MeasurementPairPtr> pairsBetween(const SensorPtr& lo, const SensorPtr& hi) const;
    void replacePair(const MeasurementPairPtr& old, const MeasurementPairPtr& replacement);

    std::set<std::shared_ptr<Device>> devices;
    std::set<MeasurementPtr> measurements;
    std::map<SensorPtr, TimestampMap> measurementIndex;
    mutable std::recursive_mutex measurementMutex;
};

/// The two sensors in canonical order: the one at the lower address first.
VRNF_INTERNAL_API std::pair<SensorPtr, SensorPtr> canonicalOrder(const SensorPtr& a, const SensorPtr& b);

/// The matched points of all given pairs between the two sensors, concatenated kind by kind;
/// the first storage holds sensorA's points, whatever the canonical order.
VRNF_INTERNAL_API std::pair<std::shared_ptr<PointStorage>, std::shared_ptr<PointStorage>> collectMatchedPoints(
    const SensorPtr& sensorA, const SensorPtr& sensorB, const std::set<MeasurementPairPtr>& pairs);

}  // namespace vrnf
