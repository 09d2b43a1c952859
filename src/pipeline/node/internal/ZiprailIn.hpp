#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node::internal {

/// Device end of a host-to-device link bridge: emits on "out" what the host writes to its
/// stream. Described to the device only; never runs on the host.
class TAVK_INTERNAL_API ZiprailIn : public DeviceNodeCRTP<DeviceNode, ZiprailIn, tavk::internal::ZiprailInProperties> {
public:
    static constexpr const char* NAME = "ZiprailIn";

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

    void setStreamName(const std::string& name) { properties.streamName = name; }
    std::string getStreamName() const { return properties.streamName; }
    void setMaxDataSize(std::uint32_t size) { properties.maxDataSize = size; }
    std::uint32_t getMaxDataSize() const { return properties.maxDataSize; }
    void setNumFrames(std::uint32_t frames) { properties.numFrames = frames; }
    std::uint32_t getNumFrames() const { return properties.numFrames; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, ZiprailIn, tavk::internal::ZiprailInProperties>;
    explicit ZiprailIn(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node::internal
