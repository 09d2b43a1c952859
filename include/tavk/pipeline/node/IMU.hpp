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

    Output out{*this, {"out", "", {{DatatypeEnum::IMUData, false}}}};
    Input mockIn{*this, {"mockIn", "", true, 3, {{DatatypeEnum::IMUData, false}}, false}};

    bool isSourceNode() const override { return true; }
    NodeRecordParams getNodeRecordParams() const override { return {false, "IMU"}; }
    Output& getRecordOutput() override { return out; }
    Input& getReplayInput() override { return mockIn; }

    void enableIMUSensor(IMUSensorConfig config) { properties.imuSensors.push_back(config); }
    void enableIMUSensor(const std::vector<IMUSensorConfig>& configs) { properties.imuSensors = configs; }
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
    void setBatchReportThreshold(std::int32_t threshold) { properties.batchReportThreshold = threshold; }
    std::int32_t getBatchReportThreshold() const { return properties.batchReportThreshold; }
    void setMaxBatchReports(std::int32_t count) { properties.maxBatchReports = count; }
    std::int32_t getMaxBatchReports() const { return properties.maxBatchReports; }
    void enableFirmwareUpdate(bool enable) { properties.enableFirmwareUpdate = enable; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, IMU, IMUProperties>;
    explicit IMU(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
