#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Streams its input as a USB video class device, with GPIO settings for the stream's states.
class TAVK_API UVC : public DeviceNodeCRTP<DeviceNode, UVC, UVCProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "UVC";
    /// GPIO number to the value it is set to; passed to the device unchanged.
    using GpioMap = std::unordered_map<std::int32_t, std::int32_t>;

    /// A node taking over the record `props` (its GPIO settings), without a device yet.
    explicit UVC(std::unique_ptr<UVCProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    UVC() : UVC(std::make_unique<UVCProperties>()) {}
    ~UVC() override;

    /// The messages to stream (any Buffer kind); blocking, up to 8 queued; the node waits for one before it runs.
    Input input{*this, {"in", "", true, 8, {{DatatypeEnum::Buffer, true}}, true}};

    /// Each replaces its GPIO settings whole.
    void setGpiosOnInit(GpioMap list) { properties.gpioInit = std::move(list); }
    /// GPIO values applied when streaming starts.
    void setGpiosOnStreamOn(GpioMap list) { properties.gpioStreamOn = std::move(list); }
    /// GPIO values applied when streaming stops.
    void setGpiosOnStreamOff(GpioMap list) { properties.gpioStreamOff = std::move(list); }

protected:
    friend class DeviceNodeCRTP<DeviceNode, UVC, UVCProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` taking over the record `props`.
    UVC(std::shared_ptr<Device> device, std::unique_ptr<UVCProperties> props)
        : DeviceNodeCRTP(std::move(device), std::move(props)) {}
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with no GPIO settings.
    explicit UVC(std::shared_ptr<Device> device) : UVC(std::move(device), std::make_unique<UVCProperties>()) {}
};

}  // namespace tavk::node
