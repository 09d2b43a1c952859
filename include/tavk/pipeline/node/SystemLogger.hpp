#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// The device's system logger: memory, processor load and temperatures at a set rate, as
/// SystemInformation (QRNC2) or SystemInformationQRNC4 messages.
class TAVK_API SystemLogger : public DeviceNodeCRTP<DeviceNode, SystemLogger, SystemLoggerProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "SystemLogger";

    ~SystemLogger() override;

    /// One SystemInformation message (QRNC2) or SystemInformationQRNC4 message (newer devices) per report.
    Output out{*this,
               {"out", "", {{DatatypeEnum::SystemInformation, false}, {DatatypeEnum::SystemInformationQRNC4, false}}}};

    /// Reports per second.
    void setRate(float hz) { properties.rateHz = hz; }
    /// Reports per second (1.0 unless set).
    float getRate() const { return properties.rateHz; }

    void buildInternal() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, SystemLogger, SystemLoggerProperties>;
    /// For DeviceNodeCRTP::create: a logger for `device` (null: bound when a pipeline adopts it), with a
    /// default record; `buildInternal` then sets the rate to 1 report per second.
    explicit SystemLogger(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
