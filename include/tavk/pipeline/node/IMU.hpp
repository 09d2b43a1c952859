#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::node {

/// The device's IMU sensor; a record-and-replay source ("out" recorded, "mockIn" replayed).
class TAVK_API IMU : public DeviceNodeCRTP<DeviceNode, IMU, IMUProperties>, public SourceNode {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "IMU";

    /// The IMU readings as IMUData messages.
    Output out{*this, {"out", "", {{DatatypeEnum::IMUData, false}}}};
    /// Where replayed IMUData enters the node in place of the sensor; blocking, up to 3 queued.
    Input mockIn{*this, {"mockIn", "", true, 3, {{DatatypeEnum::IMUData, false}}, false}};

    bool isSourceNode() const override { return true; }
    NodeRecordParams getNodeRecordParams() const override { return {false, "IMU"}; }
    Output& getRecordOutput() override { return out; }
    Input& getReplayInput() override { return mockIn; }

    /// Appends one sensor with its report settings; a sensor appended twice is listed twice.
    void enableIMUSensor(IMUSensorConfig config) { properties.imuSensors.push_back(config); }
    /// Replaces the list of enabled sensors with `configs` (an empty list enables none).
    void enableIMUSensor(const std::vector<IMUSensorConfig>& configs) { properties.imuSensors = configs; }
    /// Appends `sensor` at `reportRate` reports per second (Hz), change sensitivity off.
    void enableIMUSensor(IMUSensor sensor, std::uint32_t reportRate) {
        IMUSensorConfig config;
        config.sensorId = sensor;
        config.reportRate = reportRate;
        properties.imuSensors.push_back(config);
    }
    /// One record per sensor, in the given order, in place of the list.
    void enableIMUSensor(const std::vector<IMUSensor>& sensors, std::uint32_t reportRate) {
        std::vector<IMUSensorConfig> configs;
        for (const auto sensor : sensors) {
            IMUSensorConfig config;
            config.sensorId = sensor;
            config.reportRate = reportRate;
            configs.push_back(config);
        }
        properties.imuSensors = std::move(configs);
    }
    /// The batch report threshold, in reports (default 1).
    void setBatchReportThreshold(std::int32_t threshold) { properties.batchReportThreshold = threshold; }
    /// The threshold set by setBatchReportThreshold.
    std::int32_t getBatchReportThreshold() const { return properties.batchReportThreshold; }
    /// The most reports in one batch (default 5).
    void setMaxBatchReports(std::int32_t count) { properties.maxBatchReports = count; }
    /// The count set by setMaxBatchReports.
    std::int32_t getMaxBatchReports() const { return properties.maxBatchReports; }
    /// Allows the device to update the IMU sensor's firmware (default false).
    void enableFirmwareUpdate(bool enable) { properties.enableFirmwareUpdate = enable; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, IMU, IMUProperties>;
    /// For DeviceNodeCRTP::create: an IMU of `device` (null: bound when a pipeline adopts it) with no
    /// sensor enabled.
    explicit IMU(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
