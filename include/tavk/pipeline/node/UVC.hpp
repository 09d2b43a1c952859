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
    using GpioMap = std::unordered_map<std::int32_t, std::int32_t>;

    explicit UVC(std::unique_ptr<UVCProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    UVC() : UVC(std::make_unique<UVCProperties>()) {}
    ~UVC() override;

    Input input{*this, {"in", "", true, 8, {{DatatypeEnum::Buffer, true}}, true}};

    /// Each replaces its GPIO settings whole.
    void setGpiosOnInit(GpioMap list) { properties.gpioInit = std::move(list); }
    void setGpiosOnStreamOn(GpioMap list) { properties.gpioStreamOn = std::move(list); }
    void setGpiosOnStreamOff(GpioMap list) { properties.gpioStreamOff = std::move(list); }

protected:
    friend class DeviceNodeCRTP<DeviceNode, UVC, UVCProperties>;
    UVC(std::shared_ptr<Device> device, std::unique_ptr<UVCProperties> props)
        : DeviceNodeCRTP(std::move(device), std::move(props)) {}
    explicit UVC(std::shared_ptr<Device> device) : UVC(std::move(device), std::make_unique<UVCProperties>()) {}
};

}  // namespace tavk::node
