#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/device/DeviceBase.hpp"

namespace tavk {

/// The device session applications use: a DeviceBase that pipelines run on.
class TAVK_API Device : public DeviceBase {
public:
    /// Every DeviceBase constructor: same arguments, same search, boot and start-up.
    using DeviceBase::DeviceBase;
    ~Device() override;

protected:
    void closeImpl() override;
};

}  // namespace tavk
