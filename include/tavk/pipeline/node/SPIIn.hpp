#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Messages that arrive on one stream of a device's SPI bus.
class TAVK_API SPIIn : public DeviceNodeCRTP<DeviceNode, SPIIn, SPIInProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "SPIIn";

    ~SPIIn() override;

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

    void setStreamName(std::string name) { properties.streamName = std::move(name); }
    std::string getStreamName() const { return properties.streamName; }
    void setBusId(std::int32_t id) { properties.busId = id; }
    std::int32_t getBusId() const { return properties.busId; }
    void setMaxDataSize(std::uint32_t bytes) { properties.maxDataSize = bytes; }
    std::uint32_t getMaxDataSize() const { return properties.maxDataSize; }
    void setNumFrames(std::uint32_t count) { properties.numFrames = count; }
    std::uint32_t getNumFrames() const { return properties.numFrames; }

    void buildInternal() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, SPIIn, SPIInProperties>;
    explicit SPIIn(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
