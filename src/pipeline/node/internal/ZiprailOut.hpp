#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node::internal {

/// Device end of a device-to-host link bridge: writes what reaches "in" to its stream.
/// Described to the device only; never runs on the host.
class TAVK_INTERNAL_API ZiprailOut : public DeviceNodeCRTP<DeviceNode, ZiprailOut, tavk::internal::ZiprailOutProperties> {
public:
    static constexpr const char* NAME = "ZiprailOut";

    Input in{*this, {"in", "", true, 3, {{DatatypeEnum::Buffer, true}}, false}};

    /// No frame-rate limit until one is set.
    void buildInternal() override { properties.maxFpsLimit = -1.0f; }

    void setStreamName(const std::string& name) { properties.streamName = name; }
    std::string getStreamName() const { return properties.streamName; }
    void setFpsLimit(float fps) { properties.maxFpsLimit = fps; }
    float getFpsLimit() const { return properties.maxFpsLimit; }
    void setMetadataOnly(bool metadataOnly) { properties.metadataOnly = metadataOnly; }
    bool getMetadataOnly() const { return properties.metadataOnly; }
    void setPacketSize(std::int32_t size) { properties.packetSize = size; }
    std::int32_t getPacketSize() const { return properties.packetSize; }
    void setBytesPerSecondLimit(std::int32_t limit) { properties.bytesPerSecondLimit = limit; }
    std::int32_t getBytesPerSecondLimit() const { return properties.bytesPerSecondLimit; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, ZiprailOut, tavk::internal::ZiprailOutProperties>;
    explicit ZiprailOut(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node::internal
