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

    /// The messages received on the stream (any Buffer kind).
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

    /// The name of the SPI stream to read (empty unless set).
    void setStreamName(std::string name) { properties.streamName = std::move(name); }
    /// The SPI stream's name.
    std::string getStreamName() const { return properties.streamName; }
    /// The SPI bus to read (0 after creation).
    void setBusId(std::int32_t id) { properties.busId = id; }
    /// The SPI bus.
    std::int32_t getBusId() const { return properties.busId; }
    /// Largest message payload in bytes.
    void setMaxDataSize(std::uint32_t bytes) { properties.maxDataSize = bytes; }
    /// Largest message payload in bytes.
    std::uint32_t getMaxDataSize() const { return properties.maxDataSize; }
    /// Messages in the node's pool on the device.
    void setNumFrames(std::uint32_t count) { properties.numFrames = count; }
    /// Messages in the node's pool.
    std::uint32_t getNumFrames() const { return properties.numFrames; }

    void buildInternal() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, SPIIn, SPIInProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it); `buildInternal`
    /// sets the bus to 0.
    explicit SPIIn(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
